// The art face's animation tick and the areas it repaints.
//
// Message thread only. The tick reads the processor's meter atomics once each (the output peak
// by exchanging it with 0, so no peak is lost or counted twice) and the raw weight; no locks.

#include "LumoEditor.h"

#include <cmath>

namespace
{
// Grown by a across and b down; an absent rectangle stays absent.
juce::Rectangle<float> grown (juce::Rectangle<float> r, float a, float b)
{
    if (r.getWidth() <= 0.0f || r.getHeight() <= 0.0f)
        return {};

    return { r.getX() - a, r.getY() - b, juce::jmax (0.0f, r.getWidth() + 2.0f * a), juce::jmax (0.0f, r.getHeight() + 2.0f * b) };
}

juce::Rectangle<float> grown (juce::Rectangle<float> r, float a)
{
    return grown (r, a, a);
}

juce::Rectangle<float> squareAround (juce::Point<float> centre, float side)
{
    return { centre.x - side * 0.5f, centre.y - side * 0.5f, side, side };
}
} // namespace

//==============================================================================
float LumoEditor::tickStep (double nowMs, double lastMs)
{
    // Written as a negated greater-than so that NaN, zero and negative last times all take the
    // 1/60 s default.
    if (! (lastMs > 0.0) || ! std::isfinite (nowMs) || ! std::isfinite (lastMs))
        return 1.0f / 60.0f;

    // A gap of 16 ms gives 0.016, a two-second stall is cut to 0.1, and a clock that went
    // backwards gives 0.001.
    return static_cast<float> (juce::jlimit (0.001, 0.1, (nowMs - lastMs) * 0.001));
}

void LumoEditor::tickArt()
{
    const auto t = juce::Time::getMillisecondCounterHiRes();
    const auto dt = tickStep (t, lastTickMs);
    lastTickMs = t;
    advanceFace (dt);
}

void LumoEditor::advanceFace (float dt)
{
    lumo::FaceInputs in;
    in.outputPeak = lumoProcessor.meterOutputPeak.exchange (0.0f, std::memory_order_relaxed);
    in.blockCount = lumoProcessor.meterBlockCount.load (std::memory_order_relaxed);
    in.noteCount = lumoProcessor.meterNoteCount.load (std::memory_order_relaxed);
    in.periodMs = lumoProcessor.meterPeriodMs.load (std::memory_order_relaxed);
    in.gainReductionDb = lumoProcessor.meterGainReductionDb.load (std::memory_order_relaxed);
    const auto* raw = lumoProcessor.getWeightValue();
    // With no weight value, the target is the weight already shown, so the eased weight stays put.
    in.weight = raw != nullptr ? raw->load (std::memory_order_relaxed) : animator.state().weightShown;

    animator.advance (in, { dustCount, static_cast<int> (rect ("pumpFrames").getX()) }, dt);
    now = animator.state();

    const auto next = StageBlend::at (now.stagePos);
    // changedArea compares now and next with shown and stage, so those two may only be overwritten
    // after it returns.
    const auto changed = changedArea (next);

    shown = now;
    stage = next;

    lastRepaintArea = {};

    if (! changed.isEmpty())
    {
        // Rounding outward and adding 2 pixels keeps antialiased edges inside the repaint; the
        // intersection drops whatever lies outside the face.
        lastRepaintArea = changed.transformedBy (faceTransform()).getSmallestIntegerContainer().expanded (2).getIntersection (faceBounds());

        if (! lastRepaintArea.isEmpty())
            repaint (lastRepaintArea);
    }

    placeDial();
}

// Unites the places that need repainting; for moving parts that is the old place as well as the
// new, so the old drawing is cleared. Exact float comparison works because followTarget and the
// springs snap to their targets, after which those values stop differing. It also rebuilds the
// dissolve masks, so it is more than a query.
juce::Rectangle<float> LumoEditor::changedArea (const StageBlend& next)
{
    juce::Rectangle<float> area;
    auto add = [&area] (juce::Rectangle<float> r) { area = uniteAreas (area, r); };

    if (now.weightShown != shown.weightShown || next.index != stage.index || next.blend != stage.blend)
    {
        buildDissolveMasks (next.index, next.blend);
        add (ampArea());
        add (hippoArea (shown.sag));
        add (hippoArea (now.sag));
    }

    if (now.sag != shown.sag)
    {
        add (hippoArea (shown.sag));
        add (hippoArea (now.sag));
        // The old place needs no entry here: a button in flight ages on every tick, so the
        // buttonAge test below adds it.
        add (buttonArea (now.buttonAge, now.sag));
    }

    if (now.pumpFrame != shown.pumpFrame)
        add (grilleArea (next));

    if (now.lampGlow != shown.lampGlow || now.flicker != shown.flicker)
        add (lampArea());

    // Only the new sag is needed, because a changed sag has already added the blink rectangle at
    // both positions through hippoArea.
    if (now.blink != shown.blink)
        add (blinkArea (now.sag));

    if (now.wobbleLeftShift != shown.wobbleLeftShift || now.wobbleLeftAlpha != shown.wobbleLeftAlpha)
        add (wobbleArea (0));

    if (now.wobbleRightShift != shown.wobbleRightShift || now.wobbleRightAlpha != shown.wobbleRightAlpha)
        add (wobbleArea (1));

    if (now.buttonAge != shown.buttonAge)
    {
        add (buttonArea (now.buttonAge, now.sag));
        add (buttonArea (shown.buttonAge, shown.sag));
    }

    for (int i = 0; i < dustCount; ++i)
    {
        const auto index = static_cast<size_t> (i);

        if (now.dustAge[index] != shown.dustAge[index])
        {
            // An idle age is negative and gives an empty area, so a puff that has just ended
            // repaints only its old place.
            add (dustArea (i, now.dustAge[index]));
            add (dustArea (i, shown.dustAge[index]));
        }
    }

    return area;
}

