/*
 * Paints a preview of the whole face from separately rendered pieces, and a labelled sheet of
 * those pieces. compose sets the shared design-to-canvas transform and fills the two dissolve
 * masks before it draws any layer, because the drawing helpers read both. Layers then go down back
 * to front, each fetched from a cache that renders a piece on first use. Poses are worked out in
 * design pixels (560 x 418) and scaled to the canvas last. The masks, transform and cache are
 * members that change during drawing, so one Compositor cannot serve two threads at once.
 */
#include "Preview.h"

#include <cmath>

namespace lumo::artgen
{

using juce::AffineTransform;
using P = juce::Point<float>;

// Sag is linear in weight: 0 at 30 and 3 design pixels at 100. The stage is the one whose weight
// lies nearest; a weight exactly halfway between two stages stays on the lower one. The result is
// a whole stagePos, so compose shows no partial dissolve.
FaceFrame FaceFrame::settled (float weight)
{
    FaceFrame f;
    f.weight = weight;
    f.sag = (weight - 30.0f) * 3.0f / 70.0f;
    int index = 0;
    while (index < 6 && weight > (float) (stageWeights[index] + stageWeights[index + 1]) * 0.5f)
        ++index;
    f.stagePos = (float) index;
    return f;
}

// Pieces and layout are kept by reference and must outlive the Compositor. The masks stay at
// design size whatever the output scale.
Compositor::Compositor (const std::vector<Piece>& p, const Layout& l)
    : pieces (p), layout (l),
      fromMask (juce::Image::SingleChannel, 560, 418, true),
      toMask (juce::Image::SingleChannel, 560, 418, true)
{
}

// Returns an invalid image for an unknown name, which drawLayer skips. The cache key joins name
// and resolution, as in "lamp@2". Inserting into a std::map leaves existing entries in place, so a
// returned reference stays good while other pieces are rendered.
const juce::Image& Compositor::image (const juce::String& name, int scale)
{
    static const juce::Image none;
    for (const auto& piece : pieces)
    {
        if (piece.name != name)
            continue;
        // A piece marked oneXOnly shares its single 1x rendering between all scales.
        const int s = piece.oneXOnly ? 1 : scale;
        const auto key = name + "@" + juce::String (s);
        auto found = cache.find (key);
        if (found == cache.end())
            found = cache.emplace (key, renderPiece (piece, layout, s)).first;
        return found->second;
    }
    return none;
}

// Squashes vertically about the seat line, which stays put while the hippo's top drops by sag.
// With the seat at 200, the top at 100 and a sag of 3, k is 0.03: y 100 goes to 103 and y 200
// stays at 200.
AffineTransform Compositor::seatTransform (float sag) const
{
    const float seatY = layout.seatY();
    const float top = layout.rect ("hippo").getY();
    const float k = sag / juce::jmax (seatY - top, 1.0f);
    return { 1.0f, 0.0f, 0.0f, 0.0f, 1.0f - k, k * seatY };
}

void Compositor::drawLayer (juce::Graphics& g, const juce::String& name, const AffineTransform& pose,
                            const juce::String& rectKey, float opacity, int scale)
{
    // Callers rely on this to end a fade, since their opacity formulas run below zero once the
    // effect is over.
    if (opacity <= 0.0f)
        return;
    const auto rect = layout.rect (rectKey.isEmpty() ? name : rectKey);
    const auto& img = image (name, scale);
    if (! img.isValid() || rect.isEmpty())
        return;

    // Restores transform and opacity afterwards, so a faded layer does not dim the next one.
    juce::Graphics::ScopedSaveState state (g);
    g.addTransform (pose.followedBy (face));
    if (opacity < 1.0f)
        g.setOpacity (opacity);
    g.drawImage (img, rect, juce::RectanglePlacement::stretchToFit);
}

void Compositor::buildMasks (int index, float blend)
{
    const auto& order = image ("order" + juce::String (stageWeights[index]) + "_" + juce::String (stageWeights[index + 1]), 1);
    // The level runs from -10.2 to 265.2, past both ends of the byte range, so that every pixel of
    // an order map within 4..245 has fully changed at blend 1.
    const float level = (blend * 1.08f - 0.04f) * 255.0f;
    juce::Image::BitmapData to (toMask, juce::Image::BitmapData::writeOnly);
    juce::Image::BitmapData from (fromMask, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < 418; ++y)
        for (int x = 0; x < 560; ++x)
        {
            const float o = order.isValid() ? (float) order.getPixelAt (x, y).getRed() : 127.0f;
            // The factor 16 gives a narrow soft edge. At blend 0.5 the level is 127.5: order 100
            // is fully changed, 127 gives 8 and 150 gives 0. Without an order map the whole
            // picture changes together around that blend.
            const int d = juce::jlimit (0, 255, juce::roundToInt ((level - o) * 16.0f));
            *to.getPixelPointer (x, y) = (juce::uint8) d;
            *from.getPixelPointer (x, y) = (juce::uint8) (255 - d);
        }
}

void Compositor::clipToMask (juce::Graphics& g, const juce::Image& mask)
{
    g.reduceClipRegion (mask, AffineTransform::scale (560.0f / (float) mask.getWidth(), 418.0f / (float) mask.getHeight()).followedBy (face));
}

// The old stage is normally drawn whole with the new one masked over it, so the panel cannot show
// through the soft edge. Stage 30 is the exception: the amp and face callbacks draw nothing for
// it, so the old stage must be masked away to uncover what lies beneath.
void Compositor::drawDissolve (juce::Graphics& g, int index, float blend, const std::function<void (int)>& drawStage)
{
    const int from = stageWeights[index], to = stageWeights[index + 1];
    if (blend < 1.0f)
    {
        juce::Graphics::ScopedSaveState state (g);
        if (blend > 0.0f && to == 30)
            clipToMask (g, fromMask);
        drawStage (from);
    }
    if (blend > 0.0f)
    {
        juce::Graphics::ScopedSaveState state (g);
        if (blend < 1.0f)
            clipToMask (g, toMask);
        drawStage (to);
    }
}

juce::Image Compositor::compose (const FaceFrame& f, int scale)
{
    juce::Image canvas (juce::Image::RGB, 560 * scale, 418 * scale, true);
    juce::Graphics g (canvas);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    face = AffineTransform::scale ((float) scale);

    // The index stops at 5 because a dissolve needs a following stage: stagePos 2.25 gives index 2
    // and blend 0.25, while 6 gives index 5 and blend 1.
    const int index = juce::jlimit (0, 5, (int) std::floor (f.stagePos));
    const float blend = juce::jlimit (0.0f, 1.0f, f.stagePos - (float) index);
    buildMasks (index, blend);
    const auto seat = seatTransform (f.sag);
    const auto none = AffineTransform();

    drawLayer (g, "panel", none, "content", 1.0f, scale);

    // 1, 2: amp and pumping grille, dissolving between stages.
    drawDissolve (g, index, blend, [&] (int stage) {
        if (stage != 30)
            drawLayer (g, "amp" + juce::String (stage), none, "amp", 1.0f, scale);
    });
    // Frame 0 is the cloth at rest, which needs no layer of its own.
    if (f.pumpFrame > 0)
        drawDissolve (g, index, blend, [&] (int stage) {
            drawLayer (g, "grille" + juce::String (stage) + "_" + juce::String (f.pumpFrame), none, "grille" + juce::String (stage), 1.0f, scale);
        });

    // 3, 4: the corner piece breaking off and sliding across the floor.
    const auto fallen = layout.rect ("fallen");
    if (f.stagePos >= 4.5f && ! fallen.isEmpty())
    {
        // The fall (d) runs from stagePos 5.3 to 5.55 and the slide (e) from 5.55 to 5.8; before
        // that the piece sits at its own place.
        const float d = juce::jlimit (0.0f, 1.0f, (f.stagePos - 5.3f) * 4.0f);
        const float e = juce::jlimit (0.0f, 1.0f, (f.stagePos - 5.55f) * 4.0f);
        const P c = fallen.getCentre(), h = layout.point ("fallenTouch"), z = layout.point ("fallenTo");
        P pos;
        // While falling, x moves evenly and y with the square of d, so halfway through it has
        // covered half the distance across but a quarter of the drop. The slide then slows towards
        // its end, with a hop of up to 7 pixels.
        if (d < 1.0f)
            pos = { c.x + (h.x - c.x) * d, c.y + (h.y - c.y) * d * d };
        else
            pos = { h.x + (z.x - h.x) * (1.0f - (1.0f - e) * (1.0f - e)), h.y + (z.y - h.y) * e - 7.0f * std::sin (3.1415927f * e) };
        const float angle = 0.35f * e - 1.2f * d;
        const float o = juce::jlimit (0.0f, 1.0f, (d - 0.6f) / 0.4f);
        // Over the last 40% of the fall a smoothstep flattens the piece to half its height.
        const float vertical = 1.0f - 0.5f * o * o * (3.0f - 2.0f * o);
        const float shadow = d >= 1.0f ? e * e : 0.0f;
        if (shadow > 0.0f)
        {
            const juce::Rectangle<float> ellipse (z.x + 1.5f - 0.95f * fallen.getHeight() / 2.0f, z.y + 0.22f * fallen.getWidth() - 0.32f * fallen.getWidth() / 2.0f,
                                                  0.95f * fallen.getHeight(), 0.32f * fallen.getWidth());
            // The shadow is drawn without drawLayer, so it has to be taken to canvas pixels here.
            const auto r = ellipse.transformedBy (face);
            const juce::Colour c0 (0xff1a1008);
            g.setGradientFill (juce::ColourGradient (c0.withAlpha (0.55f * shadow), r.getCentre(), c0.withAlpha (0.0f), { r.getRight(), r.getCentreY() }, true));
            g.fillEllipse (r);
        }
        // Rotating before scaling keeps the flattening vertical on screen, whatever the angle.
        const auto pose = AffineTransform::translation (-c.x, -c.y).rotated (angle).scaled (1.0f, vertical).translated (pos.x, pos.y);
        drawLayer (g, "fallen", pose, "fallen", 1.0f, scale);
    }

    // 5, 6, 7: the hippo on its seat, its face, the eyelids.
    drawLayer (g, "hippo", seat, "hippo", 1.0f, scale);
    drawDissolve (g, index, blend, [&] (int stage) {
        if (stage != 30)
            drawLayer (g, "face" + juce::String (stage), seat, "face", 1.0f, scale);
    });
    if (f.blink > 0.0f)
    {
        juce::Graphics::ScopedSaveState state (g);
        juce::Path lids;
        for (auto key : { "eyeLeft", "eyeRight" })
        {
            const auto e = layout.rect (key);
            // The lid grows down from the top of the eye: at blink 0.25 a 20 pixel high eye shows
            // the top 5 pixels of the blink piece.
            lids.addRectangle (e.getX(), e.getY(), e.getWidth(), juce::jmax (e.getHeight() * f.blink, 0.0f));
        }
        g.reduceClipRegion (lids, seat.followedBy (face));
        const auto isOpen = [] (int stage) { return stage <= 30; };
        const bool fromOpen = blend < 1.0f && isOpen (stageWeights[index]);
        const bool toOpen = blend > 0.0f && isOpen (stageWeights[index + 1]);
        if (fromOpen || toOpen)
        {
            // When just one of the two stages has open eyes, the lid is limited to the area that
            // stage still covers, so shut eyes do not blink.
            if (fromOpen && ! toOpen && blend > 0.0f)
                clipToMask (g, fromMask);
            if (toOpen && ! fromOpen && blend < 1.0f)
                clipToMask (g, toMask);
            drawLayer (g, "blink", seat, "blink", 1.0f, scale);
        }
    }

    // 8 to 10: the button event where it starts.
    if (f.buttonAge >= 0.0f)
    {
        // This layer stays for as long as buttonAge is not negative, while the spark ends at 0.2
        // and the streaks at 0.3.
        drawLayer (g, "buttonGone", seat, "buttonGone", 1.0f, scale);
        drawLayer (g, "spark", seat, "spark", 1.0f - f.buttonAge / 0.2f, scale);
        drawLayer (g, "streaks", none, "streaks", 1.0f - f.buttonAge / 0.3f, scale);
    }

    // 11, 12: wobble lines.
    drawLayer (g, "wobbleL", AffineTransform::translation (f.wobbleShift[0], 0.0f), "wobbleL", 1.0f, scale);
    drawLayer (g, "wobbleR", AffineTransform::translation (f.wobbleShift[1], 0.0f), "wobbleR", 1.0f, scale);

    // 13: dust puffs.
    for (int i = 0; i < 7; ++i)
    {
        if (f.dustAge[i] < 0.0f)
            continue;
        const float c = juce::jmin (f.dustAge[i] / 0.8f, 1.0f);
        // Opacity climbs over the first 8% of the puff's life, then falls to exactly 0 at c = 1,
        // so a finished puff is no longer drawn.
        const float opacity = c < 0.08f ? c / 0.08f : std::pow (1.0f - (c - 0.08f) / 0.92f, 1.3f);
        const P o = layout.point ("dustFrom" + juce::String (i));
        const P d = layout.rect ("dust" + juce::String (i)).getCentre() - o;
        const float len = std::hypot (d.x, d.y);
        // A puff centred on its origin has no direction and grows in place instead of dividing by
        // zero.
        const P dir = len > 0.01f ? d / len : P();
        const float s = 0.7f + 0.45f * std::sqrt (c);
        const auto pose = AffineTransform::scale (s, s, o.x, o.y).translated (dir.x * 6.0f * c, dir.y * 6.0f * c);
        drawLayer (g, "dust" + juce::String (i), pose, "", opacity, scale);
    }

    // 14: the flying button.
    if (f.buttonAge >= 0.0f && f.buttonAge < 0.6f)
    {
        const P c = layout.rect ("button").getCentre();
        P a = layout.point ("buttonFrom");
        // The start point sits on the hippo and follows its sag; the end point does not.
        seat.transformPoint (a.x, a.y);
        const P z = layout.point ("buttonTo");
        P pos;
        float size, angle, opacity = 1.0f;
        if (f.buttonAge < 0.35f)
        {
            const float u = f.buttonAge / 0.35f;
            // The last term lifts the path into an arc, 18 pixels high at u = 0.5.
            pos = { a.x + (z.x - a.x) * u, a.y + (z.y - a.y) * u - 72.0f * u * (1.0f - u) };
            size = 0.22f + 0.78f * u;
            angle = 9.424778f * u;
        }
        else
        {
            // The second phase lasts 0.25, taking v from 0 to 1. It carries on along the line from
            // start to end, and size and angle begin at the values the first phase ends with: 1
            // and three half turns.
            const float v = (f.buttonAge - 0.35f) * 4.0f;
            const float l = juce::jmax (a.getDistanceFrom (z), 0.01f);
            pos = z + (z - a) / l * 150.0f * v;
            size = 1.0f + 0.5f * v;
            angle = (3.0f + 2.0f * v) * 3.1415927f;
            opacity = v < 0.5f ? 1.0f : 1.0f - 2.0f * (v - 0.5f);
        }
        const auto pose = AffineTransform::translation (-c.x, -c.y).rotated (angle).scaled (size).translated (pos.x, pos.y);
        drawLayer (g, "button", pose, "button", opacity, scale);
    }

    // 15 to 21: the amp's controls.
    drawLayer (g, "lamp", none, "lamp", 1.0f, scale);
    if (f.lampGlow > 0.0f)
    {
        drawLayer (g, "lampLit", none, "lampLit", f.lampGlow, scale);
        const P pivot = layout.point ("lampPivot");
        // Negative flicker does not shrink the rays but does dim them: at -1 the scale stays 1 and
        // the opacity factor is 0.6.
        const float r = 1.0f + 0.07f * juce::jmax (f.flicker, 0.0f);
        drawLayer (g, "lampRays", AffineTransform::scale (r, r, pivot.x, pivot.y), "lampRays", (0.8f + 0.2f * f.flicker) * f.lampGlow, scale);
    }
    drawLayer (g, "tape", none, "tape", 1.0f, scale);
    drawLayer (g, "badge", none, "badge", 1.0f, scale);
    drawLayer (g, "knobBody", none, "knobBody", 1.0f, scale);
    const P knob = layout.point ("knobPivot");
    // The knob turns 270 degrees per 100 units of weight, from 0 at weight 30, so 80 gives 135
    // degrees. The last factor converts to radians.
    drawLayer (g, "knob", AffineTransform::rotation ((f.weight - 30.0f) * 270.0f / 100.0f * 0.017453292f, knob.x, knob.y), "knob", 1.0f, scale);

    // The editor base draws the maker's logo in its corner.
    drawLayer (g, "logo", none, "logo", 1.0f, scale);
    return canvas;
}

juce::Image Compositor::contactSheet (int scale)
{
    struct Cell
    {
        const Piece* piece;
        juce::Image image;
        juce::Rectangle<int> area;
    };
    // Cells are placed first and drawn later, because the sheet's height is known only after the
    // last row.
    std::vector<Cell> cells;
    const int sheetWidth = 1400 * scale;
    const int margin = 10 * scale;
    const int label = 14 * scale;
    int x = margin, y = margin, rowHeight = 0;

    for (const auto& piece : pieces)
    {
        const auto img = image (piece.name, scale);
        // The second condition keeps a piece wider than the sheet from leaving an empty row before
        // it.
        if (x + img.getWidth() + margin > sheetWidth && x > margin)
        {
            x = margin;
            y += rowHeight + label + margin;
            rowHeight = 0;
        }
        cells.push_back ({ &piece, img, { x, y, img.getWidth(), img.getHeight() } });
        // Narrow pieces still reserve 70 design pixels for their label.
        x += juce::jmax (img.getWidth(), 70 * scale) + margin;
        rowHeight = juce::jmax (rowHeight, img.getHeight());
    }

    juce::Image sheet (juce::Image::RGB, sheetWidth, y + rowHeight + label + margin, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff3a3a40));
    for (const auto& cell : cells)
    {
        // Checkerboard shows transparency.
        const int check = 6 * scale;
        for (int cy = 0; cy < cell.area.getHeight(); cy += check)
            for (int cx = 0; cx < cell.area.getWidth(); cx += check)
            {
                g.setColour (((cx / check + cy / check) % 2) ? juce::Colour (0xffd8d8d8) : juce::Colour (0xffb0b0b0));
                // Trims the squares at the right and bottom edges to the piece's area.
                g.fillRect (juce::Rectangle<int> (cell.area.getX() + cx, cell.area.getY() + cy, check, check).getIntersection (cell.area));
            }
        g.drawImageAt (cell.image, cell.area.getX(), cell.area.getY());
        g.setColour (juce::Colours::white);
        g.setFont ((float) (11 * scale));
        g.drawText (cell.piece->name + " " + juce::String (cell.image.getWidth()) + "x" + juce::String (cell.image.getHeight()),
                    cell.area.getX(), cell.area.getBottom() + scale, juce::jmax (cell.area.getWidth(), 70 * scale), label - scale,
                    juce::Justification::centredLeft, false);
    }
    return sheet;
}

} // namespace lumo::artgen
