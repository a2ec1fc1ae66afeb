/*
 * Drives the editor directly, mostly over generated art, and checks the rules behind what it
 * shows. The art decides between two faces: with the required pieces a dial lies over the painted
 * face, otherwise a plain knob, lamp and wave take its place. The weight parameter links
 * everything: the dial writes it, and the editor takes its stage and sag from it. Animation is
 * stepped by calling advanceFace or advancePlain, so most results don't depend on real time. A
 * processor has to outlive its editors, so it is declared first in each test.
 */
#include "EditorTestSupport.h"
#include "LumoTestArt.h"

#include "LumoEditor.h"
#include "LumoProcessor.h"
#include "qk/controls/Palette.h"

#include <gtest/gtest.h>

#include <memory>

using lumo::test::LumoTestArt;
using lumo::test::TestArtOptions;

namespace
{
void setWeight (LumoProcessor& processor, float weight)
{
    auto* parameter = processor.getValueTreeState().getParameter ("weight");
    // The parameter takes a value from 0 to 1, so the weight is converted first. No gesture is
    // opened around it, so a listener counts this as a change outside gestures.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (weight));
}

std::unique_ptr<LumoEditor> openEditor (LumoProcessor& processor, const LumoTestArt& art)
{
    auto editor = std::make_unique<LumoEditor> (processor, art.source());
    // At 560 x 418 the face scale is 1, so the coordinates in the tests can be read as design
    // pixels.
    editor->setSize (560, 418);
    return editor;
}
} // namespace

TEST (LumoEditor, ChoosesTheFaceByTheArt)
{
    struct Case
    {
        const char* missing;
        bool artFace;
    };

    // An empty name leaves nothing out. The knob body, the 15 to 30 map and the fallen piece may
    // be absent and the art face still stands; each of the last five pieces is required, and
    // losing just one brings the plain face.
    const Case cases[] = { { "", true }, { "knobBody", true }, { "order15_30", true }, { "fallen", true }, { "order0_15", false }, { "order82_100", false }, { "panel", false }, { "grille30_1", false }, { "dust0", false } };

    for (auto& c : cases)
    {
        LumoProcessor processor;
        LumoTestArt art (TestArtOptions { { c.missing }, false, {} });
        auto editor = openEditor (processor, art);

        EXPECT_EQ (editor->hasFullArt(), c.artFace) << c.missing;
        EXPECT_EQ (editor->getDial().isVisible(), c.artFace) << c.missing;
        // The parent is checked as well as visibility: the controls of the face not chosen are not
        // children of the editor at all, so they can't take clicks or focus there.
        EXPECT_EQ (editor->getDial().getParentComponent() == editor.get(), c.artFace) << c.missing;
        EXPECT_EQ (editor->getKnob().getParentComponent() == editor.get(), ! c.artFace) << c.missing;
        EXPECT_EQ (editor->getLamp().getParentComponent() == editor.get(), ! c.artFace) << c.missing;
    }
}

TEST (LumoEditor, EmbeddedArtGivesTheArtFace)
{
    if (LumoEditor::embeddedArt().resourceCount == 0)
        GTEST_SKIP() << "this build embeds no art";

    LumoProcessor processor;
    LumoEditor editor (processor);
    EXPECT_TRUE (editor.hasFullArt());
    // Nothing sets a size here, so this is the one the editor opens at: 1.5 times the 560 x 418
    // design.
    EXPECT_EQ (editor.getWidth(), 840);
    EXPECT_EQ (editor.getHeight(), 627);
}

