/*
 * Holds the row kernels of qk::rows to byte-for-byte agreement with plain scalar arithmetic, and
 * checks that an image from qk::makeLargePageImage behaves as an ordinary JUCE image. Random
 * premultiplied rows go through both the reference functions and the kernels, first with the wide
 * kernels switched off, then with them on where the processor has them. That switch outlives a
 * single call, so a guard object turns it back on when the test ends.
 */
#include "qk/editor/LargePageImage.h"
#include "qk/editor/PixelRows.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
using Row = std::vector<std::uint8_t>;

// A row of premultiplied pixels with runs of clear, opaque and partly covered pixels, so that
// the kernels' shortcuts for eight or four clear or opaque pixels are taken and left.
Row randomRow (std::mt19937& random, size_t width, bool opaqueOnly = false)
{
    Row row (width * 4);
    std::uniform_int_distribution<int> byte (0, 255), kind (0, 2), run (1, 12);

    for (size_t i = 0; i < width;)
    {
        const auto k = opaqueOnly ? 1 : kind (random);

        // The run counter and the pixel index advance together, so the last run is cut at the
        // row's end. Runs of 1 to 12 pixels let some cover a whole group of eight while others end
        // inside one.
        for (auto n = static_cast<size_t> (run (random)); n > 0 && i < width; --n, ++i)
        {
            const auto alpha = k == 0 ? 0 : (k == 1 ? 255 : byte (random));

            // A premultiplied colour may not exceed its alpha, hence the remainder by alpha + 1:
            // with alpha 99 a byte of 250 becomes 50. At alpha 255 the remainder by 256 leaves the
            // byte as drawn.
            for (size_t c = 0; c < 3; ++c)
                row[i * 4 + c] = static_cast<std::uint8_t> (alpha == 0 ? 0 : byte (random) % (alpha + 1));

            row[i * 4 + 3] = static_cast<std::uint8_t> (alpha);
        }
    }

    return row;
}

// The renderer's arithmetic one byte at a time, the measure every kernel is held to.
Row referenceMix (const Row* a, const Row* b, size_t bytes, unsigned weight)
{
    Row out (bytes);

    // The weights add up to 256 and the sum is truncated, not rounded: 200 and 100 at weight 97
    // give (200 x 159 + 100 x 97) >> 8 = 162. Weight 0 returns a and weight 256 returns b
    // unchanged; a null row counts as zeros.
    for (size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t> (((a != nullptr ? (*a)[i] * (256u - weight) : 0u) + (b != nullptr ? (*b)[i] * weight : 0u)) >> 8);

    return out;
}

void referenceOver (Row& out, const Row& in, unsigned multiplier)
{
    for (size_t i = 0; i + 3 < in.size(); i += 4)
    {
        // Counted out of 256, so a clear pixel keeps the whole destination. An opaque one at
        // multiplier 256 leaves 256 - 255 = 1, and a byte times 1 shifted right by 8 is 0.
        const auto keep = 256u - ((in[i + 3] * multiplier) >> 8);

        // With premultiplied input the sum reaches 255 at most: alpha 128 over a byte of 255 gives
        // 128 + ((255 x 128) >> 8) = 255.
        for (size_t k = 0; k < 4; ++k)
            out[i + k] = static_cast<std::uint8_t> (std::min (255u, ((in[i + k] * multiplier) >> 8) + ((out[i + k] * keep) >> 8)));
    }
}

struct WideKernels
{
    ~WideKernels() { qk::rows::allowWide (true); }
};
} // namespace

