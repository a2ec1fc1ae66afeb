/*
 * Compresses audio in place, one sample at a time, behind a short look-ahead delay. The delayed
 * signal feeds a level learner whose result, together with the weight, sets a drive and a trim;
 * the driven signal and its undelayed counterpart feed the detectors that decide one reduction for
 * all channels. The gain stage applies that reduction with a saturating residue, and a loudness
 * match corrects the output. prepare sizes the buffers and must come before processing at a new
 * rate; reset clears the signal state but leaves the learner alone.
 */
#include "CompressorEngine.h"

#include "GainStage.h"

#include <algorithm>
#include <cmath>

namespace lumo::reference
{

namespace
{
    // Make-up gain (dB) added back for a part of a given level at a given weight.
    constexpr int lawRows = 6;
    // Columns stand for weights 0, 10, 20 up to 100, and rows for the levels in lawLevelsDb;
    // gainLawFor interpolates between both.
    constexpr int lawColumns = 11;
    constexpr double lawLevelsDb[lawRows] = { -36.0, -30.0, -24.0, -18.0, -12.0, -6.0 };
    constexpr double makeUpTableDb[lawRows][lawColumns] = {
        { 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.15, 0.61, 1.45, 2.64 },
        { 0.00, 0.00, 0.00, 0.00, 0.01, 0.23, 0.77, 1.68, 2.94, 4.41, 6.00 },
        { 0.00, 0.00, 0.03, 0.32, 0.94, 1.94, 3.25, 4.75, 6.36, 8.05, 9.80 },
        { 0.07, 0.42, 1.13, 2.21, 3.57, 5.10, 6.73, 8.44, 10.19, 11.95, 13.71 },
        { 1.33, 2.49, 3.90, 5.46, 7.11, 8.82, 10.58, 12.34, 14.09, 15.80, 17.42 },
        { 4.30, 5.89, 7.55, 9.28, 11.04, 12.80, 14.54, 16.23, 17.80, 19.10, 19.83 },
    };

    constexpr double drivePerWeightDb = 0.27;
    constexpr double maxWeight = 100.0;
    constexpr double restoredLevelMinDb = -80.0;
    constexpr double restoredLevelMaxDb = 6.0;
    constexpr double restoredSecondsMax = 10.0;
    // Feeds a little of 1 - g into the residue ahead of its high-pass, so changes in gain come
    // through while a constant reduction fades out.
    constexpr double reductionDepthTerm = 0.001;
    constexpr double nearlyEqualInputs = 1e-6;

    double dbToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }

