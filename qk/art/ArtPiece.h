#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace qk
{

/** One named picture held at up to three resolutions (1x, 2x, 3x of the design size).

    The encoded bytes are not owned: they point into the embedded resources, which outlive every
    piece. Each variant is decoded on first use and kept until releaseImages(); decoded images are
    shared, reference-counted juce::Images, so callers never copy pixels.

    Message thread only: decoding and drawing are not locked.
*/
class ArtPiece
{
public:
    ArtPiece() = default;

    /** Records the encoded bytes of one variant; ignored unless 1 <= scale <= 3, data is non-null
        and size > 0. A later call for the same scale replaces the earlier bytes. */
    void addVariant (int scale, const void* data, int size);

    /** The highest scale that holds bytes; 0 while none does. */
    int getMaxScale() const noexcept { return maxScale; }

    /** The slot imageFor() would use at this display scale: the smallest variant at least as fine
        as the screen, else the finest coarser one; 0 when the piece is empty. */
    int scaleSlotFor (float displayScale) const noexcept;

    /** The decoded variant for this display scale. When that variant's bytes do not decode,
        the nearest variant that does stands in (finer ones first); a null image when none
        does. A decode that failed is remembered and never tried again for those bytes. */
    juce::Image imageFor (float displayScale) const;

    /** Whether some variant decodes (decoding the coarsest that does, if none is decoded yet). */
    bool decodes() const;

    /** Decodes tried by every piece in the process so far (message thread; tests and checks). */
    static int getDecodeAttempts() noexcept { return decodeAttempts; }

    /** Width and height in design pixels, taken from the finest variant (decoded) divided by its
        scale; empty when the piece is empty or does not decode. */
    juce::Rectangle<int> naturalSize() const;

    /** Drops every decoded image, keeping the bytes; returns the bytes freed at 4 per pixel. */
    juce::int64 releaseImages();

    //==============================================================================
    /** Draws the whole image into the area with the given placement; false when nothing was drawn. */
    bool drawInto (juce::Graphics& g, juce::Rectangle<float> area, float displayScale,
                   juce::RectanglePlacement placement) const;

    /** Draws one cell of a horizontal filmstrip of cellCount equal cells, stretched to the area.
        The index is clamped into the strip; remainder columns at the right are never shown. */
    bool drawFrame (juce::Graphics& g, juce::Rectangle<float> area, float displayScale,
                    int cellIndex, int cellCount) const;

    /** Draws the image sized by the area's width (its own aspect kept), centred in the area and
        turned clockwise by angleRadians about that centre. */
    bool drawRotated (juce::Graphics& g, juce::Rectangle<float> area, float displayScale,
                      float angleRadians) const;

private:
    struct Variant
    {
        const void* data = nullptr;
        int size = 0;
        juce::Image image;
        bool failed = false; // these bytes did not decode: not tried again
    };

    juce::Image decodedSlot (int slot) const;

    static inline int decodeAttempts = 0;

    // Indexed by scale; slot 0 is never filled. Images are a cache, hence mutable.
    mutable std::array<Variant, 4> variants;
    int maxScale = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ArtPiece)
};

} // namespace qk
