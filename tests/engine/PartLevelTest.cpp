/*
 * Tests what the compressor learns about a part: its level and how long it has been heard, and the
 * loudness correction that makes the output as loud as the input. The learner and the match are
 * first driven alone with constant levels, where the expected numbers can be worked out by hand.
 * Whole engines then show that learned values can be taken out, screened, put back and carried on.
 * Several of those tests demand exact equality, so engines under comparison have to go through the
 * same sequence of calls.
 */
#include "DemoBassLine.h"
#include "EngineTestSignals.h"
#include "LoudnessMatch.h"
#include "PartLearner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lumo;

namespace
{
/** A part learner at 1 kHz (blocks of 50 samples), fed constant mean squares. */
struct LearnerFixture : ::testing::Test
{
    static constexpr double rate = 1000.0;
    PartLearner learner;
    int relearnCount = 0;

    void SetUp() override { learner.prepare (rate); }

    // Each push passes the pair a and -a, whose squares are equal, so any block has exactly the
    // mean square of levelDb wherever it begins. For -24 dB, a is about 0.063.
    void feedDb (double levelDb, double seconds)
    {
        const double a = std::pow (10.0, levelDb / 20.0);
        const double samples[] = { a, -a };
        // Rounded rather than cut off, so that 0.05 s always makes 50 pushes, one full block.
        const auto count = static_cast<int> (std::lround (seconds * rate));

        for (int i = 0; i < count; ++i)
        {
            bool relearned = false;
            learner.push (samples, 2, relearned);
            // Counts over the whole test, across calls, until a test sets it back itself.
            relearnCount += relearned ? 1 : 0;
        }
    }
};
} // namespace

TEST_F (LearnerFixture, FirstLoudBlockSetsTheLevelAndSecondsGrowToTen)
{
    EXPECT_EQ (learner.partLevelDb(), -18.0);
    EXPECT_EQ (learner.partSeconds(), 0.0);

    // Exactly one block, which is enough to replace the default of -18 dB.
    feedDb (-24.0, 0.05);
    EXPECT_NEAR (learner.partLevelDb(), -24.0, 1e-9);
    EXPECT_NEAR (learner.partSeconds(), 0.05, 1e-12);
    EXPECT_GT (learner.smoothedLevelDb(), -24.0); // gliding there over 0.5 s

    feedDb (-24.0, 12.0);
    // 12.05 s have been fed by now, but the count stops at 10.
    EXPECT_NEAR (learner.partSeconds(), 10.0, 1e-9);
    EXPECT_NEAR (learner.smoothedLevelDb(), -24.0, 1e-9);
}

TEST_F (LearnerFixture, SilenceAndQuietPassagesChangeNothing)
{
    feedDb (-20.0, 3.0);
    const double level = learner.partLevelDb(), seconds = learner.partSeconds();

    for (double quietDb : { -40.0, -55.0, -70.0 })
    {
        feedDb (quietDb, 2.0);
        // Exact equality, because a quiet block has to be skipped altogether and not just given
        // little weight. Even -40 dB, 20 dB under the part, counts as quiet here.
        EXPECT_EQ (learner.partLevelDb(), level) << quietDb;
        EXPECT_EQ (learner.partSeconds(), seconds) << quietDb;
    }

    // Non-finite samples count as silence.
    const double bad[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() };
    bool relearned = false;
    // 500 pushes fill ten blocks. A single NaN let into a block's sum would turn the level into
    // NaN and fail the comparison below.
    for (int i = 0; i < 500; ++i)
        learner.push (bad, 2, relearned);
    EXPECT_EQ (learner.partLevelDb(), level);
}

TEST_F (LearnerFixture, AFourSecondDipIsNotANewPart)
{
    feedDb (-20.0, 12.0);
    feedDb (-30.0, 4.0);
    feedDb (-20.0, 10.0);
    // The count is the real evidence. The seconds alone could have filled up again during the 10 s
    // after the dip.
    EXPECT_EQ (relearnCount, 0);
    EXPECT_NEAR (learner.partSeconds(), 10.0, 1e-9);
}

TEST_F (LearnerFixture, ALastingTenDbDropIsRelearnedAboutTenSecondsLater)
{
    feedDb (-20.0, 12.0);
    ASSERT_NEAR (learner.partSeconds(), 10.0, 1e-9);

    // Stays negative if no re-learn comes within the 400 blocks, or 20 s, and then fails the lower
    // bound below.
    double relearnedAt = -1.0;

    for (int block = 1; block <= 400 && relearnedAt < 0.0; ++block)
    {
        // One block at a time, so the moment of the re-learn is known to within 50 ms.
        feedDb (-30.0, 0.05);

        if (relearnCount > 0)
            relearnedAt = block * 0.05;
    }

    EXPECT_GT (relearnedAt, 7.0);
    EXPECT_LT (relearnedAt, 12.0);
    EXPECT_NEAR (learner.partSeconds(), 0.1, 1e-12); // the re-learn block counts once more
    EXPECT_NEAR (learner.partLevelDb(), -30.0, 0.5);
}

