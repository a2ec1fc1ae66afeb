#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <map>
#include <vector>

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

    /** Draws source under a transform that, like restTransform, neither turns nor shears: a
        picture that moves, swells or squashes. A placement seen twice in a row is drawn as draw()
        does; any other is made from a device copy at the rest placement, resampled across and
        down with two taps each way (far cheaper than resampling the source on every paint, and
        only rows are blended when the columns stay). Returns false, drawing nothing, when the
        caller should draw directly: a transform turns or shears, or a copy would be too large. */
    bool drawFromRest (juce::Graphics& g, const juce::String& slot, const juce::Image& source,
                       juce::Rectangle<float> area, const juce::AffineTransform& transform,
                       const juce::AffineTransform& restTransform);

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

    struct RestSlot
    {
        juce::Image source;
        juce::Rectangle<float> device;
        juce::Image copy;
        juce::Image columns, rows;
        std::vector<int> tapA, tapB;
        std::vector<std::uint16_t> weightA, weightB;
    };

    std::map<juce::String, Slot> slots;
    std::map<juce::String, RestSlot> restSlots;
    juce::int64 cachedPixels = 0;
};

} // namespace qk
