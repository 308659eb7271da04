/*
 * Checks what a host can see of the processor without playing audio: its four parameters, its
 * identity and the channel layouts it accepts. One table of expected values drives the parameter
 * test, and smaller local tables drive the snapping and layout tests, so a new case is mostly a
 * new row. Tests that need a processor build their own, so a value set in one never reaches
 * another. Raw parameter values are read in real units, then handed to the conversion functions
 * that turn them into an amplifier index or a linear gain.
 */
#include "Parameters.h"
#include "support/processor_helpers.h"

#include <gtest/gtest.h>

namespace
{

struct ExpectedParameter
{
    const char* id;
    const char* name;
    float start, end, interval, defaultValue;
    bool isBool;
};

// Row order is part of the expectation: the test reads this table and the processor's parameter
// list with the same index, so a parameter that moves needs its row moved too.
const ExpectedParameter expectedParameters[] = {
    { "amp", "AMP", 0.0f, 100.0f, 0.1f, 50.0f, false },
    { "input gain", "Input Level", -12.0f, 12.0f, 0.1f, 0.0f, false },
    { "output gain", "Output Level", -20.0f, 20.0f, 0.1f, 0.0f, false },
    { "is amp 1", "Amp 1 Selected", 0.0f, 1.0f, 1.0f, 1.0f, true },
};

TEST (Parameters, HostSeesFourParametersInOrderWithTheirNamesRangesAndDefaults)
{
    auto processor = helpers::makeProcessor();
    const auto& list = processor->getParameters();
    // A wrong count must end the test here, because the loop below indexes the list up to 3.
    ASSERT_EQ (list.size(), 4);

    for (int i = 0; i < 4; ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.id);
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), expected.id);
        EXPECT_EQ (parameter->getName (100), expected.name);
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_EQ (parameter->getVersionHint(), 0);
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr, expected.isBool);

        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, expected.start);
        EXPECT_FLOAT_EQ (range.end, expected.end);
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        // The step size is compared for the three continuous parameters; the switch is covered by
        // its type check above.
        if (! expected.isBool)
        {
            EXPECT_FLOAT_EQ (range.interval, expected.interval);
        }

        // The raw value is in real units, while getDefaultValue is normalised to 0..1 and has to
        // be converted back: for "amp", 0.5 becomes 50.
        EXPECT_FLOAT_EQ (processor->parameters.getRawParameterValue (expected.id)->load(), expected.defaultValue);
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), expected.defaultValue);
    }
}

// Steps are counted from the start of the range and rounded to the nearest: -0.06 lies 199.4 steps
// of 0.1 above -20, so it lands on step 199, which is -0.1.
TEST (Parameters, HostValuesBetweenStepsLandOnTheTenthGrid)
{
    auto processor = helpers::makeProcessor();
    const struct { const char* id; float set, expected; } cases[] = {
        { "amp", 50.04f, 50.0f },
        { "amp", 55.56f, 55.6f },
        { "input gain", -11.96f, -12.0f },
        { "input gain", 3.33f, 3.3f },
        { "output gain", 19.97f, 20.0f },
        { "output gain", -0.06f, -0.1f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.set));
        helpers::setParameter (*processor, c.id, c.set);
        EXPECT_NEAR (processor->parameters.getRawParameterValue (c.id)->load(), c.expected, 1.0e-4f);
    }
}

TEST (Parameters, AmplifierSwitchRawValuesAndTheirMeaning)
{
    auto processor = helpers::makeProcessor();
    auto* raw = processor->parameters.getRawParameterValue ("is amp 1");

    helpers::setParameter (*processor, "is amp 1", 0.0f);
    EXPECT_EQ (raw->load(), 0.0f);
    // The mapping is inverted: a raw 1 selects index 0 and a raw 0 selects index 1.
    EXPECT_EQ (amplifierIndexFor (raw->load()), 1);

    helpers::setParameter (*processor, "is amp 1", 1.0f);
    EXPECT_EQ (raw->load(), 1.0f);
    EXPECT_EQ (amplifierIndexFor (raw->load()), 0);
}

TEST (Parameters, LevelsInDecibelsBecomeLinearGains)
{
    EXPECT_NEAR (levelToGain (-12.0f), 0.2512f, 1.0e-4f);
    EXPECT_FLOAT_EQ (levelToGain (20.0f), 10.0f);
    EXPECT_EQ (levelToGain (0.0f), 1.0f);
    // -100 dB is treated as minus infinity, so the gain is exactly 0 and not the 0.00001 that the
    // decibel formula would give.
    EXPECT_EQ (levelToGain (-100.0f), 0.0f);
    EXPECT_FLOAT_EQ (ampPositionFor (50.0f), 0.5f);
}

//==============================================================================
TEST (ProcessorIdentity, NameProgramsMidiAndEditor)
{
    auto processor = helpers::makeProcessor();
    EXPECT_EQ (processor->getName(), "Torvel Quillet");
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "");
    EXPECT_EQ (processor->getProgramName (5), "");
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_EQ (processor->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor->getMainBusNumOutputChannels(), 2);
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
}

TEST (ProcessorIdentity, AcceptedBusLayouts)
{
    auto processor = helpers::makeProcessor();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto disabled = juce::AudioChannelSet::disabled();
    const auto surround = juce::AudioChannelSet::createLCR();
    // Input and output must each be mono or stereo, and the output may not be narrower than the
    // input. Three channels or a disabled bus on either side are refused.
    const struct { juce::AudioChannelSet in, out; bool accepted; } cases[] = {
        { mono, mono, true },
        { mono, stereo, true },
        { stereo, stereo, true },
        { stereo, mono, false },
        { surround, stereo, false },
        { stereo, surround, false },
        { disabled, stereo, false },
        { stereo, disabled, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in.getDescription() + " -> " + c.out.getDescription());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor->checkBusesLayoutSupported (layout), c.accepted);
    }
}

} // namespace
