#include "GainComputer.h"

#include "Filters.h"
#include "lanes/LaneMath.h"

#include <algorithm>
#include <cmath>

namespace lumo
{

namespace
{
    constexpr double envelopeReleaseSeconds = 0.010; // both detectors' peak envelopes
    constexpr double levelSmoothingSeconds = 0.040;  // the smoothed levels that onsets jump above
    constexpr double heldDecaySeconds = 0.010;       // the previous note's reduction after an onset
    constexpr double lookAheadAttackSeconds = 0.0015;
    constexpr double onsetHoldOffSeconds = 0.05;    // at most one onset this often
    constexpr double onsetWindowSeconds = 0.05;     // the new note's reduction builds for this long
    constexpr double lookAheadWindowSeconds = 0.02; // the look-ahead raises the reduction this long after an attack
    constexpr double ringBlockSeconds = 0.001;      // the ring of recent look-ahead peaks holds blocks this long

    constexpr double logOffset = 1e-12; // added before every log10
    constexpr std::int64_t farPast = GainComputer::noOnsetYet;

    // Below these linear values the result of a log10 is known without computing it:
    // 20 log10 (0.00316) < -50 dB (the level floor) and 20 log10 (0.25) < -12 dB (no reduction).
    constexpr double belowLevelFloor = 0.00316;
    constexpr double belowThreshold = 0.25;

    double amplitudeDb (double a) noexcept { return 20.0 * std::log10 (a + logOffset); }

    double flooredDb (double a) noexcept
    {
        if (a + logOffset < belowLevelFloor)
            return GainComputer::levelFloorDb;

        return std::max (amplitudeDb (a), GainComputer::levelFloorDb);
    }
} // namespace

double GainComputer::reductionTargetFromDb (double peakDb) noexcept
{
    return std::clamp (slope * (peakDb - thresholdDb), 0.0, ceilingDb);
}

double GainComputer::exactPeakDb (double peak) noexcept
{
    return amplitudeDb (peak);
}

const double GainComputer::silentRingDb = GainComputer::exactPeakDb (GainComputer::silentPeak);

double GainComputer::reductionTarget (double peak) noexcept
{
    if (peak + logOffset < belowThreshold)
        return 0.0;

    return reductionTargetFromDb (amplitudeDb (peak));
}

double GainComputer::flooredPeakDb (double value) noexcept
{
    return flooredDb (value);
}

GainComputer::Timing GainComputer::timingFor (double sampleRate) noexcept
{
    Timing t;
    t.envelopeRelease = onePoleCoefficient (envelopeReleaseSeconds, sampleRate);
    t.levelSmoothing = onePoleCoefficient (levelSmoothingSeconds, sampleRate);
    t.heldDecay = onePoleCoefficient (heldDecaySeconds, sampleRate);
    t.lookAheadAttack = onePoleCoefficient (lookAheadAttackSeconds, sampleRate);
    t.holdOff = std::llround (onsetHoldOffSeconds * sampleRate);
    t.onsetWindow = std::llround (onsetWindowSeconds * sampleRate);
    t.lookAheadWindow = std::llround (lookAheadWindowSeconds * sampleRate);
    t.ringBlockLength = static_cast<int> (std::max<std::int64_t> (1, roundToInt64 (ringBlockSeconds * sampleRate)));
    t.ringLength = std::clamp (defaultRingLength, 1, ringCapacity);
    return t;
}

void GainComputer::prepare (double sampleRate) noexcept
{
    const auto t = timingFor (sampleRate);
    envelopeReleaseCoefficient = t.envelopeRelease;
    levelSmoothing = t.levelSmoothing;
    heldDecay = t.heldDecay;
    lookAheadAttack = t.lookAheadAttack;
    holdOff = t.holdOff;
    onsetWindow = t.onsetWindow;
    lookAheadWindow = t.lookAheadWindow;
    ringBlockLength = t.ringBlockLength;
    ringLength = t.ringLength;
}

void GainComputer::reset() noexcept
{
    envelopes = {};
    const auto onsets = detectors.onsetCount;
    detectors = {};
    detectors.onsetCount = onsets;
    detectors.lastOnset = farPast;
    detectors.lastLookAheadOnset = farPast;

    ring.fill (emptyRingDb);
    blockPeak = -1.0;
    blockMaximum = emptyRingDb;
    blockMaximumKnown = true;
    ringMaximum = emptyRingDb;
    blockCount = 0;
    ringIndex = 0;
}


void GainComputer::advanceEnvelopes (const double* peakD, const double* peakL, int count, double* mainEnvelopes, double* lookAheadEnvelopes) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        envelopes.advance (peakD[k], peakL[k], envelopeReleaseCoefficient);
        mainEnvelopes[k] = envelopes.main;
        lookAheadEnvelopes[k] = envelopes.lookAhead;
    }
}

