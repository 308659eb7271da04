/*
 * Builds the plugin's four host parameters and converts their raw values into what the audio code
 * needs. makeParameterLayout calls the four factories with their ranges and defaults;
 * amplifierIndexFor, ampPositionFor and levelToGain translate the stored floats into an index, a
 * position and a linear gain.
 */
#include "Parameters.h"

namespace
{

juce::NormalisableRange<float> linearRange (float start, float end)
{
    // Step 0.1 and skew 1: a value such as 3.14 snaps to 3.1, and the control travels evenly over
    // its range.
    return { start, end, 0.1f, 1.0f };
}

} // namespace

std::unique_ptr<juce::AudioParameterFloat> makeAmpParameter (juce::NormalisableRange<float> range, float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParameterIds::amp, 0 }, "AMP", range, defaultValue);
}

std::unique_ptr<juce::AudioParameterFloat> makeInputGainParameter (juce::NormalisableRange<float> range, float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParameterIds::inputGain, 0 }, "Input Level", range, defaultValue);
}

std::unique_ptr<juce::AudioParameterFloat> makeOutputGainParameter (juce::NormalisableRange<float> range, float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParameterIds::outputGain, 0 }, "Output Level", range, defaultValue);
}

std::unique_ptr<juce::AudioParameterBool> makeAmpSelectParameter (bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParameterIds::isAmp1, 0 }, "Amp 1 Selected", defaultValue);
}

juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The argument order is the host order, so it has to match ParameterIds::hostOrder.
    layout.add (makeAmpParameter (linearRange (0.0f, 100.0f), 50.0f),
                makeInputGainParameter (linearRange (-12.0f, 12.0f), 0.0f),
                makeOutputGainParameter (linearRange (-20.0f, 20.0f), 0.0f),
                makeAmpSelectParameter (true));
    return layout;
}

int amplifierIndexFor (float rawIsAmp1) noexcept
{
    // Exactly 0.5 counts as off and gives 1.
    return rawIsAmp1 > 0.5f ? 0 : 1;
}

float ampPositionFor (float rawAmp) noexcept
{
    // The default of 50 percent becomes 0.5.
    return rawAmp * 0.01f;
}

float levelToGain (float decibels) noexcept
{
    return juce::Decibels::decibelsToGain (decibels);
}