    // SplitMix64 finaliser.
    std::uint64_t mix64 (std::uint64_t z) noexcept
    {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Input beyond +48 dBFS, or not finite, can only come from a broken upstream plug-in; it
    // enters the engine as silence so that it can neither overflow the output nor take over what
    // the engine has learned. (NaN fails the comparison too.)
    constexpr float maxInputMagnitude = 256.0f;

    float finiteOrSilence (float x) noexcept { return std::abs (x) < maxInputMagnitude ? x : 0.0f; }
} // namespace

CompressorEngine::CompressorEngine()
{
    for (auto& buffer : delayBuffers)
        buffer.assign (1, 0.0f);

    // The constant is pi times 90, so the argument is pi f / fs for a 90 Hz corner, pre-warped by
    // the tangent; the residue filter below uses 10 Hz in the same way.
    detectorHighPass = FirstOrderHighPassCoefficients::fromTan (std::tan (282.7433388230814 / fs));
    residueHighPass = FirstOrderHighPassCoefficients::fromTan (std::tan (31.41592653589793 / fs));
    gainComputer.prepare (fs);
    gainComputer.reset();
    tracker.prepare (fs);
    tracker.reset();
    learner.prepare (fs);
    loudnessMatch.prepare (fs, rampLength);
    updateGainLaw();
}

// Resizes the delay buffers, which may allocate, so this must not run on the audio thread. It ends
// in reset, because filter states and ring positions from another rate would not fit the new
// coefficients and sizes.
void CompressorEngine::prepare (double sampleRate)
{
    // NaN would pass straight through clamp, so rates that are not finite or not positive are
    // replaced before clamping.
    fs = (std::isfinite (sampleRate) && sampleRate > 0.0)
             ? std::clamp (sampleRate, minSampleRate, maxSampleRate)
             : defaultSampleRate;

    latency = static_cast<int> (roundToInt64 (0.006 * fs));

    // The extra slot lets the slot after the write position hold the sample written exactly
    // latency samples ago.
    for (auto& buffer : delayBuffers)
        buffer.assign (static_cast<std::size_t> (latency) + 1, 0.0f);

    detectorHighPass = FirstOrderHighPassCoefficients::fromTan (std::tan (282.7433388230814 / fs));
    residueHighPass = FirstOrderHighPassCoefficients::fromTan (std::tan (31.41592653589793 / fs));

    // 30 ms is 1440 samples at 48 kHz. The minimum of one keeps the division in setWeight valid.
    rampLength = static_cast<int> (std::max<std::int64_t> (1, roundToInt64 (0.03 * fs)));
    gainComputer.prepare (fs);
    tracker.prepare (fs);
    learner.prepare (fs);
    loudnessMatch.prepare (fs, rampLength);

    // Uniform noise between -A and A has an RMS of A / sqrt (3); the factor sqrt (3) therefore
    // puts the RMS at 10^-4.8, or -96 dB.
    noiseAmplitude = static_cast<float> (std::pow (10.0, -4.8) * std::sqrt (3.0));

    reset();
}

void CompressorEngine::reset() noexcept
{
    for (int c = 0; c < maxChannels; ++c)
    {
        delayedDetectorState[static_cast<std::size_t> (c)].reset();
        lookAheadDetectorState[static_cast<std::size_t> (c)].reset();
        residueState[static_cast<std::size_t> (c)].reset();
        previousDriven[static_cast<std::size_t> (c)] = 0.0;
        std::fill (delayBuffers[static_cast<std::size_t> (c)].begin(), delayBuffers[static_cast<std::size_t> (c)].end(), 0.0f);
    }

    loudnessMatch.resetFilters();
    writeIndex = 0;

    gainComputer.reset();
    tracker.reset();

    // A ramp in progress is cut short here. The law is refreshed before restartMatch below, which
    // hands the current trim to the loudness match.
    weight = weightTarget;
    rampRemaining = 0;
    updateGainLaw();

    sampleCounter = 0;
    grPeak = 0.0f;
    grSumDb = 0.0;

    restartMatch (1.0);
}

void CompressorEngine::restartMatch (double weightFactor) noexcept
{
    loudnessMatch.restart (weightFactor, trim);
}

void CompressorEngine::setWeight (double newWeight) noexcept
{
    // NaN is ignored because clamp would let it through into the gain law. Repeating the current
    // target also returns early, so a caller may set the weight every block without restarting the
    // match or the ramp.
    if (std::isnan (newWeight))
        return;

    newWeight = std::clamp (newWeight, 0.0, maxWeight);

    if (newWeight == weightTarget)
        return;

    // Must run before weightTarget is overwritten, as it needs the size of the change: a move of
    // 10 gives exp (-1), about 0.37, while a tiny move stays near 1.
    restartMatch (std::exp (-std::abs (newWeight - weightTarget) / 10.0));
    weightTarget = newWeight;
    rampRemaining = rampLength;
    // The step starts from the weight in force, not the old target, so a change in mid-ramp bends
    // the ramp without a jump.
    weightStep = (newWeight - weight) / rampLength;
}

void CompressorEngine::finishWeightRamp() noexcept
{
    weight = weightTarget;
    rampRemaining = 0;
    updateGainLaw();
}

CompressorEngine::GainLaw CompressorEngine::gainLawFor (double w, double partLevelDb) noexcept
{
    const double driveDb = drivePerWeightDb * w;

    const double u = std::clamp (w, 0.0, maxWeight) * 0.01 * 10.0;
    // Weight 100 gives u = 10; capping col at 9 makes fu 1, which reads the last column without
    // indexing past it.
    const int col = std::min (static_cast<int> (u), lawColumns - 2);
    const double fu = u - col;

    const double level = std::clamp (partLevelDb, lawLevelsDb[0], lawLevelsDb[lawRows - 1]);
    // Levels above -12 dB match nothing in the loop and keep this last interval.
    int row = lawRows - 2;

    for (int j = 0; j < lawRows - 2; ++j)
    {
        if (level <= lawLevelsDb[j + 1])
        {
            row = j;
            break;
        }
    }

    const double fLevel = (level - lawLevelsDb[row]) / (lawLevelsDb[row + 1] - lawLevelsDb[row]);
    const auto& lower = makeUpTableDb[row];
    const auto& upper = makeUpTableDb[row + 1];
    const double a = lower[col] + fu * (lower[col + 1] - lower[col]);
    const double b = upper[col] + fu * (upper[col + 1] - upper[col]);
    const double makeUpDb = a + fLevel * (b - a);

    return { driveDb, makeUpDb - driveDb };
}

// Called for each sample of a weight ramp, and otherwise when the learned level moves. Drive
// depends on the weight alone, trim on weight and level, hence the separate checks.
void CompressorEngine::updateGainLaw() noexcept
{
    const auto law = gainLawFor (weight, learner.smoothedLevelDb());

    // The powers of ten are only recomputed when their inputs moved.
    if (weight != lawWeight)
    {
        lawWeight = weight;
        drive = law.driveDb;
        driveLinear = dbToGain (drive);
    }

    if (law.trimDb != trim)
    {
        trim = law.trimDb;
        trimLinear = dbToGain (trim);
    }
}

// Each channel gets its own mixed seed, so the channels' noise differs; the same seed gives the
// same noise again.
void CompressorEngine::seedNoise (std::uint64_t seed) noexcept
{
    for (int i = 0; i < maxChannels; ++i)
        noiseSeeds[static_cast<std::size_t> (i)] = mix64 (seed + (std::uint64_t { 0x0D0B0000 } + static_cast<std::uint64_t> (i)) * std::uint64_t { 0xD1B54A32D192ED03 });
}

// The value depends only on the seed and sampleCounter, with no running state, so the way audio is
// split into blocks cannot change it. The shift by 40 leaves 24 bits, which a float holds exactly,
// and u lies in [0, 1).
float CompressorEngine::noiseSample (int channel) const noexcept
{
    std::uint64_t z = noiseSeeds[static_cast<std::size_t> (channel)] + static_cast<std::uint64_t> (sampleCounter) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    const float u = static_cast<float> (z >> 40) * 5.9604644775390625e-8f; // 2^-24
    return (2.0f * u - 1.0f) * noiseAmplitude;
}

void CompressorEngine::advanceWeightRamp() noexcept
{
    --rampRemaining;
    // The last step assigns the target itself, so rounding errors summed over the ramp do not
    // remain.
    weight = rampRemaining == 0 ? weightTarget : weight + weightStep;
    updateGainLaw();
}

void CompressorEngine::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int n = std::clamp (numChannels, 0, maxChannels);

