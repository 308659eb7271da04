/*
 * Builds the plugin window, keeps it in step with the processor and paints its static artwork. A
 * timer polls the processor for levels, tuner readings and a restored state, while clicks go the
 * other way through atomic exchanges and properties of the parameter state's tree. The window
 * scale lives in editorScale, is mirrored to the processor's uiScale so that a reopened editor
 * finds it again, and takes effect through applyScale(). Positions are given on the design grid or
 * as fractions of the window, so resized() and paint() work at each scale.
 */
#include "PluginEditor.h"

#include "BinaryData.h"
#include "DesignGrid.h"
#include "PluginProcessor.h"
#include "ScaledImageCache.h"
#include "SettingsPanel.h"
#include "StandaloneHolder.h"
#include "StateProperties.h"

#include <cmath>

namespace
{
juce::Image decode (const void* data, int size) { return juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size)); }

// Truncates rather than rounds: a design size of 333 at scale 0.5 gives 166.
int scaledSize (int designSize, double scale) noexcept { return static_cast<int> (designSize * scale); }

/** The gain knobs' bases on the design grid. */
const juce::Rectangle<float> gainKnobBases[] = { { 315.0f, 106.0f, 57.0f, 58.0f }, { 613.0f, 106.0f, 57.0f, 58.0f } };
} // namespace

EqAudioProcessorEditor::ResizeButton::ResizeButton()
    : HoverImageButton ("ResizeButton", decode (BinaryData::resize_png, BinaryData::resize_pngSize),
                        decode (BinaryData::resizehover_png, BinaryData::resizehover_pngSize))
{
}

EqAudioProcessorEditor::SettingsButton::SettingsButton()
    : HoverImageButton ("SettingsButton", decode (BinaryData::settingsgear_png, BinaryData::settingsgear_pngSize),
                        decode (BinaryData::settingsgearhover_png, BinaryData::settingsgearhover_pngSize))
{
}

