#pragma once

#include "CustomLookAndFeel1.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

/** The standalone program's settings: the input-mute switch and the audio device selector,
    both acting on the standalone wrapper's own settings. The panel owns its look-and-feel, as
    its dialog may outlive the editor that opened it. */
class SettingsPanel : public juce::Component
{
public:
    /** A 500 x 400 panel on the wrapper's device manager and its mute-input value. */
    SettingsPanel (juce::AudioDeviceManager& deviceManager, juce::Value& muteInput);
    ~SettingsPanel() override;

    void resized() override;

    /** The dialog options the panel is shown with: "Settings", dark, Escape closes, native title
        bar, not resizable, owning the panel. */
    static void fillDialogOptions (juce::DialogWindow::LaunchOptions& options, std::unique_ptr<SettingsPanel> panel);

    /** Opens the panel in a dialog of its own and returns at once; the dialog deletes the panel
        when it closes. */
    static void openDialog (juce::AudioDeviceManager& deviceManager, juce::Value& muteInput);

    /** Deletes every open settings dialog at once. The standalone program calls it as it quits,
        while the device manager the dialogs show still exists. */
    static void deleteOpenDialogs();

    /** The switch's text. */
    static constexpr const char* muteInputText = "Mute audio input to avoid feedback";

    /** The mute-input switch. */
    juce::ToggleButton& getMuteInputToggle() noexcept { return muteInputToggle; }
    /** The device selector. */
    juce::AudioDeviceSelectorComponent& getDeviceSelector() noexcept { return deviceSelector; }

private:
    CustomLookAndFeel1 lookAndFeel;
    juce::ToggleButton muteInputToggle { muteInputText };
    juce::AudioDeviceSelectorComponent deviceSelector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};
