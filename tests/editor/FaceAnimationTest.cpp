#include "EditorTestSupport.h"
#include "LumoTestArt.h"

#include "LumoEditor.h"
#include "LumoProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>

using lumo::test::LumoTestArt;
using lumo::test::TestArtOptions;

namespace
{
constexpr float tick = 1.0f / 60.0f;

/** An art-face editor over the generated art at face scale 1, driven by chosen meter values. */
struct Animated
{
    explicit Animated (float weight = 30.0f, TestArtOptions options = {})
        : art (options)
    {
        setWeight (weight);
        editor = std::make_unique<LumoEditor> (processor, art.source());
        editor->setSize (560, 418);
    }

    ~Animated() { editor.reset(); }

    void setWeight (float weight)
    {
        auto* parameter = processor.getValueTreeState().getParameter ("weight");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (weight));
    }

    /** One tick during which a block arrived with this output peak (dB) and these notes. */
    void play (float outputDb, int notes = 0, float dt = tick)
    {
        processor.meterBlockCount.fetch_add (1);
        processor.meterOutputPeak = std::pow (10.0f, outputDb / 20.0f);
        processor.meterNoteCount.fetch_add (notes);
        editor->advanceFace (dt);
    }

    /** Ticks with no audio blocks at all. */
    void rest (int ticks, float dt = tick)
    {
        for (int i = 0; i < ticks; ++i)
            editor->advanceFace (dt);
    }

    const LumoEditor::FaceState& shown() const { return editor->getShownState(); }

    LumoProcessor processor;
    LumoTestArt art;
    std::unique_ptr<LumoEditor> editor;
};

std::set<int> runningPuffs (const LumoEditor::FaceState& s)
{
    std::set<int> puffs;

    for (size_t i = 0; i < s.dustAge.size(); ++i)
        if (s.dustAge[i] >= 0.0f)
            puffs.insert (static_cast<int> (i));

    return puffs;
}

// The puffs the face's fixed seed picks for the first onset of n puffs among seven.
std::set<int> firstPuffs (int n)
{
    juce::Random random (3339);
    std::set<int> puffs;

    for (int i = 0; i < n; ++i)
        puffs.insert (random.nextInt (7));

    return puffs;
}

// With the period meter at 20 ms: omega = 2 pi / 0.56, and the note bounce factor 0.6 + 0.4 k is 1.
const float omega20 = 6.2831855f / 0.56f;

float maskValue (float blend, int order)
{
    const auto level = (blend * 1.08f - 0.04f) * 255.0f;
    return static_cast<float> (juce::jlimit (0, 255, juce::roundToInt ((level - static_cast<float> (order)) * 16.0f)));
}
} // namespace

TEST (FaceAnimation, WeightJumpKicksHardestAndGlidesThroughRebuiltMasks)
{
    Animated face;
    face.setWeight (100.0f);

    // A short first step shows the kick itself: 2.8 for four stages at once.
    face.editor->advanceFace (0.001f);
    EXPECT_EQ (face.editor->getSettledStage(), 6);
    EXPECT_NEAR (face.editor->getBounceVelocity(), 2.8f * omega20 / 0.6f, 0.02f * 2.8f * omega20 / 0.6f);

    float last = face.shown().stagePos;
    int ticks = 0;

    while (face.shown().stagePos < 6.0f && ticks < 240)
    {
        face.editor->advanceFace (tick);
        ++ticks;
        const auto pos = face.shown().stagePos;
        ASSERT_GT (pos, last) << "the glide moves on every tick until it settles";
        last = pos;

        // The masks follow the glide: left half of the split maps has order 0, 82-100 is all 127.
        const auto& b = face.editor->getStage();
        EXPECT_FLOAT_EQ (b.blend, pos - static_cast<float> (b.index));

        if (b.blend > 0.0f && b.blend < 1.0f)
        {
            EXPECT_EQ (static_cast<float> (face.editor->getToMask().getPixelAt (5, 5).getAlpha()),
                       maskValue (b.blend, b.index == 5 ? 127 : (b.index == 0 ? 100 : 0)))
                << "tick " << ticks << " at " << pos;
        }

        EXPECT_FALSE (face.editor->getLastRepaintArea().isEmpty());
    }

    EXPECT_FLOAT_EQ (face.shown().stagePos, 6.0f);
    EXPECT_GT (ticks, 10) << "a glide, not a jump";
    EXPECT_LT (ticks, 120);
}

