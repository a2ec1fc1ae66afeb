/*
 * Keeps device-resolution copies of pictures so that a repaint can blit them instead of resampling
 * the source. draw() makes a copy once a placement comes back in a later paint; drawFromRest()
 * tries that first and otherwise blends the columns and rows of a copy held at the resting place.
 * Both end in the canvas's frame, when one is set, or in the juce::Graphics, and their copies
 * share one pixel budget. copySpans() and opaqueSpans() report where the copies are opaque, and
 * the static functions move finished pixels between images and a software renderer's target.
 */
#include "qk/editor/DevicePictureCache.h"

#include "qk/editor/LargePageImage.h"
#include "qk/editor/PixelRows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace qk
{

namespace
{
    // The row of a copy at rest that the device row centred at centre blends from, and the
    // share (out of 256) of the row after it.
    std::pair<int, unsigned> restRowAt (juce::Rectangle<float> rest, juce::Rectangle<float> device, float originY,
                                        float restPerDevice, float centre)
    {
        // Pixel centres sit at half positions, hence the 0.5 taken off to get a row index. With
        // rest and originY at 10, device at 12 and restPerDevice 2, the device centre 12.5 gives
        // 10 + 1 - 10 - 0.5 = 0.5: row 0 with weight 128, so half of row 0 and half of row 1. The
        // row may be -1 or past the last one, and callers must check both it and the next before
        // reading.
        const auto position = rest.getY() + (centre - device.getY()) * restPerDevice - originY - 0.5f;
        const auto first = static_cast<int> (std::floor (position));
        const auto weight = static_cast<unsigned> (juce::jlimit (0, 256, juce::roundToInt ((position - static_cast<float> (first)) * 256.0f)));
        return { first, weight };
    }

    // Each row of an ARGB picture: the columns outside which it is clear, and its longest run
    // of opaque pixels.
    template <typename Span>
    void findRowSpans (const juce::Image& image, std::vector<Span>& spans)
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        const auto width = image.getWidth();
        spans.assign (static_cast<size_t> (image.getHeight()), {});

        for (int y = 0; y < image.getHeight(); ++y)
        {
            const auto* row = pixels.getLinePointer (y);
            // The word is 0 only for a fully clear premultiplied pixel, and its top byte is the
            // alpha, so images of any other format must not come here.
            auto word = [row] (int x) {
                std::uint32_t w;
                std::memcpy (&w, row + x * 4, 4);
                return w;
            };

            auto& span = spans[static_cast<size_t> (y)];
            int left = 0, right = width;

            while (left < right && word (left) == 0)
                ++left;

            while (right > left && word (right - 1) == 0)
                --right;

            span.left = left;
            span.right = right;

            for (int x = left; x < right;)
            {
                if ((word (x) >> 24) != 0xffu)
                {
                    ++x;
                    continue;
                }

                const auto start = x;

                while (x < right && (word (x) >> 24) == 0xffu)
                    ++x;

                // Strictly longer, so of two runs of equal length the left one stays. Only one run
                // per row is kept: opaque pixels at 0 to 10 and 20 to 50 leave 20 to 50.
                if (x - start > span.opaqueRight - span.opaqueLeft)
                    span.opaqueLeft = start, span.opaqueRight = x;
            }
        }
    }


    // Gives 1 to 256, so that full opacity is exactly 256 and a product shifted right by 8 comes
    // back unchanged; 0.2 gives 51 + 1 = 52. Zero opacity still gives 1, which is why callers turn
    // it away first.
    unsigned opacityMultiplier (float opacity)
    {
        return static_cast<unsigned> (juce::jlimit (0, 255, juce::roundToInt (opacity * 255.0f))) + 1u;
    }

    /** An opaque ARGB picture seen as RGB with a stride of four bytes (BGRA memory read as BGR
        plus a byte left out), so that the renderer copies it as an opaque picture, its
        cheapest path, with no conversion. The view keeps the picture alive; it is never drawn into. */
    class OpaqueView : public juce::ImagePixelData
    {
    public:
        explicit OpaqueView (const juce::Image& argb)
            : juce::ImagePixelData (juce::Image::RGB, argb.getWidth(), argb.getHeight()), source (argb)
        {
        }

        std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
        {
            return source.createCopy().convertedToFormat (juce::Image::RGB).getPixelData()->createLowLevelContext();
        }

        Ptr clone() override { return *new OpaqueView (source.createCopy()); }

        std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

        void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode) override
        {
            const juce::Image::BitmapData pixels (source, juce::Image::BitmapData::readOnly);
            const auto offset = static_cast<size_t> (x) * 4 + static_cast<size_t> (y) * static_cast<size_t> (pixels.lineStride);
            bitmap.data = pixels.data + offset;
            bitmap.size = pixels.size - offset;
            bitmap.pixelFormat = juce::Image::RGB;
            bitmap.lineStride = pixels.lineStride;
            bitmap.pixelStride = 4;
        }

    private:
        juce::Image source;
    };
} // namespace

