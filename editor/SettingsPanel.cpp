/*
 * Builds the settings panel from a mute toggle and a device selector, and shows it in a dialog
 * window that owns it. openDialog passes a fresh panel through fillDialogOptions and launches it;
 * deleteOpenDialogs finds such dialogs again by their content component.
 */
#include "SettingsPanel.h"

#include <vector>

SettingsPanel::SettingsPanel (juce::AudioDeviceManager& deviceManager, juce::Value& muteInput)
    : deviceSelector (deviceManager, 0, 2, 0, 2, false, false, false, false)
{
    // The toggle and the wrapper's value share one source from here on, so a change on either side
    // shows on the other without a listener.
    muteInputToggle.getToggleStateValue().referTo (muteInput);
    muteInputToggle.setLookAndFeel (&lookAndFeel);
    deviceSelector.setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (muteInputToggle);
    addAndMakeVisible (deviceSelector);
    setSize (500, 400);
}

SettingsPanel::~SettingsPanel()
{
    muteInputToggle.setLookAndFeel (nullptr);
    deviceSelector.setLookAndFeel (nullptr);
}

void SettingsPanel::resized()
{
    auto area = getLocalBounds().reduced (10);
    muteInputToggle.setBounds (area.removeFromTop (30).withTrimmedLeft (90));
    area.removeFromTop (8);
    deviceSelector.setBounds (area);
}

void SettingsPanel::fillDialogOptions (juce::DialogWindow::LaunchOptions& options, std::unique_ptr<SettingsPanel> panel)
{
    options.content.setOwned (panel.release());
    options.dialogTitle = TRANS ("Settings");
    options.dialogBackgroundColour = juce::Colour (0xff050505);
    options.componentToCentreAround = nullptr;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
}

void SettingsPanel::openDialog (juce::AudioDeviceManager& deviceManager, juce::Value& muteInput)
{
    juce::DialogWindow::LaunchOptions options;
    fillDialogOptions (options, std::make_unique<SettingsPanel> (deviceManager, muteInput));
    options.launchAsync();
}

void SettingsPanel::deleteOpenDialogs()
{
    // Collected first, deleted afterwards: deleting a dialog removes it from the desktop and would
    // shift the indices of the loop. The safe pointers turn null if a dialog goes away meanwhile,
    // and deleting null does nothing.
    std::vector<juce::Component::SafePointer<juce::DialogWindow>> open;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* dialog = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)))
            if (dynamic_cast<SettingsPanel*> (dialog->getContentComponent()) != nullptr)
                open.emplace_back (dialog);

    // The modal manager lets go of a dialog that is deleted while it is shown.
    for (auto& dialog : open)
        delete dialog.getComponent();
}
