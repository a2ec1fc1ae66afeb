#pragma once

#include "lanes/InstructionSet.h"

#include <array>
#include <cstdint>

namespace lumo
{

/** The two detectors' peak envelopes: each takes a larger peak at once and otherwise follows
    it with the envelope release. */
struct PeakEnvelopes
{
    double main = 0.0, lookAhead = 0.0;

    void advance (double peakD, double peakL, double release) noexcept
    {
        if (peakD > main)
            main = peakD;
        else
            main += (peakD - main) * release;

        if (peakL > lookAhead)
            lookAhead = peakL;
        else
            lookAhead += (peakL - lookAhead) * release;
    }
};

/** Peak gain computer with note-onset handling and a look-ahead detector.

    Turns two peak signals into one gain reduction in dB per sample:
    - the main detector works on the delayed, driven, high-passed audio, with a hard-knee 4:1
      law above -12 dB (35 dB at most). At each note onset (a jump of more than 6 dB over its
      smoothed level, at most one per 50 ms) the previous note's reduction decays with a 10 ms
      time constant while the new note's reduction builds from zero;
    - the look-ahead detector sees the same signal 6 ms early and, inside a 20 ms window after
      an attack, raises its reduction with a 1.5 ms time constant.
    The larger of the two reductions is the result.

    This is the fast engine's gain computer, which works through runs of samples; the per-sample
    statement of the same algorithm is PerSampleGainComputer, which shares its constants, its
    rate-dependent timing and its level and reduction laws with this class.

    Audio thread only; no allocation.
*/
class GainComputer
{
public:
    /** Derives the rate-dependent constants. Does not reset. */
    void prepare (double sampleRate) noexcept;

    /** Clears the detector state; the note-onset counter keeps counting. */
    void reset() noexcept;

    /** The per-sample values of a run of steps, one array entry per sample, as
        detectorLevels() computes them side by side: the levels are 20 log10 (value + 1e-12) to
        within peakDbTolerance, and the targets the reduction law's for those levels. The
        smoothed levels and the reductions use them, while every decision (onsets, windows, the
        ring of recent peaks) is taken as on the exact values, computing them where a value lies
        too close to call. The arrays are members rather than pointers, so that the step loop
        reaches all of them from one register. */
    struct Run
    {
        static constexpr int capacity = 256;

        alignas (32) double peakL[capacity];
        alignas (32) double peakLDb[capacity];
        alignas (32) double target[capacity];          // of peakD; 0 below the threshold
        alignas (32) double lookAheadTarget[capacity]; // of peakL
        alignas (32) double mainEnvelope[capacity];    // from advanceEnvelopes()
        alignas (32) double lookAheadEnvelope[capacity];
        alignas (32) double mainEnvelopeDb[capacity]; // floored
        alignas (32) double lookAheadEnvelopeDb[capacity];
        alignas (32) double attack[capacity];
        alignas (32) double release[capacity];
    };

    /** First half of `count` steps: advances both peak envelopes, giving their values after
        each sample, so that the caller can take their logarithms side by side. */
    void advanceEnvelopes (const double* peakD, const double* peakL, int count, double* mainEnvelope, double* lookAheadEnvelope) noexcept;

    /** The envelopes that advanceEnvelopes() moves, for callers that advance them in a loop of
        their own (with envelopeRelease()). */
    PeakEnvelopes& peakEnvelopes() noexcept { return envelopes; }
    double envelopeRelease() const noexcept { return envelopeReleaseCoefficient; }

    /** The largest reduction and the sum of the reductions over the steps a caller metered. */
    struct Meter
    {
        float peakDb = 0.0f;
        double sumDb = 0.0;
    };

    /** Second half: the steps themselves, for samples n = firstN ... firstN + count - 1, count
        at most Run::capacity. Together with advanceEnvelopes() the same as `count` calls of
        PerSampleGainComputer::step(). Each reduction also goes into `meter`, in order, inside
        the same loop. The code is compiled for `set` (the baseline where the processor lacks
        it), with the same values on each. */
    void stepRun (const Run& run, int count, std::int64_t firstN, double* reductionDb, Meter& meter,
                  LaneInstructionSet set = LaneInstructionSet::baseline) noexcept;

    /** Largest error allowed in the approximate peak levels, dB. */
    static constexpr double peakDbTolerance = 1e-9;

    /** 20 log10 (peak + 1e-12), as the detectors compute it. */
    static double exactPeakDb (double peak) noexcept;

    /** Main onsets counted since construction; wraps as a 32-bit integer. */
    std::int32_t noteCount() const noexcept { return static_cast<std::int32_t> (detectors.onsetCount); }

    /** Reduction target of the 4:1 law for a linear peak, dB. */
    static double reductionTarget (double peak) noexcept;

    /** Reduction target of the 4:1 law for a peak's level, dB. */
    static double reductionTargetFromDb (double peakDb) noexcept;

    /** An envelope's level as the detectors take it: exactPeakDb() floored at levelFloorDb. */
    static double flooredPeakDb (double value) noexcept;