TEST (FaceAnimation, StageChangesWithHysteresis)
{
    Animated face (36.0f);
    ASSERT_EQ (face.editor->getSettledStage(), 2);

    struct Step
    {
        float weight;
        int stage;
    };

    // Up to 47 only above 40.5, down to 30 only below 36.5.
    const Step steps[] = { { 38.0f, 2 }, { 40.4f, 2 }, { 40.6f, 3 }, { 41.0f, 3 }, { 39.0f, 3 }, { 37.0f, 3 }, { 36.6f, 3 }, { 36.4f, 2 } };

    for (auto& s : steps)
    {
        face.setWeight (s.weight);
        face.rest (1);
        EXPECT_EQ (face.editor->getSettledStage(), s.stage) << s.weight;
    }
}

TEST (FaceAnimation, NoteStrengthSetsPuffsPumpAndBounce)
{
    struct Case
    {
        float outputDb;
        int puffs;
        float strength;
    };

    const Case cases[] = { { -6.0f, 3, 1.0f }, { -40.0f, 1, 0.15f }, { -18.0f, 1, 0.5f }, { -17.0f, 2, 13.0f / 24.0f }, { -10.0f, 3, 20.0f / 24.0f } };

    for (auto& c : cases)
    {
        Animated face;
        face.play (c.outputDb, 1, 0.001f);

        EXPECT_EQ (runningPuffs (face.shown()), firstPuffs (c.puffs)) << c.outputDb;
        EXPECT_NEAR (face.editor->getPump(), 0.5f + 0.5f * c.strength, 0.01f) << c.outputDb;
        EXPECT_NEAR (face.editor->getBounceVelocity(), 4.5f * c.strength * omega20 / 0.6f,
                     0.02f * 4.5f * c.strength * omega20 / 0.6f)
            << c.outputDb;
        EXPECT_LT (face.shown().buttonAge, 0.0f) << "the first note is measured against -6 dB: no pop";
    }
}

TEST (FaceAnimation, TwoNotesBetweenTicksAreOneOnset)
{
    Animated one, two;
    one.play (-6.0f, 1, 0.001f);
    two.play (-6.0f, 2, 0.001f);

    EXPECT_FLOAT_EQ (two.editor->getBounceVelocity(), one.editor->getBounceVelocity());
    EXPECT_EQ (runningPuffs (two.shown()), runningPuffs (one.shown()));

    // The next tick sees no new note.
    const auto before = two.shown().dustAge;
    two.play (-6.0f, 0, 0.001f);
    EXPECT_LT (two.editor->getBounceVelocity(), one.editor->getBounceVelocity());

    for (size_t i = 0; i < before.size(); ++i)
    {
        if (before[i] >= 0.0f)
        {
            EXPECT_FLOAT_EQ (two.shown().dustAge[i], before[i] + 0.001f);
        }
    }
}

