#include "GainComputer.h"

#include "Filters.h"

#include <algorithm>
#include <cmath>

namespace lumo
{

namespace
{
    constexpr double logOffset = 1e-12;          // added before every log10
    constexpr std::int64_t farPast = -(std::int64_t (1) << 40);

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

double GainComputer::reductionTarget (double peak) noexcept
{
    if (peak + logOffset < belowThreshold)
        return 0.0;

    return reductionTargetFromDb (amplitudeDb (peak));
}

void GainComputer::prepare (double sampleRate) noexcept
{
    envelopeReleaseCoefficient = onePoleCoefficient (0.010, sampleRate);
    levelSmoothing = onePoleCoefficient (0.040, sampleRate);
    heldDecay = onePoleCoefficient (0.010, sampleRate);
    lookAheadAttack = onePoleCoefficient (0.0015, sampleRate);
    holdOff = std::llround (0.05 * sampleRate);
    onsetWindow = std::llround (0.05 * sampleRate);
    lookAheadWindow = std::llround (0.02 * sampleRate);
    ringBlockLength = static_cast<int> (std::max<std::int64_t> (1, roundToInt64 (0.001 * sampleRate)));
    ringLength = std::clamp (defaultRingLength, 1, ringCapacity);
}

void GainComputer::reset() noexcept
{
    envelopes = {};
    mainLevel = levelFloorDb;
    lastOnset = farPast;
    onsetWindowEnd = -1;
    heldReduction = 0.0;
    newNoteReduction = 0.0;
    mainReduction = 0.0;

    lookAheadLevel = levelFloorDb;
    lastLookAheadOnset = farPast;
    lookAheadWindowEnd = -1;
    lookAheadReduction = 0.0;

    ring.fill (emptyRingDb);
    blockMaximum = emptyRingDb;
    blockPeak = -1.0;
    blockPeakInput = 0.0;
    blockMaximumKnown = true;
    ringMaximum = emptyRingDb;
    blockCount = 0;
    ringIndex = 0;
}

double GainComputer::step (double peakD, double peakL, std::int64_t n, double attack, double release) noexcept
{
    envelopes.advance (peakD, peakL, envelopeReleaseCoefficient);
    const double peakLDb = amplitudeDb (peakL);
    return stepWithLevels (peakL, peakLDb, reductionTarget (peakD), reductionTargetFromDb (peakLDb), envelopes.main, flooredDb (envelopes.main),
                           envelopes.lookAhead, flooredDb (envelopes.lookAhead), n, attack, release);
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
        if (std::abs (approximateDb - threshold) <= GainComputer::peakDbTolerance)
            return flooredDb (envelope) > threshold;

        return approximateDb > threshold;
    }
} // namespace

// One step from the look-ahead peak and its level, both reduction targets, and both envelopes
// with their floored levels (approximate, see Run). The level smoothing is continuous in the
// levels, so it takes the approximate ones as they are.
inline double GainComputer::stepWithLevels (double peakL, double approximatePeakLDb, double target, double lookAheadTarget,
                                            double mainEnvelopeValue, double mainEnvelopeDb, double lookAheadEnvelopeValue,
                                            double lookAheadEnvelopeDb, std::int64_t n, double attack, double release) noexcept
{
    // Main detector: level and onsets.
    if (n - lastOnset < holdOff)
    {
        if (mainEnvelopeDb > mainLevel)
            mainLevel = mainEnvelopeDb;
        else
            follow (mainLevel, mainEnvelopeDb, levelSmoothing);
    }
    else if (flooredLevelAbove (mainEnvelopeDb, mainEnvelopeValue, mainLevel + onsetJumpDb))
    {
        heldReduction = mainReduction;
        ++onsetCount;
        onsetWindowEnd = n + onsetWindow;
        lastOnset = n;
        newNoteReduction = 0.0;
        mainLevel = mainEnvelopeDb;
    }
    else
    {
        follow (mainLevel, mainEnvelopeDb, levelSmoothing);
    }

    if (n < onsetWindowEnd)
    {
        follow (newNoteReduction, target, target > newNoteReduction ? attack : release);
        heldReduction = heldReduction - heldReduction * heldDecay;
        mainReduction = newNoteReduction > heldReduction ? newNoteReduction : heldReduction;
    }
    else
    {
        follow (mainReduction, target, target > mainReduction ? attack : release);
    }

    // Look-ahead detector.

    // peakLDb > ringMaximum + margin, with the exact level only when the approximate one is too
    // close to call.
    const double windowThreshold = ringMaximum + lookAheadMarginDb;
    bool risesAboveRecentPeaks = approximatePeakLDb > windowThreshold;

    if (std::abs (approximatePeakLDb - windowThreshold) <= peakDbTolerance)
        risesAboveRecentPeaks = amplitudeDb (peakL) > windowThreshold;

    if (n - lastLookAheadOnset < holdOff)
    {
        if (lookAheadEnvelopeDb > lookAheadLevel)
            lookAheadLevel = lookAheadEnvelopeDb;
        else
            follow (lookAheadLevel, lookAheadEnvelopeDb, levelSmoothing);

        if (risesAboveRecentPeaks)
            lookAheadWindowEnd = n + lookAheadWindow;
    }
    else if (flooredLevelAbove (lookAheadEnvelopeDb, lookAheadEnvelopeValue, lookAheadLevel + onsetJumpDb))
    {
        lookAheadLevel = lookAheadEnvelopeDb;
        lastLookAheadOnset = n;
        lookAheadWindowEnd = n + lookAheadWindow;
    }
    else
    {
        follow (lookAheadLevel, lookAheadEnvelopeDb, levelSmoothing);

        if (risesAboveRecentPeaks)
            lookAheadWindowEnd = n + lookAheadWindow;
    }

    // Ring of 1 ms block maxima: the loudest look-ahead peak of the last ringLength blocks. The
    // block's largest level is the level of its largest peak, computed once at the block's end;
    // only peaks so close that the logarithm's rounding could order them differently are
    // compared on their exact levels.
    constexpr double nearTie = 1e-9; // relative; far wider than the logarithm's rounding
    const double peak = peakL + logOffset;

    if (peak > blockPeak)
    {
        if (blockPeak > 0.0 && peak <= blockPeak * (1.0 + nearTie))
        {
            const double previousMaximum = blockMaximumKnown ? blockMaximum : amplitudeDb (blockPeakInput);
            blockMaximum = std::max (previousMaximum, amplitudeDb (peakL));
            blockMaximumKnown = true;
        }
        else
        {
            blockMaximumKnown = false;
        }

        blockPeak = peak;
        blockPeakInput = peakL;
    }
    else if (peak >= blockPeak * (1.0 - nearTie) && peak != blockPeak)
    {
        const double previousMaximum = blockMaximumKnown ? blockMaximum : amplitudeDb (blockPeakInput);
        blockMaximum = std::max (previousMaximum, amplitudeDb (peakL));
        blockMaximumKnown = true;
    }

    if (++blockCount >= ringBlockLength)
    {
        if (! blockMaximumKnown)
            blockMaximum = amplitudeDb (blockPeakInput);

        ring[static_cast<std::size_t> (ringIndex)] = blockMaximum;

        if (++ringIndex >= ringLength)
            ringIndex = 0;

        blockCount = 0;
        blockMaximum = emptyRingDb;
        blockPeak = -1.0;
        blockPeakInput = 0.0;
        blockMaximumKnown = true;
        ringMaximum = *std::max_element (ring.begin(), ring.begin() + ringLength);
        ringMaximum = std::max (ringMaximum, emptyRingDb);
    }

    if (n < lookAheadWindowEnd && lookAheadTarget > lookAheadReduction)
        follow (lookAheadReduction, lookAheadTarget, lookAheadAttack);
    else if (lookAheadTarget < lookAheadReduction)
        follow (lookAheadReduction, lookAheadTarget, release);

    return lookAheadReduction > mainReduction ? lookAheadReduction : mainReduction;
}

void GainComputer::stepRun (const Run& r, int count, std::int64_t firstN, double* __restrict reductionDb, Meter& meter) noexcept
{
    float peak = meter.peakDb;
    double sum = meter.sumDb;

    for (int k = 0; k < count; ++k)
    {
        const double reduction = stepWithLevels (r.peakL[k], r.peakLDb[k], r.target[k], r.lookAheadTarget[k], r.mainEnvelope[k], r.mainEnvelopeDb[k],
                                                 r.lookAheadEnvelope[k], r.lookAheadEnvelopeDb[k], firstN + k, r.attack[k], r.release[k]);
        reductionDb[k] = reduction;
        peak = std::max (peak, static_cast<float> (reduction));
        sum += reduction;
    }

    meter.peakDb = peak;
    meter.sumDb = sum;
}

} // namespace lumo