void DevicePictureCache::blendInto (juce::Image& frame, const juce::Image& source, int x, int y,
                                    juce::Rectangle<int> clip, float opacity)
{
    // x and y place the source's corner in the frame and clip is in frame pixels too, so what is
    // left of area lies inside both images and the rows below need no bounds checks.
    const auto area = clip.getIntersection (frame.getBounds()).getIntersection (source.getBounds().translated (x, y));

    if (area.isEmpty() || frame.getFormat() != juce::Image::ARGB || ! (opacity > 0.0f))
        return;

    const juce::Image::BitmapData to (frame, area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData from (const_cast<juce::Image&> (source), area.getX() - x, area.getY() - y, area.getWidth(), area.getHeight(), juce::Image::BitmapData::readOnly);
    const auto width = static_cast<size_t> (area.getWidth());
    const auto multiplier = opacityMultiplier (opacity);

    for (int row = 0; row < area.getHeight(); ++row)
    {
        auto* out = to.getLinePointer (row);
        const auto* in = from.getLinePointer (row);

        if (source.getFormat() == juce::Image::ARGB)
        {
            rows::over (out, in, width, multiplier);
            continue;
        }

        // Any other format, a pixel at a time through its colour.
        for (int i = 0; i < area.getWidth(); ++i, out += 4)
        {
            const auto c = from.getPixelColour (i, row).getPixelARGB();
            juce::uint8 pixel[4];
            std::memcpy (pixel, &c, sizeof (pixel));
            rows::overPixel (out, pixel, multiplier);
        }
    }
}

void DevicePictureCache::copyPixels (const juce::Image& source, juce::Image& target, juce::Rectangle<int> area)
{
    // The same coordinates are used in both images; there is no offset between them.
    area = area.getIntersection (source.getBounds()).getIntersection (target.getBounds());

    if (area.isEmpty())
        return;

    const juce::Image::BitmapData from (const_cast<juce::Image&> (source), area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (target, area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::Image::BitmapData::writeOnly);
    const auto width = static_cast<size_t> (area.getWidth());

    for (int row = 0; row < area.getHeight(); ++row)
    {
        const auto* in = from.getLinePointer (row);
        auto* out = to.getLinePointer (row);

        if (from.pixelFormat == to.pixelFormat)
        {
            std::memcpy (out, in, width * static_cast<size_t> (from.pixelStride));
        }
        else if (from.pixelFormat == juce::Image::ARGB && to.pixelFormat == juce::Image::RGB)
        {
            // Opaque BGRA to BGR: the colour bytes as they are.
            for (size_t i = 0; i < width; ++i, in += 4, out += 3)
            {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
            }
        }
        else
        {
            for (int i = 0; i < area.getWidth(); ++i)
                to.setPixelColour (i, row, from.getPixelColour (i, row));
        }
    }
}

namespace
{
    // A row copied to a window's pixels, which are not read again soon: where the processor has
    // SSE2, stored past the cache so that writing does not first read the target from memory.
    void copyRowStreaming (juce::uint8* out, const juce::uint8* in, size_t bytes)
    {
#if defined(__SSE2__)
        // _mm_stream_si128 needs a target address divisible by 16, so the bytes up to the next
        // such address go first: 4 bytes past one leaves 12 to copy. A row shorter than that is
        // finished by this head alone.
        const auto misalignment = reinterpret_cast<std::uintptr_t> (out) & 15u;
        const auto head = juce::jmin (bytes, misalignment == 0 ? size_t (0) : 16 - misalignment);
        std::memcpy (out, in, head);
        out += head;
        in += head;
        bytes -= head;

        for (; bytes >= 16; bytes -= 16, out += 16, in += 16)
            _mm_stream_si128 (reinterpret_cast<__m128i*> (out), _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in)));
#endif

        // The last 0 to 15 bytes, or the whole row where there is no SSE2. Streamed stores are
        // weakly ordered, so the caller issues a fence after its last row.
        std::memcpy (out, in, bytes);
    }

    // The software renderer keeps its target, transform and clip in the state on top of a
    // protected stack; a member pointer formed in a derived class reads it without a cast.
    struct SoftwareRendererAccess : juce::LowLevelGraphicsSoftwareRenderer
    {
        using State = juce::RenderingHelpers::SoftwareRendererSavedState;

        static State& stateOf (juce::LowLevelGraphicsSoftwareRenderer& renderer)
        {
            // Naming stack through the derived struct is what the access rules for protected
            // members allow, and the pointer formed still has the base's type, so it applies to
            // any software renderer.
            return *(renderer.*(&SoftwareRendererAccess::stack));
        }
    };
} // namespace

// Writes the frame's bytes into the renderer's own image, past all drawing calls, and so has to
// check by hand what the renderer would otherwise take care of: transform, clip, fill opacity and
// format. Returns false with nothing written when one of these rules it out, and the caller then
// has to draw in another way.
bool DevicePictureCache::copyToContext (juce::Graphics& g, const juce::Image& frame, juce::Rectangle<int> area,
                                        juce::Point<int> devicePosition)
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());

    if (renderer == nullptr || frame.getFormat() != juce::Image::ARGB)
        return false;

    auto& state = SoftwareRendererAccess::stateOf (*renderer);
    using RectangleListRegion = SoftwareRendererAccess::State::RectangleListRegionType;
    auto* region = dynamic_cast<RectangleListRegion*> (state.clip.get());

    // A clip held as something other than a list of rectangles can cover pixels partly, which a
    // plain copy cannot honour.
    if (region == nullptr || ! state.image.isValid() || state.fillType.getOpacity() < 1.0f)
        return false;

    // Only a scale that keeps whole pixels and a whole-pixel offset.
    const auto t = state.transform.getTransform();
    const auto offsetX = std::round (t.mat02), offsetY = std::round (t.mat12);

    // The comparison is exact: an offset of 10.5 needs resampling and is turned down. The scale
    // itself is not used further, as area and devicePosition already count device pixels.
    if (t.mat01 != 0.0f || t.mat10 != 0.0f || t.mat00 != t.mat11 || ! (t.mat00 > 0.0f) || offsetX != t.mat02 || offsetY != t.mat12)
        return false;

    // Turns frame coordinates into target coordinates. With devicePosition (10, 20) and an offset
    // of (5, 0), frame pixel (0, 0) lands on (15, 20), and the loop below subtracts the same shift
    // to find its source.
    const auto shift = devicePosition + juce::Point<int> (static_cast<int> (offsetX), static_cast<int> (offsetY));
    const auto target = area.getIntersection (frame.getBounds()).translated (shift.x, shift.y).getIntersection (state.image.getBounds());

    // Nothing to copy counts as done, so that the caller does not draw instead.
    if (target.isEmpty())
        return true;

    const juce::Image::BitmapData to (state.image, juce::Image::BitmapData::readWrite);

    if (to.pixelFormat != juce::Image::ARGB && to.pixelFormat != juce::Image::RGB)
        return false;

    const juce::Image::BitmapData from (const_cast<juce::Image&> (frame), juce::Image::BitmapData::readOnly);

    for (auto r : region->clip)
    {
        r = r.getIntersection (target);

        if (r.isEmpty())
            continue;

        const auto width = static_cast<size_t> (r.getWidth());

        for (int y = r.getY(); y < r.getBottom(); ++y)
        {
            const auto* in = from.getPixelPointer (r.getX() - shift.x, y - shift.y);
            auto* out = to.getPixelPointer (r.getX(), y);

            // An opaque frame is the same bytes in an ARGB target or an RGB one of four-byte pixels.
            if (to.pixelStride == 4)
            {
                copyRowStreaming (out, in, width * 4);
                continue;
            }

            // A target of three bytes per pixel: the alpha is dropped, which is right only for an
            // opaque frame.
            for (size_t i = 0; i < width; ++i, in += 4, out += to.pixelStride)
            {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
            }
        }
    }

