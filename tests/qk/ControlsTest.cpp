/*
 * Tests the controls with and without art by painting them into an image, sending them made-up
 * mouse events and reading their state back. Painting tests sample a few pixels and compare them
 * with palette colours, or with the colours of strip cells to tell which cell was drawn. Knobs and
 * button groups are bound to the parameters of a TestProcessor, so changes can be followed from
 * the parameter to the control and, for the button group, back again. Controls hold plain pointers
 * to face art, which therefore has to exist whenever they paint.
 */
#include "ArtFixture.h"

#include "qk/controls/Knob.h"
#include "qk/controls/Lamp.h"
#include "qk/controls/LookAndFeel.h"
#include "qk/controls/Palette.h"
#include "qk/controls/Selector.h"
#include "qk/controls/ValueWindow.h"

#include <gtest/gtest.h>

namespace
{

using namespace qk::test;
namespace palette = qk::palette;

// Paints the component and its children without a window. The canvas starts transparent, so an
// alpha of 0 in the result means that nothing was drawn at that pixel.
juce::Image paintOf (juce::Component& component)
{
    auto image = canvas (component.getWidth(), component.getHeight());
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

// Makes a single click event at the component's origin. It does not move the real pointer, so a
// control that asks whether the mouse is over it still gets no for an answer.
juce::MouseEvent mouseEventFor (juce::Component& component, juce::ModifierKeys modifiers = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, modifiers, 0.0f, 0.0f, 0.0f,
                             0.0f, 0.0f, &component, &component, now, {}, now, 1, false);
}

//==============================================================================
TEST (ValueWindow, SpeaksItsTitleAndTextAndSkipsRepeats)
{
    qk::ValueWindow window ("Weight");
    window.setText ("30.0");
    EXPECT_EQ (window.getDescription(), "Weight: 30.0");

    // The visible text is the same as before and only the spoken text differs. A repeat check on
    // the visible text alone would skip this call and leave the old description.
    window.setText ("30.0", "thirty");
    EXPECT_EQ (window.getText(), "30.0");
    EXPECT_EQ (window.getDescription(), "Weight: thirty");

    // Attached handlers need a window; the handler the window would attach is checked directly.
    const auto handler = window.createAccessibilityHandler();
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::staticText);
    EXPECT_EQ (handler->getTitle(), "Weight");
    EXPECT_EQ (handler->getDescription(), "Weight: thirty");
}

TEST (ValueWindow, DrawsABoxAndLettersTheTextWithoutArt)
{
    struct Case
    {
        const char* text;
        bool dim;
        juce::Colour textColour;
        bool textDrawn;
    };

    // The rows cover normal text, dimmed text and no text. The box has to appear in each of them,
    // and the empty text must leave no pixel in the text colour.
    for (const auto& c : { Case { "30", false, palette::paper, true }, Case { "30", true, palette::muted, true },
                           Case { "", false, palette::paper, false } })
    {
        qk::ValueWindow window ("Value");
        window.setSize (80, 40);
        window.setText (c.text);
        window.setDim (c.dim);

        const auto image = paintOf (window);
        // This point is near the left edge at half height, clear of the centred text, so it shows
        // the box itself.
        EXPECT_TRUE (near (image.getPixelAt (4, 20), palette::ink.darker (0.4f), 1)) << c.text;
        // Letter edges are blended with the background, so the text colour is searched for with a
        // wider tolerance of 12.
        EXPECT_EQ (countPixels (image, c.textColour, 12) > 0, c.textDrawn) << c.text << c.dim;

        if (c.dim)
        {
            // Dimming replaces the text colour, so none of the normal one may remain.
            EXPECT_EQ (countPixels (image, palette::paper, 12), 0);
        }
    }
}

