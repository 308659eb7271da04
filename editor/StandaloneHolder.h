#pragma once

// JUCE's standalone wrapper classes (StandalonePluginHolder and its window). They are defined in
// a header of the plug-in client module; the holder exists only while the standalone program runs.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
