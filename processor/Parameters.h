#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Ids of the four host parameters, the only key by which anything refers to them. */
namespace ParameterIds
{
inline constexpr const char* amp = "amp";
inline constexpr const char* inputGain = "input gain";
inline constexpr const char* outputGain = "output gain";
inline constexpr const char* isAmp1 = "is amp 1";

/** Host order; also the order in which a restored state lists them. */
inline constexpr const char* hostOrder[] = { amp, inputGain, outputGain, isAmp1 };
} // namespace ParameterIds

/** The AMP control position in percent. */
std::unique_ptr<juce::AudioParameterFloat> makeAmpParameter (juce::NormalisableRange<float> range, float defaultValue);

/** The input level in dB. */
std::unique_ptr<juce::AudioParameterFloat> makeInputGainParameter (juce::NormalisableRange<float> range, float defaultValue);

/** The output level in dB. */
std::unique_ptr<juce::AudioParameterFloat> makeOutputGainParameter (juce::NormalisableRange<float> range, float defaultValue);

/** On selects amplifier 1, off amplifier 2. */
std::unique_ptr<juce::AudioParameterBool> makeAmpSelectParameter (bool defaultValue);

/** The four parameters in host order. */
juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout();

/** 0 (amplifier 1) when the raw "is amp 1" value is above 0.5, otherwise 1 (amplifier 2). */
int amplifierIndexFor (float rawIsAmp1) noexcept;

/** The raw "amp" value as the capture selection's 0..1 position. */
float ampPositionFor (float rawAmp) noexcept;

/** A level in dB as a linear gain (0 at or below -100 dB). */
float levelToGain (float decibels) noexcept;
