#include "PerSampleEngine.h"

#include "EngineConstants.h"
#include "GainLaw.h"
#include "GainStage.h"
#include "Noise.h"
#include "PartRestore.h"

#include <algorithm>
#include <cmath>

namespace lumo
{

namespace
{
    using namespace engineConstants;

    double dbToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }
} // namespace

PerSampleEngine::PerSampleEngine()
{
    for (auto& buffer : delayBuffers)
        buffer.assign (1, 0.0f);

    deriveRateConstants();
    gainComputer.reset();
    tracker.reset();
    updateGainLaw();
}

void PerSampleEngine::deriveRateConstants()
{
    detectorHighPass = FirstOrderHighPassCoefficients::fromTan (std::tan (detectorHighPassTanScale / fs));
    residueHighPass = FirstOrderHighPassCoefficients::fromTan (std::tan (residueHighPassTanScale / fs));
    gainComputer.prepare (fs);
    tracker.prepare (fs);
    learner.prepare (fs);
    loudnessMatch.prepare (fs, rampLength);
}

void PerSampleEngine::prepare (double sampleRate)
{
    fs = (std::isfinite (sampleRate) && sampleRate > 0.0) ? std::clamp (sampleRate, CompressorEngine::minSampleRate, CompressorEngine::maxSampleRate)
                                                          : CompressorEngine::defaultSampleRate;
    latency = static_cast<int> (roundToInt64 (latencySeconds * fs));

    for (auto& buffer : delayBuffers)
        buffer.assign (static_cast<std::size_t> (latency) + 1, 0.0f);

    rampLength = static_cast<int> (std::max<std::int64_t> (1, roundToInt64 (rampSeconds * fs)));
    deriveRateConstants();
    noiseAmplitude = lumo::noiseAmplitude();
    reset();
}

void PerSampleEngine::reset() noexcept
{
    for (std::size_t c = 0; c < maxChannels; ++c)
    {
        delayedDetectorState[c].reset();
        lookAheadDetectorState[c].reset();
        residueState[c].reset();
        previousDriven[c] = 0.0;
        std::fill (delayBuffers[c].begin(), delayBuffers[c].end(), 0.0f);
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

void PerSampleEngine::restartMatch (double weightFactor) noexcept
{
    loudnessMatch.restart (weightFactor, trim);
}

void PerSampleEngine::setWeight (double newWeight) noexcept
{
    if (std::isnan (newWeight))
        return;

    newWeight = std::clamp (newWeight, 0.0, gainLaw::maxWeight);

    if (newWeight == weightTarget)
        return;

    restartMatch (std::exp (-std::abs (newWeight - weightTarget) / matchPriorWeightScale));
    weightTarget = newWeight;
    rampRemaining = rampLength;
    weightStep = (newWeight - weight) / rampLength;
}

void PerSampleEngine::finishWeightRamp() noexcept
{
    weight = weightTarget;
    rampRemaining = 0;
    updateGainLaw();
}

void PerSampleEngine::updateGainLaw() noexcept
{
    drive = gainLaw::driveDb (weight);
    driveLinear = dbToGain (drive);
    trim = gainLaw::trimDb (weight, learner.smoothedLevelDb());
    trimLinear = dbToGain (trim);
}

void PerSampleEngine::seedNoise (std::uint64_t seed) noexcept
{
    for (int c = 0; c < maxChannels; ++c)
        noiseSeeds[static_cast<std::size_t> (c)] = noiseStreamStart (seed, c);
}

void PerSampleEngine::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int n = std::clamp (numChannels, 0, maxChannels);

    if (n == 0 || numSamples <= 0)
        return;

    for (int k = 0; k < numSamples; ++k)
    {
        // Look-ahead delay.
        double input[maxChannels] {};
        double delayed[maxChannels] {};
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

        // Part learner.
        bool relearned = false;
        const bool partLevelMoved = learner.push (delayed, n, relearned);

        if (relearned)
            restartMatch (0.5);

        // Gain law.
        if (rampRemaining > 0)
        {
            --rampRemaining;
            weight = rampRemaining == 0 ? weightTarget : weight + weightStep;
            updateGainLaw();
        }
        else if (partLevelMoved)
        {
            updateGainLaw();
        }

        // Detectors.
        double inputPower = 0.0;
        double monoSum = 0.0;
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

        // Note tracker.
        tracker.push (monoSum / n, sampleCounter);

        // Gain computer.
        const double reductionDb = gainComputer.step (peakDelayed, peakLookAhead, sampleCounter, tracker.attack(), tracker.release());

        // Gain stage.
        const double g = reductionDb > 0.0 ? dbToGain (-reductionDb) : 1.0;
        const double b = 1.0 / g - 1.0;
        double residues[maxChannels] {};
        saturatorResidues (driven, n, b, residues);

        // Output.
        double outputPower = 0.0;
        const double matchGain = loudnessMatch.matchGain();

        for (int c = 0; c < n; ++c)
        {
            const auto ch = static_cast<std::size_t> (c);
            previousDriven[ch] = driven[c];
            const double r = residueState[ch].process (residueHighPass, residues[c] + reductionDepthTerm * (1.0 - g));
            const double z = driven[c] * g + r;
            outputPower += loudnessMatch.meterOutput (c, z);
            const auto position = noiseSeeds[ch] + static_cast<std::uint64_t> (sampleCounter) * noiseIncrement;
            channels[c][k] = noiseAt (position, noiseAmplitude) + static_cast<float> (z * trimLinear * matchGain);
        }

        // Loudness match.
        loudnessMatch.update (inputPower, outputPower, trim);

        // Meter and time base.
        grPeak = std::max (grPeak, static_cast<float> (reductionDb));
        grSumDb += reductionDb;
        ++sampleCounter;
    }
}

// The saturator's deviation from its small-signal line, anti-aliased over the step from the
// previous driven sample p to x: (F (x) - F (p)) / (x - p), or the deviation at the midpoint when
// the two are too close for the difference quotient. All the channels' solves run together.
void PerSampleEngine::saturatorResidues (const double* driven, int numChannels, double reduction, double* residues) const noexcept
{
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

void PerSampleEngine::restorePart (double levelDb, double seconds, double matchDb) noexcept
{
    if (restorePartValues (learner, loudnessMatch, levelDb, seconds, matchDb))
        updateGainLaw();
}

} // namespace lumo
