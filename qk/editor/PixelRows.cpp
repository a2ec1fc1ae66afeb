/*
 * Blends rows of premultiplied four-byte pixels for painting frames: two rows mixed by a weight, a
 * row laid over the frame, or both in one pass. Weights and multipliers are in 256ths, so 256 is
 * the whole and a shift by 8 replaces a division. over, mixOver and mixOpaque work down from eight
 * pixels at a time to four and then to a plain remainder, with i counting the pixels already done.
 * The widths must agree in their arithmetic, or a seam would show where one loop hands over to the
 * next. The only shared state is the switch for the eight-pixel loops and the remembered processor
 * check.
 */
#include "qk/editor/PixelRows.h"

#include <atomic>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
    // Limited to GCC and Clang because the code relies on their target attribute and
    // __builtin_cpu_supports. The attribute lets these functions use AVX2 while the rest of the
    // file is built for a lesser processor.
    #define QK_WIDE_ROWS 1
    #include <immintrin.h>
#else
    #define QK_WIDE_ROWS 0
#endif

namespace qk::rows
{

namespace
{
#if QK_WIDE_ROWS
    // Eight pixels at a time in 16-bit lanes: the four-pixel arithmetic below in each half of a
    // 256-bit register (unpacking and packing stay within a half, so pixels keep their order).
    #define QK_AVX2 __attribute__ ((target ("avx2")))

    // wa and wb must add up to 256. The largest sum is then 255 * 256 = 65280, which fits an
    // unsigned 16-bit lane, and packing never has to clamp. With weights 192 and 64, bytes 200 and
    // 100 give (38400 + 6400) >> 8 = 175.
    QK_AVX2 inline __m256i mixEight (__m256i pa, __m256i pb, __m256i wa, __m256i wb)
    {
        const auto zero = _mm256_setzero_si256();
        const auto lo = _mm256_srli_epi16 (_mm256_add_epi16 (_mm256_mullo_epi16 (_mm256_unpacklo_epi8 (pa, zero), wa),
                                                             _mm256_mullo_epi16 (_mm256_unpacklo_epi8 (pb, zero), wb)),
                                           8);
        const auto hi = _mm256_srli_epi16 (_mm256_add_epi16 (_mm256_mullo_epi16 (_mm256_unpackhi_epi8 (pa, zero), wa),
                                                             _mm256_mullo_epi16 (_mm256_unpackhi_epi8 (pb, zero), wb)),
                                           8);
        return _mm256_packus_epi16 (lo, hi);
    }

    // Scales the source by multiplier / 256 first, alpha included, so that the share of the frame
    // kept below follows the faded alpha.
    QK_AVX2 inline __m256i overEight (__m256i source, __m256i dest, unsigned multiplier)
    {
        const auto zero = _mm256_setzero_si256();

        if (multiplier != 256u)
        {
            const auto scale = _mm256_set1_epi16 (static_cast<short> (multiplier));
            const auto lo = _mm256_srli_epi16 (_mm256_mullo_epi16 (_mm256_unpacklo_epi8 (source, zero), scale), 8);
            const auto hi = _mm256_srli_epi16 (_mm256_mullo_epi16 (_mm256_unpackhi_epi8 (source, zero), scale), 8);
            source = _mm256_packus_epi16 (lo, hi);
        }

        // keep is 256 minus alpha, so a clear pixel leaves the frame exactly as it was and an
        // opaque one (keep 1) shifts it down to 0. At alpha 128 a frame byte of 200 becomes 100,
        // and a source byte of 60 makes it 160.
        const auto keep = _mm256_sub_epi32 (_mm256_set1_epi32 (256), _mm256_srli_epi32 (source, 24));
        // Copies each pixel's keep into both 16-bit halves; the unpacking below doubles that
        // again, giving one factor for each of the four channels.
        const auto keep16 = _mm256_or_si256 (keep, _mm256_slli_epi32 (keep, 16));
        const auto keepLo = _mm256_unpacklo_epi32 (keep16, keep16);
        const auto keepHi = _mm256_unpackhi_epi32 (keep16, keep16);
        const auto lo = _mm256_srli_epi16 (_mm256_mullo_epi16 (_mm256_unpacklo_epi8 (dest, zero), keepLo), 8);
        const auto hi = _mm256_srli_epi16 (_mm256_mullo_epi16 (_mm256_unpackhi_epi8 (dest, zero), keepHi), 8);
        return _mm256_adds_epu8 (source, _mm256_packus_epi16 (lo, hi));
    }

