/*
 * Draws one picture from PNG variants made for display scales 1, 2 and 3, decoding each only when
 * it is first needed. addVariant() registers the bytes; every draw then goes through imageFor(),
 * which picks a slot for the display scale, decodes it through decodedSlot() and falls back to
 * other slots when the bytes are damaged. Decoded images and failures are cached in the variants
 * even by const methods, without a lock, so calls on one piece must not overlap between threads.
 * releaseImages() empties the cache and later draws fill it again.
 */
#include "qk/art/ArtPiece.h"

#include <png.h>

#include <cmath>
#include <cstring>

namespace qk
{

namespace
{
    // Larger than any art at 3x; bounds what a damaged header can make a decode allocate.
    constexpr png_uint_32 largestArtSide = 8192;

    /** Decodes PNG bytes with libpng's own error handling; a null image for anything that is
        not a PNG libpng reads without an error. Art is PNG only, and it does not go through
        JUCE's PNG reader: built against the system libpng, that reader's error handler returns
        into libpng instead of unwinding, so damaged data crashes it. The result is what JUCE's
        reader makes of a good file: ARGB (premultiplied) when the file has alpha, else RGB. */
    juce::Image decodePng (const void* data, int size)
    {
        static constexpr unsigned char signature[] { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

        // The size is tested first, so the comparison cannot read past the end of short data.
        if (size < static_cast<int> (sizeof (signature)) || std::memcmp (data, signature, sizeof (signature)) != 0)
            return {};

        // libpng requires the struct to be zeroed and the version set before the first call.
        png_image png {};
        png.version = PNG_IMAGE_VERSION;

        if (png_image_begin_read_from_memory (&png, data, static_cast<size_t> (size)) == 0)
            return {};

        // Only the header has been read so far, so an oversized image is refused before its pixels
        // are allocated. At the limit, 8192 x 8192 x 4 comes to 256 MiB. Leaving here skips the
        // finishing call, so png must be freed by hand.
        if (png.width == 0 || png.height == 0 || png.width > largestArtSide || png.height > largestArtSide)
        {
            png_image_free (&png);
            return {};
        }

        // Has to be read before the next line overwrites the format with one that includes alpha.
        const bool hasAlpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
        png.format = PNG_FORMAT_BGRA;
        // The size macro uses the format, so it comes after the format is set.
        juce::HeapBlock<png_byte> pixels (PNG_IMAGE_SIZE (png));

        if (png_image_finish_read (&png, nullptr, pixels.get(), 0, nullptr) == 0) // frees png either way
            return {};

        const auto width = static_cast<int> (png.width), height = static_cast<int> (png.height);
        // The pixels are not cleared, because the loops below write every one of them.
        juce::Image image (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, false);
        const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
        {
            // The decoded rows are packed without padding: at a width of 10, row 2 starts at byte
            // 80. The JUCE image may pad its rows, so its side goes through getPixelPointer().
            const auto* source = pixels.get() + static_cast<size_t> (y) * static_cast<size_t> (width) * 4;

            for (int x = 0; x < width; ++x, source += 4)
            {
                if (hasAlpha)
                {
                    auto* pixel = reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (x, y));
                    // The source bytes run blue, green, red, alpha, while setARGB() takes alpha
                    // first. JUCE blends ARGB images as premultiplied, so skipping the next step
                    // would draw translucent edges too bright.
                    pixel->setARGB (source[3], source[2], source[1], source[0]);
                    pixel->premultiply();
                }
                else
                {
                    reinterpret_cast<juce::PixelRGB*> (bitmap.getPixelPointer (x, y))->setARGB (255, source[2], source[1], source[0]);
                }
            }
        }

        return image;
    }
} // namespace

// Slots are indexed by scale, leaving slot 0 unused. Only the pointer is kept, so the bytes must
// stay valid as long as the piece may decode. Registering a scale again drops its old image and
// failure mark, so the new bytes get a fresh try.
void ArtPiece::addVariant (int scale, const void* data, int size)
{
    if (scale < 1 || scale > 3 || data == nullptr || size <= 0)
        return;

    auto& variant = variants[static_cast<size_t> (scale)];
    variant.data = data;
    variant.size = size;
    variant.image = {};
    variant.failed = false;
    maxScale = juce::jmax (maxScale, scale);
}

// Returns the slot to use, or 0 when no variant is registered. A scale of 1.25 wants slot 2, and
// 5.0 wants slot 3.
int ArtPiece::scaleSlotFor (float displayScale) const noexcept
{
    if (maxScale == 0)
        return 0;

    // A hair above a whole number (1.0004) still uses that number's art. NaN and scales below 1
    // want slot 1; the comparisons are arranged so NaN falls through to it.
    const auto wantedScale = std::ceil (static_cast<double> (displayScale) - 0.001);
    int wanted = 1;

    if (wantedScale >= 3.0)
        wanted = 3;
    else if (wantedScale > 1.0)
        wanted = static_cast<int> (wantedScale);

    // Finer art is preferred, as scaling down keeps detail: with only slots 1 and 3 filled, a
    // wanted 2 gives 3. Only when nothing finer exists does the next loop take the nearest coarser
    // one.
    for (int slot = wanted; slot <= 3; ++slot)
        if (variants[static_cast<size_t> (slot)].data != nullptr)
            return slot;

    for (int slot = wanted - 1; slot >= 1; --slot)
        if (variants[static_cast<size_t> (slot)].data != nullptr)
            return slot;

    return 0;
}

juce::Image ArtPiece::decodedSlot (int slot) const
{
    if (slot < 1 || slot > 3)
        return {};

    auto& variant = variants[static_cast<size_t> (slot)];

    // The failure mark keeps damaged bytes from being decoded again on every repaint.
    if (! variant.image.isValid() && variant.data != nullptr && ! variant.failed)
    {
        ++decodeAttempts;
        variant.image = decodePng (variant.data, variant.size);
        variant.failed = ! variant.image.isValid();
    }

    return variant.image;
}

juce::Image ArtPiece::imageFor (float displayScale) const
{
    const auto wanted = scaleSlotFor (displayScale);

    // Slot 0 means nothing is registered, so there is nothing to fall back to.
    if (auto image = decodedSlot (wanted); image.isValid() || wanted == 0)
        return image;

    // Damaged bytes: a finer variant, else a coarser one, rather than nothing.
    for (int slot = wanted + 1; slot <= 3; ++slot)
        if (auto image = decodedSlot (slot); image.isValid())
            return image;

    for (int slot = wanted - 1; slot >= 1; --slot)
        if (auto image = decodedSlot (slot); image.isValid())
            return image;

    return {};
}

// A cached image answers without decoding. Otherwise imageFor() tries the slots until one works,
// so a single good variant is enough, and its image stays cached.
bool ArtPiece::decodes() const
{
    for (int slot = 1; slot <= 3; ++slot)
        if (variants[static_cast<size_t> (slot)].image.isValid())
            return true;

    return imageFor (1.0f).isValid();
}

juce::Rectangle<int> ArtPiece::naturalSize() const
{
    // With no variants maxScale is 0 and decodedSlot() returns a null image, so the division below
    // never sees a zero. A 300 x 150 image in slot 3 gives 100 x 50.
    const auto image = decodedSlot (maxScale);

    if (! image.isValid())
        return {};

    return { image.getWidth() / maxScale, image.getHeight() / maxScale };
}

// Returns the bytes given up, counted as four per pixel: 100 x 50 gives 20000. The PNG pointers
// and failure marks stay, so good variants decode again on demand and damaged ones are not
// retried.
juce::int64 ArtPiece::releaseImages()
{
    juce::int64 freed = 0;

    for (auto& variant : variants)
    {
        if (variant.image.isValid())
            freed += static_cast<juce::int64> (variant.image.getWidth()) * variant.image.getHeight() * 4;

        variant.image = {};
    }

    return freed;
}

//==============================================================================
bool ArtPiece::drawInto (juce::Graphics& g, juce::Rectangle<float> area, float displayScale,
                         juce::RectanglePlacement placement) const
{
    // Tested before imageFor(), so an empty area never causes a decode.
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return false;

    const auto image = imageFor (displayScale);

    if (! image.isValid())
        return false;

    g.drawImage (image, area, placement, false);
    return true;
}

bool ArtPiece::drawFrame (juce::Graphics& g, juce::Rectangle<float> area, float displayScale,
                          int cellIndex, int cellCount) const
{
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f || cellCount < 1)
        return false;

