/*
 * Turns blocks of audio into compressed audio in place, finishing every channel of one sample
 * before starting the next. The delay line feeds the learner, meters and detectors, their peaks
 * become one reduction shared by the channels, and that reduction drives the saturator and the
 * output sum. Drive and trim are cached values that depend on the weight ramp and the learned
 * level, so whatever changes either of these must be followed by updateGainLaw(). The sample
 * counter ties the gain computer, the note tracker and the noise to one time base.
 */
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

using namespace engineConstants;

// Leaves the engine able to run before prepare(): with latency 0 the one-slot delay line returns
// the sample just written, and the noise amplitude is still 0.
PerSampleEngine::PerSampleEngine()
{
    for (auto& channel : channelStates)
        channel.delayLine.assign (1, 0.0f);

    deriveRateConstants();
    gainComputer.reset();
    tracker.reset();
    updateGainLaw();
}

// Reads fs and ramp.length, so both must be set before the call.
void PerSampleEngine::deriveRateConstants()
{
    detectorHighPass = FirstOrderHighPassCoefficients::fromTan (std::tan (detectorHighPassTanScale / fs));
    residueHighPass = FirstOrderHighPassCoefficients::fromTan (std::tan (residueHighPassTanScale / fs));
    gainComputer.prepare (fs);
    tracker.prepare (fs);
    learner.prepare (fs);
    loudnessMatch.prepare (fs, ramp.length);
}

void PerSampleEngine::prepare (double sampleRate)
{
    // A NaN, infinite, zero or negative rate becomes the default, which keeps the divisions by fs
    // finite.
    fs = (std::isfinite (sampleRate) && sampleRate > 0.0) ? std::clamp (sampleRate, CompressorEngine::minSampleRate, CompressorEngine::maxSampleRate)
                                                          : CompressorEngine::defaultSampleRate;
    latency = static_cast<int> (roundToInt64 (latencySeconds * fs));

    for (auto& channel : channelStates)
        channel.delayLine.assign (static_cast<std::size_t> (latency) + 1, 0.0f);

    // At least one sample long, and set before deriveRateConstants(), which hands the length to
    // the loudness match.
    ramp.length = static_cast<int> (std::max<std::int64_t> (1, roundToInt64 (rampSeconds * fs)));
    deriveRateConstants();
    // The qualifier is needed because the member of the same name hides the free function.
    noiseAmplitude = lumo::noiseAmplitude();
    reset();
}

// Does not touch the learner or the noise streams itself, so the trim is worked out again from the
// level the learner holds.
void PerSampleEngine::reset() noexcept
{
    for (auto& channel : channelStates)
    {
        std::fill (channel.delayLine.begin(), channel.delayLine.end(), 0.0f);
        channel.delayedDetector.reset();
        channel.lookAheadDetector.reset();
        channel.residueHighPass.reset();
        channel.previousDriven = 0.0;
    }

    writeIndex = 0;
    loudnessMatch.resetFilters();
    gainComputer.reset();
    tracker.reset();
    ramp.finish();
    updateGainLaw();
    // Goes together with gainComputer.reset(): onset marks kept from a higher count would lie in
    // the future and hold off new onsets.
    sampleCounter = 0;
    grPeak = 0.0f;
    grSumDb = 0.0;
    // Comes after updateGainLaw(), because the match is handed the trim just computed.
    restartMatch (1.0);
}

void PerSampleEngine::restartMatch (double weightFactor) noexcept
{
    loudnessMatch.restart (weightFactor, trim);
}

void PerSampleEngine::setWeight (double newWeight) noexcept
{
    // A new target starts a ramp and restarts the loudness match, which keeps part of what it
    // learned.
    if (double kept = 0.0; ramp.retarget (newWeight, kept))
        restartMatch (kept);
}

// Recomputes at once, since process() does so only while a ramp runs or when the part level moves.
void PerSampleEngine::finishWeightRamp() noexcept
{
    ramp.finish();
    updateGainLaw();
}

void PerSampleEngine::updateGainLaw() noexcept
{
    drive = gainLaw::driveDb (ramp.weight);
    driveLinear = dbToGain (drive);
    trim = gainLaw::trimDb (ramp.weight, learner.smoothedLevelDb());
    trimLinear = dbToGain (trim);
}

// Seeds both channels whatever number is in use; noise already running goes on from the current
// sample counter in the new stream.
void PerSampleEngine::seedNoise (std::uint64_t seed) noexcept
{
    for (int c = 0; c < maxChannels; ++c)
        channelStates[static_cast<std::size_t> (c)].noiseStream = noiseStreamStart (seed, c);
}

