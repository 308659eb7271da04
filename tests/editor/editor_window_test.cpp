/*
 * Opens the real editor through EditorFixture and compares its window, child components and stored
 * state with fixed expectations. Components are found by name or by type, and buttons and ticks
 * are driven by calling the handlers directly, so a change in the processor shows up only after
 * the test calls timerCallback() itself. The UI scale is the thread running through most of the
 * tests: it sets the window size, is written back by the resize button, and must survive a state
 * restore and a reopened editor.
 */
#include "support/editor_fixture.h"
#include "support/processor_helpers.h"

#include "StateProperties.h"

#include <gtest/gtest.h>

#include <tuple>

using editortest::EditorFixture;

namespace
{

struct ScaleLayout
{
    // The window is square, so one number serves for width and height: 980 at full scale, 735 at
    // 0.75 and 490 at 0.5.
    double scale;
    int window;
    // Work out a new row from the design units, not from the 1.0 row, which is already rounded:
    // 930 * 0.75 = 697.5 would go to 698, but the 0.75 row holds 697.
    juce::Rectangle<int> resize, tuner, panel, settings, inputMeter, inputClip, outputMeter, outputClip;
};

// Design units scaled and rounded to whole pixels (ties to even, as JUCE rounds).
const ScaleLayout layouts[] = {
    { 1.0, 980, { 914, 922, 56, 55 }, { 850, 930, 49, 42 }, { 78, 270, 823, 441 }, { 14, 922, 56, 55 },
      { 300, 124, 4, 34 }, { 300, 113, 4, 5 }, { 678, 124, 4, 34 }, { 678, 113, 4, 5 } },
    { 0.75, 735, { 686, 691, 42, 41 }, { 638, 697, 37, 32 }, { 59, 202, 617, 331 }, { 10, 691, 42, 41 },
      { 225, 93, 3, 26 }, { 225, 85, 3, 4 }, { 508, 93, 3, 26 }, { 508, 85, 3, 4 } },
    { 0.5, 490, { 457, 461, 28, 28 }, { 425, 465, 24, 21 }, { 39, 135, 412, 220 }, { 7, 461, 28, 28 },
      { 150, 62, 2, 17 }, { 150, 56, 2, 2 }, { 339, 62, 2, 17 }, { 339, 56, 2, 2 } },
};

juce::Component& named (EqAudioProcessorEditor& editor, const char* name)
{
    auto* found = editortest::findNamed (editor, name);
    // GoogleTest turns the exception into a failure that names the missing component, where a null
    // reference would take down the whole run.
    if (found == nullptr)
        throw std::runtime_error (std::string ("no component named ") + name);
    return *found;
}

void clickResize (EqAudioProcessorEditor& editor)
{
    // The cast gives null if the component of that name is no button, so the name has to stay with
    // a juce::Button.
    editor.buttonClicked (dynamic_cast<juce::Button*> (&named (editor, "ResizeButton")));
}

} // namespace

TEST (EditorWindow, LaysOutEveryComponentAtEachScale)
{
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.scale);
        // Built anew in the loop, so each layout comes from opening at that scale and not from
        // resizing an open editor.
        EditorFixture fixture (layout.scale);
        auto& editor = *fixture.editor;

        EXPECT_EQ (editor.getWidth(), layout.window);
        EXPECT_EQ (editor.getHeight(), layout.window);
        EXPECT_EQ (named (editor, "ResizeButton").getBounds(), layout.resize);
        EXPECT_EQ (named (editor, "TunerButton").getBounds(), layout.tuner);
        EXPECT_EQ (named (editor, "TunerPanel").getBounds(), layout.panel);
        EXPECT_EQ (named (editor, "SettingsButton").getBounds(), layout.settings);

        const auto meters = editortest::meters (editor);
        const auto lamps = editortest::lamps (editor);
        // These must stop the test, because the checks below index both vectors. Index 0 is the
        // input side, index 1 the output side.
        ASSERT_EQ (meters.size(), 2u);
        ASSERT_EQ (lamps.size(), 2u);
        EXPECT_EQ (meters[0]->getBounds(), layout.inputMeter);
        EXPECT_EQ (lamps[0]->getBounds(), layout.inputClip);
        EXPECT_EQ (meters[1]->getBounds(), layout.outputMeter);
        EXPECT_EQ (lamps[1]->getBounds(), layout.outputClip);

        auto& central = editortest::onlyChildOfType<CentralComponents> (editor);
        EXPECT_EQ (central.getBounds(), editor.getLocalBounds());
        // JUCE paints children in index order, so index 0 is the one at the very back.
        EXPECT_EQ (editor.getIndexOfChildComponent (&central), 0) << "the controls lie behind everything else";
    }
}

TEST (EditorWindow, ThePanelAndTheSettingsButtonStartHidden)
{
    EditorFixture fixture;
    EXPECT_FALSE (named (*fixture.editor, "TunerPanel").isVisible());
    // The tests are no standalone program: the plug-ins' behaviour.
    EXPECT_FALSE (named (*fixture.editor, "SettingsButton").isVisible());
    EXPECT_TRUE (named (*fixture.editor, "TunerButton").isVisible());
    EXPECT_TRUE (named (*fixture.editor, "ResizeButton").isVisible());
}