#if defined(__SSE2__)
    _mm_sfence(); // the streamed rows are in memory before anyone reads the window
#endif

    return true;
}

// Hands the caller the context's own image to write into. juce::Image is a counted handle, so the
// pixels are shared, not copied. Writes through it pass by the clip, so the whole area must lie
// inside both the image and the clip; a partly hidden area gives an invalid image, where
// copyToContext() would copy the visible part. shift may have been set even then, so test the
// image and not shift.
juce::Image DevicePictureCache::directTarget (juce::Graphics& g, juce::Rectangle<int> area, juce::Point<int>& shift)
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());

    if (renderer == nullptr)
        return {};

    auto& state = SoftwareRendererAccess::stateOf (*renderer);
    using RectangleListRegion = SoftwareRendererAccess::State::RectangleListRegionType;
    auto* region = dynamic_cast<RectangleListRegion*> (state.clip.get());

    if (region == nullptr || ! state.image.isValid() || state.image.getFormat() != juce::Image::ARGB
        || state.fillType.getOpacity() < 1.0f)
        return {};

    const auto t = state.transform.getTransform();
    const auto offsetX = std::round (t.mat02), offsetY = std::round (t.mat12);

    if (t.mat01 != 0.0f || t.mat10 != 0.0f || t.mat00 != t.mat11 || ! (t.mat00 > 0.0f) || offsetX != t.mat02 || offsetY != t.mat12)
        return {};

    shift = { static_cast<int> (offsetX), static_cast<int> (offsetY) };
    const auto target = area.translated (shift.x, shift.y);

    if (! state.image.getBounds().contains (target) || ! region->clip.containsRectangle (target))
        return {};

    return state.image;
}

juce::Image DevicePictureCache::opaqueView (const juce::Image& argb)
{
    // The view ignores alpha, so an ARGB picture must be opaque throughout; a clear pixel would
    // show as its stored colour bytes. A picture in another format comes back as the same shared
    // image.
    if (argb.getFormat() != juce::Image::ARGB)
        return argb;

    return juce::Image (*new OpaqueView (argb));
}

// Shared last step of draw() and drawFromRest(). With a canvas the copy is blended into its frame
// and g is not touched. Otherwise left and top, in device pixels, are divided back: at a physical
// scale of 2, left 30 is drawn at 15, which the context doubles to 30 again.
void DevicePictureCache::present (juce::Graphics& g, const juce::Image& copy, float left, float top, float physicalScale, float opacity)
{
    if (canvas != nullptr && canvas->frame != nullptr)
    {
        blendInto (*canvas->frame, copy, static_cast<int> (left) - canvas->origin.x, static_cast<int> (top) - canvas->origin.y,
                   canvas->dirty, opacity);
        return;
    }

    const juce::Graphics::ScopedSaveState saved (g);

    if (opacity < 1.0f)
        g.setOpacity (opacity);

    // Scaled back by the physical scale, the copy lands on whole device pixels: a plain blit.
    g.drawImageTransformed (copy, juce::AffineTransform::translation (left, top).scaled (1.0f / physicalScale));
}

