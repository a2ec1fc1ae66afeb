// The fast engine, on every instruction set this processor runs, against the per-sample engine
// that defines the algorithm: the same signals, weights, rates and block schedules through all,
// compared sample by sample and read-out by read-out; and the instruction sets' outputs against
// each other, bit for bit.

#include "DemoBassLine.h"
#include "EngineTestSignals.h"
#include "CompressorEngine.h"
#include "PerSampleEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace lumo;
using namespace lumo::test;

namespace
{
constexpr double outputTolerance = 1e-6;
constexpr double matchToleranceDb = 1e-6;

Channels demoBass (double sampleRate, int channels, double seconds)
{
    auto audio = demo::DemoBassLine::render (sampleRate, channels);
    const auto length = static_cast<std::size_t> (seconds * sampleRate);

    for (auto& channel : audio)
        channel.resize (std::min (length, channel.size()));

    return audio;
}

// Silence, a hard low note far above the ceiling of the reduction law, then a quiet tail.
Channels hardHits (double sampleRate, int channels)
{
    const int n = static_cast<int> (1.5 * sampleRate);
    Channels audio (static_cast<std::size_t> (channels), std::vector<float> (static_cast<std::size_t> (n)));
    const auto loud = sine (55.0, 0.98, sampleRate, n);
    const auto quiet = sine (82.4, 0.01, sampleRate, n, 0.3);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
        {
            const double t = i / sampleRate;
            const auto k = static_cast<std::size_t> (i);
            audio[static_cast<std::size_t> (c)][k] = t < 0.1 ? 0.0f : (t < 0.9 ? loud[k] * (c == 0 ? 1.0f : -0.7f) : quiet[k]);
        }

    return audio;
}

// Full-scale white noise: the largest sample-to-sample jumps.
Channels whiteNoise (double sampleRate, int channels)
{
    const auto n = static_cast<std::size_t> (sampleRate);
    Channels audio (static_cast<std::size_t> (channels), std::vector<float> (n));
    std::uint64_t state = 99;

    for (auto& channel : audio)
        for (auto& v : channel)
        {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            v = static_cast<float> (static_cast<double> (state >> 11) * 0x1.0p-53 * 2.0 - 1.0);
        }

    return audio;
}

// Bass bursts whose level drops by about 16 dB after 4 s and stays there, long enough for
// the learner to take the quieter playing as a new part (and the match to restart).
Channels partChange (double sampleRate, int channels)
{
    const int loudLength = static_cast<int> (4.0 * sampleRate);
    auto audio = bassBursts (sampleRate, static_cast<int> (20.0 * sampleRate), channels);

    for (auto& channel : audio)
        for (std::size_t i = static_cast<std::size_t> (loudLength); i < channel.size(); ++i)
            channel[i] *= 0.16f;

    return audio;
}

struct Case
{
    std::string name;
    std::function<Channels (double, int)> signal;
    int channels;
    double sampleRate;
    double weight;
    std::vector<int> blockSizes; // used in turn, round and round
    double weightChange = -1.0;  // set before the fourth block when not negative
    bool restoreFirst = false;
    bool relearns = false;   // the signal makes the learner take a new part
    double rateChange = 0.0; // prepared afresh at this rate before the fourth block when positive
};

template <typename Engine>
void prepareAlike (Engine& engine, const Case& c)
{
    engine.seedNoise (77);
    engine.setWeight (c.weight);
    engine.prepare (c.sampleRate);
    engine.finishWeightRamp();

    if (c.restoreFirst)
        engine.restorePart (-14.0, 6.0, 1.5);
}
} // namespace