namespace
{
    // Whether the floored level of `envelope` lies above `threshold`, from its approximate
    // level; the exact level decides when the two are too close to call.
    bool flooredLevelAbove (double approximateDb, double envelope, double threshold) noexcept
    {
        // Mostly the level lies clearly below: one comparison tells. (The threshold's rounding,
        // some 1e-14 dB, is far inside the tolerance.)
        if (approximateDb < threshold - 2.0 * GainComputer::peakDbTolerance)
            return false;

        if (std::abs (approximateDb - threshold) <= GainComputer::peakDbTolerance)
            return flooredDb (envelope) > threshold;

        return approximateDb > threshold;
    }
} // namespace

// One step from whether the look-ahead peak rises above the recent peaks (from scanRing()),
// both reduction targets, and both envelopes with their floored levels (approximate, see Run).
// The level smoothing is continuous in the levels, so it takes the approximate ones as they are.
LUMO_LANE_INLINE double GainComputer::stepWithLevels (DetectorState& s, bool risesAboveRecentPeaks, double target, double lookAheadTarget,
                                                      double mainEnvelopeValue, double mainEnvelopeDb, double lookAheadEnvelopeValue,
                                                      double lookAheadEnvelopeDb, std::int64_t n, double attack, double release) noexcept
{
    // Main detector: level and onsets.
    if (n - s.lastOnset < holdOff)
    {
        if (mainEnvelopeDb > s.mainLevel)
            s.mainLevel = mainEnvelopeDb;
        else
            follow (s.mainLevel, mainEnvelopeDb, levelSmoothing);
    }
    else if (flooredLevelAbove (mainEnvelopeDb, mainEnvelopeValue, s.mainLevel + onsetJumpDb))
    {
        s.heldReduction = s.mainReduction;
        ++s.onsetCount;
        s.onsetWindowEnd = n + onsetWindow;
        s.lastOnset = n;
        s.newNoteReduction = 0.0;
        s.mainLevel = mainEnvelopeDb;
    }
    else
    {
        follow (s.mainLevel, mainEnvelopeDb, levelSmoothing);
    }

    if (n < s.onsetWindowEnd)
    {
        follow (s.newNoteReduction, target, target > s.newNoteReduction ? attack : release);
        s.heldReduction = s.heldReduction - s.heldReduction * heldDecay;
        s.mainReduction = s.newNoteReduction > s.heldReduction ? s.newNoteReduction : s.heldReduction;
    }
    else
    {
        follow (s.mainReduction, target, target > s.mainReduction ? attack : release);
    }

    // Look-ahead detector.
    if (n - s.lastLookAheadOnset < holdOff)
    {
        if (lookAheadEnvelopeDb > s.lookAheadLevel)
            s.lookAheadLevel = lookAheadEnvelopeDb;
        else
            follow (s.lookAheadLevel, lookAheadEnvelopeDb, levelSmoothing);

        if (risesAboveRecentPeaks)
            s.lookAheadWindowEnd = n + lookAheadWindow;
    }
    else if (flooredLevelAbove (lookAheadEnvelopeDb, lookAheadEnvelopeValue, s.lookAheadLevel + onsetJumpDb))
    {
        s.lookAheadLevel = lookAheadEnvelopeDb;
        s.lastLookAheadOnset = n;
        s.lookAheadWindowEnd = n + lookAheadWindow;
    }
    else
    {
        follow (s.lookAheadLevel, lookAheadEnvelopeDb, levelSmoothing);

        if (risesAboveRecentPeaks)
            s.lookAheadWindowEnd = n + lookAheadWindow;
    }

    if (n < s.lookAheadWindowEnd && lookAheadTarget > s.lookAheadReduction)
        follow (s.lookAheadReduction, lookAheadTarget, lookAheadAttack);
    else if (lookAheadTarget < s.lookAheadReduction)
        follow (s.lookAheadReduction, lookAheadTarget, release);

    return s.lookAheadReduction > s.mainReduction ? s.lookAheadReduction : s.mainReduction;
}

