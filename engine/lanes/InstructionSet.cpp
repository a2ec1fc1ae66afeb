#include "InstructionSet.h"

namespace lumo
{

namespace
{
#if defined(__x86_64__) || defined(__i386__)
    constexpr bool isX86 = true;
#else
    constexpr bool isX86 = false;
#endif
} // namespace

bool laneInstructionSetAvailable (LaneInstructionSet set) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init(); // in case this runs before the run-time library's own initialisers
#endif

    switch (set)
    {
        case LaneInstructionSet::baseline:
            return true;
        case LaneInstructionSet::avx2:
#if defined(__x86_64__) || defined(__i386__)
            return isX86 && __builtin_cpu_supports ("avx2");
#else
            return false;
#endif
        case LaneInstructionSet::avx512:
#if defined(__x86_64__) || defined(__i386__)
            return isX86 && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq");
#else
            return false;
#endif
    }

    return false;
}

LaneInstructionSet bestLaneInstructionSet() noexcept
{
    // Older processors with AVX-512 (before Ice Lake) lower the clock of the whole core while
    // they run it, which would slow the other plug-ins on that core: there AVX2 is the better
    // choice. AMD's and later Intel's processors run AVX-512 at full speed.
#if defined(__x86_64__) || defined(__i386__)
    const bool fullSpeedAvx512 = __builtin_cpu_is ("amd") || __builtin_cpu_supports ("avx512vbmi2");
#else
    const bool fullSpeedAvx512 = false;
#endif

    if (fullSpeedAvx512 && laneInstructionSetAvailable (LaneInstructionSet::avx512))
        return LaneInstructionSet::avx512;

    if (laneInstructionSetAvailable (LaneInstructionSet::avx2))
        return LaneInstructionSet::avx2;

    return LaneInstructionSet::baseline;
}

const char* laneInstructionSetName (LaneInstructionSet set) noexcept
{
    switch (set)
    {
        case LaneInstructionSet::avx512:
            return "avx512";
        case LaneInstructionSet::avx2:
            return "avx2";
        case LaneInstructionSet::baseline:
            break;
    }

    return "baseline";
}

} // namespace lumo
