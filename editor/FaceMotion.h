#pragma once

// The art face's animation as plain values: one frame of the face (FaceState), the readings a
// tick takes from the processor (FaceInputs), and one small motion per moving thing, each with
// the tuning values that shape it. FaceAnimator steps them all; it needs no Component, so the
// animation can be stepped, tested and tuned on its own.
//
// Not thread-safe: the editor steps its animator on the message thread.

#include <juce_core/juce_core.h>

#include <array>

namespace lumo
{

/** The weight at each of the seven stages; the art has no amp or face picture of stage 30. */
inline constexpr std::array<int, 7> faceStages { 0, 15, 30, 47, 65, 82, 100 };

/** One frame of the face. */
struct FaceState
{
    float weightShown = 30.0f;
    float stagePos = 2.0f;
    float sag = 0.0f;
    int pumpFrame = 0;
    float lampGlow = 0.0f;
    float flicker = 0.0f;
    float blink = 0.0f;
    float wobbleLeftShift = 0.0f, wobbleRightShift = 0.0f;
    float wobbleLeftAlpha = 1.0f, wobbleRightAlpha = 1.0f;
    float buttonAge = -1.0f;
    std::array<float, 8> dustAge { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };
};

/** What one tick reads from the processor. */
struct FaceInputs
{
    float outputPeak = 0.0f; // linear, taken since the last tick
    int blockCount = 0;      // audio blocks processed so far
    int noteCount = 0;       // note onsets counted so far
    float periodMs = 20.0f;  // the tracked note period
    float gainReductionDb = 0.0f;
    float weight = 30.0f; // the raw parameter, 0..100
};

/** The smoothing step shared by the motions: the target is reached within 0.001. */
float followTarget (float current, float target, float dt, float tau);

/** The stage index a weight opens on: the stage midpoints it exceeds, without hysteresis. */
int openingStageOf (float weight);

/** Whether the music is playing: blocks keep arriving and the output is above -60 dB. */
struct Activity
{
    static constexpr int staleLimit = 1000; // ticks counted without a new block, at most
    static constexpr int staleTicksWhileActive = 12;
    static constexpr float quietDb = -60.0f;
    static constexpr double loudHoldSeconds = 0.3;

    int lastBlockCount = 0;
    int staleTicks = staleLimit;
    double lastLoudTime = -100.0;

    bool step (int blockCount, float levelDb, double clock);
};

/** The note's period sets how the hippo bounces: low notes bounce slower and more damped. */
struct BounceShape
{
    float k = 0.0f, omega = 0.0f, zeta = 0.0f;

    static BounceShape forPeriod (float periodMs);
};

/** The weight stage the face heads for, with hysteresis, and the spring that glides to it. */
struct StageGlide
{
    static constexpr float hysteresis = 2.0f;  // weight units around each midpoint
    static constexpr float springRate = 11.0f; // per second, critically damped
    static constexpr int subSteps = 4;
    static constexpr float restPosition = 0.002f, restVelocity = 0.02f;

    int settledStage = 2;
    float velocity = 0.0f;

    /** Moves the settled stage for a weight; returns how many stages it moved (signed). */
    int retarget (float weight);

    void step (float& stagePos, float dt);
};

/** The hippo's bounce on its seat: a damped spring kicked by notes and stage changes. */
struct Bounce
{
    static constexpr float kickUpFirst = 1.4f, kickUpPerStage = 0.5f, kickUpMost = 2.8f;
    static constexpr float kickDown = -0.8f;
    static constexpr float kickScale = 0.6f; // kicks are in units of omega / kickScale
    static constexpr float noteKick = 4.5f, noteKickLow = 0.6f, noteKickHigh = 0.4f;
    static constexpr float lowest = -4.5f, highest = 5.85f; // design pixels
    static constexpr int subSteps = 4;
    static constexpr float restPosition = 0.02f, restVelocity = 0.3f;
    static constexpr float sagAtFullWeight = 3.0f; // design pixels at weight 100
    static constexpr float restWeight = 30.0f, weightAboveRest = 70.0f;

    float position = 0.0f;
    float velocity = 0.0f;

    void kickForStages (int stagesMoved, const BounceShape&);
    void kickForNote (float strength, const BounceShape&);
    void step (const BounceShape&, float dt);

    /** The sag the weight alone gives. */
    static float sagOfWeight (float weight) { return (weight - restWeight) * sagAtFullWeight / weightAboveRest; }
};

/** The grille's pump and the wobble lines, both driven by the output's loudness. */
struct Grille
{
    static constexpr float silentDb = -40.0f, loudDb = -6.0f;
    static constexpr float loudnessAttack = 0.02f, loudnessRelease = 0.15f;
    static constexpr float pumpOfLoudness = 0.8f;
    static constexpr float pumpAttack = 0.02f, pumpRelease = 0.12f;
    static constexpr float noteFloor = 0.5f; // a note raises the pump to at least 0.5 + 0.5 s
    static constexpr float wobbleInterval = 1.0f / 12.0f;
    static constexpr float wobbleFrom = 0.03f; // loudness below this rests the lines
    static constexpr float wobbleShift = 2.0f; // design pixels at full loudness
    static constexpr float wobbleFade = 0.75f;

    float loudness = 0.0f;
    float pump = 0.0f;
    float wobbleTimer = 0.0f;

