#include "CompressorEngine.h"

#include "EngineConstants.h"
#include "GainLaw.h"
#include "GainStage.h"
#include "Noise.h"
#include "PartRestore.h"
#include "lanes/LaneMath.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace lumo
{

using namespace engineConstants;

CompressorEngine::CompressorEngine()
{
    for (auto& buffer : delayBuffers)
        buffer.assign (1, 0.0f);

    detectorHighPass = FirstOrderHighPassCoefficients::fromTan (std::tan (detectorHighPassTanScale / fs));
    residueHighPass = FirstOrderHighPassCoefficients::fromTan (std::tan (residueHighPassTanScale / fs));
    gainComputer.prepare (fs);
    gainComputer.reset();
    tracker.prepare (fs);
    tracker.reset();
    learner.prepare (fs);
    loudnessMatch.prepare (fs, ramp.length);
    updateGainLaw();
}

void CompressorEngine::prepare (double sampleRate)
{
    fs = (std::isfinite (sampleRate) && sampleRate > 0.0)
             ? std::clamp (sampleRate, minSampleRate, maxSampleRate)
             : defaultSampleRate;

    latency = static_cast<int> (roundToInt64 (latencySeconds * fs));

    for (auto& buffer : delayBuffers)
        buffer.assign (static_cast<std::size_t> (latency) + 1, 0.0f);

    detectorHighPass = FirstOrderHighPassCoefficients::fromTan (std::tan (detectorHighPassTanScale / fs));
    residueHighPass = FirstOrderHighPassCoefficients::fromTan (std::tan (residueHighPassTanScale / fs));

    // The echo's rings hold the lag and a run of vector lanes more.
    levelEcho.size = latency + 16;
    levelEcho.lag = latency;

    for (auto& ring : levelEchoStorage)
        ring.assign (static_cast<std::size_t> (levelEcho.size + 24), 0.0);

    levelEcho.peak = levelEchoStorage[0].data();
    levelEcho.target = levelEchoStorage[1].data();
    levelEcho.envelope = levelEchoStorage[2].data();
    levelEcho.envelopeDb = levelEchoStorage[3].data();

    ramp.length = static_cast<int> (std::max<std::int64_t> (1, roundToInt64 (rampSeconds * fs)));
    gainComputer.prepare (fs);
    tracker.prepare (fs);
    learner.prepare (fs);
    loudnessMatch.prepare (fs, ramp.length);

    noiseAmplitude = lumo::noiseAmplitude();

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

    // No look-ahead values yet: NaN equals no peak.
    for (auto& ring : levelEchoStorage)
        std::fill (ring.begin(), ring.end(), std::numeric_limits<double>::quiet_NaN());

    levelEcho.position = 0;

    gainComputer.reset();
    tracker.reset();

    ramp.finish();
    updateGainLaw();

    sampleCounter = 0;
    grMeter = {};

    restartMatch (1.0);
}

void CompressorEngine::restartMatch (double weightFactor) noexcept
{
    loudnessMatch.restart (weightFactor, trim);
}

void CompressorEngine::setWeight (double newWeight) noexcept
{
    double matchEvidenceKept = 1.0;

    if (ramp.retarget (newWeight, matchEvidenceKept))
        restartMatch (matchEvidenceKept);
}

void CompressorEngine::finishWeightRamp() noexcept
{
    ramp.finish();
    updateGainLaw();
}

std::array<double, 6> CompressorEngine::makeUpColumn (double w) noexcept
{
    return gainLaw::makeUpColumn (w);
}

CompressorEngine::GainLaw CompressorEngine::gainLawFor (double w, double partLevelDb) noexcept
{
    return { gainLaw::driveDb (w), gainLaw::trimDb (w, partLevelDb) };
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
    if (ramp.weight != lawWeight)
    {
        lawWeight = ramp.weight;
        drive = gainLaw::driveDb (ramp.weight);
        driveLinear = dbToGain (drive);
        lawColumn = gainLaw::makeUpColumn (ramp.weight);
    }

    trim = gainLaw::makeUpAtLevel (lawColumn, learner.smoothedLevelDb()) - drive;
}

void CompressorEngine::seedNoise (std::uint64_t seed) noexcept
{
    for (int i = 0; i < maxChannels; ++i)
        noiseSeeds[static_cast<std::size_t> (i)] = noiseStreamStart (seed, i);
}

void CompressorEngine::advanceWeightRamp() noexcept
{
    ramp.advance();
    updateGainLawDb();
}

void CompressorEngine::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int n = std::clamp (numChannels, 0, maxChannels);

    if (n == 0 || numSamples <= 0)
        return;

    const auto processWith = kernelsFor (serialSet, &CompressorEngine::processBaseline, &CompressorEngine::processAvx2, &CompressorEngine::processAvx512);
    (this->*processWith) (channels, n, numSamples);
}

