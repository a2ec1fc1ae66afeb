#include "qk/editor/DevicePictureCache.h"

#include <cmath>

namespace qk
{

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
        slot.copy = juce::Image (juce::Image::ARGB, width, height, true);
        juce::Graphics copyGraphics (slot.copy);
        copyGraphics.drawImage (source, device.translated (-originX, -originY), juce::RectanglePlacement::stretchToFit, false);
    }

    // Scaled back by the physical scale, the copy lands on whole device pixels: a plain blit.
    g.drawImageTransformed (slot.copy, juce::AffineTransform::translation (originX, originY).scaled (1.0f / physicalScale));
    return true;
}

void DevicePictureCache::clear()
{
    slots.clear();
    cachedPixels = 0;
}

juce::int64 DevicePictureCache::getCachedPixels() const
{
    return cachedPixels;
}

} // namespace qk
