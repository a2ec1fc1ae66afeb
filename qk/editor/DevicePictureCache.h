#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>

namespace qk
{

/** Keeps pictures resampled to the device pixels they land on, so that a picture drawn again at
    the same place, size and display scale is copied instead of resampled.

    Each named slot remembers the last placement asked for. A placement seen twice in a row is
    resampled once into a copy (with its sub-pixel offset baked in) and from then on blitted;
    a picture that moves on every paint is never copied, it is drawn directly by the caller.

    Message thread only.
*/
class DevicePictureCache
{
public:
    /** Draws source stretched into area, where area is in the coordinates transform maps into g's.
        Returns false, drawing nothing, when the caller should draw directly: the placement is new
        for this slot, the transform turns or shears, or the copy would exceed maximumPixels. */
    bool draw (juce::Graphics& g, const juce::String& slot, const juce::Image& source,
               juce::Rectangle<float> area, const juce::AffineTransform& transform);

    /** Drops every copy. */
    void clear();

    /** Pixels held in copies. */
    juce::int64 getCachedPixels() const;

    /** The largest copy made, in pixels. */
    static constexpr juce::int64 maximumPixels = 6 * 1024 * 1024;

    /** All copies together stay within this many pixels (64 MB); pictures beyond it are drawn directly. */
    static constexpr juce::int64 totalPixelBudget = 16 * 1024 * 1024;

private:
    struct Slot
    {
        juce::Image source;
        juce::Rectangle<float> device;
        juce::Image copy;
    };

    std::map<juce::String, Slot> slots;
    juce::int64 cachedPixels = 0;
};

} // namespace qk
