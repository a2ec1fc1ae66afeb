/*
 * Pins down the numerical behaviour of CompressorEngine and its Saturator: gain law, weight ramp,
 * latency, noise floor, repeatability, tolerance of bad input and the saturator's equation. Each
 * test prepares engines of its own, sets a weight and runs audio through them. Processing
 * overwrites the buffers it is given, so tests that compare with the input keep a copy first.
 * Several tests run two engines side by side and demand identical samples, which relies on equal
 * seeds giving equal noise.
 */
#include "EngineTestSignals.h"
#include "GainStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lumo;
using namespace lumo::test;

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
}

//==============================================================================
TEST (GainLaw, DriveAndTrimAtTableSamples)
{
    struct Case
    {
        double weight, levelDb, driveDb, trimDb;
    };

    // The drive is 0.27 dB per unit of weight, so 30 gives 8.1 and 65 gives 17.55. The last trim
    // is worked out in place: the mean of 7.585 and 11.46 is 9.5225, less the drive of 17.55
    // leaves -8.0275 dB.
    const Case cases[] = {
        { 30.0, -18.0, 8.1, -5.89 },
        { 0.0, -18.0, 0.0, 0.07 },
        { 100.0, -6.0, 27.0, -7.17 },
        { 100.0, -36.0, 27.0, -24.36 },
        { 50.0, -21.0, 13.5, -9.98 },
        { 100.0, -60.0, 27.0, -24.36 }, // below the table: the -36 dB row
        { 100.0, 0.0, 27.0, -7.17 },    // above the table: the -6 dB row
        { 65.0, -15.0, 17.55, 0.5 * (7.585 + 11.46) - 17.55 },
    };

    for (const auto& c : cases)
    {
        const auto law = CompressorEngine::gainLawFor (c.weight, c.levelDb);
        EXPECT_NEAR (law.driveDb, c.driveDb, 1e-9) << "weight " << c.weight << ", level " << c.levelDb;
        // The expected trims are mostly written with two decimals, so the tolerance is half a unit
        // of the last one.
        EXPECT_NEAR (law.trimDb, c.trimDb, 0.005) << "weight " << c.weight << ", level " << c.levelDb;
    }
}

TEST (GainLaw, EngineAppliesTheLawAsGains)
{
    CompressorEngine engine;
    prepareEngine (engine, 48000.0, 30.0);

    // A freshly prepared engine stands at its weight at once, without a ramp, and its trim is the
    // one the law gives for a level of -18 dB. The gains are the same values as amplitude factors:
    // 8.1 dB is about 2.54, -5.89 dB about 0.51.
    EXPECT_NEAR (engine.driveDb(), 8.1, 1e-12);
    EXPECT_NEAR (engine.trimDb(), -5.89, 1e-12);
    EXPECT_NEAR (engine.driveGain(), std::pow (10.0, 8.1 / 20.0), 1e-12);
    EXPECT_NEAR (engine.trimGain(), std::pow (10.0, -5.89 / 20.0), 1e-12);
}

TEST (WeightRamp, ReachesTargetExactlyInEqualSteps)
{
    CompressorEngine engine;
    prepareEngine (engine, 44100.0, 30.0);
    const int rampLength = engine.rampLengthSamples();
    ASSERT_EQ (rampLength, 1323); // round (0.03 x 44100)

    engine.setWeight (80.0);
    std::vector<float> sample (1, 0.0f);
    float* pointers[] = { sample.data() };
    double previous = engine.currentWeight();
    // From 30 to 80 in 1323 samples is about 0.0378 per sample. Blocks of one sample make the
    // weight readable after each step.
    const double step = 50.0 / rampLength;

    for (int i = 0; i < rampLength; ++i)
    {
        engine.process (pointers, 1, 1);
        const double now = engine.currentWeight();
        EXPECT_NEAR (now - previous, step, 1e-9) << "sample " << i;
        previous = now;
    }

    // Compared exactly: adding up 1323 rounded steps could end a few last digits off 80, so the
    // ramp has to land on the target itself.
    EXPECT_EQ (engine.currentWeight(), 80.0);
    EXPECT_NEAR (engine.driveDb(), 0.27 * 80.0, 1e-12);
}