TEST (LumoEditor, DialTakesClicksOnlyInsideItsEllipse)
{
    LumoProcessor processor;
    LumoTestArt art;
    auto editor = openEditor (processor, art);
    auto& dial = editor->getDial();

    // knobHit is [230, 300, 100, 100] at face scale 1.
    ASSERT_EQ (dial.getBounds(), juce::Rectangle<int> (230, 300, 100, 100));

    struct Case
    {
        int x, y;
        bool hit;
    };

    // The ellipse here is a circle of radius 50 about (50, 50). At (14, 14) the squared distance
    // is 36² + 36² = 2592, above 50² = 2500, so it misses; at (16, 16) it is 34² + 34² = 2312, a
    // hit. The middles of the sides count as inside.
    const Case cases[] = { { 50, 50, true }, { 0, 50, true }, { 99, 50, true }, { 50, 0, true }, { 2, 2, false }, { 97, 97, false }, { 14, 14, false }, { 16, 16, true } };

    for (auto& c : cases)
        EXPECT_EQ (dial.hitTest (c.x, c.y), c.hit) << c.x << ", " << c.y;

    // getComponentAt passes over a component that is not visible, and a new component starts out
    // hidden.
    editor->setVisible (true);
    EXPECT_EQ (editor->getComponentAt (280, 350), &dial);
    EXPECT_EQ (editor->getComponentAt (232, 302), editor.get()) << "a corner click falls through to the editor";

    // The dial follows the face when the window grows.
    editor->setSize (1120, 836);
    // At 1120 x 836 the face scale is 2, so each number of the hit area doubles: 230 becomes 460,
    // 300 becomes 600 and 100 becomes 200.
    EXPECT_EQ (dial.getBounds(), juce::Rectangle<int> (460, 600, 200, 200));
}

TEST (LumoEditor, DialTurnsTheWeightAndTellsTheHostItsParameter)
{
    LumoProcessor processor;
    LumoTestArt art;
    auto editor = openEditor (processor, art);
    auto& dial = editor->getDial();

    // A synchronous notification calls the dial's listeners before setValue returns, so the
    // parameter can be read on the next line without running the message loop.
    dial.setValue (64.0, juce::sendNotificationSync);
    EXPECT_NEAR (processor.getWeightValue()->load(), 64.0f, 1.0e-4f);
    EXPECT_EQ (static_cast<int> (dial.getProperties()["qkControlParameterIndex"]), 0);
    EXPECT_DOUBLE_EQ (dial.getDoubleClickReturnValue(), 30.0);
    EXPECT_EQ (dial.getTitle(), "Weight");

    // Only an AAX host is told which parameter is under the mouse.
    EXPECT_EQ (editor->getControlParameterIndex (dial), -1);
}

namespace
{
/** Counts the gestures a host sees around the weight's changes. */
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Counts a change only while no gesture is open. A host needs the begin before the value to
    // record the two as one move.
    void parameterValueChanged (int, float) override { valueChangesOutsideGestures += open ? 0 : 1; }
    void parameterGestureChanged (int, bool starting) override
    {
        open = starting;
        starts += starting ? 1 : 0;
        ends += starting ? 0 : 1;
    }

    bool open = false;
    int starts = 0, ends = 0, valueChangesOutsideGestures = 0;
};
} // namespace