EqAudioProcessorEditor::EqAudioProcessorEditor (EqAudioProcessor& processorToEdit, juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (processorToEdit),
      centralComponents (BinaryData::buttonbigdial_png, BinaryData::buttonbigdial_pngSize, processorToEdit, state,
                         BinaryData::rotarydial_png, BinaryData::rotarydial_pngSize),
      valueTreeState (state),
      eqProcessor (processorToEdit)
{
    editorScale = eqProcessor.uiScale.load();

    // Added hidden, as the audio device settings it opens belong to the standalone program; in a
    // host it stays invisible and gets no listener.
    addChildComponent (settingsButton);
    if (juce::JUCEApplicationBase::isStandaloneApp())
    {
        settingsButton.setVisible (true);
        settingsButton.addListener (this);
    }

    addAndMakeVisible (tunerButton);
    tunerButton.setTooltip ("Tuner (mutes output while open)");
    tunerButton.onClick = [this] { setTunerVisible (! tunerPanel.isVisible()); };

    addChildComponent (tunerPanel);
    tunerPanel.setName ("TunerPanel");
    // Closing from inside the panel has to clear the same two flags as setTunerVisible (false), or
    // the processor would still see the tuner as open.
    tunerPanel.onClose = [this]
    {
        tunerPanel.setVisible (false);
        eqProcessor.tunerMutesOutput.exchange (false);
        eqProcessor.tunerActive.exchange (false);
    };
    tunerPanel.onReferenceChanged = [this] (float hz)
    {
        // A NaN would pass through jlimit unchanged, since its comparisons are all false, so
        // values that are not finite are dropped before the limiting.
        if (std::isfinite (hz))
            eqProcessor.pitchDetector.setReferenceHz (juce::jlimit (Gui::TunerPanel::minReferenceHz, Gui::TunerPanel::maxReferenceHz, hz));
    };

    // Ticks arrive on the message thread, which is busy with this constructor, so none can run
    // before the children below are added.
    startTimer (timerIntervalMs);

    addAndMakeVisible (inputMeter);
    inputMeterLabel.attachToComponent (&inputMeter, true);
    addAndMakeVisible (outputMeter);
    outputMeterLabel.attachToComponent (&outputMeter, true);
    addAndMakeVisible (inputClip);
    addAndMakeVisible (outputClip);
    addAndMakeVisible (centralComponents);
    resizeButton.addListener (this);
    addAndMakeVisible (resizeButton);

    applyStandaloneFirstRun();

    // Comes last because it triggers resized(), which lays out the children set up above.
    setSize (scaledSize (designWidth, editorScale), scaledSize (designHeight, editorScale));
}

EqAudioProcessorEditor::~EqAudioProcessorEditor()
{
    // Stopped first, so that no tick works on an editor being taken down. The tuner flags are then
    // cleared because the processor outlives the editor and nobody would be left to reset them.
    stopTimer();
    tunerPanel.setVisible (false);
    eqProcessor.tunerMutesOutput.exchange (false);
    eqProcessor.tunerActive.exchange (false);
    settingsButton.removeListener (this);
    resizeButton.removeListener (this);

    // A quitting standalone program destroys its device manager right after the editor, and the
    // modal manager would delete an open settings dialog only after that. While the program goes
    // on running, an open dialog stays open.
    if (juce::JUCEApplicationBase::isStandaloneApp() && juce::MessageManager::getInstance()->hasStopMessageBeenSent())
        SettingsPanel::deleteOpenDialogs();
}

// Mutes the input and sets a buffer size once per saved state, not once per launch. Each step has
// its own mark in the tree, so a state holding only one mark still gets the other step, and later
// choices of the user are not overwritten. The null undo manager keeps the marks out of the undo
// history.
void EqAudioProcessorEditor::applyStandaloneFirstRun()
{
    if (! juce::JUCEApplicationBase::isStandaloneApp())
        return;
    auto* holder = juce::StandalonePluginHolder::getInstance();
    if (holder == nullptr || ! valueTreeState.state.isValid())
        return;

    auto& tree = valueTreeState.state;
    if (! tree.hasProperty (StateProperties::muteInputInitialized))
    {
        holder->getMuteInputValue().setValue (true);
        tree.setProperty (StateProperties::muteInputInitialized, true, nullptr);
    }
    if (! tree.hasProperty (StateProperties::bufferSizeInitialized))
    {
        auto setup = holder->deviceManager.getAudioDeviceSetup();
        setup.bufferSize = firstRunBufferSize;
        // A device that refuses the size keeps its own; the mark is set either way.
        holder->deviceManager.setAudioDeviceSetup (setup, true);
        tree.setProperty (StateProperties::bufferSizeInitialized, true, nullptr);
    }
}

// Cycles 1.0, 0.75, 0.5 and back to 1.0. The limits lie halfway between the steps, so a stored
// scale that is slightly off still moves on properly: 0.74 is above 0.625 and gives 0.5.
double EqAudioProcessorEditor::nextScale (double scale) noexcept
{
    if (scale > 0.875)
        return 0.75;
    if (scale > 0.625)
        return 0.5;
    return 1.0;
}

void EqAudioProcessorEditor::applyScale()
{
    eqProcessor.uiScale.exchange (editorScale);
    // Set before setSize(), which can lay out the central components at once through resized().
    centralComponents.centralScale = editorScale;
    setSize (scaledSize (designWidth, editorScale), scaledSize (designHeight, editorScale));
    // setSize() calls resized() only when the size really changes; a restored state may bring the
    // scale already in use.
    resized();
    repaint();
}

void EqAudioProcessorEditor::setTunerVisible (bool show)
{
    tunerPanel.setVisible (show);
    if (show)
    {
        // Filled at once, so the panel does not show an old reading until the next tick.
        tunerPanel.setTunerData (eqProcessor.pitchDetector.reading(), eqProcessor.pitchDetector.getReferenceHz());
        tunerPanel.toFront (false);
    }
    eqProcessor.tunerMutesOutput.exchange (show);
    eqProcessor.tunerActive.exchange (show);
}

void EqAudioProcessorEditor::timerCallback()
{
    // The exchange reads and clears the flag in one step, so a restore that lands during this
    // refresh sets it again and is handled on the next tick.
    if (eqProcessor.stateRestored.exchange (false))
    {
        editorScale = eqProcessor.uiScale.load();
        applyScale();
        centralComponents.updateAmpCaption();
        centralComponents.getAmpKnob().valueChanged();
    }

    // Polled on each tick, so a switch of amplifier made outside the editor also reaches the
    // caption.
    centralComponents.updateAmpCaption();

    if (tunerPanel.isVisible())
        tunerPanel.setTunerData (eqProcessor.pitchDetector.reading(), eqProcessor.pitchDetector.getReferenceHz());

    updateMeter (inputMeter, inputClip, eqProcessor.getInputLevelDb());
    updateMeter (outputMeter, outputClip, eqProcessor.getOutputLevelDb());
}

// Takes the bar height and lamp state before storing the new level, as both are compared
// afterwards. setClip() lights the lamp without repainting it, so the repaint here is what makes
// it appear; going dark is repainted by the lamp itself.
void EqAudioProcessorEditor::updateMeter (Gui::HorizontalMeter& meter, Gui::clipIndicator& lamp, float levelDb)
{
    const auto barBefore = Gui::HorizontalMeter::barHeight (meter.levelDb, static_cast<float> (meter.getHeight()));
    const auto litBefore = lamp.isClipped();

    meter.levelDb = levelDb;
    lamp.setClip (levelDb);

    // Only what changed is repainted: a steady meter costs nothing per tick.
    if (Gui::HorizontalMeter::barHeight (levelDb, static_cast<float> (meter.getHeight())) != barBefore)
        meter.repaint();
    if (lamp.isClipped() != litBefore)
        lamp.repaint();
}

void EqAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button == &settingsButton)
    {
        // The holder is null when the plugin runs inside a host.
        if (auto* holder = juce::StandalonePluginHolder::getInstance())
            SettingsPanel::openDialog (holder->deviceManager, holder->getMuteInputValue());
    }
    else if (button == &resizeButton)
    {
        editorScale = nextScale (editorScale);
        // Stored in the tree as well as in uiScale, so the chosen size is part of the state.
        if (valueTreeState.state.isValid())
            valueTreeState.state.setProperty (StateProperties::size, editorScale, nullptr);
        applyScale();
    }
}

