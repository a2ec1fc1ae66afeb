/*
 * Runs the engine's process, delay-only, weight, seed, meter and restore calls while a guard
 * counts allocations and locks, and expects both counts to be zero. Setup and signal rendering
 * come before the guard because they allocate.
 */
#include "EngineTestSignals.h"
#include "RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace lumo;

TEST (RealtimeSafety, AudioPathsNeitherAllocateNorLock)
{
    // With the hooks inactive the zero counts at the end would prove nothing, so the test stops
    // here.
    ASSERT_TRUE (test::realtimeHooksActive());

    CompressorEngine engine;
    test::prepareEngine (engine, 48000.0, 100.0);
    auto audio = test::bassBursts (48000.0, 48000, 2);
    float* pointers[] = { audio[0].data(), audio[1].data() };
    std::vector<float> silence[2] { std::vector<float> (512), std::vector<float> (512) };
    float* silent[] = { silence[0].data(), silence[1].data() };

    test::RealtimeGuard guard;

    // 90 blocks of 512 are 46080 samples, inside the 48000 rendered.
    for (int block = 0; block < 90; ++block)
    {
        const auto offset = static_cast<std::size_t> (block * 512);
        float* block_pointers[] = { pointers[0] + offset, pointers[1] + offset };
        // New weights of 20, 50 and 80 arrive at blocks 0, 30 and 60; the other blocks repeat the
        // current target.
        engine.setWeight (block % 30 == 0 ? 20.0 + block : engine.targetWeight());
        engine.seedNoise (static_cast<std::uint64_t> (block));

        if (block % 10 == 9)
            engine.processDelayOnly (block_pointers, 2, 512);
        else
            engine.process (block_pointers, 2, 512);

        engine.takeGainReductionPeakDb();
    }

    // 4 s of silence: the reduction releases through the smallest reductions, which take the
    // saturator's closed form, down to none.
    for (int block = 0; block < 375; ++block)
    {
        std::fill (silence[0].begin(), silence[0].end(), 0.0f);
        std::fill (silence[1].begin(), silence[1].end(), 0.0f);
        engine.process (silent, 2, 512);
    }

    engine.restorePart (-12.0, 4.0, 1.0);

    EXPECT_EQ (guard.allocations(), 0u);
    EXPECT_EQ (guard.locks(), 0u);
}
