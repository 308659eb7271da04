#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The dark look-and-feel of the settings dialog: transparent fills, white outlines, bold "Arial". */
class CustomLookAndFeel1 : public juce::LookAndFeel_V4
{
public:
    /** Sets the dark background colours of combo boxes, buttons, pop-up menus and lists. */
    CustomLookAndFeel1();

    /** A white rounded outline; the fill stays invisible whatever colour the button asks for. */
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    /** Bold "Arial" at 0.55 of the button height. */
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;

    /** The button outline over the whole box and a white downward arrow. */
    void drawComboBox (juce::Graphics& g, int width, int height, bool down, int buttonX, int buttonY,
                       int buttonWidth, int buttonHeight, juce::ComboBox& box) override;
    /** Bold "Arial" at 0.7 of the box height; remembers the height for the box's pop-up menu. */
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    /** Bold "Arial" at 0.6 of the height of the combo box whose font was asked for last. */
    juce::Font getPopupMenuFont() override;

    /** Plain "Arial", 16 pixels. */
    juce::Font getLabelFont (juce::Label& label) override;

    /** The combo box height assumed before any combo box asked for its font. */
    static constexpr float initialComboBoxHeight = 24.0f;

private:
    // A menu can open before any combo box was drawn.
    float lastComboBoxHeight = initialComboBoxHeight;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeel1)
};
