/*
 * Checks the look-and-feel classes by asking them for fonts and by painting controls into images
 * whose pixels are then read. Pixel checks on outlines and arrows allow a tolerance, while
 * unfilled areas must have an alpha of exactly 0. Controls are detached from their look-and-feel
 * before the test ends, since JUCE asserts when a look-and-feel is destroyed while something still
 * refers to it.
 */
#include "support/editor_fixture.h"

#include "CustomLookAndFeel1.h"
#include "DialTextLookAndFeel.h"
#include "Fonts.h"

#include <gtest/gtest.h>

TEST (LookAndFeel, FontsOfTheSettingsControls)
{
    CustomLookAndFeel1 lookAndFeel;
    // A menu opened before any combo box asked for its font.
    const auto firstPopup = lookAndFeel.getPopupMenuFont();
    // With no combo box seen yet, the menu font has the height that a 24-pixel box would give it:
    // 0.6 * 24 = 14.4.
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

    box.setSize (200, 24);
    // Order matters here: asking for a combo box font also sets the height of the menu font asked
    // for next. A braced list is evaluated from left to right, so each menu entry belongs to the
    // box before it. Combo boxes use 0.7 of their height (24 gives 16.8), menus 0.6 of the last
    // box, and text buttons 0.55 (30 gives 16.5).
    std::vector<Case> cases { { "combo box 24", lookAndFeel.getComboBoxFont (box), 16.8f, true },
                              { "pop-up menu after 24", lookAndFeel.getPopupMenuFont(), 14.4f, true },
                              { "text button 30", lookAndFeel.getTextButtonFont (button, 30), 16.5f, true },
                              { "label", lookAndFeel.getLabelFont (label), 16.0f, false } };
    box.setSize (200, 40);
    cases.push_back ({ "combo box 40", lookAndFeel.getComboBoxFont (box), 28.0f, true });
    // Only this pair proves the link between box and menu, as the menu font after 24 equals the
    // one before any box: 0.6 * 40 = 24.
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
    // As the settings dialog shows them: combo boxes let the panel show through inside their white
    // outline and arrow; pop-up menus and lists are opaque and near black.
    CustomLookAndFeel1 lookAndFeel;
    const auto isNearBlack = [] (juce::Colour c) { return c.getAlpha() == 255 && editortest::near (c, juce::Colours::black, 8); };

    juce::ComboBox box;
    box.setLookAndFeel (&lookAndFeel);
    box.setSize (200, 24);
    const auto boxImage = editortest::snapshot (box);
    // Alpha is tested instead of colour, because an unpainted pixel has to let the panel behind it
    // through.
    EXPECT_EQ (boxImage.getPixelAt (40, 12).getAlpha(), 0) << "combo box fill";
    EXPECT_TRUE (editortest::near (boxImage.getPixelAt (100, 0), juce::Colours::white, 40)) << "combo box outline";
    EXPECT_TRUE (editortest::near (boxImage.getPixelAt (185, 11), juce::Colours::white, 40)) << "combo box arrow";
    box.setLookAndFeel (nullptr);

    juce::ListBox list;
    list.setLookAndFeel (&lookAndFeel);
    list.setSize (100, 60);
    const auto listPixel = editortest::snapshot (list).getPixelAt (50, 30);
    EXPECT_TRUE (isNearBlack (listPixel)) << "list " << listPixel.toDisplayString (true);
    list.setLookAndFeel (nullptr);

    // A menu opens in its own window; its background is what the look-and-feel draws there.
    juce::Image menu (juce::Image::ARGB, 100, 60, true);
    {
        // The image starts out transparent, so an opaque pixel can only come from this call. The
        // inner scope ends the Graphics object, and with it the drawing, before the pixel is read.
        juce::Graphics g (menu);
        lookAndFeel.drawPopupMenuBackgroundWithOptions (g, 100, 60, juce::PopupMenu::Options());
    }
    const auto menuPixel = menu.getPixelAt (50, 30);
    EXPECT_TRUE (isNearBlack (menuPixel)) << "pop-up menu " << menuPixel.toDisplayString (true);
}

TEST (LookAndFeel, TextButtonShowsOnlyItsWhiteOutline)
{
    CustomLookAndFeel1 lookAndFeel;
    juce::TextButton button;
    button.setLookAndFeel (&lookAndFeel);
    // A strong colour that the look-and-feel must ignore: if the button were filled, its centre
    // would turn red. It has no text that could cover that pixel.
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
    // Capital stems have flat feet and no descenders, so the lowest white row marks the baseline.
    label.setText ("II", juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setFont (Gui::makeFont ({}, 40.0f));
    label.getProperties().set (DialTextLookAndFeel::baseline, 40.0);
    label.getProperties().set (DialTextLookAndFeel::shadowDistance, 6.0);

    const auto image = editortest::snapshot (label);
    // Stays at -1 if no such pixel turns up, which then fails the checks below.
    int lowestWhite = -1, lowestShadow = -1;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // Rows are visited from top to bottom, so the last match is the lowest one.
            // Half-blended edge pixels match neither branch.
            if (c.getAlpha() > 200 && c.getBrightness() > 0.9f)
                lowestWhite = y;
            else if (c.getAlpha() > 100 && c.getBrightness() < 0.1f)
                lowestShadow = y;
        }
    // A baseline at 40 makes row 39 the last one above it, and the shadow, 6 further down, ends at
    // row 45. One row of slack covers antialiasing.
    EXPECT_NEAR (lowestWhite, 39, 1);
    EXPECT_NEAR (lowestShadow, 45, 1);
    label.setLookAndFeel (nullptr);
}
