#include "CompressorEngine.h"

#include "GainStage.h"
#include "LaneMath.h"

#include <algorithm>
#include <cmath>

namespace lumo
{

namespace
{
    // Make-up gain (dB) added back for a part of a given level at a given weight.
    constexpr int lawRows = 6;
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

void CompressorEngine::prepare (double sampleRate)
{
    fs = (std::isfinite (sampleRate) && sampleRate > 0.0)
             ? std::clamp (sampleRate, minSampleRate, maxSampleRate)
             : defaultSampleRate;

    latency = static_cast<int> (roundToInt64 (0.006 * fs));

    for (auto& buffer : delayBuffers)
        buffer.assign (static_cast<std::size_t> (latency) + 1, 0.0f);

    detectorHighPass = FirstOrderHighPassCoefficients::fromTan (std::tan (282.7433388230814 / fs));
    residueHighPass = FirstOrderHighPassCoefficients::fromTan (std::tan (31.41592653589793 / fs));

    rampLength = static_cast<int> (std::max<std::int64_t> (1, roundToInt64 (0.03 * fs)));
    gainComputer.prepare (fs);
    tracker.prepare (fs);
    learner.prepare (fs);
    loudnessMatch.prepare (fs, rampLength);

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
        lastSolutions[static_cast<std::size_t> (c)] = {};
        std::fill (delayBuffers[static_cast<std::size_t> (c)].begin(), delayBuffers[static_cast<std::size_t> (c)].end(), 0.0f);
    }

    loudnessMatch.resetFilters();
    writeIndex = 0;

    gainComputer.reset();
    tracker.reset();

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
    if (std::isnan (newWeight))
        return;

    newWeight = std::clamp (newWeight, 0.0, maxWeight);

    if (newWeight == weightTarget)
        return;

    restartMatch (std::exp (-std::abs (newWeight - weightTarget) / 10.0));
    weightTarget = newWeight;
    rampRemaining = rampLength;
    weightStep = (newWeight - weight) / rampLength;
}

void CompressorEngine::finishWeightRamp() noexcept
{
    weight = weightTarget;
    rampRemaining = 0;
    updateGainLaw();
}

namespace
{
    // The make-up table interpolated along the weight: one value per level row.
    std::array<double, lawRows> makeUpColumnFor (double w) noexcept
    {
        const double u = std::clamp (w, 0.0, maxWeight) * 0.01 * 10.0;
        const int col = std::min (static_cast<int> (u), lawColumns - 2);
        const double fu = u - col;
        std::array<double, lawRows> column {};

        for (int j = 0; j < lawRows; ++j)
            column[static_cast<std::size_t> (j)] = makeUpTableDb[j][col] + fu * (makeUpTableDb[j][col + 1] - makeUpTableDb[j][col]);

        return column;
    }

    // That column interpolated along the part level (clamped to the table's rows).
    double makeUpAtLevel (const std::array<double, lawRows>& column, double partLevelDb) noexcept
    {
        const double level = std::clamp (partLevelDb, lawLevelsDb[0], lawLevelsDb[lawRows - 1]);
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
        const double a = column[static_cast<std::size_t> (row)];
        const double b = column[static_cast<std::size_t> (row + 1)];
        return a + fLevel * (b - a);
    }
} // namespace

CompressorEngine::GainLaw CompressorEngine::gainLawFor (double w, double partLevelDb) noexcept
{
    const double driveDb = drivePerWeightDb * w;
    return { driveDb, makeUpAtLevel (makeUpColumnFor (w), partLevelDb) - driveDb };
}

void CompressorEngine::updateGainLaw() noexcept
{
    updateGainLawDb();
    trimLinear = lanes::decibelsToGain (trim);
}

void CompressorEngine::updateGainLawDb() noexcept
{
    // The drive, its power of ten and the table's column for the weight are only recomputed
    // when the weight moved; the row interpolation follows the part level. Bit for bit what
    // gainLawFor() gives.
    if (weight != lawWeight)
    {
        lawWeight = weight;
        drive = drivePerWeightDb * weight;
        driveLinear = dbToGain (drive);
        lawColumn = makeUpColumnFor (weight);
    }

    trim = makeUpAtLevel (lawColumn, learner.smoothedLevelDb()) - drive;
}

void CompressorEngine::seedNoise (std::uint64_t seed) noexcept
{
    for (int i = 0; i < maxChannels; ++i)
        noiseSeeds[static_cast<std::size_t> (i)] = mix64 (seed + (std::uint64_t { 0x0D0B0000 } + static_cast<std::uint64_t> (i)) * std::uint64_t { 0xD1B54A32D192ED03 });
}

float CompressorEngine::noiseSample (int channel, std::int64_t counter) const noexcept
{
    std::uint64_t z = noiseSeeds[static_cast<std::size_t> (channel)] + static_cast<std::uint64_t> (counter) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    const float u = static_cast<float> (z >> 40) * 5.9604644775390625e-8f; // 2^-24
    return (2.0f * u - 1.0f) * noiseAmplitude;
}

void CompressorEngine::advanceWeightRamp() noexcept
{
    --rampRemaining;
    weight = rampRemaining == 0 ? weightTarget : weight + weightStep;
    updateGainLawDb();
}

void CompressorEngine::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    static_assert (chunkLength <= LoudnessMatch::maxRun, "a chunk's match updates run in one go");

