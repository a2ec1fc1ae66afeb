#pragma once

#include <cmath>
#include <cstdint>

namespace lumo
{

// The output's noise floor: uniform noise at -96 dBFS RMS, one stream per channel, each a
// SplitMix64 sequence indexed by the sample counter, so that a sample's noise does not depend on
// how the audio is split into blocks.

/** The step of the noise floor's stream position per sample (SplitMix64's increment, 2^64
    over the golden ratio). */
inline constexpr std::uint64_t noiseIncrement = 0x9E3779B97F4A7C15ull;

/** The noise floor's level, dBFS RMS. */
inline constexpr double noiseFloorDb = -96.0;

/** The peak of uniform noise whose RMS is the noise floor (uniform noise has RMS peak / sqrt 3). */
inline float noiseAmplitude() noexcept
{
    return static_cast<float> (std::pow (10.0, noiseFloorDb / 20.0) * std::sqrt (3.0));
}

/** The SplitMix64 finaliser. */
inline std::uint64_t mix64 (std::uint64_t z) noexcept
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/** Where channel `channel`'s stream starts for an instance seed: the seed moved by a
    channel-specific odd multiple, then mixed, so that the channels' streams are unrelated. */
inline std::uint64_t noiseStreamStart (std::uint64_t seed, int channel) noexcept
{
    constexpr std::uint64_t channelTag = 0x0D0B0000;               // sets the channels' multiples apart from small seeds
    constexpr std::uint64_t channelStride = 0xD1B54A32D192ED03ull; // an odd constant with well-mixed bits
    return mix64 (seed + (channelTag + static_cast<std::uint64_t> (channel)) * channelStride);
}

/** The noise floor's sample at stream position z (the first two SplitMix64 mixing steps, top
    24 bits): uniform in [-amplitude, amplitude), in single precision. */
inline float noiseAt (std::uint64_t z, float amplitude) noexcept
{
    constexpr float unitPerStep = 5.9604644775390625e-8f; // 2^-24
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    const float u = static_cast<float> (z >> 40) * unitPerStep;
    return (2.0f * u - 1.0f) * amplitude;
}

} // namespace lumo