LUMO_LANE_INLINE void CompressorEngine::processChunks (float* const* channels, int n, int numSamples) noexcept
{
    static_assert (chunkLength <= LoudnessMatch::maxRun, "a chunk's match updates run in one go");

    for (int offset = 0; offset < numSamples; offset += chunkLength)
    {
        const int count = std::min (chunkLength, numSamples - offset);
        analyseChunk (channels, n, offset, count);
        solveSaturatorChunk (n, count);
        writeChunk (channels, n, offset, count);
    }
}

// The serial passes compiled for each instruction set: the wider sets' encodings and registers
// make the scalar code shorter, with the same operations and so the same values.
void CompressorEngine::processBaseline (float* const* channels, int n, int numSamples) noexcept
{
    processChunks (channels, n, numSamples);
}

LUMO_AVX2 void CompressorEngine::processAvx2 (float* const* channels, int n, int numSamples) noexcept
{
    processChunks (channels, n, numSamples);
}

LUMO_AVX512 void CompressorEngine::processAvx512 (float* const* channels, int n, int numSamples) noexcept
{
    processChunks (channels, n, numSamples);
}

namespace
{
    using lanes::Double2;

    // The detector inputs of a chunk: the driven samples, the largest magnitudes over channels
    // of the delayed and the look-ahead paths' 90 Hz high-passes and their peak envelopes, and
    // the note tracker's attack and release. All in one loop, so that the filters', the
    // envelopes' and the tracker's recursions overlap; their states are local copies for the
    // chunk, so that they stay in registers.
    struct Detectors
    {
        const FirstOrderHighPassCoefficients& highPass;
        FirstOrderHighPass* delayed;   // per channel
        FirstOrderHighPass* lookAhead; // per channel
        PeakEnvelopes& envelopes;
        double envelopeRelease;
        NotePeriodTracker& tracker;
        PartLearner& learner; // only where the loop runs the learner too
        double drive;         // the drive gain where it stays for the chunk (the loop runs the learner)
    };

    struct DetectorOutputs
    {
        double* __restrict driven[2];
        double* __restrict peakDelayed;
        double* __restrict peakLookAhead;
        double* __restrict mainEnvelope;
        double* __restrict lookAheadEnvelope;
        double* __restrict attack;
        double* __restrict release;
        int* relearnedAt;                     // where the loop runs the learner
        double* __restrict smoothedPartLevel; // where the loop runs the learner
    };

    // The K-weighting's high-pass stage, whose numerator is 1, -2, 1: biquadStep() without the
    // multiplications by 1, and with the exact one by -2, so the same values.
    template <typename V>
    LUMO_LANE_INLINE V weightingHighPassStep (const BiquadCoefficients& c, V& s1, V& s2, V x) noexcept
    {
        const V y = x + s1;
        s1 = -2.0 * x - c.a1 * y + s2;
        s2 = x - c.a2 * y;
        return y;
    }

    // The tail of each sample: envelopes and tracker. The tracker's periods go into the attack
    // array, which takeCoefficients() turns into the attack and release after the loop.
    LUMO_LANE_INLINE void advanceEnvelopesAndTracker (PeakEnvelopes& envelopes, double release, NotePeriodTracker& tracker, double peakDelayed,
                                                      double peakLookAhead, double monoSample, std::int64_t n, const DetectorOutputs& out, int k) noexcept
    {
        out.peakDelayed[k] = peakDelayed;
        out.peakLookAhead[k] = peakLookAhead;
        envelopes.advance (peakDelayed, peakLookAhead, release);
        out.mainEnvelope[k] = envelopes.main;
        out.lookAheadEnvelope[k] = envelopes.lookAhead;
        tracker.push<false> (monoSample, n);
        out.attack[k] = tracker.periodSamples();
    }

    // The attack and release of each sample from its period, which the detector loop left in
    // the attack array, with the coefficients computed only where the period changes; and the
    // tracker's own brought up to date.
    void takeCoefficients (NotePeriodTracker& tracker, double periodBefore, const DetectorOutputs& out, int count) noexcept
    {
        double period = periodBefore;
        NotePeriodTracker::Coefficients c { tracker.attack(), tracker.release() };

        for (int k = 0; k < count; ++k)
        {
            if (out.attack[k] != period)
            {
                period = out.attack[k];
                c = tracker.coefficientsAt (period);
            }

            out.attack[k] = c.attack;
            out.release[k] = c.release;
        }

        if (period != periodBefore)
            tracker.setPeriod (period);
    }