    if (n == 0 || numSamples <= 0)
        return;

    for (int k = 0; k < numSamples; ++k)
    {
        double input[maxChannels] {};
        double delayed[maxChannels] {};

        // 1. Look-ahead delay. Non-finite input (from a broken upstream plug-in) enters the
        //    engine as silence, so that it cannot poison the filter and detector states.
        const int readIndex = writeIndex == latency ? 0 : writeIndex + 1;

        for (int c = 0; c < n; ++c)
        {
            auto& buffer = delayBuffers[static_cast<std::size_t> (c)];
            const float x = finiteOrSilence (channels[c][k]);
            buffer[static_cast<std::size_t> (writeIndex)] = x;
            input[c] = static_cast<double> (x);
            delayed[c] = static_cast<double> (buffer[static_cast<std::size_t> (readIndex)]);
        }

        writeIndex = writeIndex == latency ? 0 : writeIndex + 1;

        // 2. Part learner.
        bool relearned = false;
        // The learner runs ahead of the gain law so that a level it moves takes effect on this
        // same sample.
        const bool partLevelMoved = learner.push (delayed, n, relearned);

        if (relearned)
            restartMatch (0.5);

        // 3. Weight ramp and gain law.
        if (rampRemaining > 0)
            advanceWeightRamp();
        else if (partLevelMoved)
            updateGainLaw();

        // 4. Detector inputs.
        double inputPower = 0.0;
        double monoSum = 0.0;
        // The peaks are the maximum over the channels, so one reduction serves them all and the
        // stereo balance is kept. The delayed and look-ahead signals need separate filter states
        // since they are at different points in time.
        double peakDelayed = 0.0;
        double peakLookAhead = 0.0;
        double driven[maxChannels] {};

        for (int c = 0; c < n; ++c)
        {
            const auto ch = static_cast<std::size_t> (c);
            inputPower += loudnessMatch.meterInput (c, delayed[c]);
            monoSum += delayed[c];
            driven[c] = delayed[c] * driveLinear;
            peakDelayed = std::max (peakDelayed, std::abs (delayedDetectorState[ch].process (detectorHighPass, driven[c])));
            peakLookAhead = std::max (peakLookAhead, std::abs (lookAheadDetectorState[ch].process (detectorHighPass, input[c] * driveLinear)));
        }

        // 5. Note tracker; 6. gain computer.
        tracker.push (monoSum / n, sampleCounter);
        // Uses the attack and release the tracker has just derived, so the tracker must be pushed
        // first.
        const double reductionDb = gainComputer.step (peakDelayed, peakLookAhead, sampleCounter, tracker.attack(), tracker.release());

        // 7. Linear gain and the saturator's reduction.
        const double g = reductionDb > 0.0 ? dbToGain (-reductionDb) : 1.0;
        // This makes g equal to 1 / (1 + y), the slope of the saturator's small-signal line: about
        // 6.02 dB gives g = 0.5 and y = 1. Without reduction y is exactly 0 and the saturator is
        // skipped.
        const double y = 1.0 / g - 1.0;

        // 8. Gain stage and output.
        double outputPower = 0.0;
        const double outputGain = trimLinear;
        // Read before the update at the end of the loop, so what this sample teaches the match
        // acts from the next sample on.
        const double matchGain = loudnessMatch.matchGain();

        double residues[maxChannels] {};
        // Must precede the loop below, which overwrites previousDriven with the current sample.
        saturatorResidues (driven, n, y, residues);

        for (int c = 0; c < n; ++c)
        {
            const auto ch = static_cast<std::size_t> (c);
            previousDriven[ch] = driven[c];
            const double r = residueState[ch].process (residueHighPass, residues[c] + reductionDepthTerm * (1.0 - g));
            const double z = driven[c] * g + r;
            // The meter sees the signal before trim and match gain; the trim is passed to update
            // separately.
            outputPower += loudnessMatch.meterOutput (c, z);
            // Noise is added after the gains, so its level does not follow trim or match.
            channels[c][k] = noiseSample (c) + static_cast<float> (z * outputGain * matchGain);
        }

        // 9. Loudness match; 10. meter; 11. time base.
        loudnessMatch.update (inputPower, outputPower, trim);
        grPeak = std::max (grPeak, static_cast<float> (reductionDb));
        grSumDb += reductionDb;
        ++sampleCounter;
    }
}

