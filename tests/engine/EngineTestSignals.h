/*
 * Builds repeatable test signals and drives a CompressorEngine over them. A test typically
 * prepares an engine, generates channels as one float vector each, processes them in place and
 * checks the result. The signals depend on their arguments alone, so equal calls give equal input.
 */
#pragma once

#include "CompressorEngine.h"
#include "lanes/SaturatorLanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lumo::test
{

using Channels = std::vector<std::vector<float>>;

/** The lane instruction sets this processor runs, the baseline first. */
inline std::vector<LaneInstructionSet> availableLaneSets()
{
    std::vector<LaneInstructionSet> sets { LaneInstructionSet::baseline };

    // Sets the processor lacks are left out, so callers can run kernels for each entry returned.
    for (const auto set : { LaneInstructionSet::avx2, LaneInstructionSet::avx512 })
        if (laneInstructionSetAvailable (set))
            sets.push_back (set);

    return sets;
}

// The angle comes from the sample index instead of a running sum, so rounding does not build up;
// `phase` is in radians.
inline std::vector<float> sine (double hz, double amplitude, double sampleRate, int numSamples, double phase = 0.0)
{
    std::vector<float> out (static_cast<std::size_t> (numSamples));

    for (int i = 0; i < numSamples; ++i)
        out[static_cast<std::size_t> (i)] = static_cast<float> (amplitude * std::sin (phase + 6.283185307179586 * hz * i / sampleRate));

    return out;
}

/** Deterministic noise-like bass: a few detuned partials with note-like amplitude bursts. */
inline Channels bassBursts (double sampleRate, int numSamples, int numChannels, double amplitude = 0.4)
{
    Channels out (static_cast<std::size_t> (numChannels), std::vector<float> (static_cast<std::size_t> (numSamples)));
    // A quarter second, 12000 samples at 48 kHz; rates below 4 Hz would make it zero and the
    // division below invalid.
    const int noteLength = static_cast<int> (0.25 * sampleRate);

    for (int i = 0; i < numSamples; ++i)
    {
        const int note = i / noteLength;
        const double t = (i % noteLength) / sampleRate;
        // Cycles through 41.2, 61.8 and 82.4 Hz; with the loudness alternating, the pattern
        // repeats every six notes.
        const double hz = 41.2 * (1.0 + 0.5 * (note % 3));
        const double envelope = std::exp (-t / 0.15) * (note % 2 == 0 ? 1.0 : 0.4);
        const double v = amplitude * envelope * (std::sin (6.283185307179586 * hz * i / sampleRate) + 0.3 * std::sin (6.283185307179586 * 2.01 * hz * i / sampleRate));

        // Channels after the first are 0.8 times as loud, so the channels differ.
        for (int c = 0; c < numChannels; ++c)
            out[static_cast<std::size_t> (c)][static_cast<std::size_t> (i)] = static_cast<float> (c == 0 ? v : 0.8 * v);
    }

    return out;
}

/** Runs `engine` over `audio` in place, in blocks of `blockSize` (the last one may be shorter). */
inline void processInBlocks (CompressorEngine& engine, Channels& audio, int blockSize)
{
    const auto length = static_cast<int> (audio[0].size());
    std::vector<float*> pointers (audio.size());

    // `blockSize` must be positive and the channels at least as long as the first: 1000 samples in
    // blocks of 384 run as 384, 384 and 232.
    for (int start = 0; start < length; start += blockSize)
    {
        for (std::size_t c = 0; c < audio.size(); ++c)
            pointers[c] = audio[c].data() + start;

        engine.process (pointers.data(), static_cast<int> (pointers.size()), std::min (blockSize, length - start));
    }
}

/** An engine prepared at `sampleRate` with the weight in force (no ramp) and a fixed seed. */
inline void prepareEngine (CompressorEngine& engine, double sampleRate, double weight = 30.0, std::uint64_t seed = 42)
{
    engine.seedNoise (seed);
    engine.setWeight (weight);
    engine.prepare (sampleRate);
    engine.finishWeightRamp();
}

inline bool allFinite (const Channels& audio)
{
    // NaN and either infinity fail; audio without samples passes.
    for (const auto& channel : audio)
        for (float v : channel)
            if (! std::isfinite (v))
                return false;

    return true;
}

} // namespace lumo::test