    QK_AVX2 inline bool allClear (__m256i pixels)
    {
        return static_cast<unsigned> (_mm256_movemask_epi8 (_mm256_cmpeq_epi8 (pixels, _mm256_setzero_si256()))) == 0xffffffffu;
    }

    QK_AVX2 inline bool allOpaque (__m256i pixels)
    {
        const auto opaque = _mm256_set1_epi32 (static_cast<int> (0xff000000u));
        // The colour bytes may or may not match, so only the mask bit of every fourth byte, the
        // alpha, is looked at.
        return (static_cast<unsigned> (_mm256_movemask_epi8 (_mm256_cmpeq_epi8 (pixels, opaque))) & 0x88888888u) == 0x88888888u;
    }

    // Each returns how many pixels it did (a multiple of eight); the narrow loops do the rest.
    QK_AVX2 size_t overWide (std::uint8_t* out, const std::uint8_t* in, size_t width, unsigned multiplier)
    {
        size_t i = 0;

        // Stops before a load would pass the row's end: a width of 21 is done up to 16, leaving 5
        // pixels to the caller.
        for (; i + 8 <= width; i += 8)
        {
            const auto source = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (in + i * 4));

            if (allClear (source))
                continue;

            auto* target = reinterpret_cast<__m256i*> (out + i * 4);

            // Storing directly gives what overEight would for opaque pixels, without reading the
            // frame. Any fading multiplier makes them translucent, so the shortcut needs 256.
            if (multiplier == 256u && allOpaque (source))
                _mm256_storeu_si256 (target, source);
            else
                _mm256_storeu_si256 (target, overEight (source, _mm256_loadu_si256 (target), multiplier));
        }

        return i;
    }

    QK_AVX2 size_t mixOverWide (std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, size_t width,
                                unsigned weight, unsigned multiplier)
    {
        const auto wa = _mm256_set1_epi16 (static_cast<short> (256u - weight));
        const auto wb = _mm256_set1_epi16 (static_cast<short> (weight));
        size_t i = 0;

        for (; i + 8 <= width; i += 8)
        {
            const auto pa = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (a + i * 4));
            const auto pb = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (b + i * 4));

            if (allClear (_mm256_or_si256 (pa, pb)))
                continue;

            const auto mixed = mixEight (pa, pb, wa, wb);

            // Faint pixels can round away in the mix: a byte of 1 at half weight against 0 gives
            // 128 >> 8 = 0.
            if (allClear (mixed))
                continue;

            auto* target = reinterpret_cast<__m256i*> (out + i * 4);

            if (multiplier == 256u && allOpaque (mixed))
                _mm256_storeu_si256 (target, mixed);
            else
                _mm256_storeu_si256 (target, overEight (mixed, _mm256_loadu_si256 (target), multiplier));
        }

        return i;
    }

    // Overwrites the target without looking at alpha or at what was there, so it suits only rows
    // whose mix should replace the frame.
    QK_AVX2 size_t mixOpaqueWide (std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, size_t width, unsigned weight)
    {
        const auto wa = _mm256_set1_epi16 (static_cast<short> (256u - weight));
        const auto wb = _mm256_set1_epi16 (static_cast<short> (weight));
        size_t i = 0;

        for (; i + 8 <= width; i += 8)
            _mm256_storeu_si256 (reinterpret_cast<__m256i*> (out + i * 4),
                                 mixEight (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (a + i * 4)),
                                           _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (b + i * 4)), wa, wb));

        return i;
    }

    #undef QK_AVX2

    bool processorHasWide()
    {
        // Asked once and remembered, as useWide runs for every row. An AVX2 function must not be
        // called when this is false, since the processor would fault on its instructions.
        static const bool has = __builtin_cpu_supports ("avx2") != 0;
        return has;
    }
