/*
 * Checks that preparing at 48 kHz gives a latency of 288 samples.
 */
#include "CompressorEngine.h"

#include <gtest/gtest.h>

TEST (CompressorEngineSmoke, PreparesAtCommonRates)
{
    lumo::CompressorEngine engine;
    engine.prepare (48000.0);
    EXPECT_EQ (engine.latencySamples(), 288);
}
