// The art face's animation tick and the areas it repaints.
//
// Message thread only. The tick reads the processor's meter atomics once each (the output peak
// by exchanging it with 0, so no peak is lost or counted twice) and the raw weight; no locks.

#include "LumoEditor.h"

#include <cmath>

namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float wobbleInterval = 1.0f / 12.0f;
constexpr int staleLimit = 1000;
constexpr int staleTicksWhileActive = 12;

float stageWeight (int index)
{
    return static_cast<float> (LumoEditor::stages[static_cast<size_t> (juce::jlimit (0, 6, index))]);
}

float midpoint (int lower)
{
    return (stageWeight (lower) + stageWeight (lower + 1)) * 0.5f;
}

float smoothStep (float x)
{
    return x * x * (3.0f - 2.0f * x);
}

// A meter value that is not a number reads as its resting value.
float finiteOr (float value, float rest)
{
    return std::isfinite (value) ? value : rest;
}

// Grown by a across and b down; an absent rectangle stays absent.
juce::Rectangle<float> grown (juce::Rectangle<float> r, float a, float b)
{
    if (r.getWidth() <= 0.0f || r.getHeight() <= 0.0f)
        return {};

    return {r.getX() - a, r.getY() - b, juce::jmax (0.0f, r.getWidth() + 2.0f * a), juce::jmax (0.0f, r.getHeight() + 2.0f * b)};
}

juce::Rectangle<float> grown (juce::Rectangle<float> r, float a)
{
    return grown (r, a, a);
}

juce::Rectangle<float> squareAround (juce::Point<float> centre, float side)
{
    return {centre.x - side * 0.5f, centre.y - side * 0.5f, side, side};
}
} // namespace

