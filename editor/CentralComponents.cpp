/*
 * Lays out the amp knob, two gain knobs, the amplifier switch and their labels, and ties them to
 * the processor's parameters. Slider attachments move values between knobs and parameters, while
 * the knobs write their own texts into labels handed to them as pointers. The amplifier choice has
 * no attachment: a click flips the parameter, and updateAmpCaption reads it back into the knob.
 * The owner must set centralScale before a resize, because the gain fonts follow it and not the
 * width.
 */
#include "CentralComponents.h"

#include "BinaryData.h"
#include "DesignGrid.h"
#include "Fonts.h"
#include "Parameters.h"
#include "PluginProcessor.h"

CentralComponents::CentralComponents (const void* largeDialData, int largeDialSize, EqAudioProcessor& processor,
                                      juce::AudioProcessorValueTreeState& state, const void* smallDialData, int smallDialSize)
    : valueTreeState (state),
      ampSwitch ("AMP", BinaryData::button_amp_on_png, BinaryData::button_amp_on_pngSize, BinaryData::button_amp_off_png,
                 BinaryData::button_amp_off_pngSize),
      ampKnob (largeDialData, largeDialSize, &ampCaption, &ampValueLabel),
      inputGainKnob (smallDialData, smallDialSize, &inputGainLabel, nullptr),
      outputGainKnob (smallDialData, smallDialSize, &outputGainLabel, nullptr)
{
    centralScale = processor.uiScale.load();
    // The ids are set before the attachments exist, because an attachment's first update can reach
    // valueChanged, which picks the text format by id.
    inputGainKnob.parameterId = ParameterIds::inputGain;
    outputGainKnob.parameterId = ParameterIds::outputGain;
    inputGainKnob.isSmallKnob = true;
    outputGainKnob.isSmallKnob = true;

    // Later children lie on top: the switch starts at grid y 745 while the amp knob reaches down
    // to 754, and both amp labels lie inside the knob.
    for (auto* child : std::initializer_list<juce::Component*> { &ampKnob, &inputGainKnob, &outputGainKnob, &ampSwitch, &ampCaption,
                                                                 &ampValueLabel, &inputGainLabel, &outputGainLabel })
        addAndMakeVisible (child);

    for (auto* label : { &ampCaption, &ampValueLabel, &inputGainLabel, &outputGainLabel })
    {
        label->setJustificationType (juce::Justification::centred);
        // Drags that start on the amp caption or percentage must reach the knob beneath.
        label->setInterceptsMouseClicks (false, false);
    }
    ampCaption.setLookAndFeel (&dialTextLookAndFeel);
    ampValueLabel.setLookAndFeel (&dialTextLookAndFeel);

    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    inputGainAttachment = std::make_unique<Attachment> (valueTreeState, ParameterIds::inputGain, inputGainKnob);
    outputGainAttachment = std::make_unique<Attachment> (valueTreeState, ParameterIds::outputGain, outputGainKnob);
    ampKnob.parameterId = ParameterIds::amp;
    ampAttachment = std::make_unique<Attachment> (valueTreeState, ParameterIds::amp, ampKnob);

    // Comes after the attachment, which installs the parameter's default as the double-click value
    // and would overwrite this 50.
    ampKnob.setDoubleClickReturnValue (true, 50.0);

    ampSwitch.setToggleState (true, juce::dontSendNotification);
    ampSwitch.setTooltip ("Switch Amp 1 / Amp 2");
    ampSwitch.onClick = [this] { switchAmplifier(); };

    updateAmpCaption();
    ampKnob.valueChanged();
    inputGainKnob.valueChanged();
    outputGainKnob.valueChanged();
}

CentralComponents::~CentralComponents()
{
    // The attachments go first (reverse order of the members), then the labels give the
    // look-and-feel back before it is destroyed.
    ampAttachment.reset();
    outputGainAttachment.reset();
    inputGainAttachment.reset();
    ampCaption.setLookAndFeel (nullptr);
    ampValueLabel.setLookAndFeel (nullptr);
}

void CentralComponents::switchAmplifier()
{
    const auto isAmp1 = valueTreeState.getRawParameterValue (ParameterIds::isAmp1)->load() > 0.5f;
    if (auto* parameter = valueTreeState.getParameter (ParameterIds::isAmp1))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (isAmp1 ? 0.0f : 1.0f);
        parameter->endChangeGesture();
    }
    updateAmpCaption();
}

void CentralComponents::updateAmpCaption()
{
    const auto text = valueTreeState.getRawParameterValue (ParameterIds::isAmp1)->load() > 0.5f ? "AMP 1" : "AMP 2";
    ampKnob.knobName = text;
    ampKnob.setName (text);
    // valueChanged copies knobName into the caption label; setting the name alone would leave the
    // old text showing.
    ampKnob.valueChanged();
}

void CentralComponents::placeOnGrid (juce::Component& child, float x, float y, float w, float h)
{
    child.setBounds (Gui::DesignGrid::toPixels ({ x, y, w, h }, getWidth(), getHeight()));
}

void CentralComponents::styleCaptionLabel (juce::Label& label, float designHeight, float horizontalScale, float designBaseline)
{
    const auto k = static_cast<double> (getWidth()) / Gui::DesignGrid::size;
    label.setFont (Gui::makeFont ("Impact", "Regular", static_cast<float> (designHeight * k), horizontalScale));
    // The baseline is stored relative to the label's rounded top, so the label must be placed
    // first. At width 735, k is 0.75: baseline 380.4 minus top 341 gives 39.4.
    label.getProperties().set (DialTextLookAndFeel::baseline, designBaseline * k - label.getY());
    label.getProperties().set (DialTextLookAndFeel::shadowDistance, 4.0 * k);
    label.repaint();
}

void CentralComponents::styleGainLabel (juce::Label& label)
{
    label.setFont (Gui::makeFont ({}, static_cast<float> (15.0 * centralScale)));
}

void CentralComponents::resized()
{
    placeOnGrid (ampKnob, 242, 254, 496, 500);
    placeOnGrid (ampSwitch, 438, 745, 105, 66);
    placeOnGrid (ampCaption, 392, 455, 196, 64);
    placeOnGrid (ampValueLabel, 392, 518, 196, 40);

    styleCaptionLabel (ampCaption, 47.3f, 0.9f, 507.2f);
    styleCaptionLabel (ampValueLabel, 29.2f, 0.94f, 546.6f);

    placeOnGrid (inputGainKnob, 316, 107, 55, 55);
    placeOnGrid (inputGainLabel, 309, 161, 69, 30);
    styleGainLabel (inputGainLabel);

    placeOnGrid (outputGainKnob, 614, 107, 55, 55);
    placeOnGrid (outputGainLabel, 607, 161, 69, 30);
    styleGainLabel (outputGainLabel);

    // The gain knobs end at grid y 162 but their labels begin at 161, so the labels go behind to
    // leave the knobs on top.
    inputGainLabel.toBack();
    outputGainLabel.toBack();
}
