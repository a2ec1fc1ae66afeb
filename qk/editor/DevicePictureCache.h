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
        for this slot or the copy would exceed maximumPixels. A transform that turns or shears
        is a placement of its own: its copy is drawn with it. */
    bool draw (juce::Graphics& g, const juce::String& slot, const juce::Image& source,
               juce::Rectangle<float> area, const juce::AffineTransform& transform, float opacity = 1.0f);

    /** Draws source under a transform that, like restTransform, neither turns nor shears: a
        picture that moves, swells or squashes. A placement seen twice in a row is drawn as draw()
        does; any other is made from a device copy at the rest placement, resampled across and
        down with two taps each way (far cheaper than resampling the source on every paint, and
        only rows are blended when the columns stay). Returns false, drawing nothing, when the
        caller should draw directly: a transform turns or shears, or a copy would be too large. */
    bool drawFromRest (juce::Graphics& g, const juce::String& slot, const juce::Image& source,
                       juce::Rectangle<float> area, const juce::AffineTransform& transform,
                       const juce::AffineTransform& restTransform, float opacity = 1.0f);

    /** The device columns, row by row, where drawFromRest with these arguments (and an
        opacity of 1) is sure to lay opaque pixels, which hide whatever lies below them: for each
        device row from firstRow on, one span (empty where none is known). Only a picture that
        is squashed or moved along y, whose copy at rest is made and still current, has spans;
        otherwise this returns false. The spans keep a margin from the picture's edges, so they
        hold however the picture is drawn at that placement. */
    bool opaqueSpans (const juce::String& slot, const juce::Image& source, juce::Rectangle<float> area,
                      const juce::AffineTransform& transform, const juce::AffineTransform& restTransform,
                      float physicalScale, int firstRow, std::vector<juce::Range<int>>& spans) const;

    /** The device columns, row by row, where draw() with these arguments (and an opacity of 1)
        is sure to lay opaque pixels: for each device row from firstRow on, the longest run of
        opaque pixels of the copy it presents (empty where there is none). Only a placement whose
        copy is made and current has spans, since only its pixels are known before it is drawn;
        otherwise this returns false. */
    bool copySpans (const juce::String& slot, const juce::Image& source, juce::Rectangle<float> area,
                    const juce::AffineTransform& transform, float physicalScale, int firstRow,
                    std::vector<juce::Range<int>>& spans) const;

    /** An opaque device-resolution picture a face composes its layers into (ARGB). While one is
        attached, copies that land on whole device pixels are blended into it here, in plain
        loops, instead of through the graphics context: its dirty area is the only clip, so it
        must be detached (Suspend) wherever the caller clips to a mask or a path. */
    struct Canvas
    {
        juce::Image* frame = nullptr; // ARGB, opaque
        juce::Point<int> origin;      // device position of the frame's top left
        juce::Rectangle<int> dirty;   // frame pixels being composed, within the frame

        // Device columns, for each device row from hiddenFirstRow on, that a layer drawn later in
        // this paint covers with opaque pixels: the layers before it may leave them as they are.
        const std::vector<juce::Range<int>>* hidden = nullptr;
        int hiddenFirstRow = 0;
    };

    /** Marks the start of a paint. A placement is copied once it comes again in a later paint,
        so a picture drawn in several parts of one paint is not copied for that alone. */
    void nextPaint() noexcept { ++paint; }

    /** Attaches a canvas (or none) for the draws that follow. */
    void setCanvas (Canvas* c) noexcept { canvas = c; }

    /** From here on the attached canvas's hidden columns are drawn over: the layer that hides
        them comes next. */
    void revealHidden() noexcept
    {
        if (canvas != nullptr)
            canvas->hidden = nullptr;
    }

    /** Detaches the canvas while it lives (a clip the canvas cannot honour is in force). */
    class Suspend
    {
    public:
        explicit Suspend (DevicePictureCache& c) : cache (c), saved (c.canvas) { cache.canvas = nullptr; }
        ~Suspend() { cache.canvas = saved; }

    private:
        DevicePictureCache& cache;
        Canvas* saved;
        JUCE_DECLARE_NON_COPYABLE (Suspend)
    };

    /** Blends a premultiplied ARGB (or opaque RGB) picture at whole frame pixels (x, y) into an
        ARGB frame, inside clip, at an opacity: the arithmetic of the software renderer's blend,
        four pixels at a time where the processor has SSE2 (every x86-64 one does). */
    static void blendInto (juce::Image& frame, const juce::Image& source, int x, int y,
                           juce::Rectangle<int> clip, float opacity);

    /** Copies an area of pixels between two images of the same size (ARGB to RGB drops the
        alpha of opaque pixels). */
    static void copyPixels (const juce::Image& source, juce::Image& target, juce::Rectangle<int> area);

    /** Copies the area of an opaque ARGB frame straight into the pixels of a software-rendered
        context's target, where the frame's pixel (x, y) lands on the context's device pixel
        (x + devicePosition.x, y + devicePosition.y) under its transform (a scale by the physical
        scale that keeps whole pixels) and the clip is a list of rectangles. Returns false,
        copying nothing, when the context is anything else (another renderer, a clip to a path or
        an image, an opacity): the caller then draws the frame through the context. */
    static bool copyToContext (juce::Graphics& g, const juce::Image& frame, juce::Rectangle<int> area,
                               juce::Point<int> devicePosition);

    /** The ARGB target of a software-rendered context, where the whole of area (in device pixels
        of the context's user space, before its own offset) can be written directly: the context
        is as copyToContext needs it, and its clip holds all of area. Returns an invalid image
        otherwise. shift receives the offset from those device pixels to the target's. */
    static juce::Image directTarget (juce::Graphics& g, juce::Rectangle<int> area, juce::Point<int>& shift);

    /** An opaque ARGB picture as one the renderer draws as opaque RGB, sharing its pixels. */
    static juce::Image opaqueView (const juce::Image& argb);

    /** Drops every copy. */
    void clear();

    /** Pixels held in copies. */
    juce::int64 getCachedPixels() const;

    /** The largest copy made, in pixels. */
    static constexpr juce::int64 maximumPixels = 6 * 1024 * 1024;

    /** All copies together stay within this many pixels (64 MB); pictures beyond it are drawn directly. */
    static constexpr juce::int64 totalPixelBudget = 16 * 1024 * 1024;

