/*
 * Turns two peak values per sample into one gain reduction in dB. Both peaks feed envelopes, the
 * envelopes are compared with slowly following levels to find onsets, and onsets open time windows
 * that decide how each detector's reduction may move. Windows and hold-offs are stored as absolute
 * sample numbers, so step() needs a counter that rises by one per call, and reset() whenever that
 * counter starts again.
 */
#include "PerSampleGainComputer.h"

#include "Filters.h"

#include <algorithm>

namespace lumo
{

void PerSampleGainComputer::reset() noexcept
{
    envelopes = {};
    const auto onsets = detectors.onsetCount;
    // Replaces the whole state, which is why the onset count is saved first and put back.
    detectors = {};
    detectors.onsetCount = onsets;
    // The hold-off tests subtract these marks from n; a plain 0 would block onsets for the first
    // holdOff samples.
    detectors.lastOnset = GainComputer::noOnsetYet;
    detectors.lastLookAheadOnset = GainComputer::noOnsetYet;

    ring.fill (emptyRingDb);
    blockMaximum = emptyRingDb;
    ringMaximum = emptyRingDb;
    blockCount = 0;
    ringIndex = 0;
}

double PerSampleGainComputer::step (double peakD, double peakL, std::int64_t n, double attack, double release) noexcept
{
    auto& d = detectors;
    envelopes.advance (peakD, peakL, timing.envelopeRelease);

    // Main detector: level and onsets.
    const double mainEnvelopeDb = GainComputer::flooredPeakDb (envelopes.main);

    // Inside the hold-off the level jumps up with the envelope, so the rest of a note's attack
    // raises the reference instead of counting as another onset later.
    if (n - d.lastOnset < timing.holdOff)
    {
        if (mainEnvelopeDb > d.mainLevel)
            d.mainLevel = mainEnvelopeDb;
        else
            follow (d.mainLevel, mainEnvelopeDb, timing.levelSmoothing);
    }
    else if (mainEnvelopeDb > d.mainLevel + onsetJumpDb)
    {
        // Saved before the window code below overwrites mainReduction. With 8 dB in force, the
        // held part starts at 8 and the new note's at 0, so the result falls from near 8 until the
        // new note's curve overtakes it.
        d.heldReduction = d.mainReduction;
        ++d.onsetCount;
        d.onsetWindowEnd = n + timing.onsetWindow;
        d.lastOnset = n;
        d.newNoteReduction = 0.0;
        d.mainLevel = mainEnvelopeDb;
    }
    else
    {
        follow (d.mainLevel, mainEnvelopeDb, timing.levelSmoothing);
    }

    // Taken from the peak itself, while onsets are judged on the envelope.
    const double target = GainComputer::reductionTarget (peakD);

    // The onset sample already takes this branch, as its window end was set just above.
    if (n < d.onsetWindowEnd)
    {
        follow (d.newNoteReduction, target, target > d.newNoteReduction ? attack : release);
        d.heldReduction = d.heldReduction - d.heldReduction * timing.heldDecay;
        // Kept up to date throughout the window, so the ordinary branch carries on from it without
        // a jump.
        d.mainReduction = d.newNoteReduction > d.heldReduction ? d.newNoteReduction : d.heldReduction;
    }
    else
    {
        follow (d.mainReduction, target, target > d.mainReduction ? attack : release);
    }

    // Look-ahead detector.
    const double peakLDb = GainComputer::exactPeakDb (peakL);
    const double lookAheadTarget = GainComputer::reductionTargetFromDb (peakLDb);

    const double lookAheadEnvelopeDb = GainComputer::flooredPeakDb (envelopes.lookAhead);
    // Compared with finished blocks only, since ringMaximum changes further down and only when a
    // block completes.
    const bool risesAboveRecentPeaks = peakLDb > ringMaximum + lookAheadMarginDb;

    if (n - d.lastLookAheadOnset < timing.holdOff)
    {
        if (lookAheadEnvelopeDb > d.lookAheadLevel)
            d.lookAheadLevel = lookAheadEnvelopeDb;
        else
            follow (d.lookAheadLevel, lookAheadEnvelopeDb, timing.levelSmoothing);

        // Extends the window without marking an onset, so the hold-off is not prolonged.
        if (risesAboveRecentPeaks)
            d.lookAheadWindowEnd = n + timing.lookAheadWindow;
    }
    else if (lookAheadEnvelopeDb > d.lookAheadLevel + onsetJumpDb)
    {
        d.lookAheadLevel = lookAheadEnvelopeDb;
        d.lastLookAheadOnset = n;
        d.lookAheadWindowEnd = n + timing.lookAheadWindow;
    }
    else
    {
        follow (d.lookAheadLevel, lookAheadEnvelopeDb, timing.levelSmoothing);

        if (risesAboveRecentPeaks)
            d.lookAheadWindowEnd = n + timing.lookAheadWindow;
    }

    // Ring of 1 ms block maxima: the loudest look-ahead peak of the last ringLength blocks. No
    // block begins on silence while the ring holds nothing but silence.
    const bool ringWaits = GainComputer::ringWaitsFor (peakL, blockCount, ringMaximum);

    if (! ringWaits)
        blockMaximum = std::max (blockMaximum, peakLDb);

    // The short circuit matters: while the ring waits, blockCount must not advance.
    if (! ringWaits && ++blockCount >= timing.ringBlockLength)
    {
        ring[static_cast<std::size_t> (ringIndex)] = blockMaximum;

        // Only the first ringLength entries are in use; the array is sized for ringCapacity.
        if (++ringIndex >= timing.ringLength)
            ringIndex = 0;

        blockCount = 0;
        blockMaximum = emptyRingDb;
        // Scanned afresh because the overwritten block may have been the loudest: with -12, -30
        // and -20 dB, replacing -12 by -40 lowers the maximum to -20.
        ringMaximum = *std::max_element (ring.begin(), ring.begin() + timing.ringLength);
        ringMaximum = std::max (ringMaximum, emptyRingDb);
    }

    // Rising needs an open window, falling does not; outside the window a higher target leaves the
    // reduction where it is.
    if (n < d.lookAheadWindowEnd && lookAheadTarget > d.lookAheadReduction)
        follow (d.lookAheadReduction, lookAheadTarget, timing.lookAheadAttack);
    else if (lookAheadTarget < d.lookAheadReduction)
        follow (d.lookAheadReduction, lookAheadTarget, release);

    // The larger one wins rather than the sum, so a peak seen by both detectors is not reduced
    // twice.
    return d.lookAheadReduction > d.mainReduction ? d.lookAheadReduction : d.mainReduction;
}

} // namespace lumo