TEST_F (LearnerFixture, RisesAreAbsorbedWithoutARelearn)
{
    for (double riseDb : { 8.0, 12.0, 20.0 })
    {
        // A new learner for each rise, and the counter with it, since the fixture object lives
        // through the whole loop.
        learner = PartLearner {};
        learner.prepare (rate);
        relearnCount = 0;
        feedDb (-30.0, 12.0);
        feedDb (-30.0 + riseDb, 20.0);
        EXPECT_EQ (relearnCount, 0) << riseDb;
        EXPECT_NEAR (learner.partLevelDb(), -30.0 + riseDb, 1.0) << riseDb;
    }
}

//==============================================================================
TEST (LoudnessMatch, EstimateConvergesToWhatTheTrimLeaves)
{
    // Input and output equally loud with a trim of -3 dB: the correction to learn is +3 dB.
    LoudnessMatch match;
    match.prepare (8000.0, 240);
    match.restart (1.0, -3.0);

    for (int i = 0; i < 8000 * 6; ++i)
        match.update (0.01, 0.01, -3.0);

    // Equal powers are 0 dB apart, and taking off the trim of -3 dB leaves +3 dB.
    EXPECT_NEAR (match.estimate (-3.0), 3.0, 1e-9);
    EXPECT_NEAR (match.matchDb(), 3.0, 0.01);
    EXPECT_NEAR (match.matchGain(), std::pow (10.0, match.matchDb() / 20.0), 1e-15);
}

TEST (LoudnessMatch, HoldsItsCorrectionThroughSilenceAndClampsToTenDb)
{
    LoudnessMatch match;
    match.prepare (8000.0, 240);
    match.restart (1.0, 0.0);

    for (int i = 0; i < 8000 * 8; ++i)
        match.update (1.0, 1e-3, 0.0); // 30 dB apart: clamped to +10

    EXPECT_NEAR (match.matchDb(), 10.0, 0.01);
    // Taken before the restart, so the comparison below covers both the restart and the silence
    // after it: neither may move the correction.
    const double held = match.matchDb();

    match.restart (1.0, 0.0);
    for (int i = 0; i < 8000 * 2; ++i)
        match.update (0.0, 0.0, 0.0);

    EXPECT_EQ (match.matchDb(), held);
}

TEST (LoudnessMatch, EngineOutputEndsAsLoudAsItsInput)
{
    // A steady bass riff at several weights: after the learners settle, the K-weighted output
    // power matches the input's.
    const double rate = 16000.0;

    for (double weight : { 10.0, 50.0, 90.0 })
    {
        CompressorEngine engine;
        test::prepareEngine (engine, rate, weight);
        auto audio = test::bassBursts (rate, static_cast<int> (40 * rate), 1, 0.3);
        // The engine works in place, so the input must be copied before processing.
        const auto input = audio;
        test::processInBlocks (engine, audio, 256);

        // Used only as a pair of meters, never updated as a match. Both run from the first sample
        // because the weighting filters carry state, though only the last 10 of the 40 seconds are
        // summed.
        LoudnessMatch meters;
        meters.prepare (rate, 1);
        double inputPower = 0.0, outputPower = 0.0;
        const auto start = static_cast<std::size_t> (30 * rate);

        for (std::size_t i = 0; i < input[0].size(); ++i)
        {
            const double in = meters.meterInput (0, static_cast<double> (input[0][i]));
            const double out = meters.meterOutput (0, static_cast<double> (audio[0][i]));

            if (i >= start)
            {
                inputPower += in;
                outputPower += out;
            }
        }

        EXPECT_NEAR (10.0 * std::log10 (outputPower / inputPower), 0.0, 0.5) << "weight " << weight;
    }
}

