#include "Filters.h"
#include "GainComputer.h"
#include "PerSampleGainComputer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace lumo;

namespace
{
double dbToAmplitude (double db) { return std::pow (10.0, db / 20.0); }

/** A gain computer at 48 kHz with the tracker's default attack and release. */
struct GainComputerFixture : ::testing::Test
{
    static constexpr double rate = 48000.0;
    PerSampleGainComputer computer;
    std::int64_t n = 0;
    const double attack = onePoleCoefficient (0.02, rate);
    const double release = onePoleCoefficient (0.12, rate);

    void SetUp() override
    {
        computer.prepare (rate);
        computer.reset();
    }

    /** Feeds `seconds` of constant peaks; returns the last gain reduction. */
    double feed (double peakDelayed, double peakLookAhead, double seconds)
    {
        double gr = 0.0;
        const auto count = static_cast<int> (std::lround (seconds * rate));

        for (int i = 0; i < count; ++i)
            gr = computer.step (peakDelayed, peakLookAhead, n++, attack, release);

        return gr;
    }
};
} // namespace

TEST (ReductionLaw, FourToOneAboveMinus12WithA35DbCeiling)
{
    const std::pair<double, double> cases[] = {
        { -60.0, 0.0 },
        { -12.0, 0.0 },
        { -11.0, 0.75 },
        { -4.0, 6.0 },
        { 0.0, 9.0 },
        { 20.0, 24.0 },
        { 34.67, 35.0 },
        { 50.0, 35.0 },
    };

    for (const auto& [peakDb, reduction] : cases)
        EXPECT_NEAR (GainComputer::reductionTarget (dbToAmplitude (peakDb)), reduction, 0.003) << peakDb << " dB";

    EXPECT_EQ (GainComputer::reductionTarget (0.0), 0.0);
}

TEST_F (GainComputerFixture, SignalsBelowThresholdAreNeverReduced)
{
    const double peak = dbToAmplitude (-12.5);
    EXPECT_EQ (feed (peak, peak, 0.5), 0.0);
    EXPECT_EQ (computer.noteCount(), 1); // the rise from silence is still a note
}

TEST_F (GainComputerFixture, OnsetsNeedSixDbAndRespectTheHoldOff)
{
    const double quiet = dbToAmplitude (-60.0), first = dbToAmplitude (-26.0), loud = dbToAmplitude (-6.0);

    struct Case
    {
        double gapSeconds;
        int expectedCount;
    };

    // A first note, silence, then a loud note arriving gapSeconds after the first one's onset.
    // The counter survives reset(), so each case counts from where the last one left it.
    for (const auto& c : { Case { 0.030, 1 }, Case { 0.060, 2 } })
    {
        SetUp();
        const int before = computer.noteCount();
        feed (quiet, 0.0, 0.2);
        feed (first, 0.0, 1.0 / rate);
        ASSERT_EQ (computer.noteCount() - before, 1);
        feed (quiet, 0.0, c.gapSeconds - 1.0 / rate);
        feed (loud, 0.0, 1.0 / rate);
        EXPECT_EQ (computer.noteCount() - before, c.expectedCount) << "gap " << c.gapSeconds;

        // Either way the level jumped to the loud note at once: a further loud sample is no onset.
        feed (loud, 0.0, 0.1);
        EXPECT_EQ (computer.noteCount() - before, c.expectedCount) << "gap " << c.gapSeconds;
    }
}

TEST_F (GainComputerFixture, OldNoteReductionDecaysWhileTheNewNoteBuilds)
{
    // A loud note builds up reduction; after a short gap a new note starts: inside the onset
    // window the result is the larger of the old reduction decaying with 10 ms and the new
    // note's own reduction rising from zero.
    feed (dbToAmplitude (-60.0), 0.0, 0.1);
    feed (dbToAmplitude (10.0), 0.0, 0.3);
    const double beforeGap = feed (dbToAmplitude (-60.0), 0.0, 0.06);
    ASSERT_GT (beforeGap, 8.0);
    const int notes = computer.noteCount();

    const double decay = onePoleCoefficient (0.010, rate);
    double held = beforeGap;

    for (int k = 0; k < 480; ++k)
    {
        const double gr = computer.step (dbToAmplitude (-8.0), 0.0, n++, attack, release);
        held -= held * decay;
        ASSERT_NEAR (gr, std::max (held, 0.0), 1e-9) << "sample " << k;
        if (held < 3.0)
            break;
    }

    EXPECT_EQ (computer.noteCount(), notes + 1);
}

