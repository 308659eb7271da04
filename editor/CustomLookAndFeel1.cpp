/*
 * Draws buttons and combo boxes through one shared outline helper and sizes their fonts from the
 * control's height. The pop-up menu font depends on call order: getComboBoxFont records the box
 * height, and getPopupMenuFont, which is given no box, uses that record. So with several boxes,
 * the last one asked for its font decides the menu's text size.
 */
#include "CustomLookAndFeel1.h"

#include "Fonts.h"

namespace
{
constexpr float cornerSize = 5.0f;
constexpr float outlineThickness = 2.5f;

void drawOutlinedBox (juce::Graphics& g, juce::Rectangle<float> box)
{
    g.setColour (juce::Colours::transparentBlack);
    g.fillRoundedRectangle (box, cornerSize);
    g.setColour (juce::Colours::white);
    // The stroke is centred on the box edge, which is also the component's edge, so on the
    // straight sides about 1.25 of its 2.5 pixels fall outside and are clipped.
    g.drawRoundedRectangle (box, cornerSize, outlineThickness);
}

juce::Font boldArial (float height) { return Gui::makeFont ("Arial", height, juce::Font::bold); }
} // namespace

CustomLookAndFeel1::CustomLookAndFeel1()
{
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x00000000));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff050505));
    setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff050505));
}

void CustomLookAndFeel1::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    drawOutlinedBox (g, juce::Rectangle<float> (0.0f, 0.0f, static_cast<float> (button.getWidth()),
                                                static_cast<float> (button.getHeight())));
}

juce::Font CustomLookAndFeel1::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return boldArial (static_cast<float> (buttonHeight) * 0.55f);
}

void CustomLookAndFeel1::drawComboBox (juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY,
                                       int buttonWidth, int buttonHeight, juce::ComboBox&)
{
    drawOutlinedBox (g, juce::Rectangle<float> (0.0f, 0.0f, static_cast<float> (width), static_cast<float> (height)));

    const auto bx = static_cast<float> (buttonX), by = static_cast<float> (buttonY);
    const auto bw = static_cast<float> (buttonWidth), bh = static_cast<float> (buttonHeight);
    juce::Path arrow;
    // In a 20 by 20 button area at the origin, the corners are (6, 8), (14, 8) and (10, 12).
    arrow.addTriangle (bx + 0.3f * bw, by + 0.4f * bh, bx + 0.7f * bw, by + 0.4f * bh, bx + 0.5f * bw, by + 0.6f * bh);
    g.setColour (juce::Colours::white);
    g.fillPath (arrow);
}

juce::Font CustomLookAndFeel1::getComboBoxFont (juce::ComboBox& box)
{
    lastComboBoxHeight = static_cast<float> (box.getHeight());
    return boldArial (lastComboBoxHeight * 0.7f);
}

// A 30 pixel box gives 18; before any box was asked, 24 gives 14.4.
juce::Font CustomLookAndFeel1::getPopupMenuFont() { return boldArial (lastComboBoxHeight * 0.6f); }

juce::Font CustomLookAndFeel1::getLabelFont (juce::Label&) { return Gui::makeFont ("Arial", 16.0f); }
