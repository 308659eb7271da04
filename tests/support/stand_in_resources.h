#pragma once

#include "PluginProcessor.h"

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace standin
{

/** Resource identifier to bytes. */
using ResourceMap = std::map<std::string, std::string>;

/** Capture-shaped models with random weights (one per amplifier) and two 0.5 s noise cabinets:
    the chain as it runs with trained captures. */
ResourceMap wavenetResources();

/** Pass-through captures and unit-impulse cabinets: the whole chain is then a gain and a delay.
    Amplifier 2's impulse may be delayed, so that its cabinet's output shows when its input arrived. */
ResourceMap passThroughResources (int amplifier2CabinetDelay = 0);

/** A processor environment that reads the given resources, without the start-up fade unless asked. */
EqAudioProcessor::Environment environmentOver (ResourceMap resources, bool fadeInOnPrepare = false);

/** A mono 24-bit PCM WAV file. */
std::string wavFile (const std::vector<float>& samples, int sampleRate);

/** A capture document that passes its input through, as text. */
std::string passThroughCapture (double sampleRate = 48000.0);

/** Registers the "PassThrough" architecture the pass-through captures use; once per process. */
void registerPassThroughArchitecture();

/** Collects the lines written through JUCE's logger while it lives. */
class LogCapture : private juce::Logger
{
public:
    LogCapture();
    ~LogCapture() override;

    std::vector<juce::String> lines() const;
    /** The lines that begin with the given text. */
    std::vector<juce::String> linesStartingWith (const juce::String& prefix) const;

private:
    void logMessage (const juce::String& message) override;

    mutable std::mutex mutex;
    std::vector<juce::String> captured;
    juce::Logger* previous;
};

} // namespace standin