//==============================================================================
juce::Rectangle<float> LumoEditor::uniteAreas (juce::Rectangle<float> a, juce::Rectangle<float> b)
{
    const auto aAbsent = a.getWidth() <= 0.0f || a.getHeight() <= 0.0f;
    const auto bAbsent = b.getWidth() <= 0.0f || b.getHeight() <= 0.0f;

    // Skipping absent rectangles keeps the origin out of the union: (0, 0, 0, 0) with (100, 50,
    // 20, 10) stays (100, 50, 20, 10) instead of growing to 120 by 60.
    if (aAbsent)
        return bAbsent ? juce::Rectangle<float>() : b;

    if (bAbsent)
        return a;

    const auto left = juce::jmin (a.getX(), b.getX());
    const auto top = juce::jmin (a.getY(), b.getY());
    const auto right = juce::jmax (a.getRight(), b.getRight());
    const auto bottom = juce::jmax (a.getBottom(), b.getBottom());
    return { left, top, right - left, bottom - top };
}

juce::Rectangle<float> LumoEditor::hippoArea (float sag) const
{
    const auto seat = seatTransform (sag);
    juce::Rectangle<float> area;

    for (auto* key : { "hippo", "face", "blink", "buttonGone", "spark" })
        area = uniteAreas (area, rect (key).transformedBy (seat));

    return grown (area, 1.5f);
}

juce::Rectangle<float> LumoEditor::fallenArea() const
{
    const auto fallen = rect ("fallen");

    if (fallen.getWidth() <= 0.0f || fallen.getHeight() <= 0.0f)
        return {};

    // For a 40 by 30 piece m is 80, so each square reaches 40 from its centre, more than the
    // piece's half diagonal of 25; a piece centred there fits at every angle.
    const auto m = 2.0f * juce::jmax (fallen.getWidth(), fallen.getHeight());
    auto area = uniteAreas (fallen, squareAround (point ("fallenTo"), m));
    area = uniteAreas (area, squareAround (point ("fallenTouch"), m));
    return grown (area, 9.0f);
}

juce::Rectangle<float> LumoEditor::ampArea() const
{
    return grown (uniteAreas (uniteAreas (fallenArea(), rect ("amp")), rect ("knob")), 1.5f);
}

juce::Rectangle<float> LumoEditor::grilleArea (const StageBlend& b) const
{
    return grown (uniteAreas (rect ("grille" + juce::String (b.from)), rect ("grille" + juce::String (b.to))), 1.0f);
}

juce::Rectangle<float> LumoEditor::lampArea() const
{
    const auto pivot = point ("lampPivot");
    // Scaling about the pivot covers rays enlarged by up to 7 percent: a ray ending 100 units from
    // the pivot is allowed 107, before the margin.
    const auto rays = rect ("lampRays").transformedBy (juce::AffineTransform::scale (1.07f, 1.07f, pivot.x, pivot.y));
    return grown (uniteAreas (rays, rect ("lampLit")), 1.5f);
}

juce::Rectangle<float> LumoEditor::blinkArea (float sag) const
{
    return grown (rect ("blink").transformedBy (seatTransform (sag)), 1.5f);
}

juce::Rectangle<float> LumoEditor::wobbleArea (int side) const
{
    return grown (rect (side == 0 ? "wobbleL" : "wobbleR"), 3.5f, 1.5f);
}

juce::Rectangle<float> LumoEditor::buttonArea (float age, float sag) const
{
    if (age < 0.0f)
        return {};

    const auto seat = seatTransform (sag);
    juce::Rectangle<float> area;
    const auto flight = buttonPose (age, sag);

    if (flight.opacity > 0.0f)
        area = rect ("button").transformedBy (flight.transform);

    // This patch is included for the whole run, even once flight.opacity is 0, so its last drawing
    // is cleared when the age returns to -1.
    area = uniteAreas (area, rect ("buttonGone").transformedBy (seat));

    // When the age passes from 0.19 to 0.21, changedArea still asks for the area at 0.19, so the
    // spark's last drawing is repainted away.
    if (age < 0.2f)
        area = uniteAreas (area, rect ("spark").transformedBy (seat));

    if (age < 0.3f)
        area = uniteAreas (area, rect ("streaks"));

    return grown (area, 2.0f);
}

juce::Rectangle<float> LumoEditor::dustArea (int i, float age) const
{
    if (age < 0.0f)
        return {};

    return grown (rect ("dust" + juce::String (i)).transformedBy (dustPose (i, age).transform), 1.5f);
}
