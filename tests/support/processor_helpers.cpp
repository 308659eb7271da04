#include "support/processor_helpers.h"

#include "support/test_signals.h"

#include <cmath>

namespace helpers
{

std::unique_ptr<EqAudioProcessor> makeProcessor (standin::ResourceMap resources, bool fadeInOnPrepare)
{
    return std::make_unique<EqAudioProcessor> (standin::environmentOver (std::move (resources), fadeInOnPrepare));
}

void setParameter (EqAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void setLayout (EqAudioProcessor& processor, int numInputs, int numOutputs)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (numInputs));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (numOutputs));
    processor.setBusesLayout (layout);
}

std::vector<std::vector<float>> run (EqAudioProcessor& processor, const std::vector<float>& input, int blockSize)
{
    const auto numInputs = processor.getTotalNumInputChannels();
    const auto numOutputs = processor.getTotalNumOutputChannels();
    const auto numChannels = juce::jmax (numInputs, numOutputs);
    std::vector<std::vector<float>> output (static_cast<size_t> (numOutputs), std::vector<float> (input.size()));

    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    signals::for_each_block (input.size(), { blockSize }, [&] (size_t start, int length)
    {
        buffer.setSize (numChannels, length, false, false, true);
        buffer.clear();
        for (int channel = 0; channel < numInputs; ++channel)
            buffer.copyFrom (channel, 0, input.data() + start, length);
        processor.processBlock (buffer, midi);
        for (int channel = 0; channel < numOutputs; ++channel)
            std::copy_n (buffer.getReadPointer (channel), length, output[static_cast<size_t> (channel)].begin() + static_cast<long> (start));
    });
    return output;
}

std::vector<float> runMono (EqAudioProcessor& processor, const std::vector<float>& input, int blockSize)
{
    return run (processor, input, blockSize)[0];
}

std::vector<float> sine (double frequency, double sampleRate, int numSamples, float amplitude)
{
    return signals::sine<float> (frequency, sampleRate, static_cast<size_t> (numSamples), amplitude);
}

std::vector<float> guitarLike (double sampleRate, int numSamples)
{
    return signals::guitar_like<float> (sampleRate, static_cast<size_t> (numSamples));
}

float maxDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));
    return largest;
}

float peak (const std::vector<float>& signal)
{
    float largest = 0.0f;
    for (auto sample : signal)
        largest = std::max (largest, std::abs (sample));
    return largest;
}

} // namespace helpers