void PerSampleEngine::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Channels beyond maxChannels are left as they came; with no channels or samples, no state
    // moves.
    const int n = std::clamp (numChannels, 0, maxChannels);

    if (n == 0 || numSamples <= 0)
        return;

    for (int k = 0; k < numSamples; ++k)
    {
        // Look-ahead delay.
        double input[maxChannels] {};
        double delayed[maxChannels] {};
        // The slot after the write position is the oldest. With latency 4 the line has 5 slots:
        // sample 9 goes into slot 4 while slot 0 still holds sample 5.
        const int readIndex = writeIndex == latency ? 0 : writeIndex + 1;

        for (int c = 0; c < n; ++c)
        {
            auto& line = channelStates[static_cast<std::size_t> (c)].delayLine;
            const float x = finiteOrSilence (channels[c][k]);
            // Written before the read below, because at latency 0 both use the same slot.
            line[static_cast<std::size_t> (writeIndex)] = x;
            input[c] = static_cast<double> (x);
            delayed[c] = static_cast<double> (line[static_cast<std::size_t> (readIndex)]);
        }

        writeIndex = writeIndex == latency ? 0 : writeIndex + 1;

        // Part learner.
        bool relearned = false;
        const bool partLevelMoved = learner.push (delayed, n, relearned);

        // Runs before the gain law, so the match gets the trim of the preceding sample.
        if (relearned)
            restartMatch (0.5);

        // Gain law.
        if (ramp.remaining > 0)
        {
            // One update covers a level move on the same sample too, as updateGainLaw() reads both
            // weight and level.
            ramp.advance();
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
            auto& channel = channelStates[static_cast<std::size_t> (c)];
            inputPower += loudnessMatch.meterInput (c, delayed[c]);
            monoSum += delayed[c];
            driven[c] = delayed[c] * driveLinear;
            // Both detectors share coefficients but keep separate filter states, since they hear
            // the signal `latency` samples apart.
            peakDelayed = std::max (peakDelayed, std::abs (channel.delayedDetector.process (detectorHighPass, driven[c])));
            peakLookAhead = std::max (peakLookAhead, std::abs (channel.lookAheadDetector.process (detectorHighPass, input[c] * driveLinear)));
        }

        // Note tracker.
        tracker.push (monoSum / n, sampleCounter);

        // Gain computer.
        const double reductionDb = gainComputer.step (peakDelayed, peakLookAhead, sampleCounter, tracker.attack(), tracker.release());

        // Gain stage.
        const double g = reductionDb > 0.0 ? dbToGain (-reductionDb) : 1.0;
        // A reduction of 6.02 dB gives g of about 0.5 and b of about 1; no reduction gives b
        // exactly 0, which skips the saturator.
        const double b = 1.0 / g - 1.0;
        // Must start at zero: saturatorResidues() writes nothing when b is 0.
        double residues[maxChannels] {};
        saturatorResidues (driven, n, b, residues);

        // Output.
        double outputPower = 0.0;
        // Read before update() below, so a sample never affects its own match gain.
        const double matchGain = loudnessMatch.matchGain();

        for (int c = 0; c < n; ++c)
        {
            auto& channel = channelStates[static_cast<std::size_t> (c)];
            // Stored only after the residues have used the old value, and also without reduction,
            // so that the next solve starts from the true neighbour.
            channel.previousDriven = driven[c];
            // The high-pass blocks a constant depth term, so only changes in reduction get
            // through. It runs on zero input too, letting its tail die away.
            const double r = channel.residueHighPass.process (residueHighPass, residues[c] + reductionDepthTerm * (1.0 - g));
            const double z = driven[c] * g + r;
            // Metered before trim, match gain and noise; update() receives the trim separately.
            outputPower += loudnessMatch.meterOutput (c, z);
            // The position follows from the counter alone, so the noise does not depend on how the
            // audio is cut into blocks.
            const auto position = channel.noiseStream + static_cast<std::uint64_t> (sampleCounter) * noiseIncrement;
            channels[c][k] = noiseAt (position, noiseAmplitude) + static_cast<float> (z * trimLinear * matchGain);
        }

        // Loudness match.
        loudnessMatch.update (inputPower, outputPower, trim, engineConstants::isSilentSample (delayed, n));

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
    // A channel takes one lane or two, so maxLanes must be at least twice maxChannels.
    double inputs[Saturator::maxLanes] {};
    double outputs[Saturator::maxLanes] {};
    int firstLane[maxChannels] {};
    bool midpoint[maxChannels] {};
    int lanes = 0;

    for (int c = 0; c < numChannels; ++c)
    {
        const double x = driven[c];
        const double p = channelStates[static_cast<std::size_t> (c)].previousDriven;
        // Lane numbers depend on the earlier channels: if channel 0 uses its midpoint (lane 0),
        // channel 1 has lanes 1 and 2 for x and p.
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
            // As b = 1 / g - 1, the line's slope 1 / (1 + b) is g; the driven * g added in
            // process() puts the line back.
            residues[c] = outputs[lane] - inputs[lane] / (1.0 + reduction);
        }
        else
        {
            const double x = inputs[lane], p = inputs[lane + 1];
            // Passes the solved outputs along with x and p, in the order the lanes were filled.
            residues[c] = (saturator.antiderivativeAt (x, outputs[lane]) - saturator.antiderivativeAt (p, outputs[lane + 1])) / (x - p);
        }
    }
}

// The values also count as taken when only matchDb is not finite; the level has then changed, so
// the trim must follow.
void PerSampleEngine::restorePart (double levelDb, double seconds, double matchDb, const PartProgress* progress) noexcept
{
    if (restorePartValues (learner, loudnessMatch, levelDb, seconds, matchDb, progress))
        updateGainLaw();
}

} // namespace lumo
