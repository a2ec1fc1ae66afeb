/*
 * Turns audio meter readings into the numbers a face is drawn from: sag, stage position, pump
 * frame, lamp glow, blink, and button and dust ages. FaceAnimator::open seeds the state without
 * animation, then advance runs once per tick, feeding the small models in a set order and
 * gathering their results in now. Activity is worked out first because the lamp, blink, grille and
 * note reactions depend on it. Times are in seconds, and a negative age or blink time means idle.
 */
#include "FaceMotion.h"

#include <cmath>

namespace lumo
{

namespace
{
    constexpr float twoPi = 6.2831855f;

    float stageWeight (int index)
    {
        return static_cast<float> (faceStages[static_cast<size_t> (juce::jlimit (0, 6, index))]);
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
} // namespace

// Moves a fraction 1 - exp(-dt / tau) of the way, so the speed does not depend on the tick rate:
// from 0 to 1 with dt equal to tau gives 0.632. Within 0.001 it returns the target itself, which
// lets exact comparisons see that the motion has ended.
float followTarget (float current, float target, float dt, float tau)
{
    const auto v = current + (1.0f - std::exp (-dt / tau)) * (target - current);
    return std::abs (target - v) < 0.001f ? target : v;
}

// Counts the midpoints below the weight, with no hysteresis, as there is no earlier stage to hold
// on to. A weight exactly on a midpoint takes the lower stage.
int openingStageOf (float weight)
{
    int index = 0;

    while (index < 6 && weight > midpoint (index))
        ++index;

    return index;
}

//==============================================================================
bool Activity::step (int blockCount, float levelDb, double clock)
{
    // Blocks may arrive less often than ticks, so an unchanged count is tolerated for
    // staleTicksWhileActive ticks before the audio counts as stopped. The cap keeps the counter
    // from growing without end.
    staleTicks = blockCount == lastBlockCount ? juce::jmin (staleTicks + 1, staleLimit) : 0;
    lastBlockCount = blockCount;

    if (staleTicks > staleTicksWhileActive)
        return false;

    if (levelDb > quietDb)
        lastLoudTime = clock;

    return (clock - lastLoudTime) < loudHoldSeconds;
}

BounceShape BounceShape::forPeriod (float periodMs)
{
    // A period of 20 gives k 1, a swing of 0.56 s and zeta 0.5; a period of 5 gives k 0, a swing
    // held at 0.2 s and zeta 0.35. Zeta stays below 1, so the bounce can swing past its rest
    // position.
    const auto p = juce::jlimit (2.5f, 40.0f, finiteOr (periodMs, 20.0f));
    BounceShape shape;
    shape.k = juce::jlimit (0.0f, 1.0f, (p - 5.0f) / 15.0f);
    shape.omega = twoPi / juce::jlimit (0.2f, 0.75f, 0.028f * p);
    shape.zeta = 0.35f + 0.15f * shape.k;
    return shape;
}

//==============================================================================
int StageGlide::retarget (float weight)
{
    auto target = settledStage;

    // Going up needs the weight past the midpoint plus hysteresis, going down below the midpoint
    // minus it, so a weight hovering around a midpoint does not flip the stage. One call can cross
    // several stages; a jump from 1 to 4 returns 3.
    while (target < 6 && weight > midpoint (target) + hysteresis)
        ++target;

    while (target > 0 && weight < midpoint (target - 1) - hysteresis)
        --target;

    const auto moved = target - settledStage;
    settledStage = target;
    return moved;
}

void StageGlide::step (float& stagePos, float dt)
{
    const auto settled = static_cast<float> (settledStage);

    if (stagePos == settled && velocity == 0.0f)
        return;

    const auto h = dt / static_cast<float> (subSteps);

    for (int i = 0; i < subSteps; ++i)
    {
        // These factors make a critically damped spring, which settles without swinging back and
        // forth.
        velocity += (-springRate * springRate * (stagePos - settled) - 2.0f * springRate * velocity) * h;
        stagePos = juce::jlimit (0.0f, 6.0f, stagePos + velocity * h);
    }

    if (std::abs (stagePos - settled) < restPosition && std::abs (velocity) < restVelocity)
    {
        stagePos = settled;
        velocity = 0.0f;
    }
}

//==============================================================================
void Bounce::kickForStages (int stagesMoved, const BounceShape& shape)
{
    if (stagesMoved == 0)
        return;

    // Going up drops the hippo onto the amp; going down lifts it a little.
    const auto kick = stagesMoved >= 1 ? juce::jmin (kickUpFirst + kickUpPerStage * static_cast<float> (stagesMoved - 1), kickUpMost)
                                       : kickDown;
    // A spring's peak swing is roughly its starting velocity divided by omega, so the factor omega
    // keeps the height alike for quick and slow bounces.
    velocity += kick * shape.omega / kickScale;
}

void Bounce::kickForNote (float strength, const BounceShape& shape)
{
    velocity += (noteKickLow + noteKickHigh * shape.k) * (noteKick * strength) * shape.omega / kickScale;
}

void Bounce::step (const BounceShape& shape, float dt)
{
    if (position == 0.0f && velocity == 0.0f)
        return;

    // Small steps keep the spring stable: omega can reach about 31.4, and one whole step of 0.1 s
    // would give a product of 3.14, above the limit of 2 where this integration diverges.
    const auto h = dt / static_cast<float> (subSteps);
    const auto omega = shape.omega;

    for (int i = 0; i < subSteps; ++i)
    {
        velocity += (-omega * omega * position - 2.0f * shape.zeta * omega * velocity) * h;
        position = juce::jlimit (lowest, highest, position + velocity * h);
    }

    if (std::abs (position) < restPosition && std::abs (velocity) < restVelocity)
    {
        position = 0.0f;
        velocity = 0.0f;
    }
}

//==============================================================================
void Grille::hearLoudness (bool active, float levelDb, float dt)
{
    const auto target = active ? juce::jlimit (0.0f, 1.0f, (levelDb - silentDb) / (loudDb - silentDb)) : 0.0f;
    loudness = followTarget (loudness, target, dt, target > loudness ? loudnessAttack : loudnessRelease);
}

void Grille::kickForNote (float strength)
{
    pump = juce::jmax (pump, noteFloor + (1.0f - noteFloor) * strength);
}

int Grille::pumpFrameFor (int frames, float dt)
{
    const auto target = pumpOfLoudness * loudness;
    pump = followTarget (pump, target, dt, target > pump ? pumpAttack : pumpRelease);
    // The result runs from 0 to frames inclusive, so frames 8 has nine values, with 0 at rest.
    return juce::jlimit (0, frames, juce::roundToInt (static_cast<float> (frames) * pump));
}

void Grille::wobble (FaceState& face, juce::Random& random, float dt)
{
    if (! (loudness > wobbleFrom))
    {
        // The first loud tick re-draws at once.
        wobbleTimer = wobbleInterval;
        face.wobbleLeftShift = face.wobbleRightShift = 0.0f;
        face.wobbleLeftAlpha = face.wobbleRightAlpha = 1.0f;
        return;
    }

    wobbleTimer += dt;

    if (wobbleTimer < wobbleInterval)
        return;

    wobbleTimer = 0.0f;
    const auto r1 = random.nextFloat();
    const auto r2 = random.nextFloat();
    const auto r3 = random.nextFloat();
    const auto r4 = random.nextFloat();
    // An r1 of 0.75 with loudness 0.8 shifts by 0.4 of wobbleShift; the values then hold until the
    // next interval.
    face.wobbleLeftShift = (2.0f * r1 - 1.0f) * wobbleShift * loudness;
    face.wobbleLeftAlpha = 1.0f - wobbleFade * r2 * loudness;
    face.wobbleRightShift = (2.0f * r3 - 1.0f) * wobbleShift * loudness;
    face.wobbleRightAlpha = 1.0f - wobbleFade * r4 * loudness;
}

//==============================================================================
void LampGlow::step (FaceState& face, bool active, float gainReductionDb, float dt)
{
    const auto gr = active ? finiteOr (gainReductionDb, 0.0f) : 0.0f;
    smoothedDb = followTarget (smoothedDb, gr, dt, gr > smoothedDb ? attack : release);
    // The clamp keeps the base from going negative, where pow with a fractional exponent gives
    // NaN.
    auto glow = std::pow (juce::jlimit (0.0f, 1.0f, smoothedDb / fullDb), curve);

    if (glow < darkBelow)
        glow = 0.0f;

    face.lampGlow = glow;

    if (glow > 0.0f)
    {
        flickerPhase = std::fmod (flickerPhase + dt * twoPi * flickerHz, twoPi);
        face.flicker = std::sin (flickerPhase);
    }
    else
    {
        flickerPhase = 0.0f;
        face.flicker = 0.0f;
    }
}

//==============================================================================
void Blink::step (FaceState& face, bool active, juce::Random& random, float dt)
{
    // The countdown runs only while active and between blinks, but a blink already begun finishes
    // even if the sound stops.
    if (active && time < 0.0f)
    {
        countdown -= dt;

        if (countdown <= 0.0f)
        {
            time = 0.0f;
            countdown = pauseShortest + pauseSpread * random.nextFloat();
        }
    }

    if (time < 0.0f)
        return;

    time += dt;
    const auto t = time;

    if (t < closing)
        face.blink = smoothStep (juce::jlimit (0.0f, 1.0f, t / closing));
    else if (t < closedUntil)
        face.blink = 1.0f;
    else
        face.blink = 1.0f - smoothStep (juce::jlimit (0.0f, 1.0f, (t - closedUntil) / opening));

    if (t >= openAt)
    {
        time = -1.0f;
        face.blink = 0.0f;
    }
}

//==============================================================================
void ButtonPop::hearNote (FaceState& face, float strength, float levelDb, double clock)
{
    if (strength >= strongest && levelDb > onsetLevelDb + louderByDb && clock - lastPopTime > fewestSeconds && face.buttonAge < 0.0f)
    {
        face.buttonAge = 0.0f;
        lastPopTime = clock;
    }

    // The average is moved after the test, so a note is judged against earlier onsets and not
    // against itself.
    onsetLevelDb += (levelDb - onsetLevelDb) * onsetMemory;
}

void ButtonPop::age (FaceState& face, float dt)
{
    if (face.buttonAge < 0.0f)
        return;

    face.buttonAge += dt;

    if (face.buttonAge >= lifetime)
        face.buttonAge = -1.0f;
}

void Dust::hearNote (FaceState& face, float strength, int dustCount, juce::Random& random)
{
    // nextInt needs a positive range. dustCount must also not exceed the length of dustAge, which
    // is indexed directly.
    if (dustCount <= 0)
        return;

    // A puff already running restarts; the same puff may be drawn twice.
    const auto puffs = 1 + (strength > secondPuffFrom ? 1 : 0) + (strength > thirdPuffFrom ? 1 : 0);

    for (int i = 0; i < puffs; ++i)
        face.dustAge[static_cast<size_t> (random.nextInt (dustCount))] = 0.0f;
}

void Dust::age (FaceState& face, float dt)
{
    for (auto& a : face.dustAge)
    {
        if (a < 0.0f)
            continue;

        a += dt;

        if (a >= lifetime)
            a = -1.0f;
    }
}

float NoteStrength::of (float levelDb)
{
    return juce::jlimit (least, 1.0f, (levelDb - quietDb) / rangeDb);
}

//==============================================================================
void FaceAnimator::open (float weight, int blockCount, int noteCount)
{
    now.weightShown = weight;
    now.sag = Bounce::sagOfWeight (weight);
    glide.settledStage = openingStageOf (weight);
    now.stagePos = static_cast<float> (glide.settledStage);

    // The first tick sees no note onset.
    activity.lastBlockCount = blockCount;
    lastNoteCount = noteCount;
}

void FaceAnimator::advance (const FaceInputs& in, const ArtCounts& art, float dt)
{
    dt = std::isfinite (dt) ? juce::jlimit (0.001f, 0.1f, dt) : 1.0f / 60.0f;
    clock += dt;

    const auto peak = finiteOr (in.outputPeak, 0.0f);
    // A peak of 0.5 is about -6 dB; zero or negative peaks skip the logarithm and read -100.
    const auto levelDb = peak > 0.0f ? juce::jmax (20.0f * std::log10 (peak), -100.0f) : -100.0f;
    const auto active = activity.step (in.blockCount, levelDb, clock);
    const auto w = in.weight;

    now.weightShown = followTarget (now.weightShown, w, dt, 0.08f);
    grille.hearLoudness (active, levelDb, dt);

    const auto shape = BounceShape::forPeriod (in.periodMs);
    // The stage reacts to the raw weight, not the eased one, and its kick lands before bounce.step
    // so it shows in this tick.
    bounce.kickForStages (glide.retarget (w), shape);
    glide.step (now.stagePos, dt);

    // One onset event per tick, however many notes were counted; notes while inactive are dropped.
    if (active && in.noteCount != lastNoteCount)
    {
        const auto strength = NoteStrength::of (levelDb);
        bounce.kickForNote (strength, shape);
        grille.kickForNote (strength);
        Dust::hearNote (now, strength, art.dustCount, random);
        button.hearNote (now, strength, levelDb, clock);
    }

    // Updated even while inactive, so notes counted then cannot fire later as one delayed onset.
    lastNoteCount = in.noteCount;

    bounce.step (shape, dt);
    now.sag = Bounce::sagOfWeight (now.weightShown) + bounce.position;
    now.pumpFrame = grille.pumpFrameFor (juce::jmax (1, art.pumpFrames), dt);
    lamp.step (now, active, in.gainReductionDb, dt);
    grille.wobble (now, random, dt);
    blink.step (now, active, random, dt);
    // Ages advance after hearNote, so a new pop or puff is already dt old when first drawn.
    ButtonPop::age (now, dt);
    Dust::age (now, dt);
}

} // namespace lumo