TEST (FaceAnimation, ButtonPopsOnClearlyLouderNotesAtMostEvery2point5Seconds)
{
    Animated face;

    // Quiet notes pull the running onset level down from -6 dB.
    for (int i = 0; i < 12; ++i)
    {
        face.play (-20.0f, 1);
        face.play (-20.0f, 0);
    }

    EXPECT_LT (face.shown().buttonAge, 0.0f) << "-20 dB is too weak to pop";

    face.play (-6.0f, 1);
    EXPECT_GE (face.shown().buttonAge, 0.0f) << "a strong note well above the recent ones pops";
    const auto popAge = face.shown().buttonAge;

    // A second strong note while the button flies: no new event.
    face.play (-20.0f, 0);
    face.play (-3.0f, 1);
    EXPECT_NEAR (face.shown().buttonAge, popAge + 2.0f * tick, 1.0e-5f);

    // Let the event end (1.4 s) but stay within 2.5 s of the pop: still no pop.
    for (int i = 0; i < 100; ++i)
        face.play (-20.0f, i % 10 == 0 ? 1 : 0);

    ASSERT_LT (face.shown().buttonAge, 0.0f);
    face.play (-3.0f, 1);
    EXPECT_LT (face.shown().buttonAge, 0.0f) << "within 2.5 s of the last pop";

    for (int i = 0; i < 60; ++i)
        face.play (-20.0f, i % 10 == 0 ? 1 : 0);

    face.play (-3.0f, 1);
    EXPECT_GE (face.shown().buttonAge, 0.0f) << "more than 2.5 s later it pops again";
}

TEST (FaceAnimation, FaceGoesInactiveWithoutBlocksOrWithQuietOutput)
{
    // No new block for 13 ticks: inactive; the lamp then fades with 0.25 s.
    Animated face;
    face.processor.meterGainReductionDb = 12.0f;

    for (int i = 0; i < 60; ++i)
        face.play (-10.0f);

    ASSERT_FLOAT_EQ (face.shown().lampGlow, 1.0f);

    for (int stale = 1; stale <= 12; ++stale)
    {
        face.processor.meterOutputPeak = 0.3f;
        face.rest (1);
        EXPECT_FLOAT_EQ (face.shown().lampGlow, 1.0f) << "still active after " << stale << " stale ticks";
    }

    face.processor.meterOutputPeak = 0.3f;
    face.processor.meterNoteCount.fetch_add (1);
    const auto bounce = face.editor->getBounceVelocity();
    face.rest (1);
    EXPECT_LT (face.shown().lampGlow, 1.0f) << "inactive on the 13th stale tick";
    EXPECT_LE (std::abs (face.editor->getBounceVelocity()), std::abs (bounce) + 1.0e-3f) << "its note is dropped";

    // 0.25 s later the reduction shown has fallen to 12 / e (from the tick before the fall).
    face.rest (15);
    EXPECT_NEAR (face.shown().lampGlow, std::pow (std::exp (-16.0f * tick / 0.25f), 0.7f), 0.01f);

    // Blocks keep coming but the output stays at -61 dB: inactive once 0.3 s have passed.
    Animated quiet;
    quiet.processor.meterGainReductionDb = 12.0f;
    quiet.play (-10.0f, 0, 0.1f);
    quiet.play (-61.0f, 0, 0.1f);
    quiet.play (-61.0f, 0, 0.1f);
    EXPECT_GT (quiet.shown().lampGlow, 0.99f) << "0.2 s after the last loud block";
    quiet.play (-61.0f, 0, 0.1f);
    quiet.play (-61.0f, 0, 0.1f);
    EXPECT_LT (quiet.shown().lampGlow, 0.9f) << "0.4 s after it";
}

TEST (FaceAnimation, LampGlowThresholds)
{
    struct Case
    {
        float reductionDb;
        float glow;
    };

    const Case cases[] = { { 0.0f, 0.0f }, { 0.016f, 0.0f }, { 0.03f, 0.0151f }, { 6.0f, 0.6156f }, { 12.0f, 1.0f }, { 20.0f, 1.0f } };

    for (auto& c : cases)
    {
        Animated face;
        face.processor.meterGainReductionDb = c.reductionDb;

        for (int i = 0; i < 120; ++i)
            face.play (-10.0f);

        EXPECT_NEAR (face.shown().lampGlow, c.glow, 0.0005f) << c.reductionDb;
        EXPECT_EQ (face.shown().flicker == 0.0f, c.glow == 0.0f) << "the lamp flickers only while lit: " << c.reductionDb;
    }
}

