#include "EditorTestSupport.h"
#include "LumoTestArt.h"

#include "LumoEditor.h"
#include "LumoProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using lumo::test::describe;
using lumo::test::LumoTestArt;
using lumo::test::paintComponent;
using lumo::test::sameColour;
using lumo::test::testColour;

namespace
{
/** An art-face editor over the generated art, window at design size (face scale 1). */
struct FaceFixture
{
    FaceFixture()
        : editor (std::make_unique<LumoEditor> (processor, art.source()))
    {
        editor->setSize (560, 418);
    }

    ~FaceFixture() { editor.reset(); }

    juce::Image paintAt (float stagePos, float blink = 0.0f, float scale = 1.0f)
    {
        LumoEditor::FaceState state;
        state.stagePos = stagePos;
        state.blink = blink;
        editor->showFaceState (state);
        return paintComponent (*editor, scale);
    }

    LumoProcessor processor;
    LumoTestArt art;
    std::unique_ptr<LumoEditor> editor;
};

juce::Colour colourOf (const std::string& piece)
{
    return testColour (piece);
}

// Probes in the left half (order 0 in the split maps) and the right half (order 255).
const juce::Point<int> ampLeft { 100, 300 }, ampRight { 460, 300 };
const juce::Point<int> eyeLeft { 100, 40 }, eyeRight { 440, 40 };
} // namespace

TEST (FacePaint, MasksBringAPixelInByItsOrder)
{
    FaceFixture face;
    auto& editor = *face.editor;

    // order0_15 is 100 everywhere: it begins to change at about 0.4003 and is through by 0.458.
    struct Case
    {
        float blend;
        int to;
    };

    const Case cases[] = { { 0.0f, 0 }, { 0.40f, 0 }, { 0.46f, 255 }, { 0.99f, 255 } };

    for (auto& c : cases)
    {
        editor.buildDissolveMasks (0, c.blend);
        EXPECT_EQ (editor.getToMask().getPixelAt (10, 10).getAlpha(), c.to) << c.blend;
        EXPECT_EQ (editor.getFromMask().getPixelAt (10, 10).getAlpha(), 255 - c.to) << c.blend;
    }

    editor.buildDissolveMasks (0, 0.43f);
    const auto partial = editor.getToMask().getPixelAt (10, 10).getAlpha();
    EXPECT_GT (partial, 0);
    EXPECT_LT (partial, 255);
    EXPECT_EQ (editor.getFromMask().getPixelAt (10, 10).getAlpha(), 255 - partial);
}

TEST (FacePaint, DissolveClipsTheLeavingPictureOnlyTowardsStage30)
{
    FaceFixture face;

    struct Case
    {
        float stagePos;
        std::string left, right; // the piece seen in each half of the amp, "panel" for none
    };

    // Split maps: at blend 0.5 the left half has changed to the next stage, the right has not.
    const Case cases[] = {
        { 2.0f, "panel", "panel" }, // stage 30 at rest: the panel's own amp
        { 0.0f, "amp0", "amp0" },
        { 0.5f, "amp15", "amp15" }, // 0-15 map is all 100: changed everywhere by 0.5
        { 1.5f, "panel", "amp15" }, // towards 30: amp15 uncovers the panel
        { 2.5f, "amp47", "panel" }, // from 30: amp47 comes in over the panel
        { 3.5f, "amp65", "amp47" }, // amp47 whole, amp65 over it through toMask
        { 6.0f, "amp100", "amp100" },
    };

    for (auto& c : cases)
    {
        const auto image = face.paintAt (c.stagePos);
        EXPECT_TRUE (sameColour (image.getPixelAt (ampLeft.x, ampLeft.y), colourOf (c.left)))
            << c.stagePos << " left: " << describe (image.getPixelAt (ampLeft.x, ampLeft.y));
        EXPECT_TRUE (sameColour (image.getPixelAt (ampRight.x, ampRight.y), colourOf (c.right)))
            << c.stagePos << " right: " << describe (image.getPixelAt (ampRight.x, ampRight.y));
    }
}

