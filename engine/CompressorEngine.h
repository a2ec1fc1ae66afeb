#pragma once

#include "Filters.h"
#include "GainComputer.h"
#include "LoudnessMatch.h"
#include "NotePeriodTracker.h"
#include "PartLearner.h"
#include "PartValues.h"
#include "WeightRamp.h"
#include "lanes/EngineLanes.h"
#include "lanes/SaturatorLanes.h"

#include <array>
#include <cstdint>
#include <vector>

namespace lumo
{

/** Lumo's signal processor: a one-knob bass compressor with a fixed 6 ms look-ahead.

    Per sample, on at most two channels, in place: the input is delayed by the latency; the
    delayed signal is driven up by 0.27 dB per weight unit, passed through a saturating gain stage
    whose reduction comes from the gain computer (fed by the delayed and the undelayed signal),
    and brought back down by the trim of the gain-law table; the loudness match corrects what the
    trim leaves, and a -96 dBFS noise floor is added. Attack and release follow the note period.
    Double precision inside, single-precision output.

    process() works through each block in chunks of up to 256 samples: a serial pass computes
    everything that depends on the input alone (delay, learner, gain law, detector filters and
    envelopes, tracker, gain computer), with the detectors' logarithms side by side in vector
    lanes (the main detector's levels mostly copied from those the look-ahead one had 6 ms
    before, which its values repeat bit for bit while the drive stays put); the saturator's
    Newton solves of the whole chunk then run side by side (reductions of a few millionths of a
    dB take a closed form to first order instead), and a serial pass writes the output (residue
    high-pass, loudness match, noise). The order of every sample's work is that of
    PerSampleEngine, the definition of the algorithm one sample at a time, which this engine is
    checked against (tests/engine/PerSampleComparisonTest.cpp): the result equals it up to
    rounding in the vector maths and the solves' stopping rule, within a few steps of float
    resolution (1e-6 at most), with every decision (onsets, windows, the tracked period, the
    learned part) taken as on the exact values. The vector code (lanes/) is chosen at run time
    for the processor (AVX-512, AVX2 or the x86-64 baseline) and gives the same bits on each;
    the output does not depend on how a signal is split into blocks. The filters of both
    channels run side by side in two lanes, and their states stay in registers for a whole
    chunk.

    Threading: not thread-safe. The owner calls every operation from one thread at a time;
    process() and processDelayOnly() are meant for the audio thread and never allocate, lock or
    throw. prepare() is the only operation that allocates.
*/
class CompressorEngine
{
public:
    CompressorEngine();

    /** Derives every rate-dependent constant, sizes the delay line and resets. Rates that are
        not finite or not positive mean 44.1 kHz; other rates are kept within
        [minSampleRate, maxSampleRate] so that every filter stays stable and the delay line
        stays small. Learned part values and the note-onset count survive. */
    void prepare (double sampleRate);

    /** Clears all running state; learned part values and the note-onset count survive. */
    void reset() noexcept;

    /** New target weight (clamped to 0..100); a change starts a 30 ms ramp. NaN is ignored. */
    void setWeight (double weight) noexcept;

    /** Ends any ramp at the target weight and recomputes the gain law. */
    void finishWeightRamp() noexcept;

    /** Recomputes drive and trim from the current weight and the smoothed part level. */
    void updateGainLaw() noexcept;

    /** Derives the two channels' noise streams from the instance seed. */
    void seedNoise (std::uint64_t seed) noexcept;

    /** Compresses `numSamples` samples of the first two of `numChannels` channels in place. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** Only delays by the latency, in place, through the same delay line as process(), so that
        switching between the two is seamless. */
    void processDelayOnly (float* const* channels, int numChannels, int numSamples) noexcept;

    /** Restores learned part values. Ignored if level or seconds is not finite or seconds <= 0;
        level is clamped to -80..6 dB, seconds to 10, a finite match to +-10 dB. */
    void restorePart (double levelDb, double seconds, double matchDb, const PartProgress* progress = nullptr) noexcept;

    int latencySamples() const noexcept { return latency; }
    double sampleRate() const noexcept { return fs; }

    /** Largest gain reduction (dB) since the last call; clears it. */
    float takeGainReductionPeakDb() noexcept;

    double periodSamples() const noexcept { return tracker.periodSamples(); }
    std::int32_t noteCount() const noexcept { return gainComputer.noteCount(); }
    PartValues partValues() const noexcept;

    // Read-outs of the gain law, for tools and tests.
    double currentWeight() const noexcept { return ramp.weight; }
    double targetWeight() const noexcept { return ramp.target; }
    double driveDb() const noexcept { return drive; }
    double trimDb() const noexcept { return trim; }
    double driveGain() const noexcept { return driveLinear; }
    double trimGain() const noexcept { return trimLinear; }
    double matchGain() const noexcept { return loudnessMatch.matchGain(); }
    double smoothedPartLevelDb() const noexcept { return learner.smoothedLevelDb(); }
    int rampLengthSamples() const noexcept { return ramp.length; }

    /** Sum of the per-sample gain reduction (dB) and the samples it covers since the last reset. */
    double gainReductionSumDb() const noexcept { return grMeter.sumDb; }
    std::int64_t samplesProcessed() const noexcept { return sampleCounter; }

    /** The instruction set of the vector work, and of the serial passes' code; the best one the
        processor runs by default. Every instruction set gives the same output bits. Not while
        process() runs. */
    void setLaneInstructionSet (LaneInstructionSet set) noexcept
    {
        kernels = &laneKernels (set);
        engineKernels = &engineLaneKernels (set);
        serialSet = laneInstructionSetAvailable (set) ? set : LaneInstructionSet::baseline;
    }