TEST (ValueWindow, PanelArtWithoutABezelLeavesOnlyTheText)
{
    FixtureArt fixture;
    fixture.addImage ("panel1x_png", solidImage (4, 4, juce::Colours::grey));
    FixtureFace face (fixture);

    qk::ValueWindow window ("Value");
    window.faceArt = &face.art;
    window.setSize (80, 40);
    window.setText ("30");

    const auto image = paintOf (window);
    // With panel art present the window draws no box of its own, so the pixel beside the text
    // stays transparent.
    EXPECT_EQ (image.getPixelAt (4, 20).getAlpha(), 0);
    EXPECT_GT (countPixels (image, palette::paper, 12), 0);

    // With a bezel, the bezel is the background.
    FixtureArt withBezel;
    withBezel.addImage ("bezel1x_png", solidImage (4, 4, juce::Colours::darkred));
    FixtureFace bezelFace (withBezel);
    // The same window is given other art between two paints, and the next paint has to follow the
    // new pointer. The bezel is only 4 x 4, so finding its colour at (4, 20) also shows that it is
    // drawn larger than its natural size.
    window.faceArt = &bezelFace.art;
    EXPECT_TRUE (near (paintOf (window).getPixelAt (4, 20), juce::Colours::darkred));
}

TEST (DevReadout, IsHiddenInertAndSilent)
{
    qk::DevReadout readout;
    EXPECT_FALSE (readout.isVisible());
    EXPECT_FALSE (readout.isAccessible());

    // Both start as true, so reading false afterwards shows that the call really wrote them.
    bool clicksSelf = true, clicksChildren = true;
    readout.getInterceptsMouseClicks (clicksSelf, clicksChildren);
    EXPECT_FALSE (clicksSelf);
    EXPECT_FALSE (clicksChildren);
}

//==============================================================================
struct KnobFixture
{
    explicit KnobFixture (const juce::String& description = R"({ "knob": { "startDegrees": -150, "endDegrees": 150 } })",
                          bool withPanel = false)
    {
        fixture.addImage ("knob1x_png", solidImage (40, 40, juce::Colours::red)).addText ("common_json", description);

        if (withPanel)
            fixture.addImage ("panel1x_png", solidImage (4, 4, juce::Colours::grey));

        // The face is built last because the store reads the table in its constructor, so anything
        // added to the fixture after this would be missed.
        face = std::make_unique<FixtureFace> (fixture);
    }

    TestProcessor processor;
    FixtureArt fixture;
    // Declared after the fixture, so the store and the face art are destroyed before the table
    // they were built from.
    std::unique_ptr<FixtureFace> face;
};

TEST (Knob, PlainModeShowsCaptionDialAndTextBox)
{
    TestProcessor processor;
    qk::Knob knob (processor.state, "weight", "Weight");
    knob.setSize (100, 120);

    // The caption takes the top 18 pixels and the slider the remaining 102 of 120.
    EXPECT_EQ (knob.label.getBounds(), juce::Rectangle<int> (0, 0, 100, 18));
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 18, 100, 102));
    EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_EQ (knob.slider.getTextBoxWidth(), 72);
    EXPECT_EQ (knob.slider.getTextBoxHeight(), 18);
    EXPECT_EQ (knob.slider.getTitle(), "Weight");
    EXPECT_EQ (knob.slider.getDescription(), "Weight");
    EXPECT_DOUBLE_EQ (knob.slider.getValue(), 30.0);
    EXPECT_EQ (static_cast<int> (knob.getProperties()["qkControlParameterIndex"]), 0);

    // Without art the slider has its own text box, and hovering does not bring up the value
    // window.
    knob.mouseEnter (mouseEventFor (knob));
    EXPECT_FALSE (knob.getValueWindow().isVisible());

    // A knob shorter than the caption gives it all its height.
    knob.setSize (100, 10);
    EXPECT_EQ (knob.label.getHeight(), 10);
    EXPECT_EQ (knob.slider.getHeight(), 0);
}

TEST (Knob, AnUnknownParameterLeavesTheSliderUnboundAndUntagged)
{
    TestProcessor processor;
    qk::Knob knob (processor.state, "nothing", "Nothing");
    EXPECT_FALSE (knob.getProperties().contains ("qkControlParameterIndex"));
    // JUCE sliders start with a range of 0 to 10. Still finding 10 here, and not the parameter's
    // 100, shows that no attachment was made.
    EXPECT_DOUBLE_EQ (knob.slider.getMaximum(), 10.0);
}

