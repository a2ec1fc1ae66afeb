#include "qk/editor/DevicePictureCache.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qk
{

namespace
{
    // out = a (256 - weight) / 256 + b weight / 256, byte by byte (premultiplied pixels blend
    // linearly); a missing row reads as transparent.
    void blendRows (const juce::uint8* a, const juce::uint8* b, juce::uint8* out, size_t bytes, unsigned weight)
    {
        const auto wa = static_cast<std::uint16_t> (256u - weight);
        const auto wb = static_cast<std::uint16_t> (weight);

        if (a != nullptr && b != nullptr)
        {
            for (size_t i = 0; i < bytes; ++i)
                out[i] = static_cast<juce::uint8> ((a[i] * wa + b[i] * wb) >> 8);
        }
        else if (a != nullptr || b != nullptr)
        {
            const auto* only = a != nullptr ? a : b;
            const auto w = a != nullptr ? wa : wb;

            for (size_t i = 0; i < bytes; ++i)
                out[i] = static_cast<juce::uint8> ((only[i] * w) >> 8);
        }
        else
        {
            std::memset (out, 0, bytes);
        }
    }
} // namespace

bool DevicePictureCache::draw (juce::Graphics& g, const juce::String& slotName, const juce::Image& source,
                               juce::Rectangle<float> area, const juce::AffineTransform& transform)
{
    if (!source.isValid() || transform.mat01 != 0.0f || transform.mat10 != 0.0f)
        return false;

    const auto physicalScale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (!(physicalScale > 0.0f))
        return false;

    const auto device = area.transformedBy (transform).transformedBy (juce::AffineTransform::scale (physicalScale));

    if (device.isEmpty())
        return false;

    const auto originX = std::floor (device.getX());
    const auto originY = std::floor (device.getY());
    const auto width = static_cast<int> (std::ceil (device.getRight() - originX));
    const auto height = static_cast<int> (std::ceil (device.getBottom() - originY));

    if (static_cast<juce::int64> (width) * height > maximumPixels)
        return false;

    auto& slot = slots[slotName];

    auto pixelsOf = [] (const juce::Image& image)
    {
        return image.isValid() ? static_cast<juce::int64> (image.getWidth()) * image.getHeight() : 0;
    };

    if (slot.source != source || slot.device != device)
    {
        cachedPixels -= pixelsOf (slot.copy);

        // A new placement: remember it and let the caller draw. A copy is made only once the
        // same placement comes again, so moving pictures cost no copies.
        slot.source = source;
        slot.device = device;
        slot.copy = {};
        return false;
    }

    if (!slot.copy.isValid())
    {
        if (cachedPixels + static_cast<juce::int64> (width) * height > totalPixelBudget)
            return false;

        cachedPixels += static_cast<juce::int64> (width) * height;
        // An opaque picture on whole device pixels stays opaque: its copy is blitted without blending.
        const auto wholePixels = device.getX() == originX && device.getY() == originY && device.getRight() == originX + static_cast<float> (width) && device.getBottom() == originY + static_cast<float> (height);
        const auto format = source.getFormat() == juce::Image::RGB && wholePixels ? juce::Image::RGB : juce::Image::ARGB;

        slot.copy = juce::Image (format, width, height, true);
        juce::Graphics copyGraphics (slot.copy);
        copyGraphics.drawImage (source, device.translated (-originX, -originY), juce::RectanglePlacement::stretchToFit, false);
    }

    // Scaled back by the physical scale, the copy lands on whole device pixels: a plain blit.
    g.drawImageTransformed (slot.copy, juce::AffineTransform::translation (originX, originY).scaled (1.0f / physicalScale));
    return true;
}

bool DevicePictureCache::drawFromRest (juce::Graphics& g, const juce::String& slotName, const juce::Image& source,
                                       juce::Rectangle<float> area, const juce::AffineTransform& transform,
                                       const juce::AffineTransform& restTransform)
{
    if (draw (g, slotName, source, area, transform))
        return true;

    if (!source.isValid() || transform.mat01 != 0.0f || transform.mat10 != 0.0f || restTransform.mat01 != 0.0f || restTransform.mat10 != 0.0f)
        return false;

    const auto physicalScale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (!(physicalScale > 0.0f))
        return false;

    const auto toDevice = juce::AffineTransform::scale (physicalScale);
    const auto device = area.transformedBy (transform).transformedBy (toDevice);
    const auto rest = area.transformedBy (restTransform).transformedBy (toDevice);

    if (device.isEmpty() || rest.isEmpty())
        return false;

    // A picture squashed along y keeps its columns: only its rows need blending.
    const auto sameColumns = std::abs (device.getX() - rest.getX()) <= 1.0e-3f && std::abs (device.getWidth() - rest.getWidth()) <= 1.0e-3f;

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

    if (slot.source != source || slot.device != rest || !slot.copy.isValid())
    {
        const auto oldPixels = slot.copy.isValid() ? static_cast<juce::int64> (slot.copy.getWidth()) * slot.copy.getHeight() : 0;

        if (cachedPixels - oldPixels + static_cast<juce::int64> (width) * height > totalPixelBudget)
            return false;

        cachedPixels += static_cast<juce::int64> (width) * height - oldPixels;
        slot.source = source;
        slot.device = rest;
        slot.copy = juce::Image (juce::Image::ARGB, width, height, true);
        juce::Graphics copyGraphics (slot.copy);
        copyGraphics.drawImage (source, rest.translated (-originX, -originY), juce::RectanglePlacement::stretchToFit, false);
    }

    // Scratch images with room for a few more pixels than now, so that a moving picture does
    // not reallocate on every paint.
    auto ensure = [] (juce::Image& image, int w, int h)
    {
        if (!image.isValid() || image.getWidth() < w || image.getHeight() < h)
            image = juce::Image (juce::Image::ARGB, w + 16, h + 16, false);
    };

    auto* columns = &slot.copy;

    if (!sameColumns)
    {
        // Across first: every row of the rest copy resampled to the device columns.
        ensure (slot.columns, columnCount, height);
        slot.tapA.resize (static_cast<size_t> (columnCount));
        slot.tapB.resize (static_cast<size_t> (columnCount));
        slot.weightA.resize (static_cast<size_t> (columnCount));
        slot.weightB.resize (static_cast<size_t> (columnCount));
        const auto restPerDevice = rest.getWidth() / device.getWidth();

        for (int c = 0; c < columnCount; ++c)
        {
            const auto centre = left + static_cast<float> (c) + 0.5f;
            const auto position = rest.getX() + (centre - device.getX()) * restPerDevice - originX - 0.5f;
            const auto first = static_cast<int> (std::floor (position));
            const auto weight = juce::jlimit (0, 256, juce::roundToInt ((position - static_cast<float> (first)) * 256.0f));
            const auto inA = first >= 0 && first < width;
            const auto inB = first + 1 >= 0 && first + 1 < width;
            const auto index = static_cast<size_t> (c);

            // A tap outside the copy is transparent: it reads any pixel with weight 0.
            slot.tapA[index] = inA ? first : 0;
            slot.tapB[index] = inB ? first + 1 : 0;
            slot.weightA[index] = static_cast<std::uint16_t> (inA ? 256 - weight : 0);
            slot.weightB[index] = static_cast<std::uint16_t> (inB ? weight : 0);
        }

        const juce::Image::BitmapData from (slot.copy, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (slot.columns, 0, 0, columnCount, height, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
        {
            const auto* in = from.getLinePointer (y);
            auto* out = to.getLinePointer (y);

            for (size_t c = 0; c < static_cast<size_t> (columnCount); ++c)
            {
                const auto* pa = in + slot.tapA[c] * 4;
                const auto* pb = in + slot.tapB[c] * 4;
                const auto wa = slot.weightA[c];
                const auto wb = slot.weightB[c];

                for (size_t k = 0; k < 4; ++k)
                    out[c * 4 + k] = static_cast<juce::uint8> ((pa[k] * wa + pb[k] * wb) >> 8);
            }
        }

        columns = &slot.columns;
    }

    ensure (slot.rows, columnCount, rowCount);

    {
        // Then down: each device row a blend of two rows.
        const juce::Image::BitmapData from (*columns, 0, 0, columnCount, height, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (slot.rows, 0, 0, columnCount, rowCount, juce::Image::BitmapData::writeOnly);
        const auto bytes = static_cast<size_t> (columnCount) * 4;
        const auto restPerDevice = rest.getHeight() / device.getHeight();

        for (int row = 0; row < rowCount; ++row)
        {
            const auto centre = top + static_cast<float> (row) + 0.5f;
            const auto position = rest.getY() + (centre - device.getY()) * restPerDevice - originY - 0.5f;
            const auto first = static_cast<int> (std::floor (position));
            const auto weight = static_cast<unsigned> (juce::jlimit (0, 256, juce::roundToInt ((position - static_cast<float> (first)) * 256.0f)));

            const auto* a = first >= 0 && first < height ? from.getLinePointer (first) : nullptr;
            const auto* b = first + 1 >= 0 && first + 1 < height ? from.getLinePointer (first + 1) : nullptr;
            blendRows (a, b, to.getLinePointer (row), bytes, weight);
        }
    }

    const auto placed = slot.rows.getClippedImage ({0, 0, columnCount, rowCount});
    g.drawImageTransformed (placed, juce::AffineTransform::translation (left, top).scaled (1.0f / physicalScale));
    return true;
}

void DevicePictureCache::clear()
{
    slots.clear();
    restSlots.clear();
    cachedPixels = 0;
}

juce::int64 DevicePictureCache::getCachedPixels() const
{
    return cachedPixels;
}

} // namespace qk