TEST (FacePaint, EyelidsAreMaskedOrSkippedByStage)
{
    FaceFixture face;

    struct Case
    {
        float stagePos;
        bool left, right;
    };

    // Only the faces of stages 0, 15 and 30 have open eyes to close.
    const Case cases[] = {
        { 0.5f, true, true },   // 0-15: both open, no mask
        { 1.5f, true, true },   // 15-30: both open, no mask
        { 2.0f, true, true },   // 30 at rest
        { 2.5f, false, true },  // 30-47: through fromMask; the left half already shows 47
        { 3.5f, false, false }, // 47-65: no open eyes
        { 6.0f, false, false },
    };

    const auto lid = colourOf ("blink");

    for (auto& c : cases)
    {
        const auto image = face.paintAt (c.stagePos, 1.0f);
        EXPECT_EQ (sameColour (image.getPixelAt (eyeLeft.x, eyeLeft.y), lid), c.left) << c.stagePos;
        EXPECT_EQ (sameColour (image.getPixelAt (eyeRight.x, eyeRight.y), lid), c.right) << c.stagePos;
    }

    // Half closed: the lids cover the top half of each eye (eyes at y 20..120).
    const auto half = face.paintAt (2.0f, 0.5f);
    EXPECT_TRUE (sameColour (half.getPixelAt (100, 60), lid));
    EXPECT_FALSE (sameColour (half.getPixelAt (100, 80), lid));
    EXPECT_FALSE (sameColour (face.paintAt (2.0f, 0.0f).getPixelAt (100, 40), lid)) << "open eyes draw no lids";
}

TEST (FacePaint, LayersStayInPlaceAtEveryWindowSizeAndDensity)
{
    FaceFixture face;

    struct Case
    {
        int w, h;
        float scale;
    };

    const Case cases[] = { { 560, 418, 1.0f }, { 560, 418, 2.0f }, { 1120, 418, 1.0f }, { 840, 627, 2.0f } };

    for (auto& c : cases)
    {
        face.editor->setSize (c.w, c.h);
        const auto image = face.paintAt (3.5f, 0.0f, c.scale);
        const auto f = face.editor->faceBounds().toFloat();
        const auto s = face.editor->faceScale();

        auto at = [&] (juce::Point<int> design) {
            return image.getPixelAt (juce::roundToInt ((f.getX() + static_cast<float> (design.x) * s) * c.scale),
                                     juce::roundToInt ((f.getY() + static_cast<float> (design.y) * s) * c.scale));
        };

        EXPECT_TRUE (sameColour (at (ampLeft), colourOf ("amp65"))) << c.w << " x " << c.h << " @" << c.scale;
        EXPECT_TRUE (sameColour (at (ampRight), colourOf ("amp47"))) << c.w << " x " << c.h << " @" << c.scale;
        EXPECT_TRUE (sameColour (at ({ 280, 350 }), colourOf ("knob"))) << c.w << " x " << c.h << " @" << c.scale;
    }
}

TEST (FacePaint, KnobPictureTurnsWithTheWeight)
{
    FaceFixture face;

    // The knob picture [240, 310, 80, 80] turns about (280, 350); at 30 its corner is covered.
    const juce::Point<int> corner { 243, 313 };
    LumoEditor::FaceState state;
    face.editor->showFaceState (state);
    EXPECT_TRUE (sameColour (paintComponent (*face.editor).getPixelAt (corner.x, corner.y), colourOf ("knob")));

    state.weightShown = 30.0f + 100.0f / 6.0f; // 45 degrees
    face.editor->showFaceState (state);
    EXPECT_FALSE (sameColour (paintComponent (*face.editor).getPixelAt (corner.x, corner.y), colourOf ("knob")));
}

TEST (FacePaint, SeatTransformKeepsTheSeatAndLowersTheTop)
{
    FaceFixture face;
    const auto seat = face.editor->seatTransform (3.0f);

    // seatY 190, hippo top 0.
    EXPECT_NEAR (juce::Point<float> (50.0f, 190.0f).transformedBy (seat).y, 190.0f, 1.0e-4f);
    EXPECT_NEAR (juce::Point<float> (50.0f, 0.0f).transformedBy (seat).y, 3.0f, 1.0e-4f);
    EXPECT_NEAR (juce::Point<float> (50.0f, 0.0f).transformedBy (seat).x, 50.0f, 1.0e-4f);
}