    // What the detector loop does with the learner: nothing (a weight ramp runs it beforehand),
    // a push that cannot end the learner's block, or any push.
    enum class LearnerPush
    {
        none,
        withinBlock,
        any
    };

    template <LearnerPush push>
    LUMO_LANE_INLINE void pushToLearner (PartLearner& learner, const double* delayed, int numChannels, const DetectorOutputs& out, int k) noexcept
    {
        if constexpr (push == LearnerPush::withinBlock)
        {
            learner.pushFiniteWithinBlock (delayed, numChannels);
            out.smoothedPartLevel[k] = learner.smoothedLevelDb();
        }
        else if constexpr (push == LearnerPush::any)
        {
            bool relearned = false;
            learner.pushFinite (delayed, numChannels, relearned);

            if (relearned)
                *out.relearnedAt = k;
            out.smoothedPartLevel[k] = learner.smoothedLevelDb();
        }
    }

    // One channel, samples begin to end: the delayed and the look-ahead high-pass side by side
    // in two lanes. Unless `push` is none, the part learner takes each delayed sample first. The
    // input's K-weighting runs in the output pass instead, beside the output's.
    template <LearnerPush push>
    LUMO_LANE_INLINE void detectMono (const Detectors& f, const double* input, const double* delayed, const double* driveGain, int begin, int end,
                                      std::int64_t firstN, const DetectorOutputs& out) noexcept
    {
        constexpr bool runsLearner = push != LearnerPush::none;
        Double2 x1 { f.delayed[0].x1, f.lookAhead[0].x1 }, y1 { f.delayed[0].y1, f.lookAhead[0].y1 };
        PeakEnvelopes envelopes = f.envelopes;
        NotePeriodTracker tracker = f.tracker;
        PartLearner learner = f.learner;

        for (int k = begin; k < end; ++k)
        {
            const double d = delayed[k];
            pushToLearner<push> (learner, &d, 1, out, k);
            const double g = runsLearner ? f.drive : driveGain[k];
            const double xd = d * g;
            out.driven[0][k] = xd;
            const Double2 y = highPassStep<Double2> (f.highPass, x1, y1, Double2 { xd, input[k] * g });
            const Double2 magnitude = lanes::abs<Double2> (y);
            advanceEnvelopesAndTracker (envelopes, f.envelopeRelease, tracker, std::max (0.0, magnitude[0]), std::max (0.0, magnitude[1]), d,
                                        firstN + k, out, k);
        }

        f.delayed[0] = { x1[0], y1[0] };
        f.lookAhead[0] = { x1[1], y1[1] };
        f.envelopes = envelopes;
        f.tracker = tracker;

        if constexpr (runsLearner)
            f.learner = learner;
    }

    // Two channels, samples begin to end: both channels' delayed and look-ahead high-passes side
    // by side in four lanes. The input's K-weighting runs in the output pass instead, beside the
    // output's.
    template <LearnerPush push>
    LUMO_LANE_INLINE void detectStereo (const Detectors& f, const double* const* input, const double* const* delayed, const double* driveGain, int begin,
                                        int end, std::int64_t firstN, const DetectorOutputs& out) noexcept
    {
        using lanes::Double4;
        constexpr bool runsLearner = push != LearnerPush::none;
        Double4 x1 { f.delayed[0].x1, f.delayed[1].x1, f.lookAhead[0].x1, f.lookAhead[1].x1 };
        Double4 y1 { f.delayed[0].y1, f.delayed[1].y1, f.lookAhead[0].y1, f.lookAhead[1].y1 };
        PeakEnvelopes envelopes = f.envelopes;
        NotePeriodTracker tracker = f.tracker;
        PartLearner learner = f.learner;

        for (int k = begin; k < end; ++k)
        {
            const double both[2] { delayed[0][k], delayed[1][k] };
            pushToLearner<push> (learner, both, 2, out, k);
            const Double4 x = Double4 { both[0], both[1], input[0][k], input[1][k] } * (runsLearner ? f.drive : driveGain[k]);
            out.driven[0][k] = x[0];
            out.driven[1][k] = x[1];
            const Double4 y = lanes::abs<Double4> (highPassStep<Double4> (f.highPass, x1, y1, x));
            advanceEnvelopesAndTracker (envelopes, f.envelopeRelease, tracker, std::max (std::max (0.0, y[0]), y[1]),
                                        std::max (std::max (0.0, y[2]), y[3]), (both[0] + both[1]) * 0.5, // the channels' mean without a division
                                        firstN + k, out, k);
        }

        for (int c = 0; c < 2; ++c)
        {
            f.delayed[c] = { x1[c], y1[c] };
            f.lookAhead[c] = { x1[c + 2], y1[c + 2] };
        }

        f.envelopes = envelopes;
        f.tracker = tracker;

        if constexpr (runsLearner)
            f.learner = learner;
    }