TEST (WeightRamp, OutOfRangeIsClampedAndNaNChangesNothing)
{
    CompressorEngine engine;
    prepareEngine (engine, 48000.0, 30.0);

    // NaN compares false with any limit, so a plain clamp need not catch it; the earlier target
    // has to stay. Infinity, in contrast, is an ordered value and clamps to 100.
    engine.setWeight (notANumber);
    EXPECT_EQ (engine.targetWeight(), 30.0);

    engine.setWeight (250.0);
    EXPECT_EQ (engine.targetWeight(), 100.0);
    engine.setWeight (-4.0);
    EXPECT_EQ (engine.targetWeight(), 0.0);
    engine.setWeight (std::numeric_limits<double>::infinity());
    EXPECT_EQ (engine.targetWeight(), 100.0);

    auto audio = bassBursts (48000.0, 24000, 2);
    // The target is still 100 from the infinity above, so this audio runs through a ramp as well
    // as past the ignored NaN.
    engine.setWeight (notANumber);
    processInBlocks (engine, audio, 256);
    EXPECT_TRUE (allFinite (audio));
}

//==============================================================================
TEST (Latency, IsSixMillisecondsRounded)
{
    // At 44100 Hz 6 ms are 264.6 samples, rounded up to 265; at 88200 Hz they are 529.2, rounded
    // down to 529.
    const std::pair<double, int> cases[] = { { 44100.0, 265 }, { 48000.0, 288 }, { 88200.0, 529 }, { 96000.0, 576 }, { 192000.0, 1152 } };

    for (const auto& [rate, latency] : cases)
    {
        CompressorEngine engine;
        engine.prepare (rate);
        EXPECT_EQ (engine.latencySamples(), latency) << rate;
    }
}