private:
    // Puts a copy that lands on whole device pixels (left, top) into g or the canvas.
    void present (juce::Graphics& g, const juce::Image& copy, float left, float top, float physicalScale, float opacity);

    Canvas* canvas = nullptr;
    juce::uint64 paint = 0;

    struct Slot
    {
        juce::Image source;
        juce::Rectangle<float> device;
        juce::AffineTransform transform; // compared only for a picture that turns
        bool turns = false;
        juce::Image copy;
        juce::uint64 firstPaint = 0;              // the paint the placement was first seen in
        juce::Point<int> copyOrigin;              // the device pixel the copy's top left lands on
        std::vector<juce::Range<int>> opaqueRuns; // per row of copy: its longest run of opaque pixels
    };

    // Of one row of a picture: the columns [left, right) outside which it is clear, and its
    // longest run of opaque pixels [opaqueLeft, opaqueRight).
    struct RowSpan
    {
        int left = 0, right = 0, opaqueLeft = 0, opaqueRight = 0;
    };

    struct RestSlot
    {
        juce::Image source;
        juce::Rectangle<float> device;
        juce::Image copy;
        juce::Image columns, rows;
        juce::Rectangle<float> columnsDevice; // the placement columns was resampled for
        std::vector<int> tapA, tapB;
        std::vector<std::uint16_t> weightA, weightB;
        std::vector<std::uint16_t> weightLanes; // per column: weightA four times, then weightB
        std::vector<juce::uint8> rowScratch;
        std::vector<RowSpan> restSpans;   // per row of copy
        std::vector<RowSpan> columnSpans; // per row of columns (left and right only)
        std::vector<int> tapFirst;        // per column: the first tap before clamping, which only grows
    };

    std::map<juce::String, Slot> slots;
    std::map<juce::String, RestSlot> restSlots;
    juce::int64 cachedPixels = 0;
};

} // namespace qk