//==============================================================================
float LumoEditor::tickStep (double nowMs, double lastMs)
{
    if (!(lastMs > 0.0) || !std::isfinite (nowMs) || !std::isfinite (lastMs))
        return 1.0f / 60.0f;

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
    dt = std::isfinite (dt) ? juce::jlimit (0.001f, 0.1f, dt) : 1.0f / 60.0f;

    clock += dt;

    const auto peak = finiteOr (lumoProcessor.meterOutputPeak.exchange (0.0f, std::memory_order_relaxed), 0.0f);
    const auto blockCount = lumoProcessor.meterBlockCount.load (std::memory_order_relaxed);
    staleTicks = blockCount == lastBlockCount ? juce::jmin (staleTicks + 1, staleLimit) : 0;
    lastBlockCount = blockCount;

    const auto levelDb = peak > 0.0f ? juce::jmax (20.0f * std::log10 (peak), -100.0f) : -100.0f;

    // Active while blocks keep arriving and the output was above -60 dB within the last 0.3 s.
    auto active = false;

    if (staleTicks <= staleTicksWhileActive)
    {
        if (levelDb > -60.0f)
            lastLoudTime = clock;

        active = (clock - lastLoudTime) < 0.3;
    }

    const auto* raw = lumoProcessor.getWeightValue();
    const auto w = raw != nullptr ? raw->load (std::memory_order_relaxed) : now.weightShown;
    now.weightShown = follow (now.weightShown, w, dt, 0.08f);

    const auto loudTarget = active ? juce::jlimit (0.0f, 1.0f, (levelDb + 40.0f) / 34.0f) : 0.0f;
    loudness = follow (loudness, loudTarget, dt, loudTarget > loudness ? 0.02f : 0.15f);

    // Low notes (long periods) bounce slower and with more damping.
    const auto periodMs = juce::jlimit (2.5f, 40.0f, finiteOr (lumoProcessor.meterPeriodMs.load (std::memory_order_relaxed), 20.0f));
    const auto k = juce::jlimit (0.0f, 1.0f, (periodMs - 5.0f) / 15.0f);
    const auto bouncePeriod = juce::jlimit (0.2f, 0.75f, 0.028f * periodMs);
    const auto omega = twoPi / bouncePeriod;
    const auto zeta = 0.35f + 0.15f * k;

    // Stage choice with 2 weight units of hysteresis around each midpoint.
    auto target = settledStage;

    while (target < 6 && w > midpoint (target) + 2.0f)
        ++target;

    while (target > 0 && w < midpoint (target - 1) - 2.0f)
        --target;

    if (target != settledStage)
    {
        // Going up drops the hippo onto the amp; going down lifts it a little.
        const auto j = target - settledStage;
        const auto kick = j >= 1 ? juce::jmin (1.4f + 0.5f * static_cast<float> (j - 1), 2.8f) : -0.8f;
        bounceVelocity += kick * omega / 0.6f;
        settledStage = target;
    }

    // Stage spring: critically damped at 11 per second.
    const auto settled = static_cast<float> (settledStage);

    if (now.stagePos != settled || stageVelocity != 0.0f)
    {
        const auto h = dt / 4.0f;

        for (int step = 0; step < 4; ++step)
        {
            stageVelocity += (-121.0f * (now.stagePos - settled) - 22.0f * stageVelocity) * h;
            now.stagePos = juce::jlimit (0.0f, 6.0f, now.stagePos + stageVelocity * h);
        }

        if (std::abs (now.stagePos - settled) < 0.002f && std::abs (stageVelocity) < 0.02f)
        {
            now.stagePos = settled;
            stageVelocity = 0.0f;
        }
    }

    // One onset event per tick, however many notes were counted; notes while inactive are dropped.
    const auto noteCount = lumoProcessor.meterNoteCount.load (std::memory_order_relaxed);

    if (active && noteCount != lastNoteCount)
    {
        const auto strength = juce::jlimit (0.15f, 1.0f, (levelDb + 30.0f) / 24.0f);
        bounceVelocity += (0.6f + 0.4f * k) * (4.5f * strength) * omega / 0.6f;
        pump = juce::jmax (pump, 0.5f + 0.5f * strength);

        if (dustCount > 0)
        {
            const auto puffs = 1 + (strength > 0.5f ? 1 : 0) + (strength > 0.8f ? 1 : 0);

            for (int i = 0; i < puffs; ++i)
                now.dustAge[static_cast<size_t> (random.nextInt (dustCount))] = 0.0f;
        }

        if (strength >= 0.55f && levelDb > onsetLevelDb + 3.0f && clock - lastPopTime > 2.5 && now.buttonAge < 0.0f)
        {
            now.buttonAge = 0.0f;
            lastPopTime = clock;
        }

        onsetLevelDb += (levelDb - onsetLevelDb) * 0.25f;
    }

    lastNoteCount = noteCount;

    if (bouncePos != 0.0f || bounceVelocity != 0.0f)
    {
        const auto h = dt / 4.0f;

        for (int step = 0; step < 4; ++step)
        {
            bounceVelocity += (-omega * omega * bouncePos - 2.0f * zeta * omega * bounceVelocity) * h;
            bouncePos = juce::jlimit (-4.5f, 5.85f, bouncePos + bounceVelocity * h);
        }

        if (std::abs (bouncePos) < 0.02f && std::abs (bounceVelocity) < 0.3f)
        {
            bouncePos = 0.0f;
            bounceVelocity = 0.0f;
        }
    }

    now.sag = (now.weightShown - 30.0f) * 3.0f / 70.0f + bouncePos;

    const auto pumpTarget = 0.8f * loudness;
    pump = follow (pump, pumpTarget, dt, pumpTarget > pump ? 0.02f : 0.12f);

    const auto frames = juce::jmax (1, static_cast<int> (rect ("pumpFrames").getX()));
    now.pumpFrame = juce::jlimit (0, frames, juce::roundToInt (static_cast<float> (frames) * pump));

    // The lamp: dark with no gain reduction, full at 12 dB.
    const auto gr = active ? finiteOr (lumoProcessor.meterGainReductionDb.load (std::memory_order_relaxed), 0.0f) : 0.0f;
    grSmooth = follow (grSmooth, gr, dt, gr > grSmooth ? 0.03f : 0.25f);
    auto glow = std::pow (juce::jlimit (0.0f, 1.0f, grSmooth / 12.0f), 0.7f);

    if (glow < 0.01f)
        glow = 0.0f;

    now.lampGlow = glow;

    if (glow > 0.0f)
    {
        flickerPhase = std::fmod (flickerPhase + dt * twoPi * 2.5f, twoPi);
        now.flicker = std::sin (flickerPhase);
    }
    else
    {
        flickerPhase = 0.0f;
        now.flicker = 0.0f;
    }

    // Wobble lines jitter twelve times a second in proportion to the loudness.
    if (loudness > 0.03f)
    {
        wobbleTimer += dt;

        if (wobbleTimer >= wobbleInterval)
        {
            wobbleTimer = 0.0f;
            const auto r1 = random.nextFloat();
            const auto r2 = random.nextFloat();
            const auto r3 = random.nextFloat();
            const auto r4 = random.nextFloat();
            now.wobbleLeftShift = (2.0f * r1 - 1.0f) * 2.0f * loudness;
            now.wobbleLeftAlpha = 1.0f - 0.75f * r2 * loudness;
            now.wobbleRightShift = (2.0f * r3 - 1.0f) * 2.0f * loudness;
            now.wobbleRightAlpha = 1.0f - 0.75f * r4 * loudness;
        }
    }
    else
    {
        wobbleTimer = wobbleInterval;
        now.wobbleLeftShift = now.wobbleRightShift = 0.0f;
        now.wobbleLeftAlpha = now.wobbleRightAlpha = 1.0f;
    }

    // Blinks only while music plays, every 3.5 to 8.5 s.
    if (active && blinkTime < 0.0f)
    {
        blinkCountdown -= dt;

        if (blinkCountdown <= 0.0f)
        {
            blinkTime = 0.0f;
            blinkCountdown = 3.5f + 5.0f * random.nextFloat();
        }
    }

    if (blinkTime >= 0.0f)
    {
        blinkTime += dt;
        const auto t = blinkTime;

        if (t < 0.2f)
            now.blink = smoothStep (juce::jlimit (0.0f, 1.0f, t / 0.2f));
        else if (t < 0.32f)
            now.blink = 1.0f;
        else
            now.blink = 1.0f - smoothStep (juce::jlimit (0.0f, 1.0f, (t - 0.32f) / 0.35f));

        if (t >= 0.67f)
        {
            blinkTime = -1.0f;
            now.blink = 0.0f;
        }
    }

    if (now.buttonAge >= 0.0f)
    {
        now.buttonAge += dt;

        if (now.buttonAge >= 1.4f)
            now.buttonAge = -1.0f;
    }

    for (auto& age : now.dustAge)
    {
        if (age >= 0.0f)
        {
            age += dt;

            if (age >= 0.8f)
                age = -1.0f;
        }
    }

    const auto next = StageBlend::at (now.stagePos);
    const auto changed = changedArea (next);

    shown = now;
    stage = next;

    lastRepaintArea = {};

    if (!changed.isEmpty())
    {
        lastRepaintArea = changed.transformedBy (faceTransform()).getSmallestIntegerContainer().expanded (2).getIntersection (faceBounds());

        if (!lastRepaintArea.isEmpty())
            repaint (lastRepaintArea);
    }

    placeDial();
}

