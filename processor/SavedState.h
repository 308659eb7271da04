#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The rules by which a restored state tree is checked and rebuilt before it goes live. */
namespace SavedState
{

/** The XML document of a state blob; null when the data is not one, or is cut short (JUCE would
    parse the part that is there, and a half document restores as defaults). */
std::unique_ptr<juce::XmlElement> readDocument (const void* data, int sizeInBytes);

/** Whether a document's root is this processor's state type or the older one, ignoring letter case. */
bool isAcceptedRoot (const juce::XmlElement& root);

/** A clean tree of the current state type: every property of the restored one except "dialView",
    "version" 1.0.0, and exactly one "PARAM" child per parameter in host order. */
juce::ValueTree rebuild (const juce::ValueTree& restored, const juce::AudioProcessorValueTreeState& parameters);

/** A stored parameter value in the parameter's own units, limited to its range; its default when the
    value is missing, not a number or not finite. */
double parameterValueFrom (const juce::var& stored, const juce::RangedAudioParameter& parameter);

/** A stored tuner reference within 432 to 448 Hz; 440 when it is missing or not finite. */
float referencePitchFrom (const juce::var& stored);

/** The window scale a stored "size" snaps to: 1.0, 0.75 or 0.5. */
double windowScaleFrom (const juce::var& stored);

} // namespace SavedState
