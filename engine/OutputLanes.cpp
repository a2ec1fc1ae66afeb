/*
 * Mixes one channel's gained signal with its noise floor: each output sample is the product of z,
 * trimGain and matchGain, rounded to float, plus noise computed from the sample's stream position
 * alone. outputKernel() picks one of three kernels, which share the body in Lanes<N>::run() at
 * four or eight samples a step. Nothing is kept between runs, so each OutputRun has to bring its
 * own starting position.
 */
#include "OutputLanes.h"

#include "LaneMath.h"

#include <cstring>

namespace lumo
{

namespace
{
    // N samples at a time: the products in double lanes, the noise streams in 64-bit integer
    // lanes, both converted to single precision and added there. Integer arithmetic and
    // conversions are exact, and the float operations are those of noiseAt(), so the bits
    // are the scalar formula's.
    template <int N>
    struct VectorTypes;

    // Four doubles or 64-bit integers fill 32 bytes and four floats fill 16, giving the equal lane
    // counts that __builtin_convertvector requires.
    template <>
    struct VectorTypes<4>
    {
        typedef double D __attribute__ ((vector_size (32)));
        typedef std::uint64_t U __attribute__ ((vector_size (32)));
        typedef float F __attribute__ ((vector_size (16)));
    };

    template <>
    struct VectorTypes<8>
    {
        typedef double D __attribute__ ((vector_size (64)));
        typedef std::uint64_t U __attribute__ ((vector_size (64)));
        typedef float F __attribute__ ((vector_size (32)));
    };

    template <int N>
    struct Lanes
    {
        using D = typename VectorTypes<N>::D;
        using U = typename VectorTypes<N>::U;
        using F = typename VectorTypes<N>::F;

        static LUMO_LANE_INLINE F noise (U z, float amplitude) noexcept
        {
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            const F u = __builtin_convertvector (z >> 40, F) * 5.9604644775390625e-8f; // below 2^24: exact
            // Top bits of 0 give -amplitude, 2^23 gives 0, and 2^24 - 1 stops just short of
            // +amplitude.
            return (2.0f * u - 1.0f) * amplitude;
        }

        static LUMO_LANE_INLINE D load (const double* p) noexcept
        {
            D v;
            std::memcpy (&v, p, sizeof v);
            return v;
        }

        static LUMO_LANE_INLINE void run (const OutputRun& r) noexcept
        {
            U lane {};

            for (int i = 0; i < N; ++i)
                lane[i] = static_cast<std::uint64_t> (i);

            // Lane i starts i increments further on; the unsigned sums wrap modulo 2^64, as the
            // scalar tail's do.
            U position = r.position + lane * noiseIncrement;
            const std::uint64_t stride = static_cast<std::uint64_t> (N) * noiseIncrement;
            int k = 0;

            for (; k + N <= r.count; k += N, position += stride)
            {
                // Multiplied in the tail's order, z by trimGain and then by matchGain, since
                // another grouping could round differently.
                const F product = __builtin_convertvector ((load (r.z + k) * load (r.trimGain + k)) * load (r.matchGain + k), F);
                const F out = noise (position, r.amplitude) + product;
                std::memcpy (r.out + k, &out, sizeof out);
            }

            // The remainder, fewer than N samples: a count of 10 with N = 4 leaves k = 8 and 9.
            for (; k < r.count; ++k)
                r.out[k] = noiseAt (r.position + static_cast<std::uint64_t> (k) * noiseIncrement, r.amplitude)
                           + static_cast<float> (r.z[k] * r.trimGain[k] * r.matchGain[k]);
        }
    };

#if defined(__x86_64__) || defined(__i386__)
    #define LUMO_AVX2 __attribute__ ((target ("avx2")))
    #define LUMO_AVX512 __attribute__ ((target ("avx512f,avx512dq")))
#else
    #define LUMO_AVX2
    #define LUMO_AVX512
#endif

    void outputBaseline (const OutputRun& r) noexcept { Lanes<4>::run (r); }
    LUMO_AVX2 void outputAvx2 (const OutputRun& r) noexcept { Lanes<4>::run (r); }
    LUMO_AVX512 void outputAvx512 (const OutputRun& r) noexcept { Lanes<8>::run (r); }
} // namespace

OutputKernel outputKernel (LaneInstructionSet set) noexcept
{
    // Tested before the switch, because running a kernel whose instructions the processor lacks
    // would fault.
    if (! laneInstructionSetAvailable (set))
        return outputBaseline;

    switch (set)
    {
        case LaneInstructionSet::avx512:
            return outputAvx512;
        case LaneInstructionSet::avx2:
            return outputAvx2;
        case LaneInstructionSet::baseline:
            break;
    }

    return outputBaseline;
}

} // namespace lumo