TEST (FacePaint, RepeatedPaintFromDeviceCopiesMatchesTheFirst)
{
    struct Case
    {
        int w, h;
        float scale, stagePos;
    };

    // Fractional face scales (840 x 627 is 1.5) and display scales 1, 2 and 1.25, settled and dissolving.
    const Case cases[] = { { 840, 627, 1.0f, 2.0f }, { 840, 627, 2.0f, 3.5f }, { 700, 522, 1.25f, 1.5f }, { 1000, 700, 1.0f, 2.5f } };

    for (auto& c : cases)
    {
        FaceFixture face;
        face.editor->setSize (c.w, c.h);
        const auto first = face.paintAt (c.stagePos, 0.0f, c.scale);
        face.paintAt (c.stagePos, 0.0f, c.scale);
        const auto cached = face.paintAt (c.stagePos, 0.0f, c.scale);

        int worst = 0;

        for (int y = 0; y < first.getHeight(); y += 3)
            for (int x = 0; x < first.getWidth(); x += 3)
            {
                const auto a = first.getPixelAt (x, y);
                const auto b = cached.getPixelAt (x, y);
                worst = juce::jmax (worst, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                    std::abs (a.getBlue() - b.getBlue()));
            }

        EXPECT_LE (worst, 8) << c.w << " x " << c.h << " @" << c.scale;
    }
}

TEST (FacePaint, MovingLayersFromTheirRestPictureMatchAFreshPicture)
{
    // While the hippo bounces, the puffs swell and the wobble lines jitter, each placement is new:
    // those layers are made from a device copy at rest. Once a placement stays, the layer is
    // resampled afresh and copied. Both must agree but for the blend at the pieces' edges.
    struct Case
    {
        int w, h;
        float scale, sag;
    };

    const Case cases[] = { { 560, 418, 1.0f, 3.0f }, { 840, 627, 1.0f, -2.5f }, { 700, 522, 1.25f, 5.85f } };

    for (auto& c : cases)
    {
        FaceFixture face;
        face.editor->setSize (c.w, c.h);
        LumoEditor::FaceState state;
        state.stagePos = 0.5f;
        state.sag = c.sag;
        state.blink = 0.5f;
        state.wobbleLeftShift = 1.3f;
        state.dustAge = { 0.05f, 0.3f, 0.7f, -1.0f, 0.4f, -1.0f, -1.0f, -1.0f };
        face.editor->showFaceState (state);

        const auto fromRest = paintComponent (*face.editor, c.scale);
        paintComponent (*face.editor, c.scale);
        const auto fresh = paintComponent (*face.editor, c.scale);

        int worst = 0, off = 0;

        for (int y = 0; y < fresh.getHeight(); ++y)
        {
            for (int x = 0; x < fresh.getWidth(); ++x)
            {
                const auto a = fromRest.getPixelAt (x, y);
                const auto b = fresh.getPixelAt (x, y);
                const auto d = juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                           std::abs (a.getBlue() - b.getBlue()));
                worst = juce::jmax (worst, d);
                off += d > 8 ? 1 : 0;
            }
        }

        // The squashed hippo's edge rows and the rims of the small pieces, no more.
        EXPECT_LE (off, 3 * fresh.getWidth() + 400) << c.w << " x " << c.h << " @" << c.scale << ", worst " << worst;
    }
}

