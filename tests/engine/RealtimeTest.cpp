#include "EngineTestSignals.h"
#include "RealtimeGuard.h"

#include <gtest/gtest.h>

using namespace lumo;

TEST (RealtimeSafety, AudioPathsNeitherAllocateNorLock)
{
    ASSERT_TRUE (test::realtimeHooksActive());

    CompressorEngine engine;
    test::prepareEngine (engine, 48000.0, 100.0);
    auto audio = test::bassBursts (48000.0, 48000, 2);
    float* pointers[] = { audio[0].data(), audio[1].data() };

    test::RealtimeGuard guard;

    for (int block = 0; block < 90; ++block)
    {
        const auto offset = static_cast<std::size_t> (block * 512);
        float* block_pointers[] = { pointers[0] + offset, pointers[1] + offset };
        engine.setWeight (block % 30 == 0 ? 20.0 + block : engine.targetWeight());
        engine.seedNoise (static_cast<std::uint64_t> (block));

        if (block % 10 == 9)
            engine.processDelayOnly (block_pointers, 2, 512);
        else
            engine.process (block_pointers, 2, 512);

        engine.takeGainReductionPeakDb();
    }

    engine.restorePart (-12.0, 4.0, 1.0);

    EXPECT_EQ (guard.allocations(), 0u);
    EXPECT_EQ (guard.locks(), 0u);
}