//==============================================================================
TEST (RestorePart, ScreensAndClamps)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        double level, seconds, match;
        bool applied;
        double expectedLevel, expectedSeconds, expectedMatch;
    };

    // Finite values out of range are clamped, as in the third row: -120 to -80 dB, 50 to 10 s, -30
    // to -10 dB. A non-finite level, or seconds that are infinite, zero or negative, refuse the
    // whole row and leave the defaults of -18, 0 and 0.
    const Case cases[] = {
        { -12.0, 5.0, 2.0, true, -12.0, 5.0, 2.0 },
        { -12.0, 5.0, 25.0, true, -12.0, 5.0, 10.0 },
        { -120.0, 50.0, -30.0, true, -80.0, 10.0, -10.0 },
        { 20.0, 1.0, nan, true, 6.0, 1.0, 0.0 }, // a non-finite match keeps the learned one
        { nan, 5.0, 2.0, false, -18.0, 0.0, 0.0 },
        { -12.0, inf, 2.0, false, -18.0, 0.0, 0.0 },
        { -12.0, 0.0, 2.0, false, -18.0, 0.0, 0.0 },
        { -12.0, -3.0, 2.0, false, -18.0, 0.0, 0.0 },
        { inf, 5.0, 2.0, false, -18.0, 0.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        // A new engine for each row, so a refused one shows the defaults and not what the row
        // before restored.
        CompressorEngine engine;
        test::prepareEngine (engine, 48000.0, 30.0);
        engine.restorePart (c.level, c.seconds, c.match);
        const auto part = engine.partValues();

        EXPECT_EQ (part.levelDb, c.expectedLevel) << c.level << ", " << c.seconds << ", " << c.match;
        EXPECT_EQ (part.seconds, c.expectedSeconds) << c.level << ", " << c.seconds << ", " << c.match;
        EXPECT_EQ (part.matchDb, c.expectedMatch) << c.level << ", " << c.seconds << ", " << c.match;

        if (c.applied) // no glide: the gain law uses the restored level at once
        {
            EXPECT_EQ (engine.smoothedPartLevelDb(), c.expectedLevel);
            // The weight of 30 must be the one given to prepareEngine above, as the trim depends
            // on both weight and level.
            EXPECT_EQ (engine.trimDb(), CompressorEngine::gainLawFor (30.0, c.expectedLevel).trimDb);
            EXPECT_NEAR (engine.matchGain(), std::pow (10.0, c.expectedMatch / 20.0), 1e-15);
        }
    }
}

TEST (RestorePart, LearnedValuesSurvivePrepareAndReset)
{
    CompressorEngine engine;
    test::prepareEngine (engine, 48000.0);
    EXPECT_EQ (engine.partValues().levelDb, -18.0);
    EXPECT_EQ (engine.partValues().seconds, 0.0);
    EXPECT_EQ (engine.partValues().matchDb, 0.0);

    engine.restorePart (-9.0, 3.0, 1.5);
    // Prepared at another sample rate on purpose: the learned values are in decibels and seconds
    // and do not depend on it.
    engine.prepare (96000.0);
    engine.reset();
    EXPECT_EQ (engine.partValues().levelDb, -9.0);
    EXPECT_EQ (engine.partValues().seconds, 3.0);
    EXPECT_EQ (engine.partValues().matchDb, 1.5);
}

TEST (RestorePart, WithItsProgressARestoredEngineGoesOnAsTheSavedOne)
{
    // A host reopening a project: the saved engine has played a while; a new one is prepared and
    // restored from what was saved. Each is then prepared again (a host's reactivation before
    // playing, which clears the running filters and restarts the loudness match) and plays on.
    constexpr double rate = 48000.0;
    constexpr double weight = 60.0;
    const auto history = test::bassBursts (rate, static_cast<int> (6.0 * rate), 2);
    const auto next = test::bassBursts (rate, static_cast<int> (3.0 * rate), 2, 0.3);

    CompressorEngine saved;
    test::prepareEngine (saved, rate, weight, 7);
    auto played = history;
    test::processInBlocks (saved, played, 256);
    // Taken before the engine is prepared again, as the snapshot must hold the state at the end of
    // the history.
    const auto part = saved.partValues();
    // Without progress in the snapshot, the comparison further down would have nothing to restore.
    ASSERT_TRUE (part.hasProgress);
    saved.prepare (rate);
    auto expected = next;
    test::processInBlocks (saved, expected, 256);

    // Restores a new engine, with or without the progress, plays the same audio through it and
    // returns the largest difference from the saved engine in any channel.
    const auto largestDifference = [&] (bool withProgress) {
        CompressorEngine restored;
        test::prepareEngine (restored, rate, weight, 7);
        restored.restorePart (part.levelDb, part.seconds, part.matchDb, withProgress ? &part.progress : nullptr);
        // The saved engine was prepared again at this point too. Leaving it out here would compare
        // engines in different states.
        restored.prepare (rate);
        auto output = next;
        test::processInBlocks (restored, output, 256);

        float largest = 0.0f;
        for (std::size_t c = 0; c < output.size(); ++c)
            for (std::size_t i = 0; i < output[c].size(); ++i)
                largest = std::max (largest, std::abs (output[c][i] - expected[c][i]));
        return largest;
    };

    EXPECT_EQ (largestDifference (true), 0.0f) << "the same from the first sample";
    // The counterpart of the check above: it shows that the progress makes an audible difference
    // to the samples, so the zero is no accident of the signal.
    EXPECT_GT (largestDifference (false), 1e-4f) << "the part values alone start the match's means afresh";
}

