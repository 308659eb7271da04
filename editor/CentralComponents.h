#pragma once

#include "CustomRotarySlider.h"
#include "DialTextLookAndFeel.h"
#include "SectionButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class EqAudioProcessor;

/** The control surface over the whole editor: the "amp" knob with its caption and percentage,
    the two level knobs with their dB read-outs and the amplifier switch, placed on the design grid. */
class CentralComponents : public juce::Component
{
public:
    /** The controls bound to the processor's parameters; the large dial image first, the small one last. */
    CentralComponents (const void* largeDialData, int largeDialSize, EqAudioProcessor& processor,
                       juce::AudioProcessorValueTreeState& state, const void* smallDialData, int smallDialSize);
    ~CentralComponents() override;

    void resized() override;

    /** "AMP 1" or "AMP 2" from "is amp 1", into the amp knob and its caption. */
    void updateAmpCaption();

    /** Flips "is amp 1" in one host gesture and updates the caption. */
    void switchAmplifier();

    /** The window scale the gain read-out fonts follow. */
    double centralScale = 1.0;

    /** The amp knob, for the editor's refresh after a state restore. */
    CustomRotarySlider& getAmpKnob() noexcept { return ampKnob; }

private:
    void placeOnGrid (juce::Component& child, float x, float y, float w, float h);
    void styleCaptionLabel (juce::Label& label, float designHeight, float horizontalScale, float designBaseline);
    void styleGainLabel (juce::Label& label);

    juce::Label ampCaption, ampValueLabel, inputGainLabel, outputGainLabel;
    juce::AudioProcessorValueTreeState& valueTreeState;
    DialTextLookAndFeel dialTextLookAndFeel;
    SectionButton ampSwitch;
    CustomRotarySlider ampKnob, inputGainKnob, outputGainKnob;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> ampAttachment, inputGainAttachment, outputGainAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CentralComponents)
};