    /** The rate-dependent constants. */
    struct Timing
    {
        double envelopeRelease = 0.0; // one-pole coefficients
        double levelSmoothing = 0.0;
        double heldDecay = 0.0;
        double lookAheadAttack = 0.0;
        std::int64_t holdOff = 0; // samples
        std::int64_t onsetWindow = 0;
        std::int64_t lookAheadWindow = 0;
        int ringBlockLength = 1;
        int ringLength = defaultRingLength;
    };
    static Timing timingFor (double sampleRate) noexcept;

    /** The onset time of a detector that has seen none: so long ago that no hold-off lasts. */
    static constexpr std::int64_t noOnsetYet = -(std::int64_t (1) << 40);

    /** What the two detectors carry from step to step (besides their envelopes): one struct, so
        that a run of steps works on a local copy, which the compiler keeps in registers. */
    struct DetectorState
    {
        // Main detector.
        double mainLevel = levelFloorDb;
        std::int64_t lastOnset = 0;
        std::int64_t onsetWindowEnd = -1;
        double heldReduction = 0.0;
        double newNoteReduction = 0.0;
        double mainReduction = 0.0;
        std::uint32_t onsetCount = 0; // unsigned so that wrapping is well defined

        // Look-ahead detector.
        double lookAheadLevel = levelFloorDb;
        std::int64_t lastLookAheadOnset = 0;
        std::int64_t lookAheadWindowEnd = -1;
        double lookAheadReduction = 0.0;
    };

    static constexpr double thresholdDb = -12.0;
    static constexpr double slope = 0.75;
    static constexpr double ceilingDb = 35.0;
    static constexpr double levelFloorDb = -50.0;
    static constexpr double onsetJumpDb = 6.0;
    static constexpr double lookAheadMarginDb = 1.0;
    static constexpr double emptyRingDb = -400.0;

    /** The ring's grid of blocks waits through silence: while every entry of the ring is
        silent (or empty), a block does not begin on a look-ahead peak of silentPeak or less.
        The blocks then start with the signal, wherever the silence before it ended, so that
        the same audio after any length of silence (a host's idle time, never the same twice)
        is compressed the same. */
    static constexpr double silentPeak = 1e-10; // -200 dB
    static bool ringWaitsFor (double peak, int blockCount, double ringMaximum) noexcept
    {
        return blockCount == 0 && peak <= silentPeak && ringMaximum <= silentRingDb;
    }
    /** exactPeakDb (silentPeak): the entries of silent blocks lie at or below it, all others above. */
    static const double silentRingDb;
    static constexpr int ringCapacity = 64;
    static constexpr int defaultRingLength = 45;

private:
    double stepWithLevels (DetectorState& s, bool risesAboveRecentPeaks, double target, double lookAheadTarget, double mainEnvelopeValue, double mainEnvelopeDb,
                           double lookAheadEnvelopeValue, double lookAheadEnvelopeDb, std::int64_t n, double attack, double release) noexcept;

    // The ring's side of `count` steps, ahead of the steps themselves (it depends on the
    // look-ahead peaks alone): rises[i] is all ones where peak i's level lies above the loudest
    // block of the ring plus the margin, as the ring stood before sample i, else 0. The peaks'
    // levels are approximate (see Run); the exact ones decide where they are too close to call.
    void scanRing (const double* peakL, const double* peakLDb, int count, std::int64_t* rises) noexcept;
    void scanRingSegment (const double* peakL, const double* peakLDb, int count, std::int64_t* rises) noexcept; // inside one block
    void closeRingBlock() noexcept;
    int waitThroughSilence (const double* peakL, const double* peakLDb, int count, std::int64_t* rises) const noexcept;

    void stepRunInline (const Run& run, int count, std::int64_t firstN, double* reductionDb, Meter& meter) noexcept;
    void stepRunBaseline (const Run& run, int count, std::int64_t firstN, double* reductionDb, Meter& meter) noexcept;
    void stepRunAvx2 (const Run& run, int count, std::int64_t firstN, double* reductionDb, Meter& meter) noexcept;
    void stepRunAvx512 (const Run& run, int count, std::int64_t firstN, double* reductionDb, Meter& meter) noexcept;

    // Constants derived in prepare().
    double envelopeReleaseCoefficient = 0.0;
    double levelSmoothing = 0.0;
    double heldDecay = 0.0;
    double lookAheadAttack = 0.0;
    std::int64_t holdOff = 0;
    std::int64_t onsetWindow = 0;
    std::int64_t lookAheadWindow = 0;
    int ringBlockLength = 1;
    int ringLength = defaultRingLength;

    PeakEnvelopes envelopes;

    DetectorState detectors;

    // Maxima of the look-ahead peak's exact level (dB) over successive blocks of
    // ringBlockLength samples. Within the current block, the largest level is that of its
    // largest peak, 20 log10 (blockPeak), unless a peak lay so close below it that the
    // logarithm's rounding could order the two the other way: then blockMaximum holds the
    // largest of their exact levels.
    std::array<double, ringCapacity> ring {};
    double blockPeak = -1.0; // largest look-ahead peak + 1e-12 of the current block
    double blockMaximum = emptyRingDb;
    bool blockMaximumKnown = true;
    double ringMaximum = emptyRingDb;
    int blockCount = 0;
    int ringIndex = 0;

    std::int64_t rises[Run::capacity] {}; // stepRun()'s scanRing() flags
};

} // namespace lumo
