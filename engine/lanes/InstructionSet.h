#pragma once

// The instruction sets the engine's vector code and its serial passes are compiled for, and the
// choice among them at run time. Every instruction set gives the same output bits.

#define LUMO_LANE_INLINE inline __attribute__ ((always_inline))

// Function attributes that compile one function for an instruction set beyond the x86-64
// baseline, so that one binary carries every variant and picks one at run time.
#if defined(__x86_64__) || defined(__i386__)
    #define LUMO_AVX2 __attribute__ ((target ("avx2")))
    #define LUMO_AVX512 __attribute__ ((target ("avx512f,avx512dq")))
#else
    #define LUMO_AVX2
    #define LUMO_AVX512
#endif

namespace lumo
{

/** Which implementation of the vector work and the serial passes runs. */
enum class LaneInstructionSet
{
    baseline, // x86-64 SSE2, or plain code elsewhere
    avx2,
    avx512 // AVX-512 F and DQ
};

/** Whether this processor runs `set`. Any thread. */
bool laneInstructionSetAvailable (LaneInstructionSet set) noexcept;

/** The best instruction set this processor runs. Any thread. */
LaneInstructionSet bestLaneInstructionSet() noexcept;

/** "baseline", "avx2" or "avx512". */
const char* laneInstructionSetName (LaneInstructionSet set) noexcept;

/** Whichever of the three belongs to `set`; the baseline one when `set` is not available here. */
template <typename Kernels>
const Kernels& kernelsFor (LaneInstructionSet set, const Kernels& baseline, const Kernels& avx2, const Kernels& avx512) noexcept
{
    if (! laneInstructionSetAvailable (set))
        return baseline;

    switch (set)
    {
        case LaneInstructionSet::avx512:
            return avx512;
        case LaneInstructionSet::avx2:
            return avx2;
        case LaneInstructionSet::baseline:
            break;
    }

    return baseline;
}

} // namespace lumo