LUMO_LANE_INLINE void GainComputer::scanRing (const double* peakL, const double* peakLDb, int count, std::int64_t* risesFlags) noexcept
{
    for (int k = 0; k < count;)
    {
        if (ringWaitsFor (peakL[k], blockCount, ringMaximum))
        {
            const int quiet = waitThroughSilence (peakL + k, peakLDb + k, count - k, risesFlags + k);
            k += quiet;
            continue;
        }

        const int length = std::min (count - k, ringBlockLength - blockCount);
        scanRingSegment (peakL + k, peakLDb + k, length, risesFlags + k);
        blockCount += length;

        if (blockCount >= ringBlockLength)
            closeRingBlock();

        k += length;
    }
}

// The silent peaks at the start of `peakL` (at least one), while the ring waits: they only
// get their flags, against the ring as it stands. Returns how many there were.
int GainComputer::waitThroughSilence (const double* peakL, const double* peakLDb, int count, std::int64_t* risesFlags) const noexcept
{
    const double threshold = ringMaximum + lookAheadMarginDb;
    int k = 0;

    for (; k < count && peakL[k] <= silentPeak; ++k)
    {
        const bool nearThreshold = std::abs (peakLDb[k] - threshold) <= peakDbTolerance;
        const double level = nearThreshold ? amplitudeDb (peakL[k]) : peakLDb[k];
        risesFlags[k] = level > threshold ? -1 : 0;
    }

    return k;
}

// Two peaks at a time in vector lanes: the flags against the ring's maximum, which stays for
// the whole segment, and the segment's largest peak. Exact logarithms only where a level lies
// too close to the threshold, or a peak too close below the block's largest.
LUMO_LANE_INLINE void GainComputer::scanRingSegment (const double* peakL, const double* peakLDb, int count, std::int64_t* risesFlags) noexcept
{
    using lanes::Double2;
    using Mask2 = lanes::MaskOf<Double2>;
    constexpr double nearTie = 1e-9; // relative; far wider than the logarithm's rounding
    const double threshold = ringMaximum + lookAheadMarginDb;
    Double2 largest { -1.0, -1.0 };
    Mask2 nearThreshold {};
    int k = 0;

    for (; k + 2 <= count; k += 2)
    {
        const Double2 level = lanes::loadPartial<Double2> (peakLDb + k, 2);
        const Double2 peak = lanes::loadPartial<Double2> (peakL + k, 2) + logOffset;
        const Mask2 above = level > threshold;
        __builtin_memcpy (risesFlags + k, &above, sizeof above);
        nearThreshold |= lanes::abs<Double2> (level - threshold) <= peakDbTolerance;
        largest = lanes::select<Double2> (peak > largest, peak, largest);
    }

    double segmentPeak = std::max (largest[0], largest[1]);
    bool anyNearThreshold = (nearThreshold[0] | nearThreshold[1]) != 0;

    for (; k < count; ++k)
    {
        risesFlags[k] = peakLDb[k] > threshold ? -1 : 0;
        anyNearThreshold = anyNearThreshold || std::abs (peakLDb[k] - threshold) <= peakDbTolerance;
        segmentPeak = std::max (segmentPeak, peakL[k] + logOffset);
    }

    if (anyNearThreshold)
        for (int i = 0; i < count; ++i)
            if (std::abs (peakLDb[i] - threshold) <= peakDbTolerance)
                risesFlags[i] = amplitudeDb (peakL[i]) > threshold ? -1 : 0;

    // Peaks below top (1 - nearTie) have exact levels below that of top, by far more than the
    // logarithm's rounding; only those between that and top could be ordered otherwise.
    const double top = std::max (blockPeak, segmentPeak);
    const double lower = top * (1.0 - nearTie);
    Double2 belowTop {}; // the largest peak below top
    k = 0;

    for (; k + 2 <= count; k += 2)
    {
        const Double2 peak = lanes::loadPartial<Double2> (peakL + k, 2) + logOffset;
        const Double2 candidate = lanes::select<Double2> (peak < top, peak, Double2 {});
        belowTop = lanes::select<Double2> (candidate > belowTop, candidate, belowTop);
    }

    double largestBelowTop = std::max (belowTop[0], belowTop[1]);

    for (; k < count; ++k)
        if (peakL[k] + logOffset < top)
            largestBelowTop = std::max (largestBelowTop, peakL[k] + logOffset);

    const bool nearTop = largestBelowTop >= lower || (blockPeak < top && blockPeak >= lower);

    if (nearTop)
    {
        double maximum = blockMaximumKnown ? blockMaximum : 20.0 * std::log10 (blockPeak);
        maximum = std::max (maximum, 20.0 * std::log10 (top));

        for (int i = 0; i < count; ++i)
            if (peakL[i] + logOffset >= lower)
                maximum = std::max (maximum, amplitudeDb (peakL[i]));

        blockMaximum = maximum;
        blockMaximumKnown = true;
    }
    else if (top > blockPeak)
    {
        blockMaximumKnown = false;
    }

    blockPeak = top;
}