    const int n = std::clamp (numChannels, 0, maxChannels);

    if (n == 0 || numSamples <= 0)
        return;

    for (int offset = 0; offset < numSamples; offset += chunkLength)
    {
        const int count = std::min (chunkLength, numSamples - offset);
        analyseChunk (channels, n, offset, count);
        solveSaturatorChunk (n, count);
        writeChunk (channels, n, offset, count);
    }
}

// Serial pass: everything up to the gain reduction, which depends on the input alone.
void CompressorEngine::analyseChunk (float* const* channels, int n, int offset, int count) noexcept
{
    chunk.firstCounter = sampleCounter;

    // 1. Look-ahead delay. Non-finite input (from a broken upstream plug-in) enters the engine
    //    as silence, so that it cannot poison the filter and detector states.
    for (int c = 0; c < n; ++c)
    {
        auto& buffer = delayBuffers[static_cast<std::size_t> (c)];
        int index = writeIndex;

        for (int k = 0; k < count; ++k)
        {
            const int readIndex = index == latency ? 0 : index + 1;
            const float x = finiteOrSilence (channels[c][offset + k]);
            buffer[static_cast<std::size_t> (index)] = x;
            chunk.input[c][k] = x;
            chunk.delayed[c][k] = buffer[static_cast<std::size_t> (readIndex)];
            index = readIndex;
        }
    }

    writeIndex = static_cast<int> ((writeIndex + count) % (latency + 1));

    // 2. Part learner; 3. weight ramp and gain law. A re-learn restarts the match with the trim
    //    in force before this sample's gain-law update; the output pass applies it in order.
    for (int k = 0; k < count; ++k)
    {
        const double delayed[maxChannels] { chunk.delayed[0][k], n > 1 ? chunk.delayed[1][k] : 0.0 };
        bool relearned = false;
        const bool partLevelMoved = learner.push (delayed, n, relearned);
        chunk.relearned[k] = relearned;
        chunk.restartTrimDb[k] = trim;

        if (rampRemaining > 0)
            advanceWeightRamp();
        else if (partLevelMoved)
            updateGainLawDb();

        chunk.trimDb[k] = trim; // its gain follows for the whole chunk at once
        chunk.driveGain[k] = driveLinear;
    }

    // 4. Detector inputs; 5. note tracker.
    for (int k = 0; k < count; ++k)
    {
        const double driveGain = chunk.driveGain[k];
        double inputPower = 0.0;
        double monoSum = 0.0;
        double peakDelayed = 0.0;
        double peakLookAhead = 0.0;

        for (int c = 0; c < n; ++c)
        {
            const auto ch = static_cast<std::size_t> (c);
            const double delayed = chunk.delayed[c][k];
            inputPower += loudnessMatch.meterInput (c, delayed);
            monoSum += delayed;
            const double driven = delayed * driveGain;
            chunk.driven[c][k] = driven;
            peakDelayed = std::max (peakDelayed, std::abs (delayedDetectorState[ch].process (detectorHighPass, driven)));
            peakLookAhead = std::max (peakLookAhead, std::abs (lookAheadDetectorState[ch].process (detectorHighPass, chunk.input[c][k] * driveGain)));
        }

        chunk.inputPower[k] = inputPower;
        tracker.push (n == 1 ? monoSum : monoSum * 0.5, sampleCounter); // monoSum / n, without a division
        chunk.peakDelayed[k] = peakDelayed;
        chunk.peakLookAhead[k] = peakLookAhead;
        chunk.attack[k] = tracker.attack();
        chunk.release[k] = tracker.release();
        ++sampleCounter;
    }

    // The trim's gains.
    constexpr double ln10Over20 = 0.11512925464970228420;

    for (int k = 0; k < count; ++k)
        chunk.trimGain[k] = chunk.trimDb[k] * ln10Over20;

    kernels->exp (chunk.trimGain, chunk.trimGain, count);
    trimLinear = chunk.trimGain[count - 1];

    // 6. Gain computer, with the peaks' levels computed side by side beforehand.
    constexpr double peakOffset = 1e-12;      // added before the detectors' logarithms
    constexpr double twentyOverLn10 = 8.6858896380650365530;

    for (int k = 0; k < count; ++k)
    {
        chunk.peakDelayedDb[k] = chunk.peakDelayed[k] + peakOffset;
        chunk.peakLookAheadDb[k] = chunk.peakLookAhead[k] + peakOffset;
    }

    kernels->log (chunk.peakDelayedDb, chunk.peakDelayedDb, count);
    kernels->log (chunk.peakLookAheadDb, chunk.peakLookAheadDb, count);

    gainComputer.envelopeLevels (chunk.peakDelayed, chunk.peakLookAhead, count, chunk.mainEnvelopeDb, chunk.lookAheadEnvelopeDb);

    for (int k = 0; k < count; ++k)
    {
        const double reductionDb = gainComputer.stepWithEnvelopeLevels (chunk.peakDelayed[k], chunk.peakLookAhead[k],
                                                                        twentyOverLn10 * chunk.peakDelayedDb[k], twentyOverLn10 * chunk.peakLookAheadDb[k],
                                                                        chunk.mainEnvelopeDb[k], chunk.lookAheadEnvelopeDb[k],
                                                                        chunk.firstCounter + k, chunk.attack[k], chunk.release[k]);
        chunk.reductionDb[k] = reductionDb;

        // 10. Meter.
        grPeak = std::max (grPeak, static_cast<float> (reductionDb));
        grSumDb += reductionDb;
    }
}