    // The detector loop over a chunk. With the learner in it, the one sample that ends the
    // learner's block (at most one per chunk), and the silent samples that wait for a block to
    // begin, take ranges of their own, so that the loops over the other samples call no
    // function. `silentAt (k)` tells whether sample k is silent for the learner.
    template <bool runsLearner, typename Detect, typename SilentAt>
    LUMO_LANE_INLINE void detectChunk (const PartLearner& learner, int count, Detect&& detect, SilentAt&& silentAt) noexcept
    {
        if constexpr (! runsLearner)
        {
            detect (std::integral_constant<LearnerPush, LearnerPush::none> {}, 0, count);
        }
        else
        {
            // Where no block has begun, the silent samples from `from` on wait: where the first
            // that begins one lies.
            const auto soundFrom = [&](int from) __attribute__ ((always_inline))
            {
                int k = from;

                while (k < count && silentAt (k))
                    ++k;

                return k;
            };

            // The ranges in order, each loop written once: waiting samples, the block's, the
            // one that ends it with those that wait after it, and the next block's.
            const int begin = learner.blockBegun() ? 0 : soundFrom (0);
            const int blockEnd = std::min (count, begin + std::max (0, learner.pushesBeforeBlockEnd()));
            const int resume = blockEnd < count ? soundFrom (blockEnd + 1) : count;
            const int ends[] { begin, blockEnd, resume, count };
            int from = 0;

#pragma GCC unroll 1 // one copy of each loop
            for (int range = 0; range < 4; ++range)
            {
                if (range % 2 == 0)
                    detect (std::integral_constant<LearnerPush, LearnerPush::any> {}, from, ends[range]);
                else
                    detect (std::integral_constant<LearnerPush, LearnerPush::withinBlock> {}, from, ends[range]);

                from = ends[range];
            }
        }
    }
} // namespace

// Flags the chunk's silent samples (digital silence at the delayed input), where the learner's
// blocks wait and which the loudness match does not count. Returns whether there is any; the
// flags are set only where there is.
LUMO_LANE_INLINE bool CompressorEngine::flagSilentSamples (int n, int count) noexcept
{
    const auto sumOfSquares = [&](int k) __attribute__ ((always_inline))
    {
        const double d0 = chunk.delayed[0][k];
        return n == 1 ? d0 * d0 : d0 * d0 + chunk.delayed[1][k] * chunk.delayed[1][k];
    };

    // First only how many (a count in vector lanes): in music there is rarely one to flag.
    int silentCount = 0;

    for (int k = 0; k < count; ++k)
        silentCount += engineConstants::isSilent (sumOfSquares (k)) ? 1 : 0;

    if (silentCount == 0)
        return false;

    for (int k = 0; k < count; ++k)
        chunk.silent[k] = engineConstants::isSilent (sumOfSquares (k));

    return true;
}