#else
    bool processorHasWide()
    {
        return false;
    }
#endif

    // Relaxed order is enough because the flag guards no other data; a row function reads it once,
    // before its wide loop.
    std::atomic<bool> wideAllowed { true };

    bool useWide() { return wideAllowed.load (std::memory_order_relaxed) && processorHasWide(); }

#if defined(__SSE2__)
    // Four premultiplied pixels laid over four of the frame, as overPixel does, in 16-bit lanes.
    inline __m128i overFour (__m128i source, __m128i dest, unsigned multiplier)
    {
        const auto zero = _mm_setzero_si128();

        if (multiplier != 256u)
        {
            const auto scale = _mm_set1_epi16 (static_cast<short> (multiplier));
            const auto lo = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (source, zero), scale), 8);
            const auto hi = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (source, zero), scale), 8);
            source = _mm_packus_epi16 (lo, hi);
        }

        const auto keep = _mm_sub_epi32 (_mm_set1_epi32 (256), _mm_srli_epi32 (source, 24));
        const auto keep16 = _mm_or_si128 (keep, _mm_slli_epi32 (keep, 16)); // each pixel's keep in both halves
        const auto keepLo = _mm_unpacklo_epi32 (keep16, keep16);
        const auto keepHi = _mm_unpackhi_epi32 (keep16, keep16);
        const auto lo = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (dest, zero), keepLo), 8);
        const auto hi = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (dest, zero), keepHi), 8);
        return _mm_adds_epu8 (source, _mm_packus_epi16 (lo, hi));
    }
#endif
} // namespace

// Returns whether the wide loops will really run, which stays false on a processor without AVX2
// even when allowed is true.
bool allowWide (bool allowed)
{
    wideAllowed.store (allowed, std::memory_order_relaxed);
    return useWide();
}

// Counts bytes, not pixels, and takes a null row as a clear one. weight is b's share, 0 to 256.
// With b null and weight 64, a byte of 200 in a fades to (200 * 192) >> 8 = 150.
void mix (const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, size_t bytes, unsigned weight)
{
    const auto wa = static_cast<std::uint16_t> (256u - weight);
    const auto wb = static_cast<std::uint16_t> (weight);

    if (a != nullptr && b != nullptr)
    {
        for (size_t i = 0; i < bytes; ++i)
            out[i] = static_cast<std::uint8_t> ((a[i] * wa + b[i] * wb) >> 8);
    }
    else if (a != nullptr || b != nullptr)
    {
        const auto* only = a != nullptr ? a : b;
        const auto w = a != nullptr ? wa : wb;

        for (size_t i = 0; i < bytes; ++i)
            out[i] = static_cast<std::uint8_t> ((only[i] * w) >> 8);
    }
    else
    {
        std::memset (out, 0, bytes);
    }
}

void over (std::uint8_t* out, const std::uint8_t* in, size_t width, unsigned multiplier)
{
    size_t i = 0;

#if QK_WIDE_ROWS
    if (useWide())
        i = overWide (out, in, width, multiplier);
#endif

    in += i * 4;
    // From here the pointers move along with i, so the loops below read at in and out directly;
    // the continue for clear pixels still runs the loop's own increments.
    out += i * 4;

#if defined(__SSE2__)
    const auto zero = _mm_setzero_si128();
    const auto opaque = _mm_set1_epi32 (static_cast<int> (0xff000000u));

    for (; i + 4 <= width; i += 4, in += 16, out += 16)
    {
        const auto source = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in));

        if (_mm_movemask_epi8 (_mm_cmpeq_epi8 (source, zero)) == 0xffff)
            continue; // four clear pixels

        auto* target = reinterpret_cast<__m128i*> (out);

        if (multiplier == 256u && (_mm_movemask_epi8 (_mm_cmpeq_epi8 (source, opaque)) & 0x8888) == 0x8888)
            _mm_storeu_si128 (target, source); // four opaque pixels replace the frame's
        else
            _mm_storeu_si128 (target, overFour (source, _mm_loadu_si128 (target), multiplier));
    }