    /** Drive (dB) and trim (dB) of the gain law for a weight and a part level. */
    struct GainLaw
    {
        double driveDb, trimDb;
    };
    static GainLaw gainLawFor (double weight, double partLevelDb) noexcept;

    /** The make-up table interpolated along the weight: one value (dB) per level row, -36 to -6
        dB in steps of 6. */
    static std::array<double, 6> makeUpColumn (double weight) noexcept;

    static constexpr double defaultSampleRate = 44100.0;
    static constexpr double minSampleRate = 8000.0;
    static constexpr double maxSampleRate = 768000.0;
    static constexpr double defaultWeight = WeightRamp::defaultWeight;
    static constexpr int maxChannels = 2;

private:
    void processChunks (float* const* channels, int numChannels, int numSamples) noexcept;
    void processBaseline (float* const* channels, int numChannels, int numSamples) noexcept;
    void processAvx2 (float* const* channels, int numChannels, int numSamples) noexcept;
    void processAvx512 (float* const* channels, int numChannels, int numSamples) noexcept;
    void restartMatch (double weightFactor) noexcept;
    bool flagSilentSamples (int numChannels, int count) noexcept;
    void advanceWeightRamp() noexcept;
    void updateGainLawDb() noexcept; // drive gain and trim dB; the trim gain is left to the caller
    void analyseChunk (float* const* channels, int numChannels, int offset, int count) noexcept;
    void solveSaturatorChunk (int numChannels, int count) noexcept;
    void writeChunk (float* const* channels, int numChannels, int offset, int count) noexcept;
    static double exactSaturatorResidue (double x, double p, double reduction) noexcept;

    double fs = defaultSampleRate;
    int latency = 0;
    int writeIndex = 0;
    std::array<std::vector<float>, maxChannels> delayBuffers;

    FirstOrderHighPassCoefficients detectorHighPass;
    FirstOrderHighPassCoefficients residueHighPass;
    std::array<FirstOrderHighPass, maxChannels> delayedDetectorState {};
    std::array<FirstOrderHighPass, maxChannels> lookAheadDetectorState {};
    std::array<FirstOrderHighPass, maxChannels> residueState {};
    std::array<double, maxChannels> previousDriven {};

    // The last solution of each channel's saturator at its driven sample, the starting point of
    // the next chunk's first solve at that sample.
    std::array<SaturatorSolution, maxChannels> lastSolutions {};

    // process() works through a block in chunks: first the serial detector pass (delay,
    // learner, gain law, detectors, tracker, gain computer), then all the chunk's saturator
    // solves side by side, then the serial output pass (residue high-pass, loudness match,
    // noise). These hold what passes between the three.
    static constexpr int chunkLength = SaturatorLaneSet::capacity;
    static_assert (chunkLength <= GainComputer::Run::capacity, "a chunk's steps run in one go");

    struct Chunk
    {
        alignas (32) double input[maxChannels][chunkLength]; // undelayed, screened
        alignas (32) double delayed[maxChannels][chunkLength];
        alignas (32) double driveGain[chunkLength]; // only while the weight ramps
        alignas (32) double driven[maxChannels][chunkLength];
        alignas (32) double residue[maxChannels][chunkLength]; // with the reduction-depth term
        alignas (32) double peakDelayed[chunkLength];
        GainComputer::Run detectors; // the look-ahead peaks, both envelopes, levels, targets, tracker's coefficients
        alignas (32) double reductionDb[chunkLength];
        alignas (32) double gain[chunkLength];      // g = 10^(-GR / 20)
        alignas (32) double reduction[chunkLength]; // 1 / g - 1
        alignas (32) double inputPower[chunkLength];
        alignas (32) double trimDb[chunkLength];
        alignas (32) double output[maxChannels][chunkLength]; // z, before trim and match gain
        alignas (32) double outputPower[chunkLength];
        alignas (32) double matchDb[chunkLength];    // the match in force before each sample's update
        alignas (32) double outputGain[chunkLength]; // 10^((trim + match) / 20)
        int relearnedAt = -1;                        // the sample that started a new part, if any
        bool anyRelearned = false;
        SaturatorLaneSet atDriven, atPrevious;
        std::int64_t firstCounter = 0;
        double trimBefore = 0.0; // the trim in force before the chunk's first sample
        bool anySilent = false;
        bool silent[chunkLength]; // digital silence at the delayed input, where anySilent
    };

    Chunk chunk {};

    // The look-ahead detector's values and levels of the last `latency` samples and more, whose
    // levels the main detector's repeat (see DetectorLevelEcho); sized in prepare().
    std::array<std::vector<double>, 4> levelEchoStorage;
    DetectorLevelEcho levelEcho {};
    const LaneKernels* kernels = &laneKernels (bestLaneInstructionSet());
    const EngineLaneKernels* engineKernels = &engineLaneKernels (bestLaneInstructionSet());
    LaneInstructionSet serialSet = bestLaneInstructionSet();

    WeightRamp ramp;
    double lawWeight = -1.0;            // weight the drive gain and lawColumn were last computed for
    std::array<double, 6> lawColumn {}; // make-up (dB) of each table row at lawWeight
    double drive = 0.0;
    double driveLinear = 1.0;
    double trim = 0.0;
    double trimLinear = 1.0;

    std::array<std::uint64_t, maxChannels> noiseSeeds {};
    float noiseAmplitude = 0.0f;
    std::int64_t sampleCounter = 0;
    GainComputer::Meter grMeter; // the peak since it was last taken, and the sum since reset

    GainComputer gainComputer;
    NotePeriodTracker tracker;
    PartLearner learner;
    LoudnessMatch loudnessMatch;
};

} // namespace lumo
