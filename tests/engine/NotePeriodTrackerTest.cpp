/*
 * Feeds synthetic notes to the tracker one sample at a time and checks the period it settles on,
 * and how that period sets the release time. The fixture keeps a running sample index, so signals
 * pushed one after another form a single timeline. The last test reads the same figure through a
 * whole engine.
 */
#include "EngineTestSignals.h"
#include "NotePeriodTracker.h"

#include <gtest/gtest.h>

using namespace lumo;

namespace
{
struct Tracked
{
    NotePeriodTracker tracker;
    std::int64_t n = 0;
    double rate;

    explicit Tracked (double sampleRate) : rate (sampleRate)
    {
        tracker.prepare (rate);
        tracker.reset();
    }

    void push (const std::vector<float>& signal)
    {
        // The index runs on across calls. Starting again at zero would break the distances
        // measured between one signal and the next.
        for (float v : signal)
            tracker.push (static_cast<double> (v), n++);
    }
};
} // namespace

TEST (NotePeriodTracker, StartsAtTheDefaultPeriod)
{
    Tracked t (48000.0);
    // 960 samples are 20 ms at 48 kHz. The release time of 0.12 s is six such periods.
    EXPECT_EQ (t.tracker.periodSamples(), 960.0);
    EXPECT_DOUBLE_EQ (t.tracker.attack(), onePoleCoefficient (0.02, 48000.0));
    EXPECT_DOUBLE_EQ (t.tracker.release(), onePoleCoefficient (0.12, 48000.0));
}

TEST (NotePeriodTracker, TracksA55HzSine)
{
    Tracked t (44100.0);
    t.push (test::sine (55.0, 0.1, 44100.0, 44100));

    const double period = t.tracker.periodSamples();
    // 44100 / 55 is 801.8, and the period comes out in whole samples on either side of it.
    EXPECT_TRUE (period == 801.0 || period == 802.0) << period;
    EXPECT_NEAR (period / 44100.0 * 1000.0, 18.2, 0.05);
    EXPECT_NEAR (t.tracker.release(), onePoleCoefficient (6.0 * period / 44100.0, 44100.0), 1e-15);
    EXPECT_NEAR (6.0 * period / 44100.0, 0.109, 0.001);
}

TEST (NotePeriodTracker, ClampsPeriodsToTheBassRange)
{
    // Periods of 50 ms and 1 ms are held to 40 ms and 2.5 ms, or 1920 and 120 samples.
    const std::pair<double, double> cases[] = { { 20.0, 0.04 }, { 1000.0, 0.0025 } };

    for (const auto& [hz, periodSeconds] : cases)
    {
        Tracked t (48000.0);
        t.push (test::sine (hz, 0.3, 48000.0, 48000));
        EXPECT_DOUBLE_EQ (t.tracker.periodSamples(), periodSeconds * 48000.0) << hz << " Hz";
    }
}

TEST (NotePeriodTracker, ASingleMissedCycleDoesNotMoveThePeriod)
{
    Tracked t (44100.0);
    auto signal = test::sine (55.0, 0.1, 44100.0, 44100);
    t.push (signal);
    const double settled = t.tracker.periodSamples();

    // One cycle inside the hysteresis band: the next measured period is twice as long.
    auto missed = test::sine (55.0, 0.1, 44100.0, 44100 / 2);
    // 802 samples are one cycle, cut to a twentieth of its amplitude.
    for (std::size_t i = 4000; i < 4802; ++i)
        missed[i] *= 0.05f;

    for (float v : missed)
    {
        t.tracker.push (static_cast<double> (v), t.n++);
        // Checked after each sample, so even a brief jump towards the doubled period, about 1604,
        // would be caught.
        ASSERT_LT (t.tracker.periodSamples(), 1.2 * settled);
    }
}

TEST (NotePeriodTracker, SilenceRestoresTheDefault)
{
    Tracked t (48000.0);
    t.push (test::sine (82.4, 0.2, 48000.0, 24000));
    // Makes sure the period has moved, or its return would prove nothing.
    ASSERT_NE (t.tracker.periodSamples(), 960.0);

    t.push (std::vector<float> (48000 / 2, 0.0f));
    EXPECT_EQ (t.tracker.periodSamples(), 960.0);

    // With the crossing history cleared, a new note's first period takes effect at once.
    t.push (test::sine (41.2, 0.2, 48000.0, 4000));
    EXPECT_NEAR (t.tracker.periodSamples(), 48000.0 / 41.2, 2.0);
}

TEST (NotePeriodTracker, EngineReportsTheTrackedPeriod)
{
    CompressorEngine engine;
    test::prepareEngine (engine, 44100.0, 30.0);
    auto audio = test::Channels { test::sine (55.0, 0.1, 44100.0, 44100) };
    test::processInBlocks (engine, audio, 441);
    EXPECT_NEAR (engine.periodSamples() / engine.sampleRate() * 1000.0, 18.2, 0.05);
}