// 7. and the saturator of 8. for the whole chunk: every channel's solves at its driven samples
// x, then at the previous samples p, side by side in vector lanes.
void CompressorEngine::solveSaturatorChunk (int n, int count) noexcept
{
    bool anyReduction = false;
    constexpr double ln10Over20 = 0.11512925464970228420;

    for (int k = 0; k < count; ++k)
    {
        chunk.reduction[k] = -chunk.reductionDb[k] * ln10Over20; // exponent of g, for now
        anyReduction = anyReduction || chunk.reductionDb[k] > 0.0;
    }

    kernels->exp (chunk.reduction, chunk.gain, count);

    for (int k = 0; k < count; ++k)
    {
        const double g = chunk.reductionDb[k] > 0.0 ? chunk.gain[k] : 1.0;
        chunk.gain[k] = g;
        chunk.reduction[k] = 1.0 / g - 1.0;
    }

    for (int c = 0; c < n; ++c)
    {
        const auto ch = static_cast<std::size_t> (c);
        const double* driven = chunk.driven[c];
        double* residue = chunk.residue[c];
        const double chunkPrevious = previousDriven[ch];
        previousDriven[ch] = driven[count - 1];

        if (! anyReduction)
        {
            // No solves are needed, but the next chunk's first one starts from this chunk's last
            // sample as it would inside one chunk: solve it at b = 0.
            std::fill_n (residue, count, 0.0);
            const double x = driven[count - 1];
            const double p = count > 1 ? driven[count - 2] : chunkPrevious;
            auto& lane = chunk.atDriven;
            lane.input[0] = std::abs (x - p) < nearlyEqualInputs ? (x + p) / 2.0 : x;
            lane.guess[0] = lane.input[0] / (1.0 + chunk.reduction[count - 1]);
            kernels->solveSaturator ({ lane.input, lane.guess, chunk.reduction + count - 1, 1, lane.y, lane.antiderivative, lane.slope, lane.reductionSlope, lane.converged, 2 });
            lastSolutions[ch] = { true, lane.input[0], chunk.reduction[count - 1], lane.y[0], lane.slope[0], lane.reductionSlope[0] };
            continue;
        }

        if (kernels->saturatorResidues ({ driven, chunkPrevious, chunk.reduction, count, &lastSolutions[ch], residue, &chunk.atDriven, &chunk.atPrevious }))
            continue;

        // Newton's method did not settle from some start: those samples the scalar way.
        for (int k = 0; k < count; ++k)
            if (! chunk.atDriven.converged[k])
                residue[k] = exactSaturatorResidue (driven[k], k == 0 ? chunkPrevious : driven[k - 1], chunk.reduction[k]);
    }
}

