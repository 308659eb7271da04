#pragma once

#include "CentralComponents.h"
#include "ClipIndicator.h"
#include "HorizontalMeter.h"
#include "HoverImageButton.h"
#include "TunerButton.h"
#include "TunerPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>

class EqAudioProcessor;

/** The amplifier's faceplate, the window content of every deliverable: the central controls,
    the tuner button and panel, the level meters with clip lamps, the window-scale button and, in
    the standalone program, the settings button. Laid out on a 980 by 980 unit grid shown at a
    scale of 1.0, 0.75 or 0.5; polls the processor every 10 ms. */
class EqAudioProcessorEditor : public juce::AudioProcessorEditor,
                               public juce::Timer,
                               public juce::Button::Listener
{
public:
    /** The button that cycles the window scale 1.0 -> 0.75 -> 0.5 -> 1.0. */
    class ResizeButton : public Gui::HoverImageButton
    {
    public:
        ResizeButton();
    };

    /** The button that opens the standalone program's settings dialog. */
    class SettingsButton : public Gui::HoverImageButton
    {
    public:
        SettingsButton();
    };

    /** Builds every component at the processor's window scale; in the standalone program it
        also applies the first-run settings once. */
    EqAudioProcessorEditor (EqAudioProcessor& processorToEdit, juce::AudioProcessorValueTreeState& state);
    /** Closes the tuner, so the output is no longer muted once the editor is gone. */
    ~EqAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** Meters, lamps, the tuner reading and a state restored since the last tick. */
    void timerCallback() override;
    /** The resize and the settings buttons. */
    void buttonClicked (juce::Button* button) override;

    /** Publishes `editorScale` to the processor and the controls and resizes to it. */
    void applyScale();
    /** Opens or closes the tuner panel, switching the tuner's analysis and output mute with it. */
    void setTunerVisible (bool show);

    /** The scale that follows the given one when the resize button is clicked. */
    static double nextScale (double scale) noexcept;

    /** The timer's interval. */
    static constexpr int timerIntervalMs = 10;
    /** The first-run device buffer size of the standalone program. */
    static constexpr int firstRunBufferSize = 128;

private:
    void drawDesignImage (juce::Graphics& g, const void* imageData, int imageSize, juce::Rectangle<float> design) const;
    void drawKnobGlow (juce::Graphics& g, juce::Rectangle<float> design) const;
    void applyStandaloneFirstRun();
    void updateMeter (Gui::HorizontalMeter& meter, Gui::clipIndicator& lamp, float levelDb);

    CentralComponents centralComponents;
    double editorScale = 1.0;
    Gui::TunerButton tunerButton;
    Gui::TunerPanel tunerPanel;
    juce::AudioProcessorValueTreeState& valueTreeState;
    EqAudioProcessor& eqProcessor;
    Gui::HorizontalMeter inputMeter, outputMeter;
    Gui::clipIndicator inputClip, outputClip;
    juce::Label inputMeterLabel, outputMeterLabel;
    ResizeButton resizeButton;
    SettingsButton settingsButton;
    int designWidth = 980, designHeight = 980;
    // Shows the controls' tooltips on hover. A child of the editor, so that it stays inside the
    // host's window and nothing of it goes on the desktop; hidden while no tip shows.
    juce::TooltipWindow tooltipWindow { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqAudioProcessorEditor)
};
