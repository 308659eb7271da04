#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Service
{

/** Keeps a Value bound to the state's "presetName", also across replaced states. */
class PresetManager : private juce::ValueTree::Listener
{
public:
    /** Listens to the parameter tree's state and binds to its "presetName". */
    explicit PresetManager (juce::AudioProcessorValueTreeState& parameterTree);
    ~PresetManager() override;

private:
    void valueTreeRedirected (juce::ValueTree& tree) override;

    juce::AudioProcessorValueTreeState& parameters;
    juce::Value presetNameValue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};

} // namespace Service