TEST (LumoEditor, KeysTurnTheDialInGesturesAndTheDialTakesFocusFirst)
{
    LumoProcessor processor;
    LumoTestArt art;
    auto editor = openEditor (processor, art);
    auto& dial = editor->getDial();
    auto* weight = processor.getValueTreeState().getParameter ("weight");

    // Tab reaches the dial before the maker's badge, and a click on the dial keeps focus there.
    EXPECT_TRUE (dial.getWantsKeyboardFocus());
    EXPECT_TRUE (dial.getMouseClickGrabsKeyboardFocus());
    auto traverser = editor->createKeyboardFocusTraverser();
    ASSERT_NE (traverser, nullptr);
    EXPECT_EQ (traverser->getDefaultComponent (editor.get()), &dial);

    GestureCounter host;
    weight->addListener (&host);

    struct Case
    {
        int key;
        float from, to;
    };

    // Arrows move by 1, the page keys by 10, Home and End go to the ends of the range. The last
    // two rows would overshoot and stop at the limit: 95 + 10 gives 100, and 0.5 - 1 gives 0.
    const Case cases[] = {
        { juce::KeyPress::upKey, 30.0f, 31.0f },
        { juce::KeyPress::rightKey, 30.0f, 31.0f },
        { juce::KeyPress::downKey, 30.0f, 29.0f },
        { juce::KeyPress::leftKey, 30.0f, 29.0f },
        { juce::KeyPress::pageUpKey, 30.0f, 40.0f },
        { juce::KeyPress::pageDownKey, 30.0f, 20.0f },
        { juce::KeyPress::homeKey, 30.0f, 0.0f },
        { juce::KeyPress::endKey, 30.0f, 100.0f },
        { juce::KeyPress::pageUpKey, 95.0f, 100.0f },
        { juce::KeyPress::downKey, 0.5f, 0.0f },
    };

    for (auto& c : cases)
    {
        setWeight (processor, c.from);
        // Read after setWeight, whose own change lies outside any gesture and would otherwise be
        // charged to the key press.
        const auto startsBefore = host.starts;
        const auto loneChangesBefore = host.valueChangesOutsideGestures;
        EXPECT_TRUE (dial.keyPressed (juce::KeyPress (c.key))) << c.key;
        EXPECT_NEAR (processor.getWeightValue()->load(), c.to, 1.0e-4f) << c.key << " from " << c.from;
        EXPECT_EQ (host.starts, startsBefore + 1) << "one gesture per key press";
        EXPECT_EQ (host.valueChangesOutsideGestures, loneChangesBefore) << "the change lies inside it";
        EXPECT_EQ (host.starts, host.ends);
        EXPECT_FALSE (host.open);
    }

    // At the end of the range the key is taken but nothing changes, and no empty gesture is sent.
    setWeight (processor, 100.0f);
    const auto startsAtTop = host.starts;
    EXPECT_TRUE (dial.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (host.starts, startsAtTop);

    // Other keys are not the dial's (Return still reaches whatever else wants it).
    EXPECT_FALSE (dial.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));

    // The listener is a local declared after the processor, so it is destroyed first; left
    // registered, it would leave the parameter with a dangling pointer.
    weight->removeListener (&host);
    EXPECT_EQ (dial.getTitle(), "Weight") << "screen readers keep the dial's texts";
}

TEST (LumoEditor, AaxHostLearnsTheDialsParameter)
{
    // A processor takes its wrapper type when it is constructed, so the type is set just before.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_AAX);
    LumoProcessor processor;
    // The setting outlives this processor, so it is put back, or processors made later on this
    // thread would count as AAX too.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    LumoTestArt art;
    auto editor = openEditor (processor, art);
    EXPECT_EQ (editor->getControlParameterIndex (editor->getDial()), 0);
    // The editor itself is no control, so even an AAX host gets -1 for it.
    EXPECT_EQ (editor->getControlParameterIndex (*editor), -1);
}

TEST (LumoEditor, OpensOnTheStageOfTheWeightWithoutHysteresis)
{
    struct Case
    {
        float weight;
        int stageIndex;
    };

    // The borders lie midway between neighbouring stages, and the midpoint itself belongs to the
    // lower one. Between 30 and 47 it is 38.5: that weight opens on index 2, while 38.6 opens on
    // index 3. In the same way 7.5 lies between 0 and 15, and 91 between 82 and 100.
    const Case cases[] = { { 38.5f, 2 }, { 38.6f, 3 }, { 0.0f, 0 }, { 7.5f, 0 }, { 7.6f, 1 }, { 30.0f, 2 }, { 91.0f, 5 }, { 91.1f, 6 }, { 100.0f, 6 } };

    for (auto& c : cases)
    {
        EXPECT_EQ (LumoEditor::openingStage (c.weight), c.stageIndex) << c.weight;

        LumoProcessor processor;
        // Set before the editor exists, because the test is about the state it opens with; no
        // animation step runs before the checks.
        setWeight (processor, c.weight);
        LumoTestArt art;
        auto editor = openEditor (processor, art);

        EXPECT_FLOAT_EQ (editor->getShownState().stagePos, static_cast<float> (c.stageIndex)) << c.weight;
        EXPECT_FLOAT_EQ (editor->getShownState().weightShown, c.weight) << c.weight;
        // The sag is zero at weight 30 and grows by 3 for every 70 above it: 100 gives 3, and 0
        // gives about -1.29, a lift.
        EXPECT_NEAR (editor->getShownState().sag, (c.weight - 30.0f) * 3.0f / 70.0f, 1.0e-5f) << c.weight;
    }
}