juce::Rectangle<float> LumoEditor::changedArea (const StageBlend& next)
{
    juce::Rectangle<float> area;
    auto add = [&area] (juce::Rectangle<float> r)
    { area = uniteAreas (area, r); };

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
        add (buttonArea (now.buttonAge, now.sag));
    }

    if (now.pumpFrame != shown.pumpFrame)
        add (grilleArea (next));

    if (now.lampGlow != shown.lampGlow || now.flicker != shown.flicker)
        add (lampArea());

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

    if (aAbsent)
        return bAbsent ? juce::Rectangle<float>() : b;

    if (bAbsent)
        return a;

    const auto left = juce::jmin (a.getX(), b.getX());
    const auto top = juce::jmin (a.getY(), b.getY());
    const auto right = juce::jmax (a.getRight(), b.getRight());
    const auto bottom = juce::jmax (a.getBottom(), b.getBottom());
    return {left, top, right - left, bottom - top};
}

juce::Rectangle<float> LumoEditor::hippoArea (float sag) const
{
    const auto seat = seatTransform (sag);
    juce::Rectangle<float> area;

    for (auto* key : {"hippo", "face", "blink", "buttonGone", "spark"})
        area = uniteAreas (area, rect (key).transformedBy (seat));

    return grown (area, 1.5f);
}

juce::Rectangle<float> LumoEditor::fallenArea() const
{
    const auto fallen = rect ("fallen");

    if (fallen.getWidth() <= 0.0f || fallen.getHeight() <= 0.0f)
        return {};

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

    area = uniteAreas (area, rect ("buttonGone").transformedBy (seat));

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
