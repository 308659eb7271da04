#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Names in the processor's state tree, shared by the processor and the editor. */
namespace StateProperties
{
/** The state type written by this version. */
inline const juce::Identifier stateType { "TorvelQuilletState" };
/** An older state type, still accepted when reading. */
inline const juce::Identifier legacyStateType { "MossanQuilletState" };

inline const juce::Identifier presetName { "presetName" };
inline const juce::Identifier version { "version" };
inline const juce::Identifier tunerReferenceHz { "tunerReferenceHz" };
/** The editor's window scale: 0.5, 0.75 or 1.0. */
inline const juce::Identifier size { "size" };
inline const juce::Identifier muteInputInitialized { "muteInputInitialized" };
inline const juce::Identifier bufferSizeInitialized { "bufferSizeInitialized" };
/** Dropped when a state is read. */
inline const juce::Identifier dialView { "dialView" };

/** One child of this type per parameter, with the properties "id" and "value". */
inline const juce::Identifier parameter { "PARAM" };
inline const juce::Identifier parameterId { "id" };
inline const juce::Identifier parameterValue { "value" };

inline constexpr const char* currentVersion = "1.0.0";
inline constexpr double defaultWindowScale = 0.75;
} // namespace StateProperties