TEST (FaceAnimation, MeterValuesOutsideTheirRangesAreClampedWhereUsed)
{
    // A period far too long bounces like 40 ms (the longest, slowest bounce); values that are not
    // numbers read as their resting values, so the face still settles.
    Animated slow, longest;
    slow.processor.meterPeriodMs = 1000.0f;
    longest.processor.meterPeriodMs = 40.0f;
    slow.play (-6.0f, 1, 0.001f);
    longest.play (-6.0f, 1, 0.001f);
    EXPECT_FLOAT_EQ (slow.editor->getBounceVelocity(), longest.editor->getBounceVelocity());

    Animated face;
    face.processor.meterGainReductionDb = std::numeric_limits<float>::quiet_NaN();
    face.processor.meterPeriodMs = std::numeric_limits<float>::quiet_NaN();

    for (int i = 0; i < 30; ++i)
    {
        face.play (-6.0f, i % 10 == 0 ? 1 : 0);
        face.processor.meterOutputPeak = std::numeric_limits<float>::quiet_NaN();
    }

    EXPECT_EQ (face.shown().lampGlow, 0.0f);
    face.rest (300);
    EXPECT_TRUE (std::isfinite (face.shown().sag));
    EXPECT_TRUE (face.editor->getLastRepaintArea().isEmpty()) << "settled";
}

TEST (FaceAnimation, StepIsMeasuredAndCutToATenthOfASecond)
{
    struct Case
    {
        double nowMs, lastMs;
        float dt;
    };

    const Case cases[] = {
        { 5000.0, 0.0, 1.0f / 60.0f }, // first tick
        { 1016.0, 1000.0, 0.016f },
        { 1000.0, 1000.0, 0.001f }, // the clock did not advance
        { 900.0, 1000.0, 0.001f },
        { 1000.0 + 180000.0, 1000.0, 0.1f }, // hidden for three minutes
    };

    for (auto& c : cases)
        EXPECT_NEAR (LumoEditor::tickStep (c.nowMs, c.lastMs), c.dt, 1.0e-6f) << c.nowMs << " after " << c.lastMs;

    // A long step handed to the tick is cut too.
    Animated face;
    auto state = face.shown();
    state.buttonAge = 0.0f;
    face.editor->showFaceState (state);
    face.editor->advanceFace (30.0f);
    EXPECT_NEAR (face.shown().buttonAge, 0.1f, 1.0e-6f);
}

TEST (FaceAnimation, SettledFaceAsksForNoRepaint)
{
    Animated face (64.0f);

    face.rest (5);
    EXPECT_TRUE (face.editor->getLastRepaintArea().isEmpty()) << "an opened face at rest";

    // Music with a weight change, then the transport stops.
    face.processor.meterGainReductionDb = 8.0f;
    face.setWeight (90.0f);

    for (int i = 0; i < 240; ++i)
        face.play (-8.0f, i % 20 == 0 ? 1 : 0);

    EXPECT_FALSE (face.editor->getLastRepaintArea().isEmpty());

    int lastRepaint = -1;

    for (int i = 0; i < 600; ++i)
    {
        face.rest (1);

        if (! face.editor->getLastRepaintArea().isEmpty())
            lastRepaint = i;
    }

    EXPECT_LT (lastRepaint, 300) << "everything settles within 5 s";
    EXPECT_EQ (face.shown().pumpFrame, 0);
    EXPECT_EQ (face.shown().lampGlow, 0.0f);
    EXPECT_EQ (face.shown().stagePos, 5.0f);
    EXPECT_EQ (face.shown().sag, (90.0f - 30.0f) * 3.0f / 70.0f);
}