// Serial pass: everything up to the gain reduction, which depends on the input alone.
LUMO_LANE_INLINE void CompressorEngine::analyseChunk (float* const* channels, int n, int offset, int count) noexcept
{
    // A chunk is far shorter than the learner's blocks of 50 ms, at whose ends alone a new part
    // can start: at most one sample of a chunk starts one.
    static_assert (chunkLength * 20 < minSampleRate, "at most one re-learn per chunk");
    chunk.firstCounter = sampleCounter;
    chunk.trimBefore = trim;
    chunk.relearnedAt = -1;
    const auto relearnsBefore = learner.relearnCountSoFar();

    // The look-ahead delay. Non-finite input (from a broken upstream plug-in) enters the engine
    // as silence, so that it cannot poison the filter and detector states. Each sample comes out
    // `latency` samples after it went in: from the ring for the chunk's first samples, from the
    // chunk itself after that (at low rates, where the delay is shorter than a chunk).
    const int ringLength = latency + 1;

    for (int c = 0; c < n; ++c)
    {
        float* const ring = delayBuffers[static_cast<std::size_t> (c)].data();
        double* const input = chunk.input[c];
        double* const delayed = chunk.delayed[c];
        const float* const source = channels[c] + offset;

        for (int k = 0; k < count; ++k)
            input[k] = static_cast<double> (finiteOrSilence (source[k]));

        const int fromRing = std::min (count, latency);
        const int firstRead = writeIndex + 1 == ringLength ? 0 : writeIndex + 1;
        const int readsBeforeWrap = std::min (fromRing, ringLength - firstRead);

        for (int k = 0; k < readsBeforeWrap; ++k)
            delayed[k] = static_cast<double> (ring[firstRead + k]);

        for (int k = readsBeforeWrap; k < fromRing; ++k)
            delayed[k] = static_cast<double> (ring[k - readsBeforeWrap]);

        for (int k = fromRing; k < count; ++k)
            delayed[k] = input[k - latency];

        // Then the chunk goes into the ring; of a chunk longer than the ring only its last
        // ringLength samples stay.
        const int skipped = std::max (0, count - ringLength);
        const int firstWrite = (writeIndex + skipped) % ringLength;
        const int writesBeforeWrap = std::min (count - skipped, ringLength - firstWrite);

        for (int k = 0; k < writesBeforeWrap; ++k)
            ring[firstWrite + k] = static_cast<float> (input[skipped + k]);

        for (int k = skipped + writesBeforeWrap; k < count; ++k)
            ring[k - skipped - writesBeforeWrap] = static_cast<float> (input[k]);
    }

    writeIndex = static_cast<int> ((writeIndex + count) % ringLength);

    chunk.anySilent = flagSilentSamples (n, count);

    // The part learner, the weight ramp and gain law, the detectors, the note tracker, and the
    // gain computer's first half, the detectors' envelopes. Ramps start only between blocks, so
    // a ramp runs from the start of the chunk: then the gain law follows the weight sample by
    // sample, before the detectors. Without a ramp the drive and the table's column stay, the
    // learner runs in the detector loop, and the trim is the column at the smoothed part level
    // (also where the level did not move, which gives the same value).
    const bool ramps = ramp.remaining > 0;

    if (ramps)
    {
        for (int k = 0; k < count; ++k)
        {
            const double delayed[maxChannels] { chunk.delayed[0][k], n > 1 ? chunk.delayed[1][k] : 0.0 };
            bool relearned = false;
            // n is at most 2; the bound spelt out shows the compiler that no read passes the array.
            const bool partLevelMoved = learner.pushFinite (delayed, std::min (n, maxChannels), relearned);

            if (relearned)
                chunk.relearnedAt = k;

            if (ramp.remaining > 0)
                advanceWeightRamp();
            else if (partLevelMoved)
                updateGainLawDb();

            chunk.trimDb[k] = trim; // its gain follows for the whole chunk at once
            chunk.driveGain[k] = driveLinear;
        }
    }

    {
        const Detectors detectors { detectorHighPass, delayedDetectorState.data(), lookAheadDetectorState.data(), gainComputer.peakEnvelopes(),
                                    gainComputer.envelopeRelease(), tracker, learner, driveLinear };
        auto& d = chunk.detectors;
        const DetectorOutputs outputs { { chunk.driven[0], chunk.driven[1] }, chunk.peakDelayed, d.peakL, d.mainEnvelope, d.lookAheadEnvelope, d.attack, d.release, &chunk.relearnedAt, chunk.trimDb };
        const double* input[2] { chunk.input[0], chunk.input[1] };
        const double* delayed[2] { chunk.delayed[0], chunk.delayed[1] };

        const double periodBefore = tracker.periodSamples();
        const auto detect = [&](auto push, int begin, int end) __attribute__ ((always_inline)) // compiled with its caller
        {
            if (begin >= end)
                return;

            if (n == 1)
                detectMono<decltype (push)::value> (detectors, input[0], delayed[0], chunk.driveGain, begin, end, sampleCounter, outputs);
            else
                detectStereo<decltype (push)::value> (detectors, input, delayed, chunk.driveGain, begin, end, sampleCounter, outputs);
        };

        const auto silentAt = [&](int k) __attribute__ ((always_inline)) { return chunk.anySilent && chunk.silent[k]; };

        if (ramps)
            detectChunk<false> (learner, count, detect, silentAt);
        else
            detectChunk<true> (learner, count, detect, silentAt);

        takeCoefficients (tracker, periodBefore, outputs, count);
        sampleCounter += count;
    }

    chunk.anyRelearned = learner.relearnCountSoFar() != relearnsBefore;

    // The trim; its gain goes into the output's (see writeChunk), and is read out here.
    if (! ramps)
    {
        engineKernels->gainLaw ({ &lawColumn, drive, chunk.trimDb, count, chunk.trimDb }); // from the smoothed part level
        trim = chunk.trimDb[count - 1];
    }

    trimLinear = lanes::decibelsToGain (chunk.trimDb[count - 1]);

    // The gain computer, with the levels of the peaks and of their envelopes computed side by
    // side beforehand.
    auto& d = chunk.detectors;
    engineKernels->detectorLevels ({ chunk.peakDelayed, d.peakL, d.mainEnvelope, d.lookAheadEnvelope, count,
                                     d.target, d.peakLDb, d.lookAheadTarget, d.mainEnvelopeDb, d.lookAheadEnvelopeDb,
                                     levelEcho.size > 0 ? &levelEcho : nullptr });
    levelEcho.position = levelEcho.size > 0 ? (levelEcho.position + count) % levelEcho.size : 0;
    // The gain-reduction meter, in the same loop.
    gainComputer.stepRun (d, count, chunk.firstCounter, chunk.reductionDb, grMeter, serialSet);
}