TEST (PerSampleComparison, FastEngineStaysOnThePerSampleOutputOnEveryInstructionSet)
{
    const auto bursts = [] (double fs, int ch) { return bassBursts (fs, static_cast<int> (2.0 * fs), ch); };
    const auto demoShort = [] (double fs, int ch) { return demoBass (fs, ch, 4.0); };
    const auto demoLong = [] (double fs, int ch) { return demoBass (fs, ch, 20.0); };
    // Phrases between stretches of digital silence, long and short, odd lengths: where the
    // learner's and the ring's blocks wait for the signal.
    const auto demoWithGaps = [] (double fs, int ch) {
        auto audio = demoBass (fs, ch, 6.0);
        const double gaps[][2] = { { 0.7, 0.35 }, { 1.6, 0.0171 }, { 2.5, 1.2 }, { 4.2, 0.0021 }, { 4.9, 0.0503 } }; // start, length (s)

        for (const auto& gap : gaps)
            for (auto& channel : audio)
                std::fill_n (channel.begin() + static_cast<long> (gap[0] * fs), static_cast<long> (gap[1] * fs), 0.0f);

        return audio;
    };

    const Case cases[] = {
        { "demo stereo 48k w100", demoLong, 2, 48000.0, 100.0, { 256 } },
        { "demo mono 48k w100", demoShort, 1, 48000.0, 100.0, { 512 } },
        { "demo stereo 44.1k w0", demoShort, 2, 44100.0, 0.0, { 64, 1, 333 } },
        { "demo mono 96k w30 ramp", demoShort, 1, 96000.0, 30.0, { 480 }, 85.0 },
        { "bursts stereo 44.1k w60 restored", bursts, 2, 44100.0, 60.0, { 1, 2, 127, 1024 }, -1.0, true },
        { "bursts mono 22.05k w100 ramp down", bursts, 1, 22050.0, 100.0, { 100 }, 10.0 },
        { "hard hits stereo 48k w100", hardHits, 2, 48000.0, 100.0, { 32, 500 } },
        { "hard hits mono 192k w70", hardHits, 1, 192000.0, 70.0, { 4096 } },
        { "white noise stereo 44.1k w100", whiteNoise, 2, 44100.0, 100.0, { 256 } },
        { "new part mono 22.05k w50", partChange, 1, 22050.0, 50.0, { 300, 77 }, -1.0, false, true },
        // 40 ms into the learner's 50 ms block at 96 kHz, the block at 44.1 kHz is already over.
        { "demo stereo 96k then 44.1k w100", demoShort, 2, 96000.0, 100.0, { 1280 }, -1.0, false, false, 44100.0 },
        { "gaps stereo 48k w100", demoWithGaps, 2, 48000.0, 100.0, { 256, 77 } },
        { "gaps mono 44.1k w60 restored", demoWithGaps, 1, 44100.0, 60.0, { 1000, 1 }, -1.0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = c.signal (c.sampleRate, c.channels);
        const auto length = static_cast<int> (source[0].size());

        struct FastRun
        {
            LaneInstructionSet set;
            CompressorEngine engine;
            Channels audio;
        };

        std::vector<std::unique_ptr<FastRun>> fastRuns;

        for (const auto set : availableLaneSets())
        {
            auto run = std::make_unique<FastRun>();
            run->set = set;
            run->engine.setLaneInstructionSet (set);
            run->audio = source;
            prepareAlike (run->engine, c);
            fastRuns.push_back (std::move (run));
        }

        auto slowAudio = source;
        PerSampleEngine slow;
        prepareAlike (slow, c);

        double worstDifference = 0.0;
        bool relearned = false; // the part's seconds start again from a new part
        int block = 0;

        for (int start = 0; start < length; ++block)
        {
            const int count = std::min (c.blockSizes[static_cast<std::size_t> (block) % c.blockSizes.size()], length - start);
            const bool changesWeight = block == 3 && c.weightChange >= 0.0;
            float* slowPointers[2] {};

            for (int ch = 0; ch < c.channels; ++ch)
                slowPointers[ch] = slowAudio[static_cast<std::size_t> (ch)].data() + start;

            const bool changesRate = block == 3 && c.rateChange > 0.0;

            if (changesWeight)
                slow.setWeight (c.weightChange);

            if (changesRate)
                slow.prepare (c.rateChange);

            slow.process (slowPointers, c.channels, count);
            const auto slowPart = slow.partValues();
            const float slowPeak = slow.takeGainReductionPeakDb();

            for (auto& run : fastRuns)
            {
                SCOPED_TRACE (laneInstructionSetName (run->set));
                auto& fast = run->engine;
                float* fastPointers[2] {};

                for (int ch = 0; ch < c.channels; ++ch)
                    fastPointers[ch] = run->audio[static_cast<std::size_t> (ch)].data() + start;

                if (changesWeight)
                    fast.setWeight (c.weightChange);

                if (changesRate)
                    fast.prepare (c.rateChange);

                const double secondsBefore = fast.partValues().seconds;
                fast.process (fastPointers, c.channels, count);

                for (int ch = 0; ch < c.channels; ++ch)
                    for (int i = 0; i < count; ++i)
                        worstDifference = std::max (worstDifference, static_cast<double> (std::abs (fastPointers[ch][i] - slowPointers[ch][i])));

                const auto fastPart = fast.partValues();
                ASSERT_EQ (fast.periodSamples(), slow.periodSamples()) << "block " << block;
                ASSERT_EQ (fast.noteCount(), slow.noteCount()) << "block " << block;
                ASSERT_EQ (fastPart.levelDb, slowPart.levelDb) << "block " << block;
                ASSERT_EQ (fastPart.seconds, slowPart.seconds) << "block " << block;
                ASSERT_NEAR (fastPart.matchDb, slowPart.matchDb, matchToleranceDb) << "block " << block;
                ASSERT_NEAR (fast.takeGainReductionPeakDb(), slowPeak, 1e-4) << "block " << block;
                relearned = relearned || fastPart.seconds < secondsBefore;
            }

            start += count;
        }

        EXPECT_LE (worstDifference, outputTolerance);
        char worst[32];
        std::snprintf (worst, sizeof worst, "%.3g", worstDifference);
        ::testing::Test::RecordProperty (c.name, worst); // the worst difference, in --gtest_output=xml
        EXPECT_EQ (relearned, c.relearns);
        EXPECT_GT (slow.noteCount(), 0);

        for (const auto& run : fastRuns)
        {
            EXPECT_TRUE (allFinite (run->audio));

            for (std::size_t ch = 0; ch < source.size(); ++ch)
                EXPECT_EQ (std::memcmp (run->audio[ch].data(), fastRuns[0]->audio[ch].data(), source[ch].size() * sizeof (float)), 0)
                    << laneInstructionSetName (run->set) << " against " << laneInstructionSetName (fastRuns[0]->set);
        }
    }
}