// Answers true when the picture has been drawn and false when the caller has to draw it. The first
// paint at a placement only records it; a later paint at the same one makes the copy, and paints
// after that go straight to present(). The counter paint therefore has to move on between paints,
// or no copy is ever made.
bool DevicePictureCache::draw (juce::Graphics& g, const juce::String& slotName, const juce::Image& source,
                               juce::Rectangle<float> area, const juce::AffineTransform& transform, float opacity)
{
    if (! source.isValid())
        return false;

    const auto physicalScale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (! (physicalScale > 0.0f))
        return false;

    // A picture that turns (the knob) is copied with its turn, so its placement is the whole
    // transform and the copy holds the box around it.
    const auto turns = transform.mat01 != 0.0f || transform.mat10 != 0.0f;
    const auto toDevice = juce::AffineTransform::scale (physicalScale);
    const auto device = area.transformedBy (transform).transformedBy (toDevice);

    if (device.isEmpty())
        return false;

    // The box is widened to whole pixels: 10.3 to 20.6 gives origin 10 and width ceil (10.6) = 11,
    // so partly covered edge pixels fit in the copy.
    const auto originX = std::floor (device.getX());
    const auto originY = std::floor (device.getY());
    const auto width = static_cast<int> (std::ceil (device.getRight() - originX));
    const auto height = static_cast<int> (std::ceil (device.getBottom() - originY));

    // Tested before the slot is looked up, so a picture that is too large makes no slot.
    if (static_cast<juce::int64> (width) * height > maximumPixels)
        return false;

    auto& slot = slots[slotName];

    auto pixelsOf = [] (const juce::Image& image) {
        return image.isValid() ? static_cast<juce::int64> (image.getWidth()) * image.getHeight() : 0;
    };

    // Images compare by the pixel data they share, not by content, so a picture repainted in place
    // still matches until clear(). The transform matters only for a turn, where the box does not
    // tell placements apart: a square turned by 30 or by 60 degrees about its centre has the same
    // box.
    if (slot.source != source || slot.device != device || (turns && slot.transform != transform) || slot.turns != turns)
    {
        // Given back before slot.copy is emptied below, since the count is read from that copy; a
        // slot without one gives back 0.
        cachedPixels -= pixelsOf (slot.copy);

        // A new placement: remember it and let the caller draw. A copy is made only once the
        // same placement comes again, so moving pictures cost no copies.
        slot.source = source;
        slot.device = device;
        slot.transform = transform;
        slot.turns = turns;
        slot.copy = {};
        slot.firstPaint = paint;
        return false;
    }

    if (! slot.copy.isValid() && slot.firstPaint == paint)
        return false; // drawn again within the paint that first placed it

    if (! slot.copy.isValid())
    {
        // Over budget, no other copy is dropped to make room: the caller goes on drawing this
        // picture until a placement changes or clear() frees pixels.
        if (cachedPixels + static_cast<juce::int64> (width) * height > totalPixelBudget)
            return false;

        cachedPixels += static_cast<juce::int64> (width) * height;
        // An opaque picture on whole device pixels stays opaque: its copy is blitted without blending.
        const auto wholePixels = device.getX() == originX && device.getY() == originY && device.getRight() == originX + static_cast<float> (width) && device.getBottom() == originY + static_cast<float> (height);
        // A fractional edge or a turn leaves border pixels only partly covered, and those need
        // alpha even when the source has none.
        const auto format = source.getFormat() == juce::Image::RGB && wholePixels && ! turns ? juce::Image::RGB : juce::Image::ARGB;

        slot.copy = makeLargePageImage (format, width, height, true);

        {
            juce::Graphics copyGraphics (slot.copy);

            if (turns)
            {
                // The order matters: the picture's own transform, then the device scale, then the
                // shift that puts the corner of the box on the copy's pixel (0, 0).
                copyGraphics.addTransform (transform.followedBy (toDevice).translated (-originX, -originY));
                copyGraphics.drawImage (source, area, juce::RectanglePlacement::stretchToFit, false);
            }
            else
            {
                copyGraphics.drawImage (source, device.translated (-originX, -originY), juce::RectanglePlacement::stretchToFit, false);
            }
        }

        slot.copyOrigin = { static_cast<int> (originX), static_cast<int> (originY) };

        if (format == juce::Image::RGB)
        {
            // An RGB copy is opaque all over and has no alpha for findRowSpans() to read.
            slot.opaqueRuns.assign (static_cast<size_t> (height), juce::Range<int> (0, width));
        }
        else
        {
            std::vector<RowSpan> spans;
            findRowSpans (slot.copy, spans);
            slot.opaqueRuns.resize (spans.size());

            for (size_t row = 0; row < spans.size(); ++row)
                slot.opaqueRuns[row] = { spans[row].opaqueLeft, spans[row].opaqueRight };
        }
    }

    present (g, slot.copy, originX, originY, physicalScale, opacity);
    return true;
}