// The gain stage's linear gains and its saturator for the whole chunk: every channel's solves at
// its driven samples x, then at the previous samples p, side by side in vector lanes.
LUMO_LANE_INLINE void CompressorEngine::solveSaturatorChunk (int n, int count) noexcept
{
    const auto kinds = engineKernels->reductionGains (chunk.reductionDb, count, chunk.gain, chunk.reduction);
    const bool anyReduction = kinds.any;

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
            kernels->solveSaturator ({ lane.input, lane.guess, chunk.reduction + count - 1, 1, lane.y, lane.antiderivative, lane.slope, lane.reductionSlope,
                                       lane.converged, 2, lane.exponential });
            lastSolutions[ch] = { true, lane.input[0], chunk.reduction[count - 1], lane.y[0], lane.slope[0], lane.reductionSlope[0], lane.y[0], lane.exponential[0] };
            continue;
        }

        // Reductions small enough for the closed form take the kernel that has it.
        const SaturatorChunk residueChunk { driven, chunkPrevious, chunk.reduction, chunk.gain, count, &lastSolutions[ch], residue, &chunk.atDriven, &chunk.atPrevious, kinds.allSmall };

        if ((kinds.anySmall ? kernels->saturatorResiduesWithSmall : kernels->saturatorResidues) (residueChunk))
            continue;

        // Newton's method did not settle from some start: those samples the scalar way.
        for (int k = 0; k < count; ++k)
            if (! chunk.atDriven.converged[k])
                residue[k] = exactSaturatorResidue (driven[k], k == 0 ? chunkPrevious : driven[k - 1], chunk.reduction[k]);
    }

    // The reduction-depth term joins the residue ahead of the high-pass, here in vector lanes
    // rather than in the serial output loop.
    for (int c = 0; c < n; ++c)
        for (int k = 0; k < count; ++k)
            chunk.residue[c][k] = chunk.residue[c][k] + reductionDepthTerm * (1.0 - chunk.gain[k]);
}

namespace
{
    // The gain stage's output z = x g + r, with r the residue (plus the reduction-depth term)
    // after the 10 Hz high-pass, and its K-weighted power for the loudness match. The filter
    // states are local copies for the chunk.
    struct OutputFilters
    {
        const FirstOrderHighPassCoefficients& highPass;
        const BiquadCoefficients& shelf;
        const BiquadCoefficients& kHighPass;
        FirstOrderHighPass* residue; // per channel
        KWeighting* outputWeighting; // per channel
    };

    // The loudness match's running means, where the output loop takes them in (`folds`): their
    // recursions then overlap with the filters'.
    struct MeansFold
    {
        LoudnessMatch& match;
        LoudnessMatch::Means means;
    };

    template <bool folds>
    LUMO_LANE_INLINE void pushMeans (MeansFold& fold, int k, double inputPower, double outputPower) noexcept
    {
        if constexpr (folds)
            fold.match.pushMeans (fold.means, k, inputPower, outputPower);
    }

