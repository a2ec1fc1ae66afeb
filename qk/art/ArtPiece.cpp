#include "qk/art/ArtPiece.h"

#include <cmath>

namespace qk
{

void ArtPiece::addVariant (int scale, const void* data, int size)
{
    if (scale < 1 || scale > 3 || data == nullptr || size <= 0)
        return;

    auto& variant = variants[static_cast<size_t> (scale)];
    variant.data = data;
    variant.size = size;
    variant.image = {};
    maxScale = juce::jmax (maxScale, scale);
}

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

    if (! variant.image.isValid() && variant.data != nullptr)
        variant.image = juce::ImageFileFormat::loadFrom (variant.data, static_cast<size_t> (variant.size));

    return variant.image;
}

juce::Image ArtPiece::imageFor (float displayScale) const
{
    return decodedSlot (scaleSlotFor (displayScale));
}

juce::Rectangle<int> ArtPiece::naturalSize() const
{
    const auto image = decodedSlot (maxScale);

    if (! image.isValid())
        return {};

    return { image.getWidth() / maxScale, image.getHeight() / maxScale };
}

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
    const auto k = area.getWidth() / imageWidth;

    const auto transform = juce::AffineTransform::translation (-imageWidth * 0.5f, -imageHeight * 0.5f)
                               .scaled (k)
                               .rotated (angleRadians)
                               .translated (area.getCentreX(), area.getCentreY());

    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (image, transform, false);
    return true;
}

} // namespace qk