TEST (PixelRows, EveryKernelGivesTheRenderersBytesWideOrNarrow)
{
    const WideKernels restore;
    std::mt19937 random (20);
    // Widths on both sides of 4, 8 and 16 make the kernels finish with leftover pixels as well as
    // without.
    const size_t widths[] = { 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 64, 101 };
    const unsigned weights[] = { 0, 1, 97, 128, 255, 256 };
    const unsigned multipliers[] = { 256, 200, 1 };
    const auto wideRuns = qk::rows::allowWide (true);

    for (const auto wide : { false, true })
    {
        if (wide && ! wideRuns)
            continue; // a processor without AVX2: only the narrow kernels exist

        qk::rows::allowWide (wide);

        for (const auto width : widths)
            for (const auto weight : weights)
            {
                SCOPED_TRACE (testing::Message() << (wide ? "wide" : "narrow") << ", width " << width << ", weight " << weight);
                const auto a = randomRow (random, width), b = randomRow (random, width), frame = randomRow (random, width);

                Row mixed (width * 4);
                qk::rows::mix (a.data(), b.data(), mixed.data(), mixed.size(), weight);
                EXPECT_EQ (mixed, referenceMix (&a, &b, a.size(), weight));
                qk::rows::mix (nullptr, b.data(), mixed.data(), mixed.size(), weight);
                EXPECT_EQ (mixed, referenceMix (nullptr, &b, b.size(), weight)) << "a missing row reads as clear";

                const auto opaqueA = randomRow (random, width, true), opaqueB = randomRow (random, width, true);
                auto out = frame;
                // The length is in pixels here, but in bytes for mix. The buffer starts as a copy
                // of frame, so a pixel the kernel skipped would show up in the comparison.
                qk::rows::mixOpaque (out.data(), opaqueA.data(), opaqueB.data(), width, weight);
                EXPECT_EQ (out, referenceMix (&opaqueA, &opaqueB, out.size(), weight));

                for (const auto multiplier : multipliers)
                {
                    SCOPED_TRACE (testing::Message() << "multiplier " << multiplier);
                    auto expected = frame;
                    referenceOver (expected, a, multiplier);
                    out = frame;
                    qk::rows::over (out.data(), a.data(), width, multiplier);
                    EXPECT_EQ (out, expected);

                    std::vector<std::uint8_t> scratch;
                    expected = frame;
                    // Mixing and laying over each truncate once, so a combined kernel has to drop
                    // the fraction at the same two places to match.
                    referenceOver (expected, referenceMix (&a, &b, a.size(), weight), multiplier);
                    out = frame;
                    qk::rows::mixOver (out.data(), a.data(), b.data(), width, weight, multiplier, scratch);
                    EXPECT_EQ (out, expected);

                    expected = frame;
                    referenceOver (expected, referenceMix (nullptr, &b, b.size(), weight), multiplier);
                    out = frame;
                    // The scratch buffer still holds what the previous call left in it, which must
                    // not leak into this result.
                    qk::rows::mixOver (out.data(), nullptr, b.data(), width, weight, multiplier, scratch);
                    EXPECT_EQ (out, expected) << "over a missing row";
                }
            }
    }
}

TEST (LargePageImage, BehavesAsASoftwareImage)
{
    struct Case
    {
        juce::Image::PixelFormat format;
        int width, height;
        bool large;
    };

    // 2 MB and more get large pages; the smaller ones are ordinary images.
    const Case cases[] = {
        { juce::Image::ARGB, 1001, 600, true },
        { juce::Image::RGB, 1001, 700, true },
        { juce::Image::SingleChannel, 2100, 1001, true },
        { juce::Image::ARGB, 300, 200, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.width << " x " << c.height << " format " << static_cast<int> (c.format));
        auto image = qk::makeLargePageImage (c.format, c.width, c.height, true);

        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getFormat(), c.format);
        EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (c.width, c.height));
#if JUCE_LINUX
        EXPECT_EQ (qk::hasLargePageAllocation (image), c.large);
#endif
        {
            // Laid out as the renderer's own images: rows of whole words.
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
            // Rows are padded to a multiple of four bytes: 1001 RGB pixels take 3003 bytes and a
            // line stride of 3004.
            const auto stride = c.format == juce::Image::RGB ? 3 : (c.format == juce::Image::ARGB ? 4 : 1);
            EXPECT_EQ (pixels.pixelStride, stride);
            EXPECT_EQ (pixels.lineStride, (stride * c.width + 3) & ~3);
        }

        // Alpha is masked off because an RGB image has none and reads back as opaque.
        EXPECT_EQ (image.getPixelAt (c.width - 1, c.height - 1).getARGB() & 0x00ffffffu, 0u) << "starts out clear";

        {
            juce::Graphics g (image);
            g.setColour (juce::Colour (0xff336699));
            g.fillRect (10, 20, 30, 40);
        }

        const auto drawn = image.getPixelAt (15, 25);
        EXPECT_NE (drawn, image.getPixelAt (5, 5));

        auto copy = image.createCopy();
        EXPECT_EQ (copy.getPixelAt (15, 25), drawn);
        copy.clear (copy.getBounds());
        EXPECT_EQ (image.getPixelAt (15, 25), drawn) << "a copy has pixels of its own";
        // Pixel (1, 1) of the clipped part is (11, 21) of the image, inside the filled rectangle.
        EXPECT_EQ (image.getClippedImage ({ 10, 20, 5, 5 }).getPixelAt (1, 1), drawn);

        // Drawn onto another image like any picture.
        juce::Image target (juce::Image::ARGB, 64, 64, true);
        juce::Graphics tg (target);
        tg.drawImageAt (image, -10, -20);
        // The offset puts image pixel (12, 22) at (2, 2). Just clear or not clear is compared, as
        // the target is ARGB whatever the source's format.
        EXPECT_EQ (target.getPixelAt (2, 2).getARGB() == 0, drawn.getARGB() == 0);
    }
}