// The saturator's deviation from its small-signal line, anti-aliased over the step from the
// previous driven sample p to x: (F (x) - F (p)) / (x - p), or the deviation at the midpoint when
// the two are too close for the difference quotient. All the channels' solves run together.
void CompressorEngine::saturatorResidues (const double* driven, int numChannels, double reduction, double* residues) const noexcept
{
    // Leaves residues untouched, so the caller must have zeroed them.
    if (reduction <= 0.0)
        return;

    const Saturator saturator (reduction);
    double inputs[Saturator::maxLanes] {};
    double outputs[Saturator::maxLanes] {};
    int firstLane[maxChannels] {};
    bool midpoint[maxChannels] {};
    int lanes = 0;

    for (int c = 0; c < numChannels; ++c)
    {
        const double x = driven[c];
        const double p = previousDriven[static_cast<std::size_t> (c)];
        // A channel takes one lane at the midpoint or two otherwise. With the first channel moving
        // and the second still, the first uses lanes 0 and 1 and the second lane 2.
        firstLane[c] = lanes;
        midpoint[c] = std::abs (x - p) < nearlyEqualInputs;

        if (midpoint[c])
        {
            inputs[lanes++] = (x + p) / 2.0;
        }
        else
        {
            inputs[lanes++] = x;
            inputs[lanes++] = p;
        }
    }

    saturator.solve (inputs, outputs, lanes);

    for (int c = 0; c < numChannels; ++c)
    {
        const int lane = firstLane[c];

        if (midpoint[c])
        {
            residues[c] = outputs[lane] - inputs[lane] / (1.0 + reduction);
        }
        else
        {
            const double x = inputs[lane], p = inputs[lane + 1];
            residues[c] = (saturator.antiderivativeAt (x, outputs[lane]) - saturator.antiderivativeAt (p, outputs[lane + 1])) / (x - p);
        }
    }
}