    // The powers go to the match's own run of updates, where the output loop does not take
    // in its means.
    template <bool folds>
    LUMO_LANE_INLINE void storePowers (double* __restrict outputPower, double* __restrict inputPower, int k, double output, double input) noexcept
    {
        if constexpr (! folds)
        {
            outputPower[k] = output;
            inputPower[k] = input;
        }
    }

    // One channel: the input's K-weighting (for the loudness match) runs here rather than in
    // the detector pass, in the second lane of the output's, whose coefficients it shares. The
    // lanes give the values of two separate filters.
    template <bool folds>
    LUMO_LANE_INLINE void outputMono (const OutputFilters& f, KWeighting& inputWeighting, const double* delayed, const double* driven,
                                      const double* residue, const double* gain, int count, double* __restrict output,
                                      double* __restrict outputPower, double* __restrict inputPower, MeansFold& fold) noexcept
    {
        double x1 = f.residue[0].x1, y1 = f.residue[0].y1;
        Double2 shelf1 { f.outputWeighting[0].shelf.s1, inputWeighting.shelf.s1 }, shelf2 { f.outputWeighting[0].shelf.s2, inputWeighting.shelf.s2 };
        Double2 hp1 { f.outputWeighting[0].highPass.s1, inputWeighting.highPass.s1 }, hp2 { f.outputWeighting[0].highPass.s2, inputWeighting.highPass.s2 };

        for (int k = 0; k < count; ++k)
        {
            const double g = gain[k];
            const double r = highPassStep<double> (f.highPass, x1, y1, residue[k]);
            const double z = driven[k] * g + r;
            const Double2 weighted = weightingHighPassStep<Double2> (f.kHighPass, hp1, hp2, biquadStep<Double2> (f.shelf, shelf1, shelf2, Double2 { z, delayed[k] }));
            const Double2 power = weighted * weighted;
            output[k] = z;
            storePowers<folds> (outputPower, inputPower, k, power[0], power[1]);
            pushMeans<folds> (fold, k, power[1], power[0]);
        }

        f.residue[0] = { x1, y1 };
        f.outputWeighting[0].shelf = { shelf1[0], shelf2[0] };
        f.outputWeighting[0].highPass = { hp1[0], hp2[0] };
        inputWeighting.shelf = { shelf1[1], shelf2[1] };
        inputWeighting.highPass = { hp1[1], hp2[1] };
    }

    // Two channels: the input's K-weighting runs here too, in lanes 2 and 3 beside the output's.
    template <bool folds>
    LUMO_LANE_INLINE void outputStereo (const OutputFilters& f, KWeighting* inputWeighting, const double (*delayed)[SaturatorLaneSet::capacity],
                                        const double (*driven)[SaturatorLaneSet::capacity], const double (*residue)[SaturatorLaneSet::capacity],
                                        const double* gain, int count, double (*__restrict output)[SaturatorLaneSet::capacity],
                                        double* __restrict outputPower, double* __restrict inputPower, MeansFold& fold) noexcept
    {
        using lanes::Double4;
        const auto* out = f.outputWeighting;
        const auto* in = inputWeighting;
        Double2 x1 { f.residue[0].x1, f.residue[1].x1 }, y1 { f.residue[0].y1, f.residue[1].y1 };
        Double4 shelf1 { out[0].shelf.s1, out[1].shelf.s1, in[0].shelf.s1, in[1].shelf.s1 };
        Double4 shelf2 { out[0].shelf.s2, out[1].shelf.s2, in[0].shelf.s2, in[1].shelf.s2 };
        Double4 hp1 { out[0].highPass.s1, out[1].highPass.s1, in[0].highPass.s1, in[1].highPass.s1 };
        Double4 hp2 { out[0].highPass.s2, out[1].highPass.s2, in[0].highPass.s2, in[1].highPass.s2 };

        for (int k = 0; k < count; ++k)
        {
            const double g = gain[k];
            const Double2 r = highPassStep<Double2> (f.highPass, x1, y1, Double2 { residue[0][k], residue[1][k] });
            const Double2 z = Double2 { driven[0][k], driven[1][k] } * g + r;
            const Double4 weighted = weightingHighPassStep<Double4> (f.kHighPass, hp1, hp2,
                                                                     biquadStep<Double4> (f.shelf, shelf1, shelf2, Double4 { z[0], z[1], delayed[0][k], delayed[1][k] }));
            const Double4 power = weighted * weighted;
            output[0][k] = z[0];
            output[1][k] = z[1];
            const double outputSum = power[0] + power[1];
            const double inputSum = power[2] + power[3];
            storePowers<folds> (outputPower, inputPower, k, outputSum, inputSum);
            pushMeans<folds> (fold, k, inputSum, outputSum);
        }

        for (int c = 0; c < 2; ++c)
        {
            f.residue[c] = { x1[c], y1[c] };
            f.outputWeighting[c].shelf = { shelf1[c], shelf2[c] };
            f.outputWeighting[c].highPass = { hp1[c], hp2[c] };
            inputWeighting[c].shelf = { shelf1[c + 2], shelf2[c + 2] };
            inputWeighting[c].highPass = { hp1[c + 2], hp2[c + 2] };
        }
    }
} // namespace