TEST (FacePaint, PosedLayersTakeTheResolutionOfTheirOwnScaleToo)
{
    // The art's resolution follows the display scale times the pose's own scale: a lifted
    // hippo, swollen lamp rays or a puff are drawn from a finer picture than the window alone
    // would pick. Each variant of the generated set has a colour of its own.
    struct Case
    {
        const char* piece;
        float displayScale, sag, flicker;
        juce::Point<int> probe; // design pixels, inside the posed piece and under no later layer
        int slot;
    };

    const Case cases[] = {
        { "hippo", 1.0f, 0.0f, 0.0f, { 280, 150 }, 1 },  // at rest: the window's own resolution
        { "hippo", 1.0f, -5.0f, 0.0f, { 280, 150 }, 2 }, // lifted 5 of 190 pixels: 1.026
        { "hippo", 1.0f, 5.0f, 0.0f, { 280, 150 }, 1 },  // squashed: 0.974 still takes 1x
        { "hippo", 2.0f, -5.0f, 0.0f, { 280, 150 }, 3 },
        { "lampRays", 1.0f, 0.0f, 1.0f, { 498, 398 }, 2 }, // rays at their largest, 1.07
        { "lampRays", 2.0f, 0.0f, 1.0f, { 498, 398 }, 3 },
        { "lampRays", 3.0f, 0.0f, 1.0f, { 498, 398 }, 3 }, // nothing finer than 3x
    };

    LumoProcessor processor;
    LumoTestArt art (lumo::test::TestArtOptions { {}, true, {}, true });
    LumoEditor editor (processor, art.source());
    editor.setSize (560, 418);

    for (auto& c : cases)
    {
        LumoEditor::FaceState state;
        state.sag = c.sag;
        state.lampGlow = 1.0f;
        state.flicker = c.flicker;
        editor.showFaceState (state);

        // Twice: the second paint comes from the device copies, as in a running window.
        paintComponent (editor, c.displayScale);
        const auto image = paintComponent (editor, c.displayScale);
        const auto seen = image.getPixelAt (juce::roundToInt (static_cast<float> (c.probe.x) * c.displayScale),
                                            juce::roundToInt (static_cast<float> (c.probe.y) * c.displayScale));
        EXPECT_TRUE (sameColour (seen, lumo::test::slotColour (c.piece, c.slot)))
            << c.piece << " @" << c.displayScale << " sag " << c.sag << " flicker " << c.flicker << ": " << describe (seen);
    }
}

// Painted straight into an ARGB window, the face leaves out what its opaque layers hide (the
// still below the hippo, the grille, the lamp, the tape, the badge and the knob; the hippo below
// the seated face). In an RGB window it composes every layer in a frame of its own. With the
// real art, whose pieces have shapes, both must give the same picture, also when the window
// held something else before each paint, as the hippo squashes and the puffs rise.
TEST (FacePaint, LayersLeftOutBelowOpaqueOnesAreNeverSeen)
{
    if (LumoEditor::embeddedArt().resourceCount == 0)
        GTEST_SKIP() << "this build embeds no art";

    // One editor for each window, so that each paints every state as a running window would.
    LumoProcessor processor;
    LumoEditor straight (processor), composed (processor);
    const auto scale = 2.0f;
    const auto w = 1680, h = 1254;
    juce::Image window (juce::Image::ARGB, w, h, true), frame (juce::Image::RGB, w, h, true);

    auto paint = [&] (LumoEditor& editor, juce::Image& target) {
        target.clear (target.getBounds(), juce::Colour (0xffff00ff));
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (scale));
        editor.paintEntireComponent (g, true);
    };

    for (auto* editor : { &straight, &composed })
    {
        ASSERT_TRUE (editor->hasFullArt());
        editor->setSize (840, 627);
    }

    // Stages settled and dissolving; the sag changes from paint to paint (so the hippo and the
    // face are made from their pictures at rest) but for the last step (so they come from copies).
    const float stagePositions[] = { 3.0f, 3.5f, 4.0f, 5.0f };

    for (const auto stagePos : stagePositions)
        for (int step = 0; step < 5; ++step)
        {
            SCOPED_TRACE (testing::Message() << "stage position " << stagePos << ", step " << step);
            LumoEditor::FaceState state;
            state.stagePos = stagePos;
            state.weightShown = 30.0f + (stagePos - 2.0f) * 17.0f;
            state.sag = step < 4 ? 0.7f * static_cast<float> (step) : 2.1f;
            state.pumpFrame = 1 + (step == 4 ? 3 : step % 4);
            state.lampGlow = 0.5f;
            state.flicker = 0.3f;
            state.dustAge = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.05f + 0.01f * static_cast<float> (step), -1.0f };

            for (auto* editor : { &straight, &composed })
                editor->showFaceState (state);

            paint (straight, window);
            paint (composed, frame);

            if (step == 0)
                continue; // the pieces that stay put have no copies yet, so nothing is left out

            const juce::Image::BitmapData a (window, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData b (frame, juce::Image::BitmapData::readOnly);
            int worst = 0;
            juce::Point<int> at;

            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    const auto p = a.getPixelColour (x, y), q = b.getPixelColour (x, y);
                    const auto d = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                               std::abs (p.getBlue() - q.getBlue()) });

                    if (d > worst)
                        worst = d, at = { x, y };
                }

            EXPECT_LE (worst, 2) << "at " << at.toString();
        }
}
