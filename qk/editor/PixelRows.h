#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

/** Rows of premultiplied BGRA pixels mixed and laid over each other with the arithmetic of the
    software renderer's blend. Each row function gives the same bytes on every processor: where
    the processor has AVX2 (chosen when the program runs, never when it is built) eight pixels
    are done at a time, else four with SSE2 (every x86-64 processor), else one.

    Any thread: the functions keep no state but the choice of kernels. */
namespace qk::rows
{

/** out = a (256 - weight) / 256 + b weight / 256, byte by byte (premultiplied pixels blend
    linearly); a missing row (nullptr) reads as transparent. */
void mix (const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, size_t bytes, unsigned weight);

/** A row of width pixels laid over the frame's: out = src + (out (256 - alpha)) >> 8 per byte,
    saturated, where the source is first scaled by its opacity multiplier m (1..256, 256 is
    opaque): (c m) >> 8. A clear source pixel leaves the frame's as it is, an opaque one
    replaces it. */
void over (std::uint8_t* out, const std::uint8_t* in, size_t width, unsigned multiplier);

/** Two rows mixed as mix() does (a missing row reads as clear) and laid over the frame's as
    over() does. scratch holds what the wide loops leave over. */
void mixOver (std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, size_t width, unsigned weight,
              unsigned multiplier, std::vector<std::uint8_t>& scratch);

/** Two rows of opaque pixels mixed straight into the frame as mix() does: opaque over anything
    is itself, so the frame is not read. */
void mixOpaque (std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, size_t width, unsigned weight);

/** One pixel laid over one, as over() does. */
inline void overPixel (std::uint8_t* out, const std::uint8_t* in, unsigned multiplier)
{
    const auto alpha = (in[3] * multiplier) >> 8;
    const auto keep = 256u - alpha;

    for (size_t k = 0; k < 4; ++k)
    {
        const auto c = ((in[k] * multiplier) >> 8) + ((out[k] * keep) >> 8);
        out[k] = static_cast<std::uint8_t> (c < 255u ? c : 255u);
    }
}

#if defined(__SSE2__)
/** Four pixels of each of two rows mixed, (a wa + b wb) / 256 per channel, where wa + wb = 256
    (each weight in all eight 16-bit lanes). */
inline __m128i mixFour (__m128i pa, __m128i pb, __m128i wa, __m128i wb)
{
    const auto zero = _mm_setzero_si128();
    const auto lo = _mm_srli_epi16 (_mm_add_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (pa, zero), wa),
                                                   _mm_mullo_epi16 (_mm_unpacklo_epi8 (pb, zero), wb)),
                                    8);
    const auto hi = _mm_srli_epi16 (_mm_add_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (pa, zero), wa),
                                                   _mm_mullo_epi16 (_mm_unpackhi_epi8 (pb, zero), wb)),
                                    8);
    return _mm_packus_epi16 (lo, hi);
}
#endif

/** Lets the wide kernels run where the processor has them (the default), or keeps to the
    narrow ones, so that tests can compare the two. Returns whether wide kernels now run. */
bool allowWide (bool allowed);

} // namespace qk::rows