TEST (Knob, ArtModeTakesTheRangeFromTheDescription)
{
    KnobFixture art;
    qk::Knob knob (art.processor.state, "weight", "Weight");
    knob.setSize (100, 120);
    knob.setArt (&art.face->art, "knob");

    ASSERT_TRUE (knob.hasKnobArt());
    const auto range = knob.slider.getRotaryParameters();
    // JUCE wants rotary angles of zero or more, so a full turn is added: -150 + 360 = 210 degrees
    // is 3.665 radians, and 150 + 360 = 510 degrees is 8.901.
    EXPECT_NEAR (range.startAngleRadians, 3.665f, 1.0e-3f);
    EXPECT_NEAR (range.endAngleRadians, 8.901f, 1.0e-3f);
    EXPECT_TRUE (range.stopAtEnd);
    EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_TRUE (knob.label.isVisible()) << "no panel art carries the caption";
    EXPECT_EQ (knob.slider.getProperties()["qkKnobArt"].toString(), "knob");
}

TEST (Knob, RangesThatCannotBeUsedKeepTheCurrentOne)
{
    // The first description names no angles and the second gives a sweep of zero length. Both have
    // to leave the slider's range alone.
    for (const auto* description : { "{}", R"({ "knob": { "startDegrees": 30, "endDegrees": 30 } })" })
    {
        KnobFixture art (description);
        qk::Knob knob (art.processor.state, "weight", "Weight");
        // Read before the art is set, as this is the range that has to survive.
        const auto before = knob.slider.getRotaryParameters();
        knob.setArt (&art.face->art, "knob");

        EXPECT_FLOAT_EQ (knob.slider.getRotaryParameters().startAngleRadians, before.startAngleRadians) << description;
        EXPECT_FLOAT_EQ (knob.slider.getRotaryParameters().endAngleRadians, before.endAngleRadians) << description;
    }
}

TEST (Knob, PanelArtHidesTheCaptionAndMissingArtRestoresPlainMode)
{
    KnobFixture art (R"({})", true);
    qk::Knob knob (art.processor.state, "weight", "Weight");
    knob.setSize (100, 120);

    // The panel image carries the caption, so the label disappears and the slider takes over its
    // 18 pixels as well.
    knob.setArt (&art.face->art, "knob");
    EXPECT_FALSE (knob.label.isVisible());
    EXPECT_EQ (knob.slider.getBounds(), knob.getLocalBounds());

    // The knob is in art mode at this point, so asking for a piece that does not exist has to undo
    // it: the label and the text box return, and the value window is switched off.
    knob.setArt (&art.face->art, "missingKnob");
    EXPECT_FALSE (knob.hasKnobArt());
    EXPECT_TRUE (knob.label.isVisible());
    EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_EQ (knob.slider.getTextBoxWidth(), 72);
    EXPECT_FALSE (knob.isValueWindowActive());
}

TEST (Knob, HoverShowsTheValueWindowWithTheParameterText)
{
    KnobFixture art;
    qk::Knob knob (art.processor.state, "weight", "Weight");
    knob.setSize (100, 100);
    knob.setArt (&art.face->art, "knob");

    // With the caption gone, 82 pixels remain from y = 18, with their middle at 59. Adding 22 % of
    // 82, about 18, puts the window's centre at 77 and the top of its 20 pixels at 67. Across,
    // (100 - 62) / 2 gives 19.
    const auto& window = knob.getValueWindow();
    // Below the 18 px caption: centred across, 22 % of the height below the middle.
    EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (19, 67, 62, 20));

    knob.mouseEnter (mouseEventFor (knob.slider));
    EXPECT_TRUE (window.isVisible());
    // The expected text is taken from the slider, so the test does not depend on how many decimals
    // are shown.
    EXPECT_EQ (window.getText(), knob.slider.getTextFromValue (30.0));
    EXPECT_EQ (window.getDescription(), "Weight: " + window.getText());

    // The value follows the parameter while shown.
    art.processor.state.getParameter ("weight")->setValueNotifyingHost (0.75f);
    // A normalised 0.75 on the range 0..100 is 75. No message loop runs in between, so the window
    // has to be updated within the call.
    EXPECT_EQ (window.getText(), knob.slider.getTextFromValue (75.0));

    // The mouse is over nothing here, so leaving hides the window.
    knob.mouseExit (mouseEventFor (knob.slider));
    EXPECT_FALSE (window.isVisible());

    // Switching the window off has to hold against later hovering, and switching it on again has
    // to bring the hover back.
    knob.setValueWindowEnabled (false);
    knob.mouseEnter (mouseEventFor (knob));
    EXPECT_FALSE (window.isVisible());

    knob.setValueWindowEnabled (true);
    knob.mouseEnter (mouseEventFor (knob));
    EXPECT_TRUE (window.isVisible());
}