TEST (EditorWindow, ResizeButtonCyclesTheScaleAndWritesItEverywhere)
{
    EditorFixture fixture (1.0);
    auto& editor = *fixture.editor;
    auto& processor = *fixture.processor;

    // The fourth click repeats the first step and so shows that the cycle closes. The scales are
    // exact in binary, which is why plain equality works.
    for (const auto& [scale, pixels] : { std::pair { 0.75, 735 }, { 0.5, 490 }, { 1.0, 980 }, { 0.75, 735 } })
    {
        clickResize (editor);
        EXPECT_EQ (editor.getWidth(), pixels);
        EXPECT_EQ (editor.getHeight(), pixels);
        // The scale is kept twice: in the processor's atomic and as a property of the parameter
        // state, which is the copy that goes into saved state.
        EXPECT_EQ (processor.uiScale.load(), scale);
        EXPECT_EQ (static_cast<double> (processor.parameters.state.getProperty (StateProperties::size)), scale);
    }
    EXPECT_EQ (editortest::onlyChildOfType<CentralComponents> (editor).centralScale, 0.75);
}

TEST (EditorWindow, NextScaleTakesAnyValueIntoTheCycle)
{
    // The cycle steps on from the nearest known scale, with the limits halfway between: above
    // 0.875 counts as 1.0, above 0.625 as 0.75, the rest as 0.5. A value right on a limit counts
    // as the smaller scale, so 0.875 gives 0.5 and 0.625 gives 1.0.
    for (const auto& [scale, next] : { std::pair { 1.0, 0.75 }, { 0.75, 0.5 }, { 0.5, 1.0 }, { 0.9, 0.75 }, { 0.875, 0.5 },
                                       { 0.626, 0.5 }, { 0.625, 1.0 }, { 0.0, 1.0 }, { 3.0, 0.75 } })
        EXPECT_EQ (EqAudioProcessorEditor::nextScale (scale), next) << scale;
}

TEST (EditorWindow, OpensAtTheScaleOfARestoredState)
{
    EditorFixture fixture (1.0);
    auto& processor = *fixture.processor;

    auto state = processor.parameters.copyState();
    // Changed in a copy, so the live state still says 1.0 until the blob is restored.
    state.setProperty (StateProperties::size, 0.5, nullptr);
    juce::MemoryBlock blob;
    processor.copyXmlToBinary (*state.createXml(), blob);

    // A restore while the editor is open reaches it on the next tick.
    processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    fixture.editor->timerCallback();
    EXPECT_EQ (fixture.editor->getWidth(), 490);
    // The tick that applies the restore also has to take the flag down.
    EXPECT_FALSE (processor.stateRestored.load());

    // A new editor must find the scale in the processor, since the old one is gone.
    fixture.reopenEditor();
    EXPECT_EQ (fixture.editor->getWidth(), 490);
}

TEST (EditorWindow, CreateEditorGivesTheAmplifierEditorInEveryWrapper)
{
    using WT = juce::AudioProcessor::WrapperType;
    for (const auto type : { WT::wrapperType_Undefined, WT::wrapperType_VST3, WT::wrapperType_AAX, WT::wrapperType_Standalone })
    {
        SCOPED_TRACE (static_cast<int> (type));
        // The AudioProcessor constructor picks this type up, so it has to be set before the
        // processor is made. It is put back before the first assertion, so that a failure can't
        // leave it set for later tests.
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        auto processor = helpers::makeProcessor();
        juce::AudioProcessor::setTypeOfNextNewPlugin (WT::wrapperType_Undefined);
        ASSERT_EQ (processor->wrapperType, type);
        processor->uiScale = 0.5;

        // Not a window of the standalone program on the desktop here: nothing to switch, no crash.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<EqAudioProcessorEditor*> (editor.get()), nullptr);
        EXPECT_EQ (editor->getWidth(), 490);
        EXPECT_FALSE (processor->parameters.state.hasProperty (StateProperties::muteInputInitialized));
        EXPECT_FALSE (processor->parameters.state.hasProperty (StateProperties::bufferSizeInitialized));
        // The processor remembers its active editor, and JUCE expects to be told before that
        // editor is destroyed at the end of the iteration.
        processor->editorBeingDeleted (editor.get());
    }
}

TEST (EditorWindow, TimerCaptionFollowsHostAutomationOfTheAmplifier)
{
    EditorFixture fixture;
    auto& central = editortest::onlyChildOfType<CentralComponents> (*fixture.editor);
    EXPECT_EQ (central.getAmpKnob().knobName, "AMP 1");

    // Goes through the processor's parameter, as a host would, without touching the knob. The tick
    // then has to update both the drawn caption and the component's name.
    helpers::setParameter (*fixture.processor, "is amp 1", 0.0f);
    fixture.editor->timerCallback();
    EXPECT_EQ (central.getAmpKnob().knobName, "AMP 2");
    EXPECT_EQ (central.getAmpKnob().getName(), "AMP 2");
}

TEST (EditorWindow, OwnsAHiddenTooltipWindowOfItsOwn)
{
    // The tips themselves are shown on hover in the standalone check under Xvfb; here: the window
    // that shows them lives inside the editor, so nothing goes on the desktop or into a snapshot.
    EditorFixture fixture;
    auto& editor = *fixture.editor;
    auto& tooltips = editortest::onlyChildOfType<juce::TooltipWindow> (editor);
    EXPECT_FALSE (tooltips.isVisible());
    EXPECT_FALSE (tooltips.isOnDesktop());
    EXPECT_TRUE (tooltips.isAlwaysOnTop()) << "a shown tip lies over every control";

    EXPECT_EQ (dynamic_cast<juce::TooltipClient&> (named (editor, "TunerButton")).getTooltip(), "Tuner (mutes output while open)");
}