// Shares the ring and write position with process, so switching between the two keeps the delay
// unbroken. Detectors, learner, weight ramp and sample counter stand still meanwhile.
void CompressorEngine::processDelayOnly (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int n = std::clamp (numChannels, 0, maxChannels);

    if (n == 0)
        return;

    for (int k = 0; k < numSamples; ++k)
    {
        const int readIndex = writeIndex == latency ? 0 : writeIndex + 1;

        for (int c = 0; c < n; ++c)
        {
            auto& buffer = delayBuffers[static_cast<std::size_t> (c)];
            buffer[static_cast<std::size_t> (writeIndex)] = finiteOrSilence (channels[c][k]);
            channels[c][k] = buffer[static_cast<std::size_t> (readIndex)];
        }

        writeIndex = writeIndex == latency ? 0 : writeIndex + 1;
    }
}

// A level or duration that is not usable rejects the whole call, while a match value that is not
// finite is merely skipped and the rest restored.
void CompressorEngine::restorePart (double levelDb, double seconds, double matchDb) noexcept
{
    if (! std::isfinite (levelDb) || ! std::isfinite (seconds) || seconds <= 0.0)
        return;

    learner.restore (std::clamp (levelDb, restoredLevelMinDb, restoredLevelMaxDb), std::min (restoredSecondsMax, seconds));

    if (std::isfinite (matchDb))
        loudnessMatch.restore (std::clamp (matchDb, -LoudnessMatch::limitDb, LoudnessMatch::limitDb));

    // Needed at once, since process refreshes the law only during a ramp or when the learner
    // reports a moved level.
    updateGainLaw();
}

PartValues CompressorEngine::partValues() const noexcept
{
    return { learner.partLevelDb(), learner.partSeconds(), loudnessMatch.matchDb() };
}

// Reading clears the peak, so each call covers the samples processed since the one before.
float CompressorEngine::takeGainReductionPeakDb() noexcept
{
    const float peak = grPeak;
    grPeak = 0.0f;
    return peak;
}

} // namespace lumo::reference