//==============================================================================
TEST (Lamp, VectorStatesAndTheirHalo)
{
    struct Case
    {
        int state;
        juce::Colour colour;
        bool halo;
    };

    // State 0 is off and has no halo, 1 and 2 have colours of their own, and 5 shows the accent
    // colour.
    for (const auto& c : { Case { 0, palette::rule, false }, Case { 1, palette::warn, true },
                           Case { 2, palette::good, true }, Case { 5, palette::accent, true } })
    {
        qk::Lamp lamp ("Drive");
        lamp.setSize (100, 100);
        lamp.setState (c.state);

        const auto image = paintOf (lamp);
        // The centre shows the lamp's colour. The point at (50, 5) lies above the outline, so only
        // a halo can colour it, while the corner is about 66 pixels from the centre and stays
        // transparent in every state.
        EXPECT_TRUE (near (image.getPixelAt (50, 50), c.colour, 1)) << c.state;

        // Lamp circle 12..88 with its outline from 9; the halo reaches past the bounds.
        EXPECT_EQ (image.getPixelAt (50, 5).getAlpha() > 0, c.halo) << c.state;
        EXPECT_EQ (image.getPixelAt (3, 3).getAlpha(), 0) << c.state;
    }
}

TEST (Lamp, StripCellsAndSpokenState)
{
    FixtureArt fixture;
    fixture.addImage ("lamp1x_png", stripImage (cellColours (3), 10, 10));
    FixtureFace face (fixture);

    qk::Lamp lamp ("Drive");
    lamp.faceArt = &face.art;
    lamp.setSize (20, 20);
    EXPECT_EQ (lamp.getDescription(), "Drive: off");

    // The strip has three cells, so states 0 and 1 select their own cell and state 5 is held at
    // the last one, cell 2.
    for (const auto& [state, cell] : { std::pair { 0, 0 }, std::pair { 1, 1 }, std::pair { 5, 2 } })
    {
        lamp.setState (state, state == 0 ? juce::String() : "lit " + juce::String (state));
        EXPECT_TRUE (near (paintOf (lamp).getPixelAt (10, 10), cellColour (cell))) << state;
    }

    EXPECT_EQ (lamp.getDescription(), "Drive: lit 5");
    // No text is passed here, so the earlier "lit 5" must not linger, and state 0 is spoken as off
    // again.
    lamp.setState (0);
    EXPECT_EQ (lamp.getDescription(), "Drive: off");
}

//==============================================================================
TEST (Lane, SmallChangesWithoutTextAreIgnored)
{
    qk::Lane lane ("Level");
    lane.setValue (0.5f);
    // A step of 0.001 without text is dropped, so the lane keeps 0.5.
    lane.setValue (0.501f);
    EXPECT_FLOAT_EQ (lane.getValue(), 0.5f);

    // The same value is accepted once it comes with text, as otherwise the spoken level would fall
    // behind.
    lane.setValue (0.501f, "-6 dB");
    EXPECT_FLOAT_EQ (lane.getValue(), 0.501f);
    EXPECT_EQ (lane.getDescription(), "Level: -6 dB");

    // Values are limited to 1, so 7 gives a full lane.
    lane.setValue (7.0f);
    EXPECT_FLOAT_EQ (lane.getValue(), 1.0f);
}