// Serial passes: residue high-pass and output meter; loudness match; output with the noise.
void CompressorEngine::writeChunk (float* const* channels, int n, int offset, int count) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        const double g = chunk.gain[k];
        double outputPower = 0.0;

        for (int c = 0; c < n; ++c)
        {
            const auto ch = static_cast<std::size_t> (c);
            const double r = residueState[ch].process (residueHighPass, chunk.residue[c][k] + reductionDepthTerm * (1.0 - g));
            const double z = chunk.driven[c][k] * g + r;
            outputPower += loudnessMatch.meterOutput (c, z);
            chunk.output[c][k] = z;
        }

        chunk.outputPower[k] = outputPower;
    }

    // 9. Loudness match, in runs between the restarts that re-learns cause.
    for (int first = 0; first < count;)
    {
        if (chunk.relearned[first])
            loudnessMatch.restart (0.5, chunk.restartTrimDb[first]);

        int end = first + 1;

        while (end < count && ! chunk.relearned[end])
            ++end;

        loudnessMatch.updateRun (chunk.inputPower + first, chunk.outputPower + first, chunk.trimDb + first, end - first, chunk.matchGain + first, *kernels);
        first = end;
    }

    for (int c = 0; c < n; ++c)
        for (int k = 0; k < count; ++k)
            channels[c][offset + k] = noiseSample (c, chunk.firstCounter + k) + static_cast<float> (chunk.output[c][k] * chunk.trimGain[k] * chunk.matchGain[k]);
}

// The residue of one sample by the scalar solver from the small-signal line.
double CompressorEngine::exactSaturatorResidue (double x, double p, double reduction) noexcept
{
    const Saturator saturator (reduction);

    if (std::abs (x - p) < nearlyEqualInputs)
        return saturator.deviation ((x + p) / 2.0);

    double inputs[2] { x, p };
    double outputs[2] {};
    saturator.solve (inputs, outputs, 2);
    return (saturator.antiderivativeAt (x, outputs[0]) - saturator.antiderivativeAt (p, outputs[1])) / (x - p);
}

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

void CompressorEngine::restorePart (double levelDb, double seconds, double matchDb) noexcept
{
    if (! std::isfinite (levelDb) || ! std::isfinite (seconds) || seconds <= 0.0)
        return;

    learner.restore (std::clamp (levelDb, restoredLevelMinDb, restoredLevelMaxDb), std::min (restoredSecondsMax, seconds));

    if (std::isfinite (matchDb))
        loudnessMatch.restore (std::clamp (matchDb, -LoudnessMatch::limitDb, LoudnessMatch::limitDb));

    updateGainLaw();
}

PartValues CompressorEngine::partValues() const noexcept
{
    return { learner.partLevelDb(), learner.partSeconds(), loudnessMatch.matchDb() };
}

float CompressorEngine::takeGainReductionPeakDb() noexcept
{
    const float peak = grPeak;
    grPeak = 0.0f;
    return peak;
}

} // namespace lumo