#endif

    for (; i < width; ++i, in += 4, out += 4)
        overPixel (out, in, multiplier);
}

// Either row may be null. The vector loops need both, so a lone row leaves i at 0 and goes whole
// through mix and over below.
void mixOver (std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, size_t width, unsigned weight,
              unsigned multiplier, std::vector<std::uint8_t>& scratch)
{
    size_t i = 0;

    if (a != nullptr && b != nullptr)
    {
#if QK_WIDE_ROWS
        if (useWide())
            i = mixOverWide (out, a, b, width, weight, multiplier);
#endif

#if defined(__SSE2__)
        const auto zero = _mm_setzero_si128();
        const auto wa = _mm_set1_epi16 (static_cast<short> (256u - weight));
        const auto wb = _mm_set1_epi16 (static_cast<short> (weight));
        const auto opaque = _mm_set1_epi32 (static_cast<int> (0xff000000u));

        for (; i + 4 <= width; i += 4)
        {
            const auto pa = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (a + i * 4));
            const auto pb = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (b + i * 4));

            if (_mm_movemask_epi8 (_mm_cmpeq_epi8 (_mm_or_si128 (pa, pb), zero)) == 0xffff)
                continue; // clear in both rows

            const auto mixed = mixFour (pa, pb, wa, wb);

            if (_mm_movemask_epi8 (_mm_cmpeq_epi8 (mixed, zero)) == 0xffff)
                continue; // mixed to clear

            auto* target = reinterpret_cast<__m128i*> (out + i * 4);

            if (multiplier == 256u && (_mm_movemask_epi8 (_mm_cmpeq_epi8 (mixed, opaque)) & 0x8888) == 0x8888)
            {
                _mm_storeu_si128 (target, mixed); // four opaque pixels replace the frame's
                continue;
            }

            _mm_storeu_si128 (target, overFour (mixed, _mm_loadu_si128 (target), multiplier));
        }
#endif
    }

    // With both rows and SSE2 at most three pixels are left: a width of 23 goes 16 wide, 4 narrow,
    // 3 here.
    const auto rest = width - i;

    if (rest == 0)
        return;

    // The caller's buffer keeps its capacity between calls, which spares an allocation per row.
    scratch.resize (rest * 4);
    mix (a != nullptr ? a + i * 4 : nullptr, b != nullptr ? b + i * 4 : nullptr, scratch.data(), rest * 4, weight);
    over (out + i * 4, scratch.data(), rest, multiplier);
}

// Both rows must be present: unlike mixOver, the vector loops here load them without a check for
// null.
void mixOpaque (std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, size_t width, unsigned weight)
{
    size_t i = 0;

#if QK_WIDE_ROWS
    if (useWide())
        i = mixOpaqueWide (out, a, b, width, weight);
#endif

#if defined(__SSE2__)
    const auto wa = _mm_set1_epi16 (static_cast<short> (256u - weight));
    const auto wb = _mm_set1_epi16 (static_cast<short> (weight));

    for (; i + 4 <= width; i += 4)
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + i * 4),
                          mixFour (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (a + i * 4)),
                                   _mm_loadu_si128 (reinterpret_cast<const __m128i*> (b + i * 4)), wa, wb));
#endif

    // Finishes the last pixels; when the loops covered the whole width this is a call with 0 bytes
    // and writes nothing.
    mix (a + i * 4, b + i * 4, out + i * 4, (width - i) * 4, weight);
}

} // namespace qk::rows