//==============================================================================
namespace
{
// Images of the whole editor, painted twice so that pictures that stay put come from their
// device copies as they do in a running window.
juce::Image paintSettled (LumoEditor& editor)
{
    lumo::test::paintComponent (editor);
    return lumo::test::paintComponent (editor);
}

/** Pixels that differ between two images of the same size, outside an area. */
int changesOutside (const juce::Image& before, const juce::Image& after, juce::Rectangle<int> area, juce::Point<int>& first)
{
    const juce::Image::BitmapData a (before, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (after, juce::Image::BitmapData::readOnly);
    int count = 0;

    for (int y = 0; y < before.getHeight(); ++y)
    {
        const auto* rowA = a.getLinePointer (y);
        const auto* rowB = b.getLinePointer (y);

        for (int x = 0; x < before.getWidth(); ++x)
        {
            if (area.contains (x, y))
                continue;

            if (std::memcmp (rowA + x * a.pixelStride, rowB + x * b.pixelStride, static_cast<size_t> (a.pixelStride)) != 0)
            {
                if (count++ == 0)
                    first = { x, y };
            }
        }
    }

    return count;
}

/** Plays a scripted minute of music at the editor: strong and weak notes, gain reduction, a
    weight change that glides to the top stage and back, and checks after every tick that every
    pixel that changed lies inside the area the tick repainted. */
void expectChangesInsideRepaints (LumoProcessor& processor, LumoEditor& editor, int ticks)
{
    auto* weight = processor.getValueTreeState().getParameter ("weight");
    auto before = paintSettled (editor);
    int changedTicks = 0;

    for (int t = 0; t < ticks; ++t)
    {
        if (t == 20)
            weight->setValueNotifyingHost (weight->convertTo0to1 (100.0f));

        if (t == 200)
            weight->setValueNotifyingHost (weight->convertTo0to1 (12.0f));

        const auto playing = t < ticks - 180;

        if (playing)
        {
            const auto strong = (t / 25) % 4 == 1;
            processor.meterBlockCount.fetch_add (1);
            processor.meterOutputPeak = strong ? 0.7f : 0.08f;
            processor.meterGainReductionDb = static_cast<float> (t % 90) / 7.0f;
            processor.meterPeriodMs = t < 150 ? 24.0f : 6.0f;

            if (t % 25 == 0)
                processor.meterNoteCount.fetch_add (1);
        }

        editor.advanceFace (tick);
        const auto after = paintSettled (editor);
        const auto area = editor.getLastRepaintArea();
        juce::Point<int> first;
        const auto outside = changesOutside (before, after, area, first);

        ASSERT_EQ (outside, 0) << "tick " << t << ": " << outside << " changed pixels outside " << area.toString()
                               << ", the first at " << first.toString();

        if (! area.isEmpty())
            ++changedTicks;

        before = after;
    }

    EXPECT_GT (changedTicks, ticks / 2);
    EXPECT_TRUE (editor.getLastRepaintArea().isEmpty()) << "settled by the end";
}
} // namespace

TEST (FaceAnimation, EveryChangedPixelLiesInTheRepaintedArea)
{
    struct Case
    {
        int w, h;
    };

    // A letterboxed window at face scale 1 (the flying button passes the face's edge), and face scale 1.5.
    const Case cases[] = { { 760, 418 }, { 840, 627 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        Animated face;
        face.editor->setSize (c.w, c.h);
        expectChangesInsideRepaints (face.processor, *face.editor, 510);
    }
}

TEST (FaceAnimation, EveryChangedPixelLiesInTheRepaintedAreaWithTheRealArt)
{
    if (LumoEditor::embeddedArt().resourceCount == 0)
        GTEST_SKIP() << "this build embeds no art";

    // Face scale 1.5, letterboxed by 80 pixels on each side.
    LumoProcessor processor;
    LumoEditor editor (processor);
    ASSERT_TRUE (editor.hasFullArt());
    editor.setSize (1000, 627);
    expectChangesInsideRepaints (processor, editor, 510);
}

// A window's peer paints only what each tick asks for into pixels it keeps: at every density
// and pixel format, the picture built up so must be the one a whole paint gives. A peer may also
// wipe what it repaints first (JUCE's X11 peer clears it whenever it can use ARGB images): paint
// must then lay every pixel of the area, however many of them its layers hide.
TEST (FaceAnimation, RepaintingOnlyTheAskedAreasBuildsTheWholePicture)
{
    struct Case
    {
        float scale;
        juce::Image::PixelFormat format;
        bool peerWipes;
    };

    const Case cases[] = { { 1.0f, juce::Image::ARGB, false },
                           { 2.0f, juce::Image::ARGB, false },
                           { 2.0f, juce::Image::RGB, false },
                           { 2.0f, juce::Image::ARGB, true },
                           { 1.0f, juce::Image::ARGB, true } };

    for (auto& c : cases)
    {
        SCOPED_TRACE ("scale " + juce::String (c.scale) + (c.format == juce::Image::RGB ? ", RGB" : ", ARGB")
                      + (c.peerWipes ? ", wiped before each paint" : ""));
        Animated face (64.0f);
        face.editor->setSize (700, 500);
        const auto w = juce::roundToInt (700.0f * c.scale), h = juce::roundToInt (500.0f * c.scale);
        juce::Image window (c.format, w, h, true);

        auto paint = [&] (juce::Image& target, juce::Rectangle<int> area) {
            if (c.peerWipes && ! area.isEmpty())
                target.clear ((area.toFloat() * c.scale).getSmallestIntegerContainer(), juce::Colour (0xffff00ff));

            juce::Graphics g (target);
            g.addTransform (juce::AffineTransform::scale (c.scale));

            if (! area.isEmpty())
                g.reduceClipRegion (area);

            face.editor->paintEntireComponent (g, true);
        };

        paint (window, {});
        face.processor.meterGainReductionDb = 9.0f;

        for (int t = 1; t <= 120; ++t)
        {
            face.play (t % 25 < 3 ? -3.0f : -20.0f, t % 25 == 0 ? 1 : 0);
            paint (window, face.editor->getLastRepaintArea());

            if (t % 40 != 0)
                continue;

            // A placement drawn in a second paint comes from its device copy, not from the picture
            // at rest: both pictures are painted twice, so that they are drawn the same way.
            paint (window, face.editor->getLastRepaintArea());
            // The whole picture in an RGB window, which the face composes in a frame of its own
            // with no layer left out below another: the measure for the ARGB window's shortcuts.
            juce::Image whole (juce::Image::RGB, w, h, true);
            paint (whole, {});
            paint (whole, {});
            const juce::Image::BitmapData a (window, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData b (whole, juce::Image::BitmapData::readOnly);
            int worst = 0;

            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    const auto p = a.getPixelColour (x, y), q = b.getPixelColour (x, y);
                    worst = std::max ({ worst, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                        std::abs (p.getBlue() - q.getBlue()) });
                }

            EXPECT_LE (worst, 2) << "tick " << t;
        }
    }
}

//==============================================================================
TEST (FaceMotion, ButtonFliesOutAndFades)
{
    Animated face;
    auto& e = *face.editor;

    // button [500, 385, 8, 8], buttonFrom (514, 389), buttonTo (540, 380); seat at sag 0 is identity.
    const juce::Point<float> c { 504.0f, 389.0f }, a { 514.0f, 389.0f }, z { 540.0f, 380.0f };

    struct Case
    {
        float age;
        juce::Point<float> centre;
        float size, angle, opacity;
    };

    const auto mid = (a + z) * 0.5f;
    const auto away = (z - a) / a.getDistanceFrom (z);
    const Case cases[] = {
        { 0.0f, a, 0.22f, 0.0f, 1.0f },
        { 0.175f, { mid.x, mid.y - 18.0f }, 0.61f, 1.5f * 3.1415927f, 1.0f },
        { 0.35f, z, 1.0f, 3.0f * 3.1415927f, 1.0f },
        { 0.5f, z + away * 90.0f, 1.3f, 4.2f * 3.1415927f, 0.8f },
    };

    for (auto& k : cases)
    {
        const auto pose = e.buttonPose (k.age, 0.0f);
        const auto centre = c.transformedBy (pose.transform);
        const auto edge = (c + juce::Point<float> (1.0f, 0.0f)).transformedBy (pose.transform) - centre;

        EXPECT_NEAR (centre.x, k.centre.x, 1.0e-3f) << k.age;
        EXPECT_NEAR (centre.y, k.centre.y, 1.0e-3f) << k.age;
        EXPECT_NEAR (edge.x, k.size * std::cos (k.angle), 1.0e-3f) << k.age;
        EXPECT_NEAR (edge.y, k.size * std::sin (k.angle), 1.0e-3f) << k.age;
        EXPECT_NEAR (pose.opacity, k.opacity, 1.0e-5f) << k.age;
    }

    for (auto age : { -1.0f, 0.6f, 1.0f })
        EXPECT_EQ (e.buttonPose (age, 0.0f).opacity, 0.0f) << age;

    // The start rides with the squashed hippo.
    const auto squashed = c.transformedBy (e.buttonPose (0.0f, 3.0f).transform);
    EXPECT_NEAR (squashed.y, a.transformedBy (e.seatTransform (3.0f)).y, 1.0e-3f);
    EXPECT_NE (squashed.y, a.y);
}

TEST (FaceMotion, DustPuffSwellsAndDrifts)
{
    Animated face;
    auto& e = *face.editor;

    // dust0 [500, 370, 8, 8] centred (504, 374), from (504, 378): it drifts straight up.
    const auto start = e.dustPose (0, 0.04f);
    EXPECT_NEAR (start.opacity, 0.625f, 1.0e-4f);
    const auto origin = juce::Point<float> (504.0f, 378.0f);
    const auto unit = (origin + juce::Point<float> (1.0f, 0.0f)).transformedBy (start.transform) - origin.transformedBy (start.transform);
    EXPECT_NEAR (unit.x, 0.7f + 0.45f * std::sqrt (0.05f), 1.0e-4f);

    const auto end = e.dustPose (0, 0.8f - 1.0e-4f);
    const auto moved = origin.transformedBy (end.transform) - origin;
    EXPECT_NEAR (moved.x, 0.0f, 1.0e-3f);
    EXPECT_NEAR (moved.y, -6.0f, 1.0e-2f);

    EXPECT_EQ (e.dustPose (0, 0.8f).opacity, 0.0f);
    EXPECT_EQ (e.dustPose (0, -1.0f).opacity, 0.0f);
}

TEST (FaceMotion, CornerPieceBreaksFallsAndSlides)
{
    Animated face;
    auto& e = *face.editor;

    // fallen [540, 385, 8, 8] centred (544, 389); fallenTouch (530, 410); fallenTo (520, 410).
    const juce::Point<float> c { 544.0f, 389.0f };

    struct Case
    {
        float stagePos;
        bool shown;
        juce::Point<float> centre;
        float angle, height, shadow;
    };

    const Case cases[] = {
        { 4.4f, false, c, 0.0f, 1.0f, 0.0f },
        { 4.5f, true, c, 0.0f, 1.0f, 0.0f },
        { 5.3f, true, c, 0.0f, 1.0f, 0.0f },
        { 5.55f, true, { 530.0f, 410.0f }, -1.2f, 0.5f, 0.0f },
        { 5.8f, true, { 520.0f, 410.0f }, -0.85f, 0.5f, 1.0f },
        { 6.0f, true, { 520.0f, 410.0f }, -0.85f, 0.5f, 1.0f },
    };

    for (auto& k : cases)
    {
        const auto pose = e.fallenPose (k.stagePos);
        ASSERT_EQ (pose.shown, k.shown) << k.stagePos;

        if (! k.shown)
            continue;

        const auto centre = c.transformedBy (pose.transform);
        const auto across = (c + juce::Point<float> (1.0f, 0.0f)).transformedBy (pose.transform) - centre;
        EXPECT_NEAR (centre.x, k.centre.x, 1.0e-3f) << k.stagePos;
        EXPECT_NEAR (centre.y, k.centre.y, 1.0e-3f) << k.stagePos;
        EXPECT_NEAR (across.x, std::cos (k.angle), 1.0e-4f) << k.stagePos;
        EXPECT_NEAR (across.y, k.height * std::sin (k.angle), 1.0e-4f) << k.stagePos;
        EXPECT_NEAR (pose.shadow, k.shadow, 1.0e-5f) << k.stagePos;
    }

    Animated without (30.0f, TestArtOptions { { "fallen" }, false, { "fallen" } });
    ASSERT_TRUE (without.editor->hasFullArt());
    EXPECT_FALSE (without.editor->fallenPose (6.0f).shown);
}

TEST (FaceMotion, AreasUniteIgnoringAbsentRectangles)
{
    using R = juce::Rectangle<float>;

    struct Case
    {
        R a, b, union_;
    };

    const Case cases[] = {
        { {}, {}, {} },
        { {}, { 3, 4, 5, 6 }, { 3, 4, 5, 6 } },
        { { 3, 4, 5, 6 }, {}, { 3, 4, 5, 6 } },
        { { 10, 10, 0, 50 }, { 3, 4, 5, 6 }, { 3, 4, 5, 6 } }, // no width: absent, wherever it lies
        { { 3, 4, 5, 6 }, { 100, 100, 10, -1 }, { 3, 4, 5, 6 } },
        { { 0, 0, 2, 2 }, { 10, 20, 2, 2 }, { 0, 0, 12, 22 } },
    };

    for (auto& c : cases)
        EXPECT_EQ (LumoEditor::uniteAreas (c.a, c.b), c.union_) << c.a.toString() << " + " << c.b.toString();

    // The amp area holds the fallen piece's whole path; without the piece it is amp and knob.
    Animated face;
    const auto amp = R (0, 200, 560, 218);
    const auto fallenPath = R (512, 385, 36, 33).expanded (9.0f); // fallen, and 16 x 16 around touch and rest
    EXPECT_EQ (face.editor->fallenArea(), fallenPath);
    EXPECT_EQ (face.editor->ampArea(), amp.getUnion (fallenPath).expanded (1.5f));

    Animated without (30.0f, TestArtOptions { { "fallen" }, false, { "fallen" } });
    EXPECT_TRUE (without.editor->fallenArea().isEmpty());
    EXPECT_EQ (without.editor->ampArea(), amp.expanded (1.5f));

    // No button event, no dust puff: no area.
    EXPECT_TRUE (face.editor->buttonArea (-1.0f, 0.0f).isEmpty());
    EXPECT_TRUE (face.editor->dustArea (0, -1.0f).isEmpty());
}

TEST (FaceMotion, TheAnimatorStepsWithoutAWindow)
{
    // The whole animation as plain values: no editor, no processor.
    lumo::FaceAnimator animator;
    animator.open (30.0f, 5, 2);
    const lumo::FaceAnimator::ArtCounts art { 7, 4 };

    lumo::FaceInputs in;
    in.blockCount = 5;
    in.noteCount = 2;
    in.weight = 30.0f;
    animator.advance (in, art, 1.0f / 60.0f);
    EXPECT_EQ (animator.state().sag, 0.0f) << "counts as they stood at opening are no onset";

    // A note at -6 dB while blocks arrive: strength 1, three puff starts, the pump up, a bounce.
    in.blockCount = 6;
    in.noteCount = 3;
    in.outputPeak = 0.5f;
    animator.advance (in, art, 1.0f / 60.0f);
    EXPECT_GT (animator.getBounceVelocity(), 0.0f);
    EXPECT_GT (animator.getPump(), 0.9f);
    int puffs = 0;
    for (auto age : animator.state().dustAge)
        puffs += age >= 0.0f ? 1 : 0;
    EXPECT_GE (puffs, 1);
    EXPECT_LE (puffs, 3);

    // The weight jumps to the top; without audio everything comes to rest on stage 100.
    in.weight = 100.0f;
    in.outputPeak = 0.0f;

    for (int t = 0; t < 600; ++t)
        animator.advance (in, art, 1.0f / 60.0f);

    EXPECT_EQ (animator.getSettledStage(), 6);
    EXPECT_EQ (animator.state().stagePos, 6.0f);
    EXPECT_EQ (animator.state().sag, lumo::Bounce::sagOfWeight (100.0f));
    EXPECT_EQ (animator.state().pumpFrame, 0);
    EXPECT_EQ (animator.state().lampGlow, 0.0f);
}