    void hearLoudness (bool active, float levelDb, float dt);
    void kickForNote (float strength);
    int pumpFrameFor (int frames, float dt);
    void wobble (FaceState&, juce::Random&, float dt);
};

/** The lamp's glow with the gain reduction, and its flicker. */
struct LampGlow
{
    static constexpr float attack = 0.03f, release = 0.25f;
    static constexpr float fullDb = 12.0f;
    static constexpr float curve = 0.7f;
    static constexpr float darkBelow = 0.01f;
    static constexpr float flickerHz = 2.5f;

    float smoothedDb = 0.0f;
    float flickerPhase = 0.0f;

    void step (FaceState&, bool active, float gainReductionDb, float dt);
};

/** The hippo's blinks while music plays. */
struct Blink
{
    static constexpr float firstPause = 4.0f;
    static constexpr float pauseShortest = 3.5f, pauseSpread = 5.0f;
    static constexpr float closing = 0.2f, closedUntil = 0.32f, opening = 0.35f, openAt = 0.67f;

    float countdown = firstPause;
    float time = -1.0f;

    void step (FaceState&, bool active, juce::Random&, float dt);
};

/** The trouser button that pops on a note clearly louder than the recent ones. */
struct ButtonPop
{
    static constexpr float strongest = 0.55f; // the least strength that can pop it
    static constexpr float louderByDb = 3.0f;
    static constexpr double fewestSeconds = 2.5; // between pops
    static constexpr float lifetime = 1.4f;
    static constexpr float onsetMemory = 0.25f; // how fast the recent onset level follows

    double lastPopTime = -100.0;
    float onsetLevelDb = -6.0f;

    void hearNote (FaceState&, float strength, float levelDb, double clock);
    static void age (FaceState&, float dt);
};

/** The dust puffs that rise on notes. */
struct Dust
{
    static constexpr float lifetime = 0.8f;
    static constexpr float secondPuffFrom = 0.5f, thirdPuffFrom = 0.8f; // note strengths

    static void hearNote (FaceState&, float strength, int dustCount, juce::Random&);
    static void age (FaceState&, float dt);
};

/** The popped button's flight: an arc towards the viewer, growing and spinning, then on past. */
struct ButtonFlight
{
    static constexpr float flying = 0.6f;                        // seconds the button is in the air
    static constexpr float arcEnd = 0.35f;                       // seconds on the arc
    static constexpr float arcLift = 72.0f;                      // u (1 - u) times this: 18 design pixels at the top
    static constexpr float startSize = 0.22f, arcGrowth = 0.78f; // full size at the arc's end
    static constexpr float arcTurns = 9.424778f;                 // radians on the arc: three half turns
    static constexpr float flyOffRate = 4.0f;                    // v per second after the arc
    static constexpr float flyOffDistance = 150.0f;
    static constexpr float flyOffGrowth = 0.5f;
    static constexpr float fadeFrom = 0.5f; // v at which the button starts to fade
};

/** A dust puff rising from its source point. */
struct DustRise
{
    static constexpr float fadeIn = 0.08f, fadeOut = 0.92f; // shares of the lifetime
    static constexpr float fadeOutCurve = 1.3f;
    static constexpr float startSize = 0.7f, growth = 0.45f;
    static constexpr float drift = 6.0f; // design pixels away from the source
};

/** The amp's corner piece: shown from stage position 4.5, it breaks off at 5.3, falls and slides. */
struct FallenPiece
{
    static constexpr float shownFrom = 4.5f;
    static constexpr float fallFrom = 0.3f, slideFrom = 0.55f; // past stage position 5
    static constexpr float rate = 4.0f;                        // of d and e per stage position
    static constexpr float hop = 7.0f;                         // design pixels while sliding
    static constexpr float slideTurn = 0.35f, fallTurn = 1.2f; // radians
    static constexpr float squashFrom = 0.6f, squashOver = 0.4f, squashDepth = 0.5f;
};

/** Note strength from the output level at the onset: -30 dB or less 0.15, -6 dB or more 1. */
struct NoteStrength
{
    static constexpr float quietDb = -30.0f, rangeDb = 24.0f, least = 0.15f;

    static float of (float levelDb);
};

/** Steps every motion of the face: the whole animation, without a window. */
class FaceAnimator
{
public:
    /** Pieces the art offers that the animation needs to know about. */
    struct ArtCounts
    {
        int dustCount = 0;  // 0..8 puffs
        int pumpFrames = 1; // grille frames per stage
    };

    /** Settles on a weight as the face opens, taking the processor's counts as seen. */
    void open (float weight, int blockCount, int noteCount);

    /** One tick of dt seconds (cut to 0.001..0.1). */
    void advance (const FaceInputs&, const ArtCounts&, float dt);

    const FaceState& state() const noexcept { return now; }

    /** Shows a frame at once; the next tick goes on from it. */
    void setState (const FaceState& state) noexcept { now = state; }
    int getSettledStage() const noexcept { return glide.settledStage; }
    float getBounceVelocity() const noexcept { return bounce.velocity; }
    float getPump() const noexcept { return grille.pump; }

private:
    FaceState now;
    double clock = 0.0;
    int lastNoteCount = 0;
    Activity activity;
    StageGlide glide;
    Bounce bounce;
    Grille grille;
    LampGlow lamp;
    Blink blink;
    ButtonPop button;
    juce::Random random { 3339 }; // fixed: every opened face draws the same puffs, wobbles and pauses
};

} // namespace lumo