TEST (Lane, BarsGrowFromTheLeftOrTheCentre)
{
    // 100 x 50: inset 11, inner area x 11..89 (78 wide), y 11..39.
    struct Case
    {
        bool bipolar;
        float value;
        float barFrom, barTo; // in inner-width fractions
    };

    // A plain lane fills from the left up to its value. A bipolar lane fills between the centre
    // and its value, so 0.25 covers 0.25 to 0.5, 0.75 covers 0.5 to 0.75, and 0.5 draws no bar at
    // all.
    const Case cases[] = {
        { false, 0.5f, 0.0f, 0.5f },
        { true, 0.25f, 0.25f, 0.5f },
        { true, 0.75f, 0.5f, 0.75f },
        { true, 0.5f, 0.5f, 0.5f },
    };

    const auto fill = juce::Colours::lime;

    for (const auto& c : cases)
    {
        qk::Lane lane ("Level");
        lane.setSize (100, 50);
        lane.bipolar = c.bipolar;
        lane.fillColour = fill;
        lane.setValue (c.value);

        const auto image = paintOf (lane);

        for (float fraction = 0.05f; fraction < 1.0f; fraction += 0.1f)
        {
            // Turns the fraction into a pixel column: 0.35 gives 11 + 27.3, which rounds to 38.
            // The row sampled below, y = 25, is the middle of the inner area.
            const auto x = juce::roundToInt (11.0f + fraction * 78.0f);
            const auto inBar = fraction > c.barFrom && fraction < c.barTo;
            EXPECT_EQ (near (image.getPixelAt (x, 25), fill, 1), inBar) << c.bipolar << c.value << " at " << fraction;
        }
    }
}

TEST (Lane, MarkersAndNarrowLanes)
{
    qk::Lane lane ("Level");
    lane.setSize (100, 50);
    lane.setMarker (1, 0.5f, juce::Colours::yellow);
    // Slots 4 and -1 do not exist, so these calls are ignored and no cyan may appear.
    lane.setMarker (4, 0.2f, juce::Colours::cyan);
    lane.setMarker (-1, 0.2f, juce::Colours::cyan);

    auto image = paintOf (lane);
    // The marker sits at 11 + 0.5 x 78 = 50. Being visible at y = 1 shows that it reaches beyond
    // the inner area, which begins at 11.
    EXPECT_TRUE (near (image.getPixelAt (50, 1), juce::Colours::yellow, 1));
    EXPECT_EQ (countPixels (image, juce::Colours::cyan, 1), 0);

    lane.clearMarkers();
    EXPECT_EQ (countPixels (paintOf (lane), juce::Colours::yellow, 1), 0);

    // At most 0.44 times as wide as high: no inner area, only the background.
    qk::Lane narrow ("Level");
    // At a height of 50 the inset is 11 on each side, which uses up all 22 pixels of the width.
    narrow.setSize (22, 50);
    narrow.fillColour = juce::Colours::lime;
    // The lane is set to full, so a missing bar cannot be put down to a low value.
    narrow.setValue (1.0f);
    image = paintOf (narrow);
    EXPECT_EQ (countPixels (image, juce::Colours::lime, 1), 0);
    EXPECT_TRUE (near (image.getPixelAt (11, 25), palette::ink.darker (0.4f), 1));
}