TEST (Latency, ImpulseComesOutAtTheLatencyThroughBothPaths)
{
    for (bool delayOnly : { false, true })
    {
        CompressorEngine engine;
        prepareEngine (engine, 48000.0, 0.0);
        std::vector<float> signal (1024, 0.0f);
        signal[10] = 0.01f; // small: no gain reduction
        float* pointers[] = { signal.data() };

        if (delayOnly)
            engine.processDelayOnly (pointers, 1, 1024);
        else
            engine.process (pointers, 1, 1024);

        // The peak is searched by magnitude, since the processed path adds noise of either sign
        // around it. At -96 dB that noise is far below the impulse of 0.01.
        const auto loudest = std::max_element (signal.begin(), signal.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (loudest - signal.begin(), 10 + 288) << (delayOnly ? "delay only" : "process");
    }
}

TEST (Latency, DelayOnlyAndProcessShareOneContinuousDelayLine)
{
    // A ramp signal through alternating paths: the delay-only blocks must come out as the input
    // of exactly L samples earlier, with no gap or repeat at the switches.
    CompressorEngine engine;
    prepareEngine (engine, 48000.0, 0.0);
    const int latency = engine.latencySamples();
    const int blockSize = 100, blocks = 20;
    std::vector<float> input (static_cast<std::size_t> (blockSize * blocks));

    // The ramp restarts every 997 samples, which is no multiple of the block size or the latency,
    // so output shifted by a block would not match by chance.
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = 1e-4f * static_cast<float> (i % 997);

    auto output = input;

    for (int b = 0; b < blocks; ++b)
    {
        float* pointers[] = { output.data() + b * blockSize };

        if (b % 2 == 1)
            engine.processDelayOnly (pointers, 1, blockSize);
        else
            engine.process (pointers, 1, blockSize);
    }

    // Odd blocks took the delay-only path. Block 3 is the first whose source exists: sample 300
    // comes from input 12, while block 1 would reach before the start. Its source, inputs 12 to
    // 111, spans a processed and a delay-only block, so both paths have to feed the same delay
    // line.
    for (int b = 3; b < blocks; b += 2)
        for (int i = 0; i < blockSize; ++i)
        {
            const int k = b * blockSize + i;
            ASSERT_EQ (output[static_cast<std::size_t> (k)], input[static_cast<std::size_t> (k - latency)]) << "sample " << k;
        }
}

//==============================================================================
TEST (OutputStage, WithoutReductionIsDelayedInputTimesTrimAndMatchPlusNoise)
{
    // Quiet input at weight 0: no gain reduction, so the output is the delayed input times trim
    // and match gain, plus the noise (which a silent run of an identical engine isolates).
    const double rate = 48000.0;
    auto audio = Channels { sine (110.0, 0.01, rate, 9600) };
    const auto input = audio;
    auto silence = Channels { std::vector<float> (9600, 0.0f) };

    CompressorEngine engine, silentEngine;
    prepareEngine (engine, rate, 0.0);
    prepareEngine (silentEngine, rate, 0.0);
    EXPECT_NEAR (engine.trimDb(), 0.07, 1e-12);

    // A learned part at -18 dB, so that the quiet sine does not move the trim.
    engine.restorePart (-18.0, 10.0, 0.0);

    processInBlocks (engine, audio, 512);
    processInBlocks (silentEngine, silence, 512);
    // The comparison below holds only without gain reduction, so its absence is checked exactly.
    EXPECT_EQ (engine.takeGainReductionPeakDb(), 0.0f);

    const double gain = engine.trimGain() * engine.matchGain();
    const int latency = engine.latencySamples();

    // The first 288 output samples precede the delayed input, so the comparison starts where input
    // sample 0 comes out.
    for (int k = latency; k < 9600; ++k)
    {
        const auto i = static_cast<std::size_t> (k);
        const double expected = static_cast<double> (input[0][i - static_cast<std::size_t> (latency)]) * gain;
        // The match gain drifts by a hair while it measures; everything else is exact.
        ASSERT_NEAR (audio[0][i] - silence[0][i], expected, 2e-4 * std::abs (expected) + 1e-9) << "sample " << k;
    }
}

TEST (OutputStage, SilenceGivesTheNoiseFloorAtMinus96Db)
{
    CompressorEngine engine;
    prepareEngine (engine, 48000.0, 30.0);
    // Two seconds per channel keep the random spread of the measured level small against the 0.1
    // dB tolerance.
    auto audio = Channels { std::vector<float> (96000, 0.0f), std::vector<float> (96000, 0.0f) };
    processInBlocks (engine, audio, 480);

    for (const auto& channel : audio)
    {
        double sum = 0.0;
        for (float v : channel)
            sum += static_cast<double> (v) * static_cast<double> (v);

        // Ten times the logarithm of the mean square equals twenty times that of the RMS value;
        // -96 dB is an amplitude of about 0.0000158.
        const double rmsDb = 10.0 * std::log10 (sum / static_cast<double> (channel.size()));
        EXPECT_NEAR (rmsDb, -96.0, 0.1);
    }

    EXPECT_NE (audio[0], audio[1]); // independent streams
}

//==============================================================================
TEST (Determinism, SameSeedSameInputGivesIdenticalOutput)
{
    auto first = bassBursts (48000.0, 48000, 2);
    auto second = first;
    auto reseeded = first;
    CompressorEngine a, b, c;
    // Engines a and b share seed 99 while c differs in nothing but its seed, so the inequality
    // below shows that the seed reaches the output.
    prepareEngine (a, 48000.0, 70.0, 99);
    prepareEngine (b, 48000.0, 70.0, 99);
    prepareEngine (c, 48000.0, 70.0, 100);
    processInBlocks (a, first, 512);
    processInBlocks (b, second, 512);
    processInBlocks (c, reseeded, 512);

    EXPECT_EQ (first, second);
    EXPECT_NE (first, reseeded);
}

TEST (Determinism, OutputDoesNotDependOnBlockSplit)
{
    // Notes throughout; notes after a quiet lead-in that is never reduced; and notes followed by
    // 2.5 s of silence, in which the reduction releases through the few millionths of a dB
    // that take the closed form instead of the solves, down to none.
    const auto bursts = bassBursts (44100.0, 30000, 2);
    Channels gapped = bursts;

    // The lead-in is scaled down by about 50 dB. Its 5003 samples are no multiple of the tested
    // block sizes above 1, so the change to full level falls inside a block.
    for (auto& channel : gapped)
        std::transform (channel.begin(), channel.begin() + 5003, channel.begin(), [] (float v) { return v * 0.003f; });

    Channels fading = bursts;

    for (auto& channel : fading)
        channel.resize (channel.size() + 110250, 0.0f);

    // The casts give the list a single element type: bursts is const, the other two are not.
    for (const Channels* source : { &bursts, static_cast<const Channels*> (&gapped), static_cast<const Channels*> (&fading) })
    {
        auto whole = *source;
        CompressorEngine reference;
        prepareEngine (reference, 44100.0, 85.0);
        reference.setWeight (40.0); // a ramp, crossing block boundaries
        // The block covers the first two signals whole. The fading one has 140250 samples, so
        // there even the reference runs in several blocks.
        processInBlocks (reference, whole, 30000);

        for (int blockSize : { 1, 7, 64, 100, 512, 4096 })
        {
            auto split = *source;
            CompressorEngine engine;
            prepareEngine (engine, 44100.0, 85.0);
            engine.setWeight (40.0);
            processInBlocks (engine, split, blockSize);
            // Exact equality demands that no state, be it ramp, noise or solver, depends on where
            // a block begins or ends.
            EXPECT_EQ (split, whole) << "block size " << blockSize;
            EXPECT_EQ (engine.noteCount(), reference.noteCount());
        }
    }
}

//==============================================================================
TEST (BadInput, AnySampleRateGivesAWorkingEngine)
{
    // The finite extremes need limits too: 6 ms at 1 Hz would round to a latency of 0, and at 1e12
    // Hz to six billion samples.
    const double rates[] = { 0.0, -48000.0, notANumber, std::numeric_limits<double>::infinity(), 1.0, 100.0, 8000.0, 384000.0, 1e12 };

    for (double rate : rates)
    {
        CompressorEngine engine;
        prepareEngine (engine, rate, 100.0);
        EXPECT_GT (engine.sampleRate(), 0.0);
        EXPECT_GE (engine.latencySamples(), 1);
        EXPECT_LE (engine.latencySamples(), 5000);

        // The bursts are made for 48000 Hz whatever the engine's rate, because only finite output
        // is asked for here.
        auto audio = bassBursts (48000.0, 20000, 2);
        processInBlocks (engine, audio, 333);
        EXPECT_TRUE (allFinite (audio)) << "rate " << rate;
    }

    CompressorEngine unprepared;
    unprepared.prepare (notANumber);
    // A NaN rate falls back to 44100 Hz.
    EXPECT_EQ (unprepared.sampleRate(), 44100.0);
}

TEST (BadInput, NonFiniteSamplesDoNotPoisonTheEngine)
{
    // A burst of NaN, Inf and absurdly large samples from a broken upstream plug-in: the output
    // stays finite throughout, it matches an engine that got silence in those samples, and the
    // learned part survives.
    const double rate = 48000.0;
    const auto clean = bassBursts (rate, 96000, 2);
    auto poisoned = clean;
    auto silenced = clean;

    for (int k = 40000; k < 40010; ++k)
        for (int c = 0; c < 2; ++c)
        {
            // Since 40000 is a multiple of 5, the ten samples run through the five garbage values
            // twice, on both channels. The finite values -1000 and 256 count as garbage too and
            // have to act like silence.
            const auto i = static_cast<std::size_t> (k);
            const float garbage[] = { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                                      std::numeric_limits<float>::max(), -1000.0f, 256.0f };
            poisoned[static_cast<std::size_t> (c)][i] = garbage[k % 5];
            silenced[static_cast<std::size_t> (c)][i] = 0.0f;
        }

    CompressorEngine a, b;
    prepareEngine (a, rate, 60.0);
    prepareEngine (b, rate, 60.0);
    processInBlocks (a, poisoned, 512);
    processInBlocks (b, silenced, 512);

    EXPECT_TRUE (allFinite (poisoned));
    // Clamping the bad samples to some limit would not pass: the output has to equal that of an
    // engine fed zeros.
    EXPECT_EQ (poisoned, silenced);
    EXPECT_EQ (a.partValues().levelDb, b.partValues().levelDb);
    EXPECT_GT (a.partValues().seconds, 1.0);

    // The bypass path keeps its delay line clean as well.
    auto bypassed = Channels { std::vector<float> (1000, std::numeric_limits<float>::quiet_NaN()) };
    float* pointers[] = { bypassed[0].data() };
    // A thousand samples exceed the latency of 288, so the delay line holds nothing but bypassed
    // input when normal processing resumes.
    a.processDelayOnly (pointers, 1, 1000);
    auto after = bassBursts (rate, 4800, 1);
    processInBlocks (a, after, 480);
    EXPECT_TRUE (allFinite (after));
}

TEST (BadInput, NoChannelsOrNoSamplesAdvanceNothing)
{
    CompressorEngine engine;
    prepareEngine (engine, 48000.0);
    float sample = 0.5f;
    float* pointers[] = { &sample };

    // The pointer leads to a single float, so these calls must not touch 64 samples, nor take a
    // negative count for a large one. Neither the sample counter nor the buffer may change.
    engine.process (pointers, 0, 64);
    engine.process (pointers, 1, 0);
    engine.process (pointers, 1, -3);
    engine.processDelayOnly (pointers, 0, 1);
    EXPECT_EQ (engine.samplesProcessed(), 0);
    EXPECT_EQ (sample, 0.5f);

    // More than two channels: the third is left as it is.
    std::vector<float> a (64, 0.1f), b (64, 0.1f), c (64, 0.1f);
    float* three[] = { a.data(), b.data(), c.data() };
    engine.process (three, 3, 64);
    EXPECT_EQ (c, std::vector<float> (64, 0.1f));
    // 64 samples are fewer than the latency of 288, so the input of 0.1 cannot have come out yet
    // and the buffer differs from it.
    EXPECT_NE (a, std::vector<float> (64, 0.1f));
}

//==============================================================================
TEST (Saturator, SmallSignalsFollowTheLinearGain)
{
    for (double b : { 0.1, 1.0, 10.0, 55.0 })
    {
        const Saturator saturator (b);
        // For tiny inputs the saturator is a plain gain of 1 / (1 + b): with b = 10, 1e-7 comes
        // out as about 9.09e-9.
        EXPECT_NEAR (saturator.output (1e-7), 1e-7 / (1.0 + b), 1e-15) << b;
        EXPECT_NEAR (saturator.output (0.0), 0.0, 1e-15) << b;
    }
}

TEST (Saturator, LargeExcursionsAreReducedLessAndAsymmetrically)
{
    const Saturator saturator (3.0); // about 12 dB of reduction
    const double linear = 1.0 / 4.0;
    // The tanh term levels off, so large inputs lose less than the linear gain takes: 10 comes out
    // near 5.66 instead of 2.5, and -10 near -4.21. The bias inside the tanh makes the two sides
    // differ.
    EXPECT_GT (saturator.output (10.0), 10.0 * linear);
    EXPECT_LT (saturator.output (-10.0), -10.0 * linear);
    EXPECT_GT (std::abs (saturator.output (10.0) + saturator.output (-10.0)), 0.1);
}

TEST (Saturator, SolvedEquationAndAntiderivativeHold)
{
    const Saturator saturator (5.0);
    // Subtracting the tanh of the bias makes an input of zero give an output of zero.
    const double c = std::tanh (0.15);

    for (double x : { -3.0, -0.4, 0.05, 0.7, 2.5 })
    {
        const double y = saturator.output (x);
        // Putting the output back into the equation has to return the input. For a small-signal
        // gain of 1 / (1 + b), k has to be b / (0.6 (1 - c x c)), about 8.52 for b = 5.
        EXPECT_NEAR (y + saturator.k * (std::tanh (0.6 * y + 0.15) - c), x, 1e-12) << x;

        // dF/dx = output (x) - x / (1 + b)
        const double h = 1e-5;
        // The central difference cancels the first-order error, so its own inaccuracy stays well
        // below the tolerance of 1e-6.
        const double slope = (saturator.antiderivative (x + h) - saturator.antiderivative (x - h)) / (2.0 * h);
        EXPECT_NEAR (slope, saturator.deviation (x), 1e-6) << x;
    }
}

TEST (Saturator, InterleavedSolveIsBitIdenticalToSingleSolves)
{
    for (double b : { 0.01, 0.9, 4.0, 55.2 })
    {
        const Saturator saturator (b);
        // The lanes mix signs and sizes from 1e-9 to 5.1, so a lane's result must not depend on
        // its neighbours. Identical bits matter because a different block split can change which
        // samples are solved together.
        const double inputs[] = { -2.7, 0.3, 1e-9, 5.1 };
        double outputs[4] {};
        saturator.solve (inputs, outputs, 4);

        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (outputs[i], saturator.output (inputs[i])) << "b " << b << ", lane " << i;
    }
}