// Draws a picture that is moving or changing size, for which draw() has no copy yet. A copy made
// once at restTransform is resampled in two passes, across and then down, each mixing two
// neighbours. Both passes work on upright boxes, hence no turning transform.
bool DevicePictureCache::drawFromRest (juce::Graphics& g, const juce::String& slotName, const juce::Image& source,
                                       juce::Rectangle<float> area, const juce::AffineTransform& transform,
                                       const juce::AffineTransform& restTransform, float opacity)
{
    if (! source.isValid() || transform.mat01 != 0.0f || transform.mat10 != 0.0f || restTransform.mat01 != 0.0f || restTransform.mat10 != 0.0f)
        return false;

    // Tried first, because a copy made for this very placement needs no blending. Its false answer
    // for a new placement also records that placement, so a picture that comes to rest can move
    // over to its own copy in a later paint.
    if (draw (g, slotName, source, area, transform, opacity))
        return true;

    const auto physicalScale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (! (physicalScale > 0.0f))
        return false;

    const auto toDevice = juce::AffineTransform::scale (physicalScale);
    const auto device = area.transformedBy (transform).transformedBy (toDevice);
    const auto rest = area.transformedBy (restTransform).transformedBy (toDevice);

    if (device.isEmpty() || rest.isEmpty())
        return false;

    // A picture squashed along y keeps its columns: only its rows need blending.
    const auto sameColumns = std::abs (device.getX() - rest.getX()) <= 1.0e-3f && std::abs (device.getWidth() - rest.getWidth()) <= 1.0e-3f;

    // The rest box sizes the copy; left, top, columnCount and rowCount size what is drawn now. A
    // rest box of 100 by 50 drawn at 120 by 40 needs a copy of 100 x 50, an image across of 120 x
    // 50 and one down of 120 x 40, and each is tested against maximumPixels below.
    const auto originX = std::floor (rest.getX());
    const auto originY = std::floor (rest.getY());
    const auto width = static_cast<int> (std::ceil (rest.getRight() - originX));
    const auto height = static_cast<int> (std::ceil (rest.getBottom() - originY));
    const auto left = sameColumns ? originX : std::floor (device.getX());
    const auto columnCount = sameColumns ? width : static_cast<int> (std::ceil (device.getRight() - left));
    const auto top = std::floor (device.getY());
    const auto rowCount = static_cast<int> (std::ceil (device.getBottom() - top));

    if (static_cast<juce::int64> (width) * height > maximumPixels || static_cast<juce::int64> (columnCount) * height > maximumPixels || static_cast<juce::int64> (columnCount) * rowCount > maximumPixels)
        return false;

    auto& slot = restSlots[slotName];

    // In this map, device holds the rest box, so the copy outlives any movement and is remade only
    // for another picture or resting place.
    if (slot.source != source || slot.device != rest || ! slot.copy.isValid())
    {
        const auto oldPixels = slot.copy.isValid() ? static_cast<juce::int64> (slot.copy.getWidth()) * slot.copy.getHeight() : 0;

        // The old copy's pixels are taken off first because the new one replaces it. Returning
        // here leaves the old copy and the count as they were. The scratch images made further
        // down are not counted.
        if (cachedPixels - oldPixels + static_cast<juce::int64> (width) * height > totalPixelBudget)
            return false;

        cachedPixels += static_cast<juce::int64> (width) * height - oldPixels;
        slot.source = source;
        slot.device = rest;
        slot.copy = makeLargePageImage (juce::Image::ARGB, width, height, true);
        // The image across was made from the old copy; an empty box never equals one that is
        // drawn, so it is made again.
        slot.columnsDevice = {};
        {
            juce::Graphics copyGraphics (slot.copy);
            copyGraphics.drawImage (source, rest.translated (-originX, -originY), juce::RectanglePlacement::stretchToFit, false);
        }

        findRowSpans (slot.copy, slot.restSpans);
    }

    // Scratch images with room for a few more pixels than now, so that a moving picture does
    // not reallocate on every paint.
    auto ensure = [] (juce::Image& image, int w, int h) {
        // Images only grow, so they may be larger than asked and hold pixels from an earlier size;
        // the code below works with columnCount and rowCount, not with the image's own size.
        if (! image.isValid() || image.getWidth() < w || image.getHeight() < h)
            image = makeLargePageImage (juce::Image::ARGB, w + 16, h + 16, false);
    };

    auto* columns = &slot.copy;

    if (! sameColumns && (slot.columnsDevice != device || ! slot.columns.isValid()))
    {
        // Across first: every row of the rest copy resampled to the device columns (once per
        // placement, however many parts of the frame it is drawn into).
        slot.columnsDevice = device;
        ensure (slot.columns, columnCount, height);
        slot.tapA.resize (static_cast<size_t> (columnCount));
        slot.tapB.resize (static_cast<size_t> (columnCount));
        slot.weightA.resize (static_cast<size_t> (columnCount));
        slot.weightB.resize (static_cast<size_t> (columnCount));
        slot.tapFirst.resize (static_cast<size_t> (columnCount));
        slot.columnSpans.assign (static_cast<size_t> (height), {});
        const auto restPerDevice = rest.getWidth() / device.getWidth();

        for (int c = 0; c < columnCount; ++c)
        {
            const auto centre = left + static_cast<float> (c) + 0.5f;
            // The same mapping as restRowAt(), along x. With rest.getX() and originX 10,
            // device.getX() and left 30 and restPerDevice 0.5, column 3 has its centre at 33.5 and
            // position 10 + 1.75 - 10 - 0.5 = 1.25: taps 1 and 2, weights 192 and 64.
            const auto position = rest.getX() + (centre - device.getX()) * restPerDevice - originX - 0.5f;
            const auto first = static_cast<int> (std::floor (position));
            const auto weight = juce::jlimit (0, 256, juce::roundToInt ((position - static_cast<float> (first)) * 256.0f));
            const auto inA = first >= 0 && first < width;
            const auto inB = first + 1 >= 0 && first + 1 < width;
            const auto index = static_cast<size_t> (c);

            // A tap outside the copy is transparent: it reads any pixel with weight 0.
            slot.tapA[index] = inA ? first : 0;
            slot.tapB[index] = inB ? first + 1 : 0;
            // At the rim only one tap counts and the weights can add up to less than 256, so the
            // picture fades into transparency. 256 itself occurs and does not fit in a byte.
            slot.weightA[index] = static_cast<std::uint16_t> (inA ? 256 - weight : 0);
            slot.weightB[index] = static_cast<std::uint16_t> (inB ? weight : 0);
            // Kept without the clamping to 0 that tapA gets, so the values never fall from one
            // column to the next; the binary searches below depend on that.
            slot.tapFirst[index] = first;
        }

        slot.weightLanes.resize (static_cast<size_t> (columnCount) * 8);

        for (size_t c = 0; c < static_cast<size_t> (columnCount); ++c)
            for (size_t k = 0; k < 4; ++k)
            {
                slot.weightLanes[c * 8 + k] = slot.weightA[c];
                slot.weightLanes[c * 8 + 4 + k] = slot.weightB[c];
            }

        // A picture moved across without being resized has the same two weights on every column
        // with both taps inside the copy, and those taps follow each other: that run is mixed four
        // columns at a time.
        size_t runStart = 0, runEnd = 0;

        for (size_t c = 0; c < static_cast<size_t> (columnCount); ++c)
        {
            // The sum alone is not enough: with weight 0 on the last column of the copy, the first
            // tap gives 256 by itself while the second is clamped to 0. The test on the taps rules
            // that out.
            const auto interior = slot.weightA[c] + slot.weightB[c] == 256 && slot.tapB[c] == slot.tapA[c] + 1;
            const auto follows = interior && runEnd > runStart && runEnd == c && slot.tapA[c] == slot.tapA[c - 1] + 1
                                 && slot.weightA[c] == slot.weightA[runStart];

            // The first run to reach two columns is kept; a run of one is given up for the next
            // candidate. A run that stays under four columns leaves the work to the loop over
            // pairs.
            if (follows)
                runEnd = c + 1;
            else if (interior && runEnd - runStart < 2)
                runStart = c, runEnd = c + 1;
        }

        const juce::Image::BitmapData from (slot.copy, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (slot.columns, 0, 0, columnCount, height, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
        {
            const auto* in = from.getLinePointer (y);
            auto* out = to.getLinePointer (y);

            // Only the columns whose taps reach the row's pixels that are not clear are mixed;
            // the others are clear.
            const auto& restSpan = slot.restSpans[static_cast<size_t> (y)];
            const auto firstTaps = slot.tapFirst.begin();
            const auto lastTaps = slot.tapFirst.end();
            // Column c mixes pixels tapFirst and tapFirst + 1. For a row whose pixels lie from 5
            // up to but not including 9, the columns wanted are those with tapFirst from 4, whose
            // second tap is 5, to 8; searching for 4 and for 9 finds where they start and end.
            const auto c0 = restSpan.left < restSpan.right ? static_cast<size_t> (std::lower_bound (firstTaps, lastTaps, restSpan.left - 1) - firstTaps) : 0;
            const auto c1 = restSpan.left < restSpan.right ? static_cast<size_t> (std::lower_bound (firstTaps, lastTaps, restSpan.right) - firstTaps) : 0;
            slot.columnSpans[static_cast<size_t> (y)] = { static_cast<int> (c0), static_cast<int> (c1), 0, 0 };
            // The scratch image can still hold other pixels, so the clear parts have to be written
            // too.
            std::memset (out, 0, c0 * 4);
            std::memset (out + c1 * 4, 0, (static_cast<size_t> (columnCount) - c1) * 4);
            size_t c = c0;

#if defined(__SSE2__)
            if (runEnd >= runStart + 4)
            {
                const auto wa = _mm_set1_epi16 (static_cast<short> (slot.weightA[runStart]));
                const auto wb = _mm_set1_epi16 (static_cast<short> (slot.weightB[runStart]));
                auto column = [&] (size_t first, size_t last) {
                    for (size_t k = first; k < last; ++k)
                    {
                        const auto* pa = in + slot.tapA[k] * 4;
                        const auto* pb = in + slot.tapB[k] * 4;

                        for (size_t b = 0; b < 4; ++b)
                            out[k * 4 + b] = static_cast<juce::uint8> ((pa[b] * slot.weightA[k] + pb[b] * slot.weightB[k]) >> 8);
                    }
                };

                // The run was found for the whole width; this cuts it to the span of the row. If
                // they do not meet, runFrom equals runTo and the loop over four columns does
                // nothing.
                const auto runFrom = juce::jlimit (c0, juce::jmax (c0, c1), runStart);
                const auto runTo = juce::jlimit (c0, juce::jmax (c0, c1), runEnd);
                column (c0, runFrom);
                size_t k = runFrom;

                for (; k + 4 <= runTo; k += 4)
                {
                    // Four neighbouring pixels per load: within the run the taps go up by one, and
                    // each lies inside the row of the copy.
                    const auto pa = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in + slot.tapA[k] * 4));
                    const auto pb = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in + slot.tapB[k] * 4));
                    _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + k * 4), rows::mixFour (pa, pb, wa, wb));
                }

                column (k, c1);
                continue;
            }
