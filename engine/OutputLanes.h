#pragma once

#include "SaturatorLanes.h"

#include <cstdint>

namespace lumo
{

/** The step of the noise floor's stream position per sample. */
inline constexpr std::uint64_t noiseIncrement = 0x9E3779B97F4A7C15ull;

/** The noise floor's sample at stream position z (a SplitMix64 step): uniform in
    [-amplitude, amplitude), in single precision. */
inline float noiseAt (std::uint64_t z, float amplitude) noexcept
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    const float u = static_cast<float> (z >> 40) * 5.9604644775390625e-8f; // 2^-24
    return (2.0f * u - 1.0f) * amplitude;
}

/** One channel's output samples of a run: out[k] = noiseAt (position + k noiseIncrement) +
    float (z[k] trimGain[k] matchGain[k]), the sum formed in single precision. */
struct OutputRun
{
    const double* z;
    const double* trimGain;
    const double* matchGain;
    int count;
    std::uint64_t position;
    float amplitude;
    float* out;
};

/** Computes an OutputRun many samples at a time in vector lanes; every instruction set gives
    the bits of the scalar formula. */
using OutputKernel = void (*) (const OutputRun& run) noexcept;

/** The kernel for an instruction set; the baseline one when `set` is not available here. */
OutputKernel outputKernel (LaneInstructionSet set) noexcept;

} // namespace lumo