TEST (LumoEditor, StageBlendFromAPosition)
{
    struct Case
    {
        float pos;
        int index, from, to;
        float blend;
    };

    // The whole part of the position picks the pair of stages and the rest is the blend: 3.5 is
    // halfway from 47 to 65. The last position has no next stage, so 6 is written as pair 5 with
    // blend 1 and the index stays within 0 to 5. Positions outside 0 to 6 are clamped, so -1 reads
    // as 0 and 7 as 6.
    const Case cases[] = { { 2.0f, 2, 30, 47, 0.0f }, { 6.0f, 5, 82, 100, 1.0f }, { 0.0f, 0, 0, 15, 0.0f }, { 3.5f, 3, 47, 65, 0.5f }, { -1.0f, 0, 0, 15, 0.0f }, { 7.0f, 5, 82, 100, 1.0f } };

    for (auto& c : cases)
    {
        const auto b = LumoEditor::StageBlend::at (c.pos);
        EXPECT_EQ (b.index, c.index) << c.pos;
        EXPECT_EQ (b.from, c.from) << c.pos;
        EXPECT_EQ (b.to, c.to) << c.pos;
        EXPECT_FLOAT_EQ (b.blend, c.blend) << c.pos;
    }
}

TEST (LumoEditor, PlainFaceLayoutAtScaleOne)
{
    // With no art at all, and with art that lacks one required piece but has a panel and a
    // layout of its own: the plain face stands under the plain header either way.
    LumoTestArt partial (TestArtOptions { { "order0_15" }, false, {} });
    const qk::ArtSource sources[] = { qk::ArtSource {}, partial.source() };

    for (auto& source : sources)
    {
        LumoProcessor processor;
        auto editor = std::make_unique<LumoEditor> (processor, source);
        editor->setSize (560, 418);
        ASSERT_FALSE (editor->hasFullArt());

        EXPECT_EQ (editor->getLamp().getBounds(), juce::Rectangle<int> (245, 42, 70, 70));
        EXPECT_EQ (editor->getWaveArea(), juce::Rectangle<int> (130, 346, 300, 50));
        EXPECT_EQ (editor->getKnob().getBounds(), juce::Rectangle<int> (168, 112, 224, 224));

        // The wave is drawn in teal where its middle crosses the area's centre line, on ink.
        const auto image = lumo::test::paintComponent (*editor);
        EXPECT_TRUE (lumo::test::sameColour (image.getPixelAt (130 + 300 / 3, 346 + 25), LumoEditor::TealLook::tealMid, 12));
        EXPECT_TRUE (lumo::test::sameColour (image.getPixelAt (40, 200), qk::palette::ink));
    }
}

TEST (LumoEditor, PlainLampFollowsTheGainReduction)
{
    LumoProcessor processor;
    LumoTestArt art (TestArtOptions { { "order0_15" }, false, {} });
    auto editor = openEditor (processor, art);
    auto& lamp = editor->getLamp();

    processor.meterGainReductionDb = 6.0f;

    for (int tick = 0; tick < 120; ++tick)
    {
        // The rising block count shows that audio is still being processed; without it the lamp
        // would be told 0 after a few ticks, whatever the meter says.
        processor.meterBlockCount.fetch_add (1);
        editor->advancePlain();
    }

    EXPECT_NEAR (lamp.getLevel(), std::pow (0.5f, 0.7f), 0.01f);

    // No more blocks: from the sixth tick the lamp is told 0 and goes fully dark.
    for (int tick = 0; tick < 150; ++tick)
        editor->advancePlain();

    // The comparison is exact, so a level that only creeps towards zero would fail.
    EXPECT_EQ (lamp.getLevel(), 0.0f);
}

