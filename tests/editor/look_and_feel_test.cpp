/*
 * Checks the two look-and-feel classes without opening an editor, by asking for fonts and colours
 * directly and by painting single components into images. Font sizes are compared with values that
 * follow from the control's height. Painted results are judged by the pixels at chosen places, or
 * by the lowest row in which a colour appears.
 */
#include "editor_fixture.h"

#include "CustomLookAndFeel1.h"
#include "DialTextLookAndFeel.h"
#include "Fonts.h"

#include <gtest/gtest.h>

TEST (LookAndFeel, FontsOfTheSettingsControls)
{
    CustomLookAndFeel1 lookAndFeel;
    // A menu opened before any combo box asked for its font.
    const auto firstPopup = lookAndFeel.getPopupMenuFont();
    EXPECT_FLOAT_EQ (firstPopup.getHeight(), 14.4f);

    juce::ComboBox box;
    juce::TextButton button;
    juce::Label label;
    struct Case
    {
        const char* what;
        juce::Font font;
        float height;
        bool bold;
    };

    // Order matters: the pop-up font follows the combo box asked last, and a braced list is
    // evaluated from left to right. A box 24 high gives 0.7 * 24 = 16.8 for itself and 0.6 * 24 =
    // 14.4 for the menu; one 40 high gives 28 and 24.
    box.setSize (200, 24);
    std::vector<Case> cases { { "combo box 24", lookAndFeel.getComboBoxFont (box), 16.8f, true },
                              { "pop-up menu after 24", lookAndFeel.getPopupMenuFont(), 14.4f, true },
                              { "text button 30", lookAndFeel.getTextButtonFont (button, 30), 16.5f, true },
                              { "label", lookAndFeel.getLabelFont (label), 16.0f, false } };
    box.setSize (200, 40);
    cases.push_back ({ "combo box 40", lookAndFeel.getComboBoxFont (box), 28.0f, true });
    cases.push_back ({ "pop-up menu after 40", lookAndFeel.getPopupMenuFont(), 24.0f, true });

    for (const auto& c : cases)
    {
        EXPECT_NEAR (c.font.getHeight(), c.height, 1.0e-4f) << c.what;
        EXPECT_EQ (c.font.isBold(), c.bold) << c.what;
        EXPECT_EQ (c.font.getTypefaceName(), "Arial") << c.what;
    }
}

TEST (LookAndFeel, ColoursOfTheSettingsControls)
{
    CustomLookAndFeel1 lookAndFeel;
    // The first two colours have zero alpha and so paint nothing; the other two are opaque and
    // nearly black.
    for (const auto& [id, colour] : { std::pair<int, juce::uint32> { juce::ComboBox::backgroundColourId, 0x00000000u },
                                      { juce::TextButton::buttonColourId, 0x00000000u },
                                      { juce::PopupMenu::backgroundColourId, 0xff050505u },
                                      { juce::ListBox::backgroundColourId, 0xff050505u } })
        EXPECT_EQ (lookAndFeel.findColour (id), juce::Colour (colour)) << std::hex << id;
}

TEST (LookAndFeel, TextButtonShowsOnlyItsWhiteOutline)
{
    CustomLookAndFeel1 lookAndFeel;
    juce::TextButton button;
    button.setLookAndFeel (&lookAndFeel);
    // A strong colour set on the button itself would show in the middle if the background were
    // filled.
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::red);
    button.setSize (100, 30);
    const auto image = editortest::snapshot (button);
    EXPECT_EQ (image.getPixelAt (50, 15).getAlpha(), 0) << "no fill";
    EXPECT_TRUE (editortest::near (image.getPixelAt (50, 0), juce::Colours::white, 40)) << "outline";
    button.setLookAndFeel (nullptr);
}

TEST (LookAndFeel, DialTextSitsOnItsBaselineWithAShadowBelow)
{
    DialTextLookAndFeel lookAndFeel;
    juce::Label label;
    label.setLookAndFeel (&lookAndFeel);
    label.setSize (200, 60);
    // These letters have no descenders, so their lowest white row marks the baseline.
    label.setText ("II", juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setFont (Gui::makeFont ({}, 40.0f));
    label.getProperties().set (DialTextLookAndFeel::baseline, 40.0);
    label.getProperties().set (DialTextLookAndFeel::shadowDistance, 6.0);

    const auto image = editortest::snapshot (label);
    // Rows are scanned downwards, so the last match is the lowest. With the baseline at 40 the
    // text ends in row 39, and a shadow 6 pixels further down ends in row 45. If nothing matches,
    // -1 remains and the check fails.
    int lowestWhite = -1, lowestShadow = -1;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (c.getAlpha() > 200 && c.getBrightness() > 0.9f)
                lowestWhite = y;
            else if (c.getAlpha() > 100 && c.getBrightness() < 0.1f)
                lowestShadow = y;
        }
    EXPECT_NEAR (lowestWhite, 39, 1);
    EXPECT_NEAR (lowestShadow, 45, 1);
    label.setLookAndFeel (nullptr);
}