TEST_F (GainComputerFixture, LookAheadWindowReopensOnATwoDbRise)
{
    // Settle the look-ahead detector on a steady level below its first peak, so that its
    // reduction has released and its window has closed; then raise the peak by 0.5 dB or 2 dB.
    for (const auto& [riseDb, reopens] : { std::pair { 0.5, false }, std::pair { 2.0, true } })
    {
        SetUp();
        feed (0.0, dbToAmplitude (0.0), 0.2);
        const double settled = feed (0.0, dbToAmplitude (-4.0), 1.0);
        ASSERT_NEAR (settled, 6.0, 0.01);

        const double after = feed (0.0, dbToAmplitude (-4.0 + riseDb), 0.005);
        const double target = 0.75 * (-4.0 + riseDb + 12.0);

        if (reopens)
            EXPECT_NEAR (after, target, 0.08) << riseDb; // 1.5 ms attack: nearly there within 5 ms
        else
            EXPECT_NEAR (after, settled, 1e-9) << riseDb; // outside a window it does not rise
    }
}

TEST_F (GainComputerFixture, SilenceReleasesBothDetectorsToZero)
{
    feed (dbToAmplitude (0.0), dbToAmplitude (0.0), 0.5);
    EXPECT_NEAR (feed (0.0, 0.0, 2.0), 0.0, 1e-6);
}

// The engine gives stepRun() levels from a vector logarithm, off by up to peakDbTolerance. An
// onset is still decided on the exact level when the approximate one is too close to call: a
// level a hair above or below the onset threshold (6 dB over the -50 dB floor after a reset)
// counts as the exact level says, whichever way the approximation errs.
TEST (GainComputerRun, OnsetsAreDecidedOnTheExactLevelNearTheThreshold)
{
    constexpr double rate = 48000.0;
    const double attack = onePoleCoefficient (0.02, rate);
    const double release = onePoleCoefficient (0.12, rate);
    const double threshold = GainComputer::levelFloorDb + GainComputer::onsetJumpDb;

    struct Case
    {
        double offsetDb;             // of the exact level from the threshold
        double approximationErrorDb; // of the level handed to stepRun()
    };

    const double nearTie = 0.3 * GainComputer::peakDbTolerance;
    const Case cases[] = { { 2.0 * nearTie / 3.0, -nearTie }, { -2.0 * nearTie / 3.0, nearTie }, { 2.0 * nearTie / 3.0, nearTie }, { -2.0 * nearTie / 3.0, -nearTie } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.offsetDb);
        const double peak = std::pow (10.0, (threshold + c.offsetDb) / 20.0) - 1e-12;
        const double exactDb = GainComputer::exactPeakDb (peak);
        ASSERT_EQ (exactDb > threshold, c.offsetDb > 0.0); // the case is what it claims to be

        PerSampleGainComputer exact;
        exact.prepare (rate);
        exact.reset();
        GainComputer approximate;
        approximate.prepare (rate);
        approximate.reset();

        const double exactReduction = exact.step (peak, peak, 0, attack, release);

        auto run = std::make_unique<GainComputer::Run>();
        approximate.advanceEnvelopes (&peak, &peak, 1, run->mainEnvelope, run->lookAheadEnvelope);
        const double level = exactDb + c.approximationErrorDb;
        run->peakL[0] = peak;
        run->peakLDb[0] = run->mainEnvelopeDb[0] = run->lookAheadEnvelopeDb[0] = level;
        run->target[0] = run->lookAheadTarget[0] = GainComputer::reductionTarget (peak); // 0 this far below the threshold
        run->attack[0] = attack;
        run->release[0] = release;
        double reduction[1];
        GainComputer::Meter meter;
        approximate.stepRun (*run, 1, 0, reduction, meter);

        EXPECT_EQ (approximate.noteCount(), exact.noteCount());
        EXPECT_EQ (approximate.noteCount(), c.offsetDb > 0.0 ? 1 : 0);
        EXPECT_EQ (reduction[0], exactReduction);
    }
}