void EqAudioProcessorEditor::resized()
{
    centralComponents.setBounds (getLocalBounds());

    const auto place = [this] (juce::Component& child, juce::Rectangle<float> design)
    { child.setBounds (Gui::DesignGrid::toPixels (design.toDouble(), getWidth(), getHeight())); };
    // At a window of 490 by 490 the factor is 0.5, and this meter lands at x 150, y 62, 2 pixels
    // wide and 17 high.
    place (inputMeter, { 300.5f, 124.0f, 4.0f, 34.5f });
    place (inputClip, { 300.5f, 113.0f, 4.0f, 5.0f });
    place (outputMeter, { 677.5f, 124.0f, 4.0f, 34.5f });
    place (outputClip, { 677.5f, 113.0f, 4.0f, 5.0f });

    // Fractions of the window instead of grid units: 0.93265307 of 980 is 914, and the width of
    // 0.057142857 is 56.
    resizeButton.setBoundsRelative (0.93265307f, 0.9403061f, 0.057142857f, 0.056122448f);
    tunerButton.setBoundsRelative (0.86734694f, 0.9484694f, 0.05f, 0.042857144f);
    tunerPanel.setBoundsRelative (0.08f, 0.275f, 0.84f, 0.45f);
    settingsButton.setBoundsRelative (0.01377551f, 0.9403061f, 0.057142857f, 0.056122448f);

    // This component covers the whole editor and was added after the meters and the tuner button,
    // so in front it would lie over them and take their clicks.
    centralComponents.toBack();
}

void EqAudioProcessorEditor::drawDesignImage (juce::Graphics& g, const void* imageData, int imageSize, juce::Rectangle<float> design) const
{
    // The image is requested at its final pixel size, as drawImageAt does no scaling of its own.
    const auto area = Gui::DesignGrid::toPixels (design.toDouble(), getWidth(), getHeight());
    g.drawImageAt (Gui::ScaledImageCache::get (imageData, imageSize, area.getWidth(), area.getHeight()), area.getX(), area.getY());
}

void EqAudioProcessorEditor::drawKnobGlow (juce::Graphics& g, juce::Rectangle<float> design) const
{
    // Drawing the shadow changes the current colour, whose alpha also applies to images; without
    // the restore, the knob bases drawn next would come out translucent.
    juce::Graphics::ScopedSaveState saved (g);
    const auto shrunk = juce::Rectangle<float> (design.getX() + 5.0f, design.getY() + 5.0f, juce::jmax (0.0f, design.getWidth() - 10.0f),
                                                juce::jmax (0.0f, design.getHeight() - 10.0f));
    juce::Path ellipse;
    ellipse.addEllipse (Gui::DesignGrid::toPixels (shrunk.toDouble(), getWidth(), getHeight()).toFloat());
    // The blur scales with the window: 12 pixels at a width of 980, 6 at 490. As the ellipse is
    // inset by 5 units, the glow reaches about 7 units past the base.
    const auto radius = juce::roundToInt (getWidth() * 12.0 / Gui::DesignGrid::size);
    // The colour literal has no alpha byte and would be fully transparent; 0x99 makes it 60
    // percent opaque. The cast picks the 0 to 255 overload over the one taking a fraction.
    juce::DropShadow (juce::Colour (0xf78632).withAlpha (static_cast<juce::uint8> (0x99)), radius, { 0, 0 }).drawForPath (g, ellipse);
}

void EqAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));

    juce::Graphics::ScopedSaveState saved (g);
    // Images are drawn with the opacity of the current colour, so an opaque one is set first.
    g.setColour (juce::Colours::white);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    g.drawImageAt (Gui::ScaledImageCache::get (BinaryData::background_png, BinaryData::background_pngSize, getWidth(), getHeight()), 0, 0);

    drawDesignImage (g, BinaryData::buttonbig_png, BinaryData::buttonbig_pngSize, { 287.0f, 309.5f, 406.0f, 409.0f });

    // The glows go down before the bases, which then cover their inner part and leave a halo
    // around the rim.
    for (const auto& base : gainKnobBases)
        drawKnobGlow (g, base);
    for (const auto& base : gainKnobBases)
        drawDesignImage (g, BinaryData::rotary_png, BinaryData::rotary_pngSize, base);
}