TEST (LumoEditor, PlainLampSkipsTinyChangesButAlwaysGoesDark)
{
    LumoEditor::Lamp lamp;
    lamp.setLevel (0.5f);
    // A step of 0.003 is ignored and the old level stays; the step of 0.005 from that kept level,
    // two lines on, is taken.
    lamp.setLevel (0.503f);
    EXPECT_EQ (lamp.getLevel(), 0.5f);
    lamp.setLevel (0.505f);
    EXPECT_EQ (lamp.getLevel(), 0.505f);
    lamp.setLevel (2.0f);
    EXPECT_EQ (lamp.getLevel(), 1.0f);
    lamp.setLevel (0.002f);
    // From 0.002 this step is smaller than the one ignored above, but zero is let through, or the
    // lamp could stay faintly lit. The 2.0 before it shows the upper clamp at 1.
    lamp.setLevel (0.0f);
    EXPECT_EQ (lamp.getLevel(), 0.0f);
}

TEST (LumoEditor, TealKnobShowsWhetherItIsEnabled)
{
    LumoEditor::TealLook look;
    juce::Slider slider;

    auto arcColour = [&] (bool enabled) {
        slider.setEnabled (enabled);
        // A fresh, clear image for each call, so the arc of the enabled knob can't show through in
        // the disabled one.
        juce::Image image (juce::Image::ARGB, 112, 112, true);
        juce::Graphics g (image);
        // Start at 7:30, end at 4:30; at position 1 both arcs cover the whole track.
        look.drawRotarySlider (g, 0, 0, 112, 112, 1.0f, 3.926991f, 8.639380f, slider);
        return image.getPixelAt (56, 56 - 50 + 3); // on the arc at twelve o'clock
    };

    EXPECT_TRUE (lumo::test::sameColour (arcColour (true), LumoEditor::TealLook::tealMid, 12));
    EXPECT_TRUE (lumo::test::sameColour (arcColour (false), qk::palette::muted, 12));
}

TEST (LumoEditor, OpeningAndClosingLeavesNothingBehind)
{
    LumoTestArt art;
    // A weak pointer watches the cache without owning it, so it expires as soon as the last editor
    // lets go.
    std::weak_ptr<qk::ArtStoreCache> cache;

    {
        LumoProcessor processor;

        for (int i = 0; i < 25; ++i)
        {
            auto editor = openEditor (processor, art);
            // Painting makes the editor use its art, so closing is tested on an editor that has
            // drawn and not just opened.
            lumo::test::paintComponent (*editor);
            cache = qk::ArtStoreCache::shared();
            editor.reset();
            EXPECT_TRUE (cache.expired()) << "the art goes with the last editor";
        }
    }

    // Two processors, so the art is shared between editors that have nothing else in common.
    // Closing the first must leave the second able to paint.
    LumoProcessor first, second;
    auto a = openEditor (first, art);
    auto b = openEditor (second, art);
    cache = qk::ArtStoreCache::shared();

    lumo::test::paintComponent (*a);
    lumo::test::paintComponent (*b);
    a.reset();
    EXPECT_FALSE (cache.expired()) << "the second editor still holds the art";
    lumo::test::paintComponent (*b);

    // The timer keeps running until the editor goes; let it tick on the remaining editor.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (60);
    b.reset();
    EXPECT_TRUE (cache.expired());
}

TEST (LumoEditor, TwoEditorsOnOneProcessorShareTheWeight)
{
    LumoProcessor processor;
    LumoTestArt art;
    auto a = openEditor (processor, art);
    auto b = openEditor (processor, art);

    a->getDial().setValue (80.0, juce::sendNotificationSync);
    // The value reaches the other dial through the shared parameter, before any message loop or
    // animation step has run.
    EXPECT_NEAR (b->getDial().getValue(), 80.0, 1.0e-4);

    // b's animation picks up the new weight and glides to its stage.
    for (int tick = 0; tick < 60; ++tick)
        b->advanceFace (0.05f);

    EXPECT_FLOAT_EQ (b->getShownState().weightShown, 80.0f);
    EXPECT_EQ (b->getStage().index, 5);
}