// The ring of recent look-ahead peaks is scanned ahead of each run of steps, a block segment at a
// time. Runs of every length, starting anywhere in a 1 ms block, give the reductions and onsets
// of the straightforward per-sample computer, bit for bit. The peaks make the ring's decisions
// count: a rise of 1.005 dB over a plateau opens the look-ahead window and one of 0.995 dB does
// not; a louder spell that ended 43 to 47 ms before a rise keeps the window shut only while the
// ring still holds it. The plateaus repeat their peaks exactly or within a few parts in 1e10 (ties that
// the block maxima order by their exact levels).
TEST (GainComputerRun, RunsOfAnyLengthGiveThePerSampleReductions)
{
    constexpr double rate = 48000.0;
    const double attack = onePoleCoefficient (0.04, rate);
    const double release = onePoleCoefficient (0.05, rate);

    std::vector<double> peaks;
    const auto hold = [&peaks] (double levelDb, double milliseconds, bool ripple) {
        const double peak = dbToAmplitude (levelDb);
        const auto count = static_cast<int> (std::lround (milliseconds * 48.0));

        for (int i = 0; i < count; ++i)
            peaks.push_back (ripple && i % 3 == 0 ? peak * (1.0 + (i % 2 == 0 ? 3e-10 : -2e-10)) : peak);
    };

    for (const double riseDb : { 1.005, 0.995, 1.2 })
    {
        hold (-40.0, 100.0, false);
        hold (-8.0, 50.0, true);
        hold (-8.0 + riseDb, 10.0, false);
    }

    for (const double louderSpellAgo : { 43.7, 44.2, 44.8, 45.3, 45.9, 46.4 })
    {
        hold (-40.0, 100.0, false);
        hold (-6.0, 3.0, false);
        hold (-6.3, louderSpellAgo, true);
        hold (-5.3 + 0.02, 10.0, false); // 1.02 dB over the plateau, 0.72 dB over the louder spell
    }

    const int runLengths[] = { 1, 7, 48, 128, 33, 95, 2, 128, 64, 17 };
    PerSampleGainComputer reference;
    reference.prepare (rate);
    reference.reset();
    GainComputer fast;
    fast.prepare (rate);
    fast.reset();
    auto run = std::make_unique<GainComputer::Run>();
    const auto total = static_cast<int> (peaks.size());
    int lengthIndex = 0;

    for (int first = 0; first < total;)
    {
        const int count = std::min (runLengths[lengthIndex++ % 10], total - first);
        // The delayed peak trails the look-ahead one by 6 ms.
        const auto delayedPeak = [&] (int i) { return i >= 288 ? peaks[static_cast<std::size_t> (i - 288)] : 0.0; };
        double delayed[GainComputer::Run::capacity];

        for (int k = 0; k < count; ++k)
            delayed[k] = delayedPeak (first + k);

        fast.advanceEnvelopes (delayed, peaks.data() + first, count, run->mainEnvelope, run->lookAheadEnvelope);

        for (int k = 0; k < count; ++k)
        {
            const double peakL = peaks[static_cast<std::size_t> (first + k)];
            run->peakL[k] = peakL;
            run->peakLDb[k] = GainComputer::exactPeakDb (peakL);
            run->target[k] = GainComputer::reductionTarget (delayed[k]);
            run->lookAheadTarget[k] = GainComputer::reductionTarget (peakL);
            run->mainEnvelopeDb[k] = std::max (GainComputer::exactPeakDb (run->mainEnvelope[k]), GainComputer::levelFloorDb);
            run->lookAheadEnvelopeDb[k] = std::max (GainComputer::exactPeakDb (run->lookAheadEnvelope[k]), GainComputer::levelFloorDb);
            run->attack[k] = attack;
            run->release[k] = release;
        }

        double reduction[GainComputer::Run::capacity];
        GainComputer::Meter meter;
        fast.stepRun (*run, count, first, reduction, meter);

        for (int k = 0; k < count; ++k)
            ASSERT_EQ (reduction[k], reference.step (delayed[k], peaks[static_cast<std::size_t> (first + k)], first + k, attack, release))
                << "sample " << first + k;

        first += count;
    }

    EXPECT_EQ (fast.noteCount(), reference.noteCount());
    EXPECT_GE (fast.noteCount(), 4);
}