#endif

#if defined(__SSE2__)
            // Two columns at a time, each tap pair in one register, a wa + b wb in 16-bit lanes
            // (at most 255 x 256); neighbouring taps are read as one eight-byte load.
            const auto zero = _mm_setzero_si128();
            auto tapsOf = [&] (size_t k) {
                const auto* pa = in + slot.tapA[k] * 4;

                if (slot.tapB[k] == slot.tapA[k] + 1)
                    return _mm_unpacklo_epi8 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (pa)), zero);

                std::int32_t wordA, wordB;
                std::memcpy (&wordA, pa, 4);
                std::memcpy (&wordB, in + slot.tapB[k] * 4, 4);
                return _mm_unpacklo_epi8 (_mm_unpacklo_epi32 (_mm_cvtsi32_si128 (wordA), _mm_cvtsi32_si128 (wordB)), zero);
            };
            auto mixOf = [&] (size_t k) {
                const auto products = _mm_mullo_epi16 (tapsOf (k), _mm_loadu_si128 (reinterpret_cast<const __m128i*> (slot.weightLanes.data() + k * 8)));
                // Moving the register down by 8 bytes brings the second tap's four products under
                // the first's; only the lower four sums are used.
                return _mm_add_epi16 (products, _mm_srli_si128 (products, 8));
            };

            for (; c + 2 <= c1; c += 2)
            {
                // The sums go up to 65280, which is above the signed range, so the shift has to be
                // the logical one; after it nothing exceeds 255 and the pack does not saturate.
                const auto both = _mm_srli_epi16 (_mm_unpacklo_epi64 (mixOf (c), mixOf (c + 1)), 8);
                _mm_storel_epi64 (reinterpret_cast<__m128i*> (out + c * 4), _mm_packus_epi16 (both, both));
            }
