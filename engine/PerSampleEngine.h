#pragma once

#include "CompressorEngine.h"
#include "Filters.h"
#include "LoudnessMatch.h"
#include "NotePeriodTracker.h"
#include "PartLearner.h"
#include "PartValues.h"
#include "PerSampleGainComputer.h"
#include "WeightRamp.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace lumo
{

/** Lumo's compressor one sample at a time: the definition of the algorithm, which the fast
    CompressorEngine computes in chunks and vector lanes and is checked against (within 1e-6,
    with the same decisions).

    Every sample, on each of at most two channels, in this order:
    - look-ahead delay: the input (screened: non-finite or beyond +48 dBFS counts as silence)
      goes into the delay line, and the sample `latency` samples older comes out;
    - part learner: the delayed samples feed the learner of the part's level; a new part
      restarts the loudness match;
    - gain law: a running weight ramp advances, and the drive and trim follow the weight and
      the smoothed part level;
    - detectors: the delayed signal, driven, and the undelayed one (the look-ahead), driven, each
      through the detector high-pass; the largest magnitude over the channels is each
      detector's peak; the delayed samples also go into the loudness match's input meter;
    - note tracker: the delayed mono sum sets the period, and with it attack and release;
    - gain computer: the two peaks give the gain reduction in dB;
    - gain stage: the reduction's linear gain g and the saturator's reduction b = 1 / g - 1;
      each driven sample x is multiplied by g, plus the saturator's residue: its deviation from
      its small-signal line, anti-aliased over the step from the previous driven sample, with a
      trace of the reduction's depth, through the residue high-pass;
    - output: the compressed sample z goes into the loudness match's output meter and leaves as
      z times the trim and the match gain, plus the channel's noise floor;
    - loudness match: the sample's input and output powers update the match;
    - meter and time base: the reduction goes into the peak and sum meters; the counter moves on.

    Digital silence leaves no trace of its length: the match does not count silent samples, and
    neither the learner's blocks nor the look-ahead ring's begin on silence, so that the same
    audio after any idle time is compressed the same.

    The units (the note tracker, the part learner, the loudness match, the saturator), the
    filters, the gain law and the noise are those of the fast engine; the gain computer's
    per-sample form is PerSampleGainComputer. Threading as CompressorEngine's: one thread at a
    time; process() never allocates, locks or throws; prepare() allocates.
*/
class PerSampleEngine
{
public:
    PerSampleEngine();

    // The operations mean what CompressorEngine's of the same names mean.
    void prepare (double sampleRate);
    void seedNoise (std::uint64_t seed) noexcept;
    void setWeight (double weight) noexcept;
    void finishWeightRamp() noexcept;
    void restorePart (double levelDb, double seconds, double matchDb, const PartProgress* progress = nullptr) noexcept;
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    // What the comparison with the fast engine reads after each block.
    int latencySamples() const noexcept { return latency; }
    double periodSamples() const noexcept { return tracker.periodSamples(); }
    std::int32_t noteCount() const noexcept { return gainComputer.noteCount(); }
    PartValues partValues() const noexcept
    {
        PartValues values { learner.partLevelDb(), learner.partSeconds(), loudnessMatch.matchDb(), true, {} };
        learner.writeProgress (values.progress);
        loudnessMatch.writeProgress (values.progress);
        return values;
    }
    float takeGainReductionPeakDb() noexcept { return std::exchange (grPeak, 0.0f); }

    static constexpr int maxChannels = CompressorEngine::maxChannels;

private:
    void reset() noexcept;
    void deriveRateConstants();
    void updateGainLaw() noexcept;
    void restartMatch (double weightFactor) noexcept;
    void saturatorResidues (const double* driven, int numChannels, double reduction, double* residues) const noexcept;

    double fs = CompressorEngine::defaultSampleRate;
    int latency = 0;
    int writeIndex = 0; // of the delay lines

    // What each channel carries from sample to sample.
    struct Channel
    {
        std::vector<float> delayLine; // latency + 1 samples
        FirstOrderHighPass delayedDetector, lookAheadDetector, residueHighPass;
        double previousDriven = 0.0;
        std::uint64_t noiseStream = 0;
    };

    std::array<Channel, maxChannels> channelStates;
    FirstOrderHighPassCoefficients detectorHighPass;
    FirstOrderHighPassCoefficients residueHighPass;

    WeightRamp ramp;
    double drive = 0.0, driveLinear = 1.0;
    double trim = 0.0, trimLinear = 1.0;

    float noiseAmplitude = 0.0f;
    std::int64_t sampleCounter = 0;
    float grPeak = 0.0f;
    double grSumDb = 0.0;

    PerSampleGainComputer gainComputer;
    NotePeriodTracker tracker;
    PartLearner learner;
    LoudnessMatch loudnessMatch;
};

} // namespace lumo