//==============================================================================
TEST (Selector, ClickSteppingWrapsAndRightClickOpensTheList)
{
    qk::Selector selector ("Mode", 1);
    selector.addItemList ({ "A", "B", "C" }, 1);
    EXPECT_EQ (selector.getTitle(), "Mode");

    int changes = 0;
    selector.onChange = [&changes] { ++changes; };

    selector.mouseDown (mouseEventFor (selector));
    EXPECT_EQ (selector.getSelectedItemIndex(), 0) << "nothing selected steps to the first";

    // Selects the last item without notifying, so the next click has to wrap round to the first
    // and this line does not add to the change count.
    selector.setSelectedItemIndex (2, juce::dontSendNotification);
    selector.mouseDown (mouseEventFor (selector));
    EXPECT_EQ (selector.getSelectedItemIndex(), 0);
    EXPECT_EQ (changes, 2) << "listeners hear each step at once";

    // A right click must not step: the selection stays at 0 and the list opens instead.
    selector.mouseDown (mouseEventFor (selector, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (selector.getSelectedItemIndex(), 0);
    EXPECT_TRUE (selector.isPopupActive());
    // Closes the list again before the selector goes out of scope.
    selector.hidePopup();
}

TEST (Selector, ArtDrawsOneCellPerItemAndHidesTheText)
{
    FixtureArt fixture;
    fixture.addImage ("selector1x_png", stripImage (cellColours (4), 10, 10));
    FixtureFace face (fixture);

    qk::Selector selector ("Mode", 0);
    selector.addItemList ({ "A", "B", "C", "D" }, 1);
    selector.setSize (40, 20);
    selector.setSelectedItemIndex (3, juce::dontSendNotification);

    // Null art leaves the lettering visible. With real art the text colour becomes fully
    // transparent, since the strip cell already shows the choice.
    selector.setArt (nullptr, "selector");
    EXPECT_EQ (selector.findColour (juce::ComboBox::textColourId), palette::paper);

    selector.setArt (&face.art, "selector");
    ASSERT_TRUE (selector.hasArt());
    EXPECT_EQ (selector.findColour (juce::ComboBox::textColourId).getAlpha(), 0);

    auto image = canvas (40, 20);
    juce::Graphics g (image);
    // Calls paint() directly and not paintOf(), so only the selector's own drawing lands in the
    // image and no child component can cover the cell.
    selector.paint (g);
    EXPECT_TRUE (near (image.getPixelAt (20, 10), cellColour (3)));
}

//==============================================================================
TEST (ArtButton, WordCellsReplaceTheLettering)
{
    FixtureArt fixture;
    fixture.addImage ("button1x_png", stripImage ({ juce::Colours::darkgrey, juce::Colours::black }, 20, 20))
        .addImage ("words1x_png", stripImage (cellColours (5), 20, 20));
    FixtureFace face (fixture);

    qk::ArtButton button ("Hard");
    button.faceArt = &face.art;
    button.setSize (40, 40);
    EXPECT_EQ (button.getTitle(), "Hard");

    // The corner lies outside the caption and shows the first strip cell, as the button is neither
    // pressed nor switched on.
    EXPECT_TRUE (near (paintOf (button).getPixelAt (2, 2), juce::Colours::darkgrey));
    EXPECT_GT (countPixels (paintOf (button), palette::paper, 30), 0) << "lettered caption";

    // Chooses cell 2 of a strip with five words. From then on the word cell is painted and the
    // lettered caption has to be gone.
    button.setWord (2, 5);
    const auto image = paintOf (button);
    EXPECT_TRUE (near (image.getPixelAt (20, 20), cellColour (2)));
    EXPECT_EQ (countPixels (image, palette::paper, 30), 0);
}

TEST (ArtButton, ButtonArtThatDoesNotDecodeFallsBackToThePlainButton)
{
    const char garbage[] = "not a png";
    FixtureArt fixture;
    fixture.add ("button1x_png", juce::MemoryBlock (garbage, sizeof (garbage)));
    FixtureFace face (fixture);
    // The piece exists although its bytes are no PNG, so a null check is not enough for the
    // button; it has to find out whether the art decodes.
    ASSERT_NE (face.art.button, nullptr);

    qk::LookAndFeel lnf;
    qk::ArtButton button ("Hard");
    button.setLookAndFeel (&lnf);
    button.faceArt = &face.art;
    button.setSize (40, 40);

    EXPECT_TRUE (near (paintOf (button).getPixelAt (20, 8), palette::inkRaised, 1));
    // JUCE expects a look and feel to be detached before it is destroyed, so the button lets go of
    // it first.
    button.setLookAndFeel (nullptr);
}

//==============================================================================
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended)++; }

    int begun = 0, ended = 0;
};