#endif

            // The odd last column, or the whole span without SSE2. Values 200 and 100 with weights
            // 192 and 64 give (38400 + 6400) >> 8 = 175.
            for (; c < c1; ++c)
            {
                const auto* pa = in + slot.tapA[c] * 4;
                const auto* pb = in + slot.tapB[c] * 4;
                const auto wa = slot.weightA[c];
                const auto wb = slot.weightB[c];

                for (size_t k = 0; k < 4; ++k)
                    out[c * 4 + k] = static_cast<juce::uint8> ((pa[k] * wa + pb[k] * wb) >> 8);
            }
        }
    }

    if (! sameColumns)
        columns = &slot.columns;

    if (canvas != nullptr && canvas->frame != nullptr && canvas->frame->getFormat() == juce::Image::ARGB)
    {
        // Each device row inside the canvas's dirty area is blended from two rows and laid
        // straight into the frame, without a picture of its own in between.
        const auto left0 = static_cast<int> (left), top0 = static_cast<int> (top);
        // In device pixels: dirty and the frame's bounds count from the canvas's corner, so origin
        // is added to both.
        const auto span = juce::Rectangle<int> (left0, top0, columnCount, rowCount)
                              .getIntersection (canvas->dirty.translated (canvas->origin.x, canvas->origin.y))
                              .getIntersection (canvas->frame->getBounds().translated (canvas->origin.x, canvas->origin.y));

        if (span.isEmpty() || ! (opacity > 0.0f))
            return true;

        const juce::Image::BitmapData from (*columns, 0, 0, columnCount, height, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (*canvas->frame, juce::Image::BitmapData::readWrite);
        const auto multiplier = opacityMultiplier (opacity);
        const auto restPerDevice = rest.getHeight() / device.getHeight();
        const auto& spans = sameColumns ? slot.restSpans : slot.columnSpans;

        for (int row = span.getY(); row < span.getBottom(); ++row)
        {
            const auto [first, weight] = restRowAt (rest, device, originY, restPerDevice, static_cast<float> (row) + 0.5f);
            const auto hasA = first >= 0 && first < height;
            const auto hasB = first + 1 >= 0 && first + 1 < height;

            if (! hasA && ! hasB)
                continue;

            // Only the columns where either row is not clear.
            auto spanOf = [&spans] (bool has, int index) {
                if (! has)
                    return juce::Range<int>();
                const auto& r = spans[static_cast<size_t> (index)];
                return r.left < r.right ? juce::Range<int> (r.left, r.right) : juce::Range<int>();
            };
            const auto inA = spanOf (hasA, first), inB = spanOf (hasB, first + 1);
            // An empty range sits at 0, and a union with it would stretch the result to column 0.
            const auto either = inA.isEmpty() ? inB : (inB.isEmpty() ? inA : inA.getUnionWith (inB));
            const auto from0 = juce::jmax (span.getX() - left0, either.getStart());
            const auto to0 = juce::jmin (span.getRight() - left0, either.getEnd());

            if (from0 >= to0)
                continue;

            // Where both rows are opaque (the body of the hippo), a plain mix replaces the frame.
            juce::Range<int> opaque;

            // columnSpans carries no opaque runs, and any opacity below full needs the frame's
            // pixels; in those cases the whole row is blended.
            if (sameColumns && hasA && hasB && multiplier == 256u)
            {
                const auto& ra = spans[static_cast<size_t> (first)];
                const auto& rb = spans[static_cast<size_t> (first + 1)];
                opaque = juce::Range<int> (ra.opaqueLeft, ra.opaqueRight)
                             .getIntersectionWith ({ rb.opaqueLeft, rb.opaqueRight })
                             .getIntersectionWith ({ from0, to0 });
            }

            // Placed at to0, an empty run leaves the first blendPart the full width and the other
            // two parts nothing.
            if (opaque.isEmpty())
                opaque = { to0, to0 };

            auto* out = to.getLinePointer (row - canvas->origin.y) + static_cast<size_t> (left0 - canvas->origin.x) * 4;
            const auto* rowA = hasA ? from.getLinePointer (first) : nullptr;
            const auto* rowB = hasB ? from.getLinePointer (first + 1) : nullptr;
            const auto rowWeight = weight; // a lambda cannot capture a structured binding

            // Columns a later layer covers with opaque pixels are left out.
            juce::Range<int> hidden;

            // Entries count from hiddenFirstRow and hold device columns; taking off left0 gives
            // columns of this picture. A row without an entry hides nothing.
            if (canvas->hidden != nullptr)
                if (const auto index = row - canvas->hiddenFirstRow; index >= 0 && static_cast<size_t> (index) < canvas->hidden->size())
                    hidden = (*canvas->hidden)[static_cast<size_t> (index)] - left0;

            auto outsideHidden = [&hidden] (int start, int end, auto&& part) {
                if (hidden.isEmpty())
                    return part (start, end);

                // Of 0 to 100 with 40 to 60 hidden, 0 to 40 and 60 to 100 are left. A part wholly
                // on one side also produces a range that runs backwards, such as 70 to 40, which
                // the start < end tests below drop.
                part (start, juce::jmin (end, hidden.getStart()));
                part (juce::jmax (start, hidden.getEnd()), end);
            };

            auto blendPart = [&] (int start, int end) {
                if (start < end)
                    rows::mixOver (out + start * 4, rowA != nullptr ? rowA + start * 4 : nullptr, rowB != nullptr ? rowB + start * 4 : nullptr,
                                   static_cast<size_t> (end - start), rowWeight, multiplier, slot.rowScratch);
            };

            auto opaquePart = [&] (int start, int end) {
                if (start < end)
                    rows::mixOpaque (out + start * 4, rowA + start * 4, rowB + start * 4, static_cast<size_t> (end - start), rowWeight);
            };

            outsideHidden (from0, opaque.getStart(), blendPart);
            outsideHidden (opaque.getStart(), opaque.getEnd(), opaquePart);
            outsideHidden (opaque.getEnd(), to0, blendPart);
        }

        return true;
    }

    ensure (slot.rows, columnCount, rowCount);

    // Only the rows inside the clip (a face paints in bands, each with the picture in it).
    const auto clip = g.getClipBounds().toFloat().transformedBy (toDevice);
    // With the clip from 100 to 140, top at 90 and 80 rows in the picture, rows 10 to 50 are made.
    const auto firstRow = juce::jmax (0, static_cast<int> (std::floor (clip.getY())) - static_cast<int> (top));
    const auto endRow = juce::jmin (rowCount, static_cast<int> (std::ceil (clip.getBottom())) - static_cast<int> (top));

    if (firstRow >= endRow)
        return true;

    {
        // Then down: each device row a blend of two rows.
        const juce::Image::BitmapData from (*columns, 0, 0, columnCount, height, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (slot.rows, 0, 0, columnCount, rowCount, juce::Image::BitmapData::writeOnly);
        const auto bytes = static_cast<size_t> (columnCount) * 4;
        const auto restPerDevice = rest.getHeight() / device.getHeight();

        for (int row = firstRow; row < endRow; ++row)
        {
            const auto [first, weight] = restRowAt (rest, device, originY, restPerDevice, top + static_cast<float> (row) + 0.5f);

            const auto* a = first >= 0 && first < height ? from.getLinePointer (first) : nullptr;
            const auto* b = first + 1 >= 0 && first + 1 < height ? from.getLinePointer (first + 1) : nullptr;
            rows::mix (a, b, to.getLinePointer (row), bytes, weight);
        }
    }

    // Only the rows just made; others in the scratch image may be from earlier paints. The top is
    // moved down by firstRow to match.
    const auto placed = slot.rows.getClippedImage ({ 0, firstRow, columnCount, endRow - firstRow });
    present (g, placed, left, top + static_cast<float> (firstRow), physicalScale, opacity);
    return true;
}

// Tells, for device rows from firstRow on, which device columns draw() would cover with opaque
// pixels from its copy. No opacity is passed in, so the answer holds only for a draw at full
// opacity.
bool DevicePictureCache::copySpans (const juce::String& slotName, const juce::Image& source, juce::Rectangle<float> area,
                                    const juce::AffineTransform& transform, float physicalScale, int firstRow,
                                    std::vector<juce::Range<int>>& spans) const
{
    std::fill (spans.begin(), spans.end(), juce::Range<int>());
    const auto found = slots.find (slotName);

    if (found == slots.end() || ! source.isValid() || ! (physicalScale > 0.0f))
        return false;

    // The test draw() makes before it presents its copy.
    const auto& slot = found->second;
    const auto turns = transform.mat01 != 0.0f || transform.mat10 != 0.0f;
    const auto device = area.transformedBy (transform).transformedBy (juce::AffineTransform::scale (physicalScale));

    if (! slot.copy.isValid() || slot.source != source || slot.device != device || (turns && slot.transform != transform)
        || slot.turns != turns || slot.opaqueRuns.size() != static_cast<size_t> (slot.copy.getHeight()))
        return false;

    for (size_t i = 0; i < spans.size(); ++i)
    {
        // With firstRow 100 and the copy starting at device row 96, spans[0] is row 4 of the copy.
        // Rows above or below the copy keep their empty span.
        const auto row = firstRow + static_cast<int> (i) - slot.copyOrigin.y;

        if (row >= 0 && row < slot.copy.getHeight())
            spans[i] = slot.opaqueRuns[static_cast<size_t> (row)] + slot.copyOrigin.x;
    }

    return true;
}

// The counterpart for a picture drawn from its rest copy. It works only while the columns stay
// where they are at rest, since restSpans then holds for the drawn columns too. Like copySpans(),
// it assumes full opacity.
bool DevicePictureCache::opaqueSpans (const juce::String& slotName, const juce::Image& source, juce::Rectangle<float> area,
                                      const juce::AffineTransform& transform, const juce::AffineTransform& restTransform,
                                      float physicalScale, int firstRow, std::vector<juce::Range<int>>& spans) const
{
    std::fill (spans.begin(), spans.end(), juce::Range<int>());
    const auto found = restSlots.find (slotName);

    if (found == restSlots.end() || ! source.isValid() || ! (physicalScale > 0.0f) || transform.mat01 != 0.0f || transform.mat10 != 0.0f)
        return false;

    const auto& slot = found->second;
    const auto toDevice = juce::AffineTransform::scale (physicalScale);
    const auto device = area.transformedBy (transform).transformedBy (toDevice);
    const auto rest = area.transformedBy (restTransform).transformedBy (toDevice);
    const auto sameColumns = std::abs (device.getX() - rest.getX()) <= 1.0e-3f && std::abs (device.getWidth() - rest.getWidth()) <= 1.0e-3f;

    if (device.isEmpty() || rest.isEmpty() || ! sameColumns || slot.source != source || slot.device != rest || ! slot.copy.isValid()
        || slot.restSpans.size() != static_cast<size_t> (slot.copy.getHeight()))
        return false;

    // A device row is opaque where the rows of the copy around the two it blends all are, away
    // from their edges: a picture resampled afresh at this placement is opaque there too.
    constexpr int rowsAround = 1, edge = 2;
    const auto originX = static_cast<int> (std::floor (rest.getX()));
    const auto originY = std::floor (rest.getY());
    const auto height = slot.copy.getHeight();
    const auto restPerDevice = rest.getHeight() / device.getHeight();

    for (size_t i = 0; i < spans.size(); ++i)
    {
        const auto first = restRowAt (rest, device, originY, restPerDevice, static_cast<float> (firstRow + static_cast<int> (i)) + 0.5f).first;

        // Four rows are looked at, first - 1 to first + 2, and all have to exist: in a copy 50
        // high, first may run from 1 to 47.
        if (first - rowsAround < 0 || first + 1 + rowsAround >= height)
            continue;

        juce::Range<int> opaque (0, slot.copy.getWidth());

        for (auto y = first - rowsAround; y <= first + 1 + rowsAround; ++y)
        {
            const auto& r = slot.restSpans[static_cast<size_t> (y)];
            opaque = opaque.getIntersectionWith ({ r.opaqueLeft, r.opaqueRight });
        }

        // Runs that meet in 10 to 60 give 12 to 58, moved by originX to device columns; 4 columns
        // or fewer leave nothing after the edges.
        if (opaque.getLength() > 2 * edge)
            spans[i] = opaque.withStart (opaque.getStart() + edge).withEnd (opaque.getEnd() - edge) + originX;
    }

    return true;
}

void DevicePictureCache::clear()
{
    slots.clear();
    restSlots.clear();
    // The slots held every counted copy, so the count goes with them. The next draw of each
    // picture starts again as a new placement.
    cachedPixels = 0;
}

juce::int64 DevicePictureCache::getCachedPixels() const
{
    return cachedPixels;
}

} // namespace qk