TEST (IdleSilence, APhraseSoundsTheSameAfterAnyLengthOfSilence)
{
    // A host runs its plug-ins on silence while the transport stands, for as long as it happens
    // to (a reopened project idles longer than the one that was saved). The same phrase after any
    // such silence must come out the same, beside the noise, whose stream runs on with the
    // samples. Before, the loudness match counted the silence as evidence, and the grids of the
    // learner's and the look-ahead ring's blocks met the phrase wherever they stood.
    constexpr double rate = 48000.0;
    auto bass = demo::DemoBassLine::render (rate, 2);
    test::Channels history, phrase;

    // The first four seconds are the history and the next four the phrase, so the phrase carries
    // on the same line after the gap.
    for (auto& channel : bass)
    {
        history.emplace_back (channel.begin(), channel.begin() + static_cast<long> (4.0 * rate));
        phrase.emplace_back (channel.begin() + static_cast<long> (4.0 * rate), channel.begin() + static_cast<long> (8.0 * rate));
    }

    CompressorEngine played;
    test::prepareEngine (played, rate, 100.0, 5);
    test::processInBlocks (played, history, 256);

    const auto after = [&] (int idleSamples) {
        // A copy, so each length of silence starts from the same played state and the original
        // stays as it was.
        CompressorEngine engine = played;
        test::Channels silence (2, std::vector<float> (static_cast<std::size_t> (idleSamples), 0.0f));
        test::processInBlocks (engine, silence, 256);
        auto output = phrase;
        test::processInBlocks (engine, output, 256);
        return output;
    };

    const auto reference = after (static_cast<int> (2.0 * rate));
    constexpr float noiseFloor = 1e-4f; // -80 dBFS: twice the noise's peak, and a little more

    // These exceed the reference's 96000 samples by 1, 16, 24, 1200, 24000 and 48777, so the
    // phrase starts at different places in a block grid that merely ran on.
    for (const int idle : { 96001, 96016, 96024, 97200, 120000, 144777 })
    {
        const auto output = after (idle);
        float largest = 0.0f;

        for (std::size_t c = 0; c < output.size(); ++c)
            for (std::size_t i = 0; i < output[c].size(); ++i)
                largest = std::max (largest, std::abs (output[c][i] - reference[c][i]));

        // A bound and not equality, because the noise has moved on by a different number of
        // samples.
        EXPECT_LT (largest, noiseFloor) << idle << " samples of silence";
    }
}

TEST (RestorePart, AProgressThatIsNotAnEnginesIsIgnored)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // What a refused progress must amount to: the same three values restored with none given.
    CompressorEngine reference;
    test::prepareEngine (reference, 48000.0);
    reference.restorePart (-12.0, 5.0, 2.0);

    struct Case
    {
        const char* what;
        // A pointer to the member lets each case spoil one field of a progress that is otherwise
        // filled in alike.
        double PartProgress::*field;
        double value;
    };
    // The prior of 30 and the level of 20 lie beyond the limits seen in the restore cases above,
    // 10 dB for the match and 6 dB for the level.
    const Case cases[] = {
        { "a mean that is not a number", &PartProgress::inputMean, nan },
        { "a negative count", &PartProgress::count, -1.0 },
        { "a prior beyond the match's range", &PartProgress::prior, 30.0 },
        { "a smoothed level beyond the learner's range", &PartProgress::smoothedLevelDb, 20.0 },
        { "a divergence that would have re-learned", &PartProgress::divergence, 100.0 },
    };

    for (const auto& c : cases)
    {
        PartProgress progress;
        progress.smoothedLevelDb = -12.0;
        // 10^-1.2 is the mean square at -12 dB, so it agrees with the smoothed level and the level
        // restored below.
        progress.partMeanSquare = std::pow (10.0, -1.2);
        progress.inputMean = 1e-3;
        progress.outputMean = 1e-3;
        progress.count = 1000.0;
        progress.priorWeight = 1000.0;
        // Has to come after the assignments above, which would otherwise overwrite the bad value.
        progress.*c.field = c.value;

        CompressorEngine engine;
        test::prepareEngine (engine, 48000.0);
        engine.restorePart (-12.0, 5.0, 2.0, &progress);
        const auto part = engine.partValues();
        const auto expected = reference.partValues();
        // Compares all the fields, since one bad value must discard the whole progress and not
        // only itself. The match of 2 dB is still restored.
        EXPECT_EQ (part.progress.toArray(), expected.progress.toArray()) << c.what << ": as restored without it";
        EXPECT_EQ (part.matchDb, 2.0) << c.what;
    }
}