    const auto image = imageFor (displayScale);

    if (! image.isValid())
        return false;

    // The cells lie side by side in one row. 640 pixels in 64 cells makes each 10 wide, and an
    // index of 70 is limited to 63, starting at x = 630. More cells than pixels gives a width of
    // 0, which is refused.
    const auto cellWidth = image.getWidth() / cellCount;

    if (cellWidth <= 0)
        return false;

    const auto index = juce::jlimit (0, cellCount - 1, cellIndex);
    const auto cell = image.getClippedImage ({ index * cellWidth, 0, cellWidth, image.getHeight() });
    g.drawImage (cell, area, juce::RectanglePlacement::stretchToFit, false);
    return true;
}

bool ArtPiece::drawRotated (juce::Graphics& g, juce::Rectangle<float> area, float displayScale,
                            float angleRadians) const
{
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return false;

    const auto image = imageFor (displayScale);

    if (! image.isValid() || image.getWidth() <= 0)
        return false;

    const auto imageWidth = static_cast<float> (image.getWidth());
    const auto imageHeight = static_cast<float> (image.getHeight());
    // The scale comes from the width alone, so the picture keeps its proportions; the area's
    // height only affects where the centre lies.
    const auto k = area.getWidth() / imageWidth;

    // The order matters: the image's centre moves to the origin first, so that scaling and
    // rotation happen about it, and only then to the centre of the area.
    const auto transform = juce::AffineTransform::translation (-imageWidth * 0.5f, -imageHeight * 0.5f)
                               .scaled (k)
                               .rotated (angleRadians)
                               .translated (area.getCentreX(), area.getCentreY());

    // Restores the caller's resampling quality on return.
    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (image, transform, false);
    return true;
}

} // namespace qk