// Serial passes: residue high-pass and output meter; loudness match; output with the noise.
LUMO_LANE_INLINE void CompressorEngine::writeChunk (float* const* channels, int n, int offset, int count) noexcept
{
    const OutputFilters filters { residueHighPass, loudnessMatch.weightingCoefficients().shelf, loudnessMatch.weightingCoefficients().highPass,
                                  residueState.data(), loudnessMatch.outputWeightingState() };

    // The loudness match. Its running means go with the output loop, except where a re-learn
    // restarts the match inside the chunk, a restart's hold-off runs or a sample is silent
    // (rarely, in music): then the match takes its run apart at the restarts.
    MeansFold fold { loudnessMatch, loudnessMatch.beginMeans() };
    const auto writeOutput = [&](auto folds) __attribute__ ((always_inline)) // compiled with its caller
    {
        if (n == 1)
            outputMono<decltype (folds)::value> (filters, loudnessMatch.inputWeightingState()[0], chunk.delayed[0], chunk.driven[0], chunk.residue[0],
                                                 chunk.gain, count, chunk.output[0], chunk.outputPower, chunk.inputPower, fold);
        else
            outputStereo<decltype (folds)::value> (filters, loudnessMatch.inputWeightingState(), chunk.delayed, chunk.driven, chunk.residue, chunk.gain,
                                                   count, chunk.output, chunk.outputPower, chunk.inputPower, fold);
    };

    if (! chunk.anyRelearned && loudnessMatch.meansFold() && ! chunk.anySilent)
    {
        writeOutput (std::true_type {});
        loudnessMatch.finishRun (fold.means, chunk.trimDb, count, chunk.matchDb, *kernels, serialSet);
    }
    else
    {
        writeOutput (std::false_type {});

        for (int first = 0; first < count;)
        {
            if (first == chunk.relearnedAt)
                loudnessMatch.restart (0.5, first == 0 ? chunk.trimBefore : chunk.trimDb[first - 1]); // the trim before this sample's update

            const int end = first < chunk.relearnedAt ? chunk.relearnedAt : count;

            loudnessMatch.updateRun (chunk.inputPower + first, chunk.outputPower + first, chunk.trimDb + first, end - first, chunk.matchDb + first, *kernels,
                                     serialSet, chunk.anySilent ? chunk.silent + first : nullptr);
            first = end;
        }
    }

    // The output's gain: the trim's and the match's powers of ten in one, 10^((trim + match) / 20).
    constexpr double ln10Over20 = 0.11512925464970228420;

    for (int k = 0; k < count; ++k)
        chunk.outputGain[k] = (chunk.trimDb[k] + chunk.matchDb[k]) * ln10Over20;

    kernels->exp (chunk.outputGain, chunk.outputGain, count);

    // The output with the noise floor, whose stream position advances by one increment per
    // sample.
    for (int c = 0; c < n; ++c)
        engineKernels->output ({ chunk.output[c], chunk.outputGain, count,
                                 noiseSeeds[static_cast<std::size_t> (c)] + static_cast<std::uint64_t> (chunk.firstCounter) * noiseIncrement, noiseAmplitude,
                                 channels[c] + offset });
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

void CompressorEngine::restorePart (double levelDb, double seconds, double matchDb, const PartProgress* progress) noexcept
{
    if (restorePartValues (learner, loudnessMatch, levelDb, seconds, matchDb, progress))
        updateGainLaw();
}

PartValues CompressorEngine::partValues() const noexcept
{
    PartValues values { learner.partLevelDb(), learner.partSeconds(), loudnessMatch.matchDb(), true, {} };
    learner.writeProgress (values.progress);
    loudnessMatch.writeProgress (values.progress);
    return values;
}

float CompressorEngine::takeGainReductionPeakDb() noexcept
{
    const float peak = grMeter.peakDb;
    grMeter.peakDb = 0.0f;
    return peak;
}

} // namespace lumo
