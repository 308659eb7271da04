/*
 * Creates a processor for a test, feeds it whole signals block by block as a host would, and makes
 * and compares those signals. A test makes the processor, may set its layout and parameters, and
 * then hands a signal to run. Nothing here calls prepareToPlay, so that step is left to the
 * caller.
 */
#include "processor_helpers.h"

#include <cmath>
#include <random>

namespace helpers
{

std::unique_ptr<EqAudioProcessor> makeProcessor (standin::ResourceMap resources, bool fadeInOnPrepare)
{
    return std::make_unique<EqAudioProcessor> (standin::environmentOver (std::move (resources), fadeInOnPrepare));
}

// Takes the value in the parameter's own units, because setValueNotifyingHost expects the 0 to 1
// range: on a linear range of 0 to 100, 72.3 is sent as 0.723. The id must exist, as the pointer
// is used unchecked.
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
    // processBlock reads and writes the same buffer, so it needs room for whichever side has more
    // channels.
    const auto numChannels = juce::jmax (numInputs, numOutputs);
    std::vector<std::vector<float>> output (static_cast<size_t> (numOutputs), std::vector<float> (input.size()));

    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += static_cast<size_t> (blockSize))
    {
        const auto length = static_cast<int> (std::min (input.size() - start, static_cast<size_t> (blockSize)));
        // The last block may be shorter: 1000 samples in blocks of 256 give 256, 256, 256 and 232.
        // The final true keeps the memory already allocated.
        buffer.setSize (numChannels, length, false, false, true);
        // Without this, a channel that has no input would enter the block still holding the
        // previous output.
        buffer.clear();
        for (int channel = 0; channel < numInputs; ++channel)
            buffer.copyFrom (channel, 0, input.data() + start, length);
        processor.processBlock (buffer, midi);
        for (int channel = 0; channel < numOutputs; ++channel)
            std::copy_n (buffer.getReadPointer (channel), length, output[static_cast<size_t> (channel)].begin() + static_cast<long> (start));
    }
    return output;
}

// Needs a layout with at least one output channel, since it takes element 0 of the result.
std::vector<float> runMono (EqAudioProcessor& processor, const std::vector<float>& input, int blockSize)
{
    return run (processor, input, blockSize)[0];
}

std::vector<float> sine (double frequency, double sampleRate, int numSamples, float amplitude)
{
    std::vector<float> signal (static_cast<size_t> (numSamples));
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * frequency * static_cast<double> (i) / sampleRate));
    return signal;
}

std::vector<float> guitarLike (double sampleRate, int numSamples)
{
    const double notes[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63 };
    // The fixed seed repeats the same noise on each call, so two processors can be given identical
    // input.
    std::mt19937 generator (3);
    std::normal_distribution<float> noise (0.0f, 0.002f);
    std::vector<float> signal (static_cast<size_t> (numSamples));
    // A quarter of a second per note: 12000 samples at 48000 Hz, so the six notes take 1.5 seconds
    // and then start over.
    const auto noteLength = static_cast<size_t> (sampleRate * 0.25);
    for (size_t i = 0; i < signal.size(); ++i)
    {
        const auto note = notes[(i / noteLength) % std::size (notes)];
        // Time restarts with each note, which also restarts the decay; it has fallen to exp
        // (-1.5), about 0.22, when the next note begins.
        const auto t = static_cast<double> (i % noteLength) / sampleRate;
        double value = 0.0;
        for (int harmonic = 1; harmonic <= 6; ++harmonic)
            value += std::sin (2.0 * juce::MathConstants<double>::pi * note * harmonic * t) / (harmonic * harmonic);
        signal[i] = static_cast<float> (0.3 * value * std::exp (-t * 6.0)) + noise (generator);
    }
    return signal;
}

// Compares only the length both signals share and gives 0 if either is empty, so a caller that
// cares about length must check it separately.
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
