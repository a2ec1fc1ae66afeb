/*
 * Renders buttons, toggles and knobs into off-screen images and compares single pixels with
 * expected colours, both for vector drawing and for bitmap art. The art tests register images and
 * JSON in a fixture, build a face from it and point the look-and-feel at that face before
 * painting; without that pointer the vector drawing is exercised. Strips give each cell its own
 * colour, so one pixel tells which cell was chosen. The last tests check which component hosts a
 * popup menu and which combo box item it must show.
 */
#include "ArtFixture.h"

#include "qk/controls/LookAndFeel.h"
#include "qk/controls/Palette.h"

#include <gtest/gtest.h>

namespace
{

using namespace qk::test;
namespace palette = qk::palette;

// Paints the background alone, so no button text can cover the sampled pixels. Hot pink is a
// colour no test expects, which exposes a background that takes its fill from the passed colour.
juce::Image paintButtonBackground (qk::LookAndFeel& lnf, juce::Button& button, bool highlighted, bool down)
{
    auto image = canvas (button.getWidth(), button.getHeight());
    juce::Graphics g (image);
    lnf.drawButtonBackground (g, button, juce::Colours::hotpink, highlighted, down);
    return image;
}

TEST (LookAndFeel, VectorButtonsShowToggleHoverAndPress)
{
    struct Case
    {
        bool on, highlighted, down;
        juce::Colour expected;
    };

    // The toggle state picks the base colour, then press or hover shades it. Press wins over
    // hover: the last row sets both and expects the accent darkened, with no brightening.
    const Case cases[] = {
        { false, false, false, palette::inkRaised },
        { true, false, false, palette::accent },
        { false, false, true, palette::inkRaised.darker (0.2f) },
        { false, true, false, palette::inkRaised.brighter (0.08f) },
        { true, true, true, palette::accent.darker (0.2f) },
    };

    qk::LookAndFeel lnf;
    juce::TextButton button ("b");
    button.setSize (40, 24);

    for (const auto& c : cases)
    {
        button.setToggleState (c.on, juce::dontSendNotification);
        const auto image = paintButtonBackground (lnf, button, c.highlighted, c.down);
        EXPECT_TRUE (near (image.getPixelAt (20, 12), c.expected, 1)) << c.on << c.highlighted << c.down;
        // The canvas starts transparent, so zero alpha here means the fill left the corner
        // untouched.
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "rounded corner";
    }
}

TEST (LookAndFeel, ButtonStripsShowUpDownAndHoverCells)
{
    struct Case
    {
        int cells;
        bool on, highlighted, down;
        int expectedCell;
    };

    // Cell 0 is up, 1 is down and 2 is hover. On or pressed beats hover, and a strip of two cells
    // has no hover cell, so hovering there stays on cell 0.
    const Case cases[] = {
        { 3, false, false, false, 0 },
        { 3, false, true, false, 2 },
        { 3, true, true, false, 1 },
        { 3, false, true, true, 1 },
        { 2, false, true, false, 0 },
        { 2, true, false, false, 1 },
    };

    for (const auto& c : cases)
    {
        FixtureArt fixture;
        // The strip and the declared frame count use the same number, since the count determines
        // how the image is divided into cells.
        fixture.addImage ("button1x_png", stripImage (cellColours (c.cells), 10, 10))
            .addText ("common_json", "{ \"frames\": { \"button\": " + juce::String (c.cells) + " } }");
        FixtureFace face (fixture);

        qk::LookAndFeel lnf;
        // The look-and-feel holds a plain pointer to the art, so the face is declared first and is
        // destroyed after it.
        lnf.faceArt = &face.art;
        juce::TextButton button ("b");
        button.setSize (30, 30);
        button.setToggleState (c.on, juce::dontSendNotification);

        const auto image = paintButtonBackground (lnf, button, c.highlighted, c.down);
        EXPECT_TRUE (near (image.getPixelAt (15, 15), cellColour (c.expectedCell))) << c.cells << c.on << c.highlighted;
    }
}

TEST (LookAndFeel, ArtTogglesLetterTheirTextOnlyWithoutPanelArt)
{
    for (const bool withPanel : { false, true })
    {
        FixtureArt fixture;
        fixture.addImage ("toggle1x_png", stripImage ({ juce::Colours::darkgreen, juce::Colours::darkblue }, 60, 40));

        if (withPanel)
            fixture.addImage ("panel1x_png", solidImage (4, 4, juce::Colours::grey));

        FixtureFace face (fixture);
        qk::LookAndFeel lnf;
        lnf.faceArt = &face.art;

        juce::ToggleButton toggle ("88");
        toggle.setSize (60, 40);
        // Switching the toggle on selects the second cell, hence the dark blue expected below.
        toggle.setToggleState (true, juce::dontSendNotification);

        auto image = canvas (60, 40);
        juce::Graphics g (image);
        lnf.drawToggleButton (g, toggle, false, false);

        EXPECT_TRUE (near (image.getPixelAt (2, 2), juce::Colours::darkblue));
        // Pixels near the paper colour stand for the drawn "88". The wide tolerance of 30 admits
        // antialiased edges, and the art's greens and blues are meant to stay outside it.
        EXPECT_EQ (countPixels (image, palette::paper, 30) > 0, ! withPanel) << withPanel;
    }
}

//==============================================================================
juce::Image paintKnob (qk::LookAndFeel& lnf, juce::Slider& slider, float sliderPos, float start, float end)
{
    // The position is a proportion from 0 to 1, and the two angles are radians measured clockwise
    // from twelve o'clock, as JUCE passes them.
    auto image = canvas (100, 100);
    juce::Graphics g (image);
    lnf.drawRotarySlider (g, 0, 0, 100, 100, sliderPos, start, end, slider);
    return image;
}

TEST (LookAndFeel, KnobFilmstripsPickTheCellForThePosition)
{
    FixtureArt fixture;
    fixture.addImage ("dial1x_png", stripImage (cellColours (31), 8, 8))
        .addText ("art_json", R"({ "frames": { "dial": 31 } })");
    FixtureFace face (fixture);

    qk::LookAndFeel lnf;
    lnf.faceArt = &face.art;
    juce::Slider slider;
    // This property names the art, and the same name keys both the image "dial1x_png" and the
    // frame count in the JSON.
    slider.getProperties().set ("qkKnobArt", "dial");

    // The position is spread over the 31 cells as an index from 0 to 30: 0.5 * 30 gives 15, and
    // 1.0 gives 30, the last cell, without running past the end.
    EXPECT_TRUE (near (paintKnob (lnf, slider, 0.5f, 0.0f, 5.0f).getPixelAt (50, 50), cellColour (15)));
    EXPECT_TRUE (near (paintKnob (lnf, slider, 1.0f, 0.0f, 5.0f).getPixelAt (50, 50), cellColour (30)));

    // The default margin of 6 pixels is left clear; a margin property changes it.
    EXPECT_EQ (paintKnob (lnf, slider, 0.5f, 0.0f, 5.0f).getPixelAt (3, 50).getAlpha(), 0);
    slider.getProperties().set ("qkKnobMargin", 0);
    EXPECT_TRUE (near (paintKnob (lnf, slider, 0.5f, 0.0f, 5.0f).getPixelAt (1, 50), cellColour (15)));

    // Disabled art is veiled with ink.
    slider.setEnabled (false);
    EXPECT_TRUE (near (paintKnob (lnf, slider, 0.5f, 0.0f, 5.0f).getPixelAt (50, 50),
                       cellColour (15).overlaidWith (palette::ink.withAlpha (0.55f))));
}

TEST (LookAndFeel, SingleImageKnobsTurnWithTheValue)
{
    // Red above and blue below make a half turn visible in one pixel.
    auto knob = solidImage (40, 40, juce::Colours::red);
    knob.clear ({ 0, 20, 40, 20 }, juce::Colours::blue);

    // A knob with no declared frame count and one declaring a single frame must both rotate.
    for (const auto& frames : { juce::String(), juce::String (R"({ "frames": { "knob": 1 } })") })
    {
        FixtureArt fixture;
        fixture.addImage ("knob1x_png", knob);

        if (frames.isNotEmpty())
            fixture.addText ("art_json", frames);

        FixtureFace face (fixture);
        qk::LookAndFeel lnf;
        lnf.faceArt = &face.art;
        // No art property is set here, so the knob falls back to the art named "knob".
        juce::Slider slider;

        // The sampled point lies above the centre. At position 0 the angle is 0 and red stays on
        // top; at position 1 the image has turned by pi and blue is there.
        const auto pi = juce::MathConstants<float>::pi;
        EXPECT_TRUE (near (paintKnob (lnf, slider, 0.0f, 0.0f, pi).getPixelAt (50, 20), juce::Colours::red)) << frames;
        EXPECT_TRUE (near (paintKnob (lnf, slider, 1.0f, 0.0f, pi).getPixelAt (50, 20), juce::Colours::blue)) << frames;
    }
}

TEST (LookAndFeel, VectorKnobArcsShowValueAndEnablement)
{
    struct Case
    {
        float sliderPos;
        bool enabled;
        juce::Colour atTop; // the arc's midpoint, at twelve o'clock
    };

    // The arc spans -pi/2 to pi/2. Position 0.25 reaches only -pi/4, short of the top, so the
    // track colour remains; position 1 covers it. Disabled knobs use a separate pair of colours.
    const Case cases[] = {
        { 0.0f, true, palette::umber },
        { 0.25f, true, palette::umber },
        { 1.0f, true, palette::accent },
        { 0.0f, false, palette::rule },
        { 1.0f, false, palette::muted },
    };

    const auto halfPi = juce::MathConstants<float>::halfPi;
    qk::LookAndFeel lnf;

    for (const auto& c : cases)
    {
        juce::Slider slider;
        slider.setEnabled (c.enabled);
        const auto image = paintKnob (lnf, slider, c.sliderPos, -halfPi, halfPi);

        EXPECT_TRUE (near (image.getPixelAt (50, 9), c.atTop, 2)) << c.sliderPos << c.enabled;
        // This point is below the centre, away from the arc over the upper half, so it shows the
        // body whatever the value.
        EXPECT_TRUE (near (image.getPixelAt (50, 75), palette::inkRaised, 2)) << "body";
    }

    // No value arc at all at position 0: the start of the arc stays the track colour.
    juce::Slider slider;
    EXPECT_EQ (countPixels (paintKnob (lnf, slider, 0.0f, -halfPi, halfPi), palette::accent, 2), 0);
}

//==============================================================================
class TestEditor : public juce::AudioProcessorEditor
{
public:
    // The height is a parameter because the combo box test depends on how much room the editor
    // offers.
    explicit TestEditor (juce::AudioProcessor& p, int height)
        : juce::AudioProcessorEditor (p)
    {
        setSize (400, height);
    }
};

TEST (LookAndFeel, MenusOpenInsideTheEditor)
{
    // The editor refers to the processor, so the processor must be declared first and outlive it.
    TestProcessor processor;
    TestEditor editor (processor, 300);
    juce::Component holder, control, elsewhere, explicitParent;
    editor.addAndMakeVisible (holder);
    holder.addAndMakeVisible (control);

    qk::LookAndFeel lnf;
    using Options = juce::PopupMenu::Options;

    // The control is a grandchild of the editor, so the search has to climb past the holder.
    EXPECT_EQ (lnf.getParentComponentForMenuOptions (Options().withTargetComponent (&control)), &editor);
    EXPECT_EQ (lnf.getParentComponentForMenuOptions (Options().withTargetComponent (&editor)), &editor);
    // A parent set explicitly on the options takes precedence over the enclosing editor.
    EXPECT_EQ (lnf.getParentComponentForMenuOptions (Options().withTargetComponent (&control).withParentComponent (&explicitParent)), &explicitParent);
    // A target outside any editor gives no parent, which lets JUCE open the menu in its own
    // desktop window.
    EXPECT_EQ (lnf.getParentComponentForMenuOptions (Options().withTargetComponent (&elsewhere)), nullptr);
}

TEST (LookAndFeel, ComboListsThatFitTheEditorOpenFromTheirFirstItem)
{
    struct Case
    {
        int editorHeight;
        int expectedVisibleItem;
    };

    // With 300 pixels the list fits and no item is forced into view, shown by 0. With 60 it
    // doesn't fit, so the selected item's ID, 2, must stay visible.
    for (const auto& c : { Case { 300, 0 }, Case { 60, 2 } })
    {
        TestProcessor processor;
        TestEditor editor (processor, c.editorHeight);
        juce::ComboBox box;
        box.addItemList ({ "One", "Two", "Three" }, 1);
        box.setSelectedId (2, juce::dontSendNotification);
        // The box has to sit inside the editor, since the available height is found through its
        // parents.
        editor.addAndMakeVisible (box);

        juce::Label label;
        label.setSize (100, 20);

        qk::LookAndFeel lnf;
        EXPECT_EQ (lnf.getOptionsForComboBoxPopupMenu (box, label).getItemThatMustBeVisible(), c.expectedVisibleItem)
            << c.editorHeight;
    }
}

} // namespace