// The block's maximum replaces the oldest in the ring. The ring's maximum is searched afresh
// only when the replaced entry may have been it.
void GainComputer::closeRingBlock() noexcept
{
    auto& entry = ring[static_cast<std::size_t> (ringIndex)];
    const double replaced = entry;
    entry = blockMaximumKnown ? blockMaximum : 20.0 * std::log10 (blockPeak);

    if (replaced < ringMaximum)
        ringMaximum = std::max (ringMaximum, entry);
    else
        ringMaximum = std::max (*std::max_element (ring.begin(), ring.begin() + ringLength), emptyRingDb);

    if (++ringIndex >= ringLength)
        ringIndex = 0;

    blockCount = 0;
    blockPeak = -1.0;
    blockMaximum = emptyRingDb;
    blockMaximumKnown = true;
}

LUMO_LANE_INLINE void GainComputer::stepRunInline (const Run& r, int count, std::int64_t firstN, double* __restrict reductionDb, Meter& meter) noexcept
{
    scanRing (r.peakL, r.peakLDb, count, rises);
    DetectorState local = detectors;
    float peak = meter.peakDb;
    double sum = meter.sumDb;

    for (int k = 0; k < count; ++k)
    {
        const double reduction = stepWithLevels (local, rises[k] != 0, r.target[k], r.lookAheadTarget[k], r.mainEnvelope[k], r.mainEnvelopeDb[k],
                                                 r.lookAheadEnvelope[k], r.lookAheadEnvelopeDb[k], firstN + k, r.attack[k], r.release[k]);
        reductionDb[k] = reduction;
        peak = std::max (peak, static_cast<float> (reduction));
        sum += reduction;
    }

    detectors = local;
    meter.peakDb = peak;
    meter.sumDb = sum;
}

// The same code compiled for each instruction set; the wider sets' encodings and registers
// make the scalar code shorter, with the same operations and so the same values.
void GainComputer::stepRunBaseline (const Run& r, int count, std::int64_t firstN, double* reductionDb, Meter& meter) noexcept
{
    stepRunInline (r, count, firstN, reductionDb, meter);
}

LUMO_AVX2 void GainComputer::stepRunAvx2 (const Run& r, int count, std::int64_t firstN, double* reductionDb, Meter& meter) noexcept
{
    stepRunInline (r, count, firstN, reductionDb, meter);
}

LUMO_AVX512 void GainComputer::stepRunAvx512 (const Run& r, int count, std::int64_t firstN, double* reductionDb, Meter& meter) noexcept
{
    stepRunInline (r, count, firstN, reductionDb, meter);
}

void GainComputer::stepRun (const Run& r, int count, std::int64_t firstN, double* reductionDb, Meter& meter, LaneInstructionSet set) noexcept
{
    const auto steps = kernelsFor (set, &GainComputer::stepRunBaseline, &GainComputer::stepRunAvx2, &GainComputer::stepRunAvx512);
    (this->*steps) (r, count, firstN, reductionDb, meter);
}

} // namespace lumo