TEST (ButtonGroup, FollowsTheParameterAndSetsItInOneGesture)
{
    TestProcessor processor;
    auto* mode = processor.state.getParameter ("mode");
    // Set before the group is created, so the buttons must take their first state from the
    // parameter and not wait for a change.
    mode->setValueNotifyingHost (mode->convertTo0to1 (2.0f));

    qk::ButtonGroup group (processor.state, "mode", "Mode");
    ASSERT_EQ (group.getNumButtons(), 3);
    EXPECT_EQ (static_cast<int> (group.getProperties()["qkControlParameterIndex"]), 1);
    EXPECT_EQ (group.getButton (0)->getButtonText(), "Soft");
    EXPECT_EQ (group.getButton (2)->getDescription(), "Mode: Hard");

    const bool expectedOn[] = { false, false, true };

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (group.getButton (i)->getToggleState(), expectedOn[i]) << i;

    GestureCounter gestures;
    // Added only now, so the counts below cover the click and nothing from the setup.
    mode->addListener (&gestures);
    group.getButton (0)->triggerClick();
    // triggerClick() only posts a message, so the loop has to run for a moment before the click
    // takes effect.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    // The counter is a local object, so it is removed before it goes out of scope.
    mode->removeListener (&gestures);

    EXPECT_FLOAT_EQ (mode->convertFrom0to1 (mode->getValue()), 0.0f);
    // One click must open and close exactly one gesture, so that a host records it as a single
    // edit.
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);
    EXPECT_TRUE (group.getButton (0)->getToggleState());
    EXPECT_FALSE (group.getButton (2)->getToggleState());

    // A change from the host reaches the buttons.
    mode->setValueNotifyingHost (mode->convertTo0to1 (1.0f));
    EXPECT_TRUE (group.getButton (1)->getToggleState());
    EXPECT_FALSE (group.getButton (0)->getToggleState());
}

TEST (ButtonGroup, EachGroupTakesTheNextRadioGroupId)
{
    TestProcessor processor;
    qk::ButtonGroup first (processor.state, "mode", "Mode");
    qk::ButtonGroup second (processor.state, "mode", "Mode");

    // Other tests in the same run may already have created groups, so only the lower bound of the
    // first id is known. The later ids are checked relative to it.
    EXPECT_GE (first.getRadioGroupId(), 39680);
    EXPECT_EQ (second.getRadioGroupId(), first.getRadioGroupId() + 1);
    EXPECT_EQ (second.getButton (1)->getRadioGroupId(), second.getRadioGroupId());

    // Created between the second and the third group, so an id used up here would show as a gap in
    // the third.
    qk::ButtonGroup none (processor.state, "nothing", "Nothing");
    EXPECT_EQ (none.getNumButtons(), 0);
    qk::ButtonGroup third (processor.state, "mode", "Mode");
    EXPECT_EQ (third.getRadioGroupId(), second.getRadioGroupId() + 1) << "an empty group takes no id";
}

TEST (ButtonGroup, SharesItsLengthAmongTheButtons)
{
    struct Case
    {
        int width, height;
        bool vertical;
        std::array<juce::Rectangle<int>, 3> expected;
    };

    // Each button gets a third of the length, rounded down, and the last one takes the rest: 100
    // pixels give 33, 33 and 34. A group taller than it is wide stacks its buttons without being
    // told to, and the last row shows the vertical flag forcing this at 300 x 90.
    const Case cases[] = {
        { 300, 40, false, { { { 0, 0, 100, 40 }, { 100, 0, 100, 40 }, { 200, 0, 100, 40 } } } },
        { 100, 40, false, { { { 0, 0, 33, 40 }, { 33, 0, 33, 40 }, { 66, 0, 34, 40 } } } },
        { 40, 100, false, { { { 0, 0, 40, 33 }, { 0, 33, 40, 33 }, { 0, 66, 40, 34 } } } },
        { 300, 90, true, { { { 0, 0, 300, 30 }, { 0, 30, 300, 30 }, { 0, 60, 300, 30 } } } },
    };

    TestProcessor processor;

    for (const auto& c : cases)
    {
        qk::ButtonGroup group (processor.state, "mode", "Mode");
        // Set before the size, so the layout made by setSize() already uses the chosen direction.
        group.setVertical (c.vertical);
        group.setSize (c.width, c.height);

        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (group.getButton (i)->getBounds(), c.expected[static_cast<size_t> (i)]) << c.width << "x" << c.height;
    }
}

} // namespace
