/*
 * Tests the standalone program's settings panel: its layout, the dialog options around it and the
 * mute switch. The switch and the rest of the program share a juce::Value, so a change on either
 * side shows on the other, and the standalone holder writes that value to its settings when it
 * saves the device state. The panel works on a device manager owned elsewhere, which therefore has
 * to outlive it.
 */
#include "support/editor_fixture.h"

#include "SettingsPanel.h"
#include "StandaloneHolder.h"

#include <gtest/gtest.h>

namespace
{

struct PanelFixture
{
    PanelFixture() { panel = std::make_unique<SettingsPanel> (deviceManager, muteInput); }

    // Declared before the panel, so that it is destroyed after it.
    juce::AudioDeviceManager deviceManager;
    juce::Value muteInput { juce::var (true) };
    std::unique_ptr<SettingsPanel> panel;
};

} // namespace

TEST (SettingsDialog, PanelLayout)
{
    PanelFixture fixture;
    auto& panel = *fixture.panel;
    EXPECT_EQ (panel.getWidth(), 500);
    EXPECT_EQ (panel.getHeight(), 400);
    // The width is what the left inset of 100 and the right margin of 10 leave of 500. The
    // selector starts 8 below the switch: 10 + 30 + 8 = 48.
    EXPECT_EQ (panel.getMuteInputToggle().getBounds(), juce::Rectangle<int> (100, 10, 390, 30));
    // The selector sets its own height to fit its rows.
    EXPECT_EQ (panel.getDeviceSelector().getBounds().withHeight (0), juce::Rectangle<int> (10, 48, 480, 0));
    EXPECT_EQ (panel.getMuteInputToggle().getButtonText(), "Mute audio input to avoid feedback");

    // Too small for the rows: nothing negative.
    panel.setSize (30, 30);
    // Margins of 10 leave a 10-pixel square, so the switch keeps 10 of its 30 rows and no width,
    // and the selector lands on the lower margin at 20.
    EXPECT_EQ (panel.getMuteInputToggle().getBounds(), juce::Rectangle<int> (100, 10, 0, 10));
    EXPECT_EQ (panel.getDeviceSelector().getY(), 20);
}

TEST (SettingsDialog, DialogOptions)
{
    PanelFixture fixture;
    // Taken before the move, which leaves the fixture's own pointer null. The options then own the
    // panel and, being declared after the fixture, delete it before the device manager goes.
    auto* panel = fixture.panel.get();
    juce::DialogWindow::LaunchOptions options;
    SettingsPanel::fillDialogOptions (options, std::move (fixture.panel));

    EXPECT_EQ (options.dialogTitle, "Settings");
    EXPECT_EQ (options.dialogBackgroundColour, juce::Colour (0xff050505));
    EXPECT_TRUE (options.escapeKeyTriggersCloseButton);
    EXPECT_TRUE (options.useNativeTitleBar);
    EXPECT_FALSE (options.resizable);
    EXPECT_EQ (options.componentToCentreAround, nullptr);
    EXPECT_EQ (options.content.get(), panel);
    EXPECT_TRUE (options.content.willDeleteObject());
}

TEST (SettingsDialog, MuteSwitchAndTheMuteValueFollowEachOther)
{
    PanelFixture fixture;
    auto& toggle = fixture.panel->getMuteInputToggle();
    EXPECT_TRUE (toggle.getToggleState());

    toggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (static_cast<bool> (fixture.muteInput.getValue()));
    // No message loop runs before the check, so the switch must read the shared value itself and
    // can't rely on an asynchronous callback.
    fixture.muteInput = true;
    EXPECT_TRUE (toggle.getToggleState());
}

TEST (SettingsDialog, MuteSwitchReachesTheStandaloneSettingsFile)
{
    // The standalone wrapper's own holder, with its settings in memory, as the program has it.
    auto* settings = new juce::PropertySet();
    juce::StandalonePluginHolder holder (settings, true);
    auto& muteValue = holder.getMuteInputValue();
    muteValue = true;

    {
        SettingsPanel panel (holder.deviceManager, muteValue);
        auto& toggle = panel.getMuteInputToggle();
        EXPECT_TRUE (toggle.getToggleState());

        toggle.setToggleState (false, juce::sendNotificationSync);
        holder.saveAudioDeviceState();
        // The fallback is the opposite of the expected value here and below, so a missing key
        // fails the test.
        EXPECT_FALSE (settings->getBoolValue ("shouldMuteInput", true));

        toggle.setToggleState (true, juce::sendNotificationSync);
        holder.saveAudioDeviceState();
        EXPECT_TRUE (settings->getBoolValue ("shouldMuteInput", false));
        EXPECT_TRUE (settings->containsKey ("audioSetup"));
    }
    holder.stopPlaying();
    // This static is shared by the whole process. Put back, it keeps later tests from running as
    // if inside the standalone program.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
}

TEST (SettingsDialog, PanelOutlivesTheEditorThatOpenedIt)
{
    PanelFixture fixture;
    {
        editortest::EditorFixture editor;
        fixture.panel->getMuteInputToggle().repaint();
    }
    // The editor is gone; the panel still paints with its own look-and-feel.
    auto* lookAndFeel = dynamic_cast<CustomLookAndFeel1*> (&fixture.panel->getMuteInputToggle().getLookAndFeel());
    ASSERT_NE (lookAndFeel, nullptr);
    // Both controls must use one and the same instance, the panel's own.
    EXPECT_EQ (&fixture.panel->getDeviceSelector().getLookAndFeel(), lookAndFeel);
    const auto image = editortest::snapshot (*fixture.panel);
    EXPECT_EQ (image.getWidth(), 500);

    fixture.panel.reset();
}
