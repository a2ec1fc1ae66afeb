#include "Scene.h"

#include "Lettering.h"
#include "Palette.h"

#include <cmath>

namespace lumo::artgen
{

using juce::Colour;
using juce::Graphics;
using juce::Path;
using juce::Point;
using juce::Rectangle;
namespace pal = palette;

namespace
{
    using P = Point<float>;

    float crushOf (int stage) { return (float) stage / 100.0f; }

    void fillGradient (Graphics& g, const Path& p, Colour top, P from, Colour bottom, P to, bool radial = false)
    {
        g.setGradientFill (juce::ColourGradient (top, from, bottom, to, radial));
        g.fillPath (p);
    }

    /** Strokes a path in ink: the outlines vary in weight by what they draw. */
    void outline (Graphics& g, const Path& p, float width, Colour c = pal::ink)
    {
        g.setColour (c);
        g.strokePath (p, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    /** A silhouette: the outline drawn outside the shape only, so overlapping parts of one
        shape leave no inner lines. */
    void silhouette (Graphics& g, const Path& p, float width)
    {
        outline (g, p, width * 2.0f);
    }

    Path ellipse (float cx, float cy, float rx, float ry)
    {
        Path p;
        p.addEllipse (cx - rx, cy - ry, rx * 2.0f, ry * 2.0f);
        return p;
    }

    /** Deterministic hash noise in 0..1 for integer lattice points. */
    float hashNoise (int x, int y, int seed)
    {
        auto h = (uint32_t) x * 374761393u + (uint32_t) y * 668265263u + (uint32_t) seed * 1442695041u;
        h = (h ^ (h >> 13)) * 1274126177u;
        h ^= h >> 16;
        return (float) (h & 0xffffff) / (float) 0xffffff;
    }

    /** Smooth value noise in 0..1 at a cell size. */
    float valueNoise (float x, float y, float cell, int seed)
    {
        const float fx = x / cell, fy = y / cell;
        const int ix = (int) std::floor (fx), iy = (int) std::floor (fy);
        const float tx = fx - (float) ix, ty = fy - (float) iy;
        const float sx = tx * tx * (3.0f - 2.0f * tx), sy = ty * ty * (3.0f - 2.0f * ty);
        const float a = hashNoise (ix, iy, seed), b = hashNoise (ix + 1, iy, seed);
        const float c = hashNoise (ix, iy + 1, seed), d = hashNoise (ix + 1, iy + 1, seed);
        return juce::jmap (sy, juce::jmap (sx, a, b), juce::jmap (sx, c, d));
    }

    //==============================================================================
    /** The amp's box at a crush: a front face, the right side and the top, seen from a little
        above and to the right. Crushing lowers and thins the top, bows the sides outward and
        spreads the bottom. */
    struct AmpBox
    {
        explicit AmpBox (float crush)
            : c (crush),
              top (238.0f + 2.0f * crush),
              bottom (388.0f),
              leftTop (87.0f),
              rightTop (390.0f + 8.0f * crush),
              leftBottom (88.0f - 22.0f * crush),
              rightBottom (390.0f + 26.0f * crush),
              depth (46.0f - 4.0f * crush, -(29.0f - 11.0f * crush)),
              bulge (18.0f * crush),
              dent (2.6f * crush)
        {
        }

        P frontLeftTop() const { return { leftTop, top }; }
        P frontRightTop() const { return { rightTop, top }; }
        P frontLeftBottom() const { return { leftBottom, bottom }; }
        P frontRightBottom() const { return { rightBottom, bottom }; }

        Path front() const
        {
            Path p;
            p.startNewSubPath (frontLeftTop());
            p.quadraticTo ({ (leftTop + rightTop) * 0.5f, top + dent * 2.0f }, frontRightTop());
            p.quadraticTo ({ juce::jmax (rightTop, rightBottom) + bulge, (top + bottom) * 0.5f }, frontRightBottom());
            p.lineTo (frontLeftBottom());
            p.quadraticTo ({ juce::jmin (leftTop, leftBottom) - bulge, (top + bottom) * 0.5f }, frontLeftTop());
            p.closeSubPath();
            return p;
        }

        Path side() const
        {
            Path p;
            p.startNewSubPath (frontRightTop());
            p.lineTo (frontRightTop() + depth);
            p.quadraticTo (P { juce::jmax (rightTop, rightBottom) + bulge * 0.8f, (top + bottom) * 0.5f } + depth,
                           frontRightBottom() + depth);
            p.lineTo (frontRightBottom());
            p.quadraticTo ({ juce::jmax (rightTop, rightBottom) + bulge, (top + bottom) * 0.5f }, frontRightTop());
            p.closeSubPath();
            return p;
        }

        Path topFace() const
        {
            Path p;
            p.startNewSubPath (frontLeftTop());
            p.quadraticTo ({ (leftTop + rightTop) * 0.5f, top + dent * 2.0f }, frontRightTop());
            p.lineTo (frontRightTop() + depth);
            p.quadraticTo (P { (leftTop + rightTop) * 0.5f, top + dent * 1.2f } + depth, frontLeftTop() + depth);
            p.closeSubPath();
            return p;
        }

        float c, top, bottom, leftTop, rightTop, leftBottom, rightBottom;
        P depth;
        float bulge, dent;
    };
}

//==============================================================================
Scene::Scene (const Layout& l) : layout (l) {}

void Scene::drawPanel (Graphics& g, float pixelScale) const
{
    // Everything but the hippo's upper body, which the hippo layer always draws over the panel
    // however far it settles or bounces: below the seat line the hippo is as the amp layers
    // have it. The seat line is rounded to a pixel row of the panel.
    const float seat = std::floor (layout.seatY() * pixelScale) / pixelScale;
    drawAmpStage (g, 30, seat);

    drawLamp (g);
    drawTape (g);
    drawBadge (g);
    drawKnobBody (g);
    drawKnobCap (g);
}

void Scene::drawAmpStage (Graphics& g, int stage, float hippoFromY) const
{
    const float crush = crushOf (stage);
    drawRoom (g);
    drawFloor (g, crush);
    drawAmp (g, stage);
    drawGrille (g, stage, 0);

    Graphics::ScopedSaveState state (g);
    if (hippoFromY > 0.0f)
    {
        Path below;
        below.addRectangle (0.0f, hippoFromY, 560.0f, 418.0f - hippoFromY);
        g.reduceClipRegion (below);
    }
    drawHippo (g, 30, stage, true);
}

//==============================================================================
void Scene::drawRoom (Graphics& g) const
{
    const float floorY = 332.0f;
    const float cornerX = 34.0f;

    Path back;
    back.addRectangle (cornerX, 0.0f, 560.0f - cornerX, floorY);
    fillGradient (g, back, pal::wall.brighter (0.08f), { 300.0f, 0.0f }, pal::wallShade, { 300.0f, floorY });

    // Faint wallpaper stripes.
    g.setColour (pal::wallShade.withAlpha (0.22f));
    for (float x = cornerX + 18.0f; x < 560.0f; x += 36.0f)
        g.fillRect (Rectangle<float> (x, 0.0f, 9.0f, floorY - 12.0f));

    Path side;
    side.startNewSubPath (0.0f, 0.0f);
    side.lineTo (cornerX, 0.0f);
    side.lineTo (cornerX, floorY);
    side.lineTo (0.0f, floorY + 16.0f);
    side.closeSubPath();
    fillGradient (g, side, pal::wallSide.darker (0.1f), { 0.0f, 0.0f }, pal::wallSide, { cornerX, 0.0f });

    // Skirting board along both walls.
    Path skirt;
    skirt.startNewSubPath (0.0f, floorY + 4.0f);
    skirt.lineTo (cornerX, floorY - 10.0f);
    skirt.lineTo (560.0f, floorY - 10.0f);
    skirt.lineTo (560.0f, floorY);
    skirt.lineTo (cornerX, floorY);
    skirt.lineTo (0.0f, floorY + 16.0f);
    skirt.closeSubPath();
    g.setColour (pal::skirting);
    g.fillPath (skirt);

    Path lines;
    lines.startNewSubPath (cornerX, 0.0f);
    lines.lineTo (cornerX, floorY);
    lines.startNewSubPath (cornerX, floorY - 10.0f);
    lines.lineTo (560.0f, floorY - 10.0f);
    outline (g, lines, 1.6f, pal::ink.withAlpha (0.55f));

    // A window on the back wall, with a bit of sky and a cloud.
    {
        const Rectangle<float> window (46.0f, 34.0f, 58.0f, 80.0f);
        Path frame;
        frame.addRoundedRectangle (window.expanded (4.0f), 3.0f);
        g.setColour (Colour (0xfff3ead6));
        g.fillPath (frame);
        outline (g, frame, 2.0f);

        Path glass;
        glass.addRectangle (window);
        fillGradient (g, glass, Colour (0xff9fd0f5), window.getTopLeft(), Colour (0xffd8efff), window.getBottomLeft());
        g.saveState();
        g.reduceClipRegion (glass);
        Path cloud;
        cloud.addEllipse (56.0f, 62.0f, 20.0f, 12.0f);
        cloud.addEllipse (66.0f, 56.0f, 18.0f, 15.0f);
        cloud.addEllipse (78.0f, 62.0f, 18.0f, 11.0f);
        g.setColour (Colour (0xfffcfdff));
        g.fillPath (cloud);
        g.restoreState();

        Path bars;
        bars.startNewSubPath (window.getCentreX(), window.getY());
        bars.lineTo (window.getCentreX(), window.getBottom());
        bars.startNewSubPath (window.getX(), window.getCentreY());
        bars.lineTo (window.getRight(), window.getCentreY());
        outline (g, bars, 4.0f, Colour (0xfff3ead6));
        outline (g, glass, 1.4f);

        Path sill;
        sill.addRoundedRectangle (window.getX() - 8.0f, window.getBottom() + 3.0f, window.getWidth() + 16.0f, 7.0f, 2.0f);
        g.setColour (Colour (0xffe6d8ba));
        g.fillPath (sill);
        outline (g, sill, 1.8f);
    }

    // A little framed picture of a bass, hung slightly crooked.
    Graphics::ScopedSaveState state (g);
    g.addTransform (juce::AffineTransform::rotation (-0.05f, 150.0f, 34.0f));
    Path frame;
    frame.addRoundedRectangle (120.0f, 12.0f, 62.0f, 46.0f, 3.0f);
    g.setColour (Colour (0xffe8c98a));
    g.fillPath (frame);
    outline (g, frame, 2.0f);
    Path canvas;
    canvas.addRectangle (126.0f, 18.0f, 50.0f, 34.0f);
    g.setColour (Colour (0xfff6ecd6));
    g.fillPath (canvas);
    Path bass;
    bass.addEllipse (132.0f, 33.0f, 16.0f, 13.0f);
    bass.addEllipse (140.0f, 29.0f, 12.0f, 10.0f);
    g.setColour (pal::trousers);
    g.fillPath (bass);
    Path neck;
    neck.startNewSubPath (147.0f, 37.0f);
    neck.lineTo (170.0f, 23.0f);
    outline (g, neck, 2.2f, Colour (0xff7b4f2d));
    outline (g, bass, 1.2f);
}

void Scene::drawFloor (Graphics& g, float crush) const
{
    const float floorY = 332.0f;

    Path floor;
    floor.startNewSubPath (0.0f, floorY + 16.0f);
    floor.lineTo (34.0f, floorY);
    floor.lineTo (560.0f, floorY);
    floor.lineTo (560.0f, 418.0f);
    floor.lineTo (0.0f, 418.0f);
    floor.closeSubPath();
    fillGradient (g, floor, pal::plank.darker (0.18f), { 0.0f, floorY }, pal::plank.brighter (0.05f), { 0.0f, 418.0f });

    // Boards run across the room, wider towards the viewer.
    const float rows[] = { floorY, 341.0f, 352.0f, 365.0f, 381.0f, 399.0f, 420.0f };
    for (int r = 0; r < 6; ++r)
    {
        const float y0 = rows[r], y1 = rows[r + 1];
        if (r % 2 == 1)
        {
            g.setColour (pal::plankAlt.withAlpha (0.45f));
            g.fillRect (Rectangle<float> (0.0f, y0, 560.0f, y1 - y0));
        }

        Path seams;
        seams.startNewSubPath (0.0f, y0);
        seams.lineTo (560.0f, y0);
        const float offset = (float) ((r * 97) % 130);
        for (float x = offset + 20.0f; x < 560.0f; x += 150.0f + (float) r * 12.0f)
        {
            seams.startNewSubPath (x, y0);
            seams.lineTo (x - (float) r * 1.5f, y1);
        }
        outline (g, seams, 0.8f + 0.25f * (float) r, pal::plankLine.withAlpha (0.8f));

        // A knot or two in the grain.
        g.setColour (pal::plankLine.withAlpha (0.35f));
        g.fillEllipse (offset + 90.0f + (float) r * 21.0f, y0 + (y1 - y0) * 0.35f, 7.0f + (float) r, 2.0f + (float) r * 0.5f);
    }

    // Soft shadow under the amp, wider as it spreads.
    const AmpBox box (crush);
    Path shadow = ellipse ((box.leftBottom + box.rightBottom) * 0.5f + 26.0f, box.bottom - 4.0f,
                           (box.rightBottom - box.leftBottom) * 0.5f + 38.0f, 11.0f);
    g.setGradientFill (juce::ColourGradient (Colour (0x66281a10), { 265.0f, box.bottom - 4.0f },
                                             Colour (0x00281a10), { box.rightBottom + 60.0f, box.bottom - 4.0f }, true));
    g.fillPath (shadow);

    if (crush < 0.8f)
        return;

    // Cracked boards under the crushed amp.
    Path cracks;
    const float spread = crush >= 1.0f ? 1.0f : 0.55f;
    cracks.startNewSubPath (120.0f, 389.0f);
    cracks.lineTo (98.0f, 397.0f);
    cracks.lineTo (84.0f, 396.0f);
    cracks.lineTo (62.0f, 408.0f * spread + 389.0f * (1.0f - spread));
    cracks.startNewSubPath (260.0f, 389.0f);
    cracks.lineTo (252.0f, 399.0f);
    cracks.lineTo (262.0f, 406.0f);
    cracks.lineTo (250.0f, 389.0f + 28.0f * spread);
    cracks.startNewSubPath (395.0f, 388.0f);
    cracks.lineTo (412.0f, 396.0f);
    cracks.lineTo (430.0f, 394.0f);
    cracks.lineTo (448.0f + 22.0f * spread, 398.0f + 8.0f * spread);
    outline (g, cracks, 1.6f);

    if (crush < 1.0f)
        return;

    // Split boards and nails sprung out of the floor.
    Path split;
    split.startNewSubPath (150.0f, 399.0f);
    split.lineTo (175.0f, 393.0f);
    split.lineTo (205.0f, 399.0f);
    split.closeSubPath();
    g.setColour (pal::plankLine.darker (0.4f));
    g.fillPath (split);
    outline (g, split, 1.2f);

    const P nails[] = { { 70.0f, 392.0f }, { 232.0f, 406.0f }, { 318.0f, 395.0f }, { 470.0f, 390.0f }, { 505.0f, 404.0f } };
    const float bends[] = { -0.5f, 0.35f, -0.2f, 0.6f, -0.4f };
    for (int i = 0; i < 5; ++i)
    {
        Path nail;
        nail.startNewSubPath (nails[i]);
        nail.quadraticTo (nails[i] + P { bends[i] * 3.0f, -6.0f }, nails[i] + P { bends[i] * 9.0f, -11.0f });
        outline (g, nail, 2.6f);
        outline (g, nail, 1.3f, pal::metal);
        g.setColour (pal::metalDark);
        const P head = nails[i] + P { bends[i] * 9.0f, -11.0f };
        g.fillEllipse (head.x - 2.6f, head.y - 1.4f, 5.2f, 2.8f);
        g.setColour (pal::ink);
        g.drawEllipse (head.x - 2.6f, head.y - 1.4f, 5.2f, 2.8f, 0.8f);
    }
}

//==============================================================================
void Scene::drawCornerCap (Graphics& g, P corner, float size, bool mirrored) const
{
    const float sx = mirrored ? -1.0f : 1.0f;
    Path cap;
    cap.startNewSubPath (corner + P { -3.0f * sx, -3.0f });
    cap.lineTo (corner + P { size * sx, -3.0f });
    cap.quadraticTo (corner + P { size * 0.95f * sx, size * 1.05f }, corner + P { -3.0f * sx, size * 1.35f });
    cap.closeSubPath();
    fillGradient (g, cap, pal::metal.brighter (0.25f), corner, pal::metalDark, corner + P { size * sx, size });
    outline (g, cap, 1.6f);

    // Rivet with a glint.
    const P rivet = corner + P { size * 0.3f * sx, size * 0.35f };
    g.setColour (pal::metalDark.darker (0.4f));
    g.fillEllipse (rivet.x - 1.9f, rivet.y - 1.9f, 3.8f, 3.8f);
    g.setColour (Colour (0xccffffff));
    g.fillEllipse (rivet.x - 1.1f, rivet.y - 1.2f, 1.3f, 1.3f);
}

void Scene::drawAmp (Graphics& g, int stage) const
{
    const float crush = crushOf (stage);
    const AmpBox box (crush);

    // Rubber feet, splayed as the box spreads.
    g.setColour (pal::knobBlack);
    for (float fx : { box.leftBottom + 18.0f, box.rightBottom - 34.0f })
        g.fillRoundedRectangle (fx - 4.0f * crush, box.bottom - 3.0f, 18.0f + 6.0f * crush, 8.0f, 2.5f);
    g.fillRoundedRectangle (box.rightBottom + box.depth.x - 20.0f, box.bottom + box.depth.y - 2.0f, 14.0f, 6.0f, 2.0f);

    const Path side = box.side();
    fillGradient (g, side, pal::ampSide.brighter (0.1f), box.frontRightTop(), pal::ampSide.darker (0.25f), box.frontRightBottom() + box.depth);

    const Path topFace = box.topFace();
    fillGradient (g, topFace, pal::ampTop.brighter (0.1f), box.frontLeftTop() + box.depth, pal::ampTop, box.frontRightTop());

    const Path front = box.front();
    fillGradient (g, front, pal::ampFront.brighter (0.12f), { 150.0f, box.top }, pal::ampFront.darker (0.18f), { 330.0f, box.bottom });

    // Piping along the front edges.
    {
        Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (front);
        outline (g, front, 9.0f, pal::ampDark.withAlpha (0.75f));
        // Soft shine along the top of the front.
        g.setGradientFill (juce::ColourGradient (Colour (0x30ffffff), { 0.0f, box.top }, Colour (0x00ffffff), { 0.0f, box.top + 26.0f }, false));
        g.fillRect (Rectangle<float> (0.0f, box.top, 560.0f, 26.0f));
    }

    drawAmpFace (g, stage);

    outline (g, side, 2.4f);
    outline (g, topFace, 2.2f);
    outline (g, front, 3.0f);

    // Corner protectors; the top-left one breaks off from the stage at 82.
    if (stage < 82)
        drawCornerCap (g, box.frontLeftTop(), 17.0f, false);
    else
    {
        // Bare, splintered corner where the protector was.
        Path bare;
        const P c = box.frontLeftTop();
        bare.startNewSubPath (c + P { 1.0f, 1.0f });
        bare.lineTo (c + P { 13.0f, 1.5f });
        bare.lineTo (c + P { 8.0f, 6.0f });
        bare.lineTo (c + P { 11.0f, 10.0f });
        bare.lineTo (c + P { 4.0f, 14.0f });
        bare.lineTo (c + P { 2.0f, 22.0f });
        bare.closeSubPath();
        g.setColour (Colour (0xffc9a26b));
        g.fillPath (bare);
        outline (g, bare, 1.1f);
        g.setColour (pal::ink);
        g.fillEllipse (c.x + 3.0f, c.y + 2.5f, 2.4f, 2.4f);
        g.fillEllipse (c.x + 2.4f, c.y + 12.0f, 2.0f, 2.0f);
    }
    drawCornerCap (g, box.frontRightTop(), 15.0f, true);
    drawCornerCap (g, box.frontLeftBottom() + P { 0.0f, -18.0f }, 12.0f, false);
}

void Scene::drawAmpFace (Graphics& g, int stage) const
{
    const float crush = crushOf (stage);
    const AmpBox box (crush);

    // Control strip: a darker inset plate behind the lamp, the tape and the knob.
    Path plate;
    plate.addRoundedRectangle (166.0f, box.top + 8.0f, 64.0f, box.bottom - box.top - 22.0f, 6.0f);
    g.setColour (pal::ampDark.withAlpha (0.55f));
    g.fillPath (plate);
    outline (g, plate, 1.4f, pal::ampDark.darker (0.4f));

    // Scale dots around the knob, 0 to 10.
    const auto pivot = layout.point ("knobPivot");
    g.setColour (Colour (0xffe9f0d8));
    for (int i = 0; i <= 10; ++i)
    {
        const float a = juce::degreesToRadians (-135.0f + 27.0f * (float) i);
        const P d = pivot + P { std::sin (a), -std::cos (a) } * 34.0f;
        const float r = (i % 5 == 0) ? 1.8f : 1.2f;
        g.fillEllipse (d.x - r, d.y - r, r * 2.0f, r * 2.0f);
    }

    // Input jack with a cable running off to the floor.
    const P jack { 122.0f, 336.0f };
    Path cable;
    cable.startNewSubPath (jack);
    cable.cubicTo (jack + P { -10.0f, 30.0f }, { 60.0f, 392.0f }, { 0.0f, 402.0f });
    outline (g, cable, 5.0f);
    outline (g, cable, 3.0f, Colour (0xff3a3440));
    g.setColour (pal::metal);
    g.fillEllipse (jack.x - 6.0f, jack.y - 6.0f, 12.0f, 12.0f);
    g.setColour (pal::ink);
    g.drawEllipse (jack.x - 6.0f, jack.y - 6.0f, 12.0f, 12.0f, 1.5f);
    g.fillEllipse (jack.x - 2.5f, jack.y - 2.5f, 5.0f, 5.0f);

    // Screws in the front's corners.
    g.setColour (pal::ampDark.darker (0.3f));
    for (P s : { P { box.leftTop + 14.0f, box.top + 24.0f }, P { box.rightTop - 12.0f, box.top + 12.0f },
                 P { box.leftBottom + 14.0f, box.bottom - 30.0f }, P { box.rightBottom - 12.0f, box.bottom - 14.0f } })
        g.fillEllipse (s.x - 2.0f, s.y - 2.0f, 4.0f, 4.0f);

    // Creases and cracks as the box gives way.
    if (crush >= 0.47f)
    {
        Path creases;
        const float k = crush;
        creases.startNewSubPath (box.leftTop + 30.0f, box.top + 6.0f);
        creases.quadraticTo ({ box.leftTop + 44.0f, box.top + 18.0f * k }, { box.leftTop + 36.0f, box.top + 30.0f * k });
        creases.startNewSubPath (box.rightTop - 26.0f, box.top + 6.0f);
        creases.quadraticTo ({ box.rightTop - 12.0f, box.top + 20.0f * k }, { box.rightTop - 22.0f, box.top + 34.0f * k });
        creases.startNewSubPath (box.leftBottom + 8.0f, box.bottom - 60.0f * k);
        creases.quadraticTo ({ box.leftBottom + 26.0f, box.bottom - 50.0f * k }, { box.leftBottom + 18.0f, box.bottom - 30.0f * k });
        outline (g, creases, 1.3f, pal::ampDark.darker (0.5f));
    }
    if (crush >= 0.82f)
    {
        Path crack;
        crack.startNewSubPath (box.rightTop + 8.0f, box.top + 30.0f);
        crack.lineTo (box.rightTop + 20.0f, box.top + 48.0f);
        crack.lineTo (box.rightTop + 14.0f, box.top + 60.0f);
        crack.lineTo (box.rightTop + 28.0f, box.top + 82.0f);
        crack.startNewSubPath (box.leftBottom + 40.0f, box.bottom);
        crack.lineTo (box.leftBottom + 48.0f, box.bottom - 14.0f);
        crack.lineTo (box.leftBottom + 42.0f, box.bottom - 24.0f);
        crack.lineTo (box.leftBottom + 54.0f, box.bottom - 40.0f);
        outline (g, crack, 1.6f);
    }
}

//==============================================================================
void Scene::drawGrille (Graphics& g, int stage, int frame) const
{
    const auto r = layout.rect ("grille" + juce::String (stage));
    if (r.isEmpty())
        return;

    const float push = (float) frame / 4.0f;             // 0 at rest, 1 at the strongest pump
    const float inset = 4.2f - 3.6f * push;
    const auto cloth = r.reduced (inset);
    const float bow = 2.0f + 3.5f * push;                // the cloth's sides bow out as it pumps

    // Frame bezel around the cloth, drawn only at rest (the amp's own part).
    if (frame == 0)
    {
        Path bezel;
        bezel.addRoundedRectangle (r.reduced (1.0f), 7.0f);
        g.setColour (pal::ampDark);
        g.fillPath (bezel);
        outline (g, bezel, 1.6f);
    }

    Path shape;
    shape.startNewSubPath (cloth.getX() + 6.0f, cloth.getY());
    shape.quadraticTo ({ cloth.getCentreX(), cloth.getY() - bow }, { cloth.getRight() - 6.0f, cloth.getY() });
    shape.quadraticTo ({ cloth.getRight() + bow, cloth.getCentreY() }, { cloth.getRight() - 6.0f, cloth.getBottom() });
    shape.quadraticTo ({ cloth.getCentreX(), cloth.getBottom() + bow }, { cloth.getX() + 6.0f, cloth.getBottom() });
    shape.quadraticTo ({ cloth.getX() - bow, cloth.getCentreY() }, { cloth.getX() + 6.0f, cloth.getY() });
    shape.closeSubPath();

    const P centre = cloth.getCentre();
    const float radius = juce::jmin (cloth.getWidth(), cloth.getHeight()) * 0.42f;
    const bool torn = stage >= 100;

    g.saveState();
    g.reduceClipRegion (shape);

    g.setGradientFill (juce::ColourGradient (pal::cloth.brighter (0.25f + 0.35f * push), centre,
                                             pal::cloth.darker (0.2f), centre + P { cloth.getWidth() * 0.55f, 0.0f }, true));
    g.fillPath (shape);

    // Woven cloth: fine diagonal threads both ways.
    Path weave;
    for (float d = -cloth.getHeight(); d < cloth.getWidth(); d += 4.0f)
    {
        weave.startNewSubPath (cloth.getX() + d, cloth.getY());
        weave.lineTo (cloth.getX() + d + cloth.getHeight(), cloth.getBottom());
        weave.startNewSubPath (cloth.getX() + d + cloth.getHeight(), cloth.getY());
        weave.lineTo (cloth.getX() + d, cloth.getBottom());
    }
    outline (g, weave, 0.7f, pal::clothWeave.withAlpha (0.7f));

    // The speaker behind, showing as a ring that swells with the pump.
    const float ring = radius * (0.92f + 0.1f * push);
    g.setColour (Colour (0x26ffffff).withMultipliedAlpha (1.0f + push));
    g.drawEllipse (centre.x - ring, centre.y - ring, ring * 2.0f, ring * 2.0f, 2.0f + push);
    g.setColour (Colour (0x1a000000));
    g.fillEllipse (centre.x - ring * 0.35f, centre.y - ring * 0.35f, ring * 0.7f, ring * 0.7f);

    if (torn)
    {
        // Cloth torn open on the speaker: a jagged hole with flaps.
        Path hole;
        const int points = 14;
        for (int i = 0; i < points; ++i)
        {
            const float a = juce::MathConstants<float>::twoPi * (float) i / (float) points;
            const float rr = radius * (0.72f + 0.28f * hashNoise (i, 7, 31)) * (1.0f + 0.06f * push);
            const P p = centre + P { std::cos (a) * rr * 1.15f, std::sin (a) * rr * 0.95f };
            if (i == 0) hole.startNewSubPath (p); else hole.lineTo (p);
        }
        hole.closeSubPath();
        g.setColour (Colour (0xff16161a));
        g.fillPath (hole);

        Graphics::ScopedSaveState inner (g);
        g.reduceClipRegion (hole);
        const float cone = radius * (0.78f + 0.1f * push);
        g.setGradientFill (juce::ColourGradient (Colour (0xff5a5a62).brighter (0.3f * push), centre - P { cone * 0.3f, cone * 0.3f },
                                                 Colour (0xff202026), centre + P { cone, cone }, true));
        g.fillEllipse (centre.x - cone, centre.y - cone, cone * 2.0f, cone * 2.0f);
        g.setColour (pal::ink);
        g.drawEllipse (centre.x - cone, centre.y - cone, cone * 2.0f, cone * 2.0f, 1.5f);
        const float cap = cone * (0.32f + 0.05f * push);
        g.setColour (Colour (0xff3a3a42).brighter (0.4f * push));
        g.fillEllipse (centre.x - cap, centre.y - cap, cap * 2.0f, cap * 2.0f);
        g.setColour (pal::ink);
        g.drawEllipse (centre.x - cap, centre.y - cap, cap * 2.0f, cap * 2.0f, 1.2f);
        outline (g, hole, 2.0f, pal::clothWeave);
    }

    g.restoreState();
    outline (g, shape, 1.8f);
}

//==============================================================================
void Scene::drawHippoBody (Graphics& g, float crush, bool buttonOn) const
{
    const float seat = layout.seatY();
    const float bottom = 230.0f + 7.0f * crush;

    // The seated body: back, shoulders and belly; below the seat the trousered bottom spreads
    // onto the amp's top and sinks further into it as the amp gives way.
    Path body;
    body.startNewSubPath (106.0f, seat);
    body.cubicTo (95.0f, 168.0f, 98.0f, 118.0f, 148.0f, 90.0f);
    body.cubicTo (190.0f, 64.0f, 262.0f, 54.0f, 330.0f, 60.0f);
    body.cubicTo (350.0f, 62.0f, 370.0f, 68.0f, 388.0f, 78.0f);
    body.lineTo (470.0f, 130.0f);
    body.cubicTo (470.0f, 168.0f, 432.0f, 178.0f, 418.0f, 194.0f);
    body.lineTo (414.0f, seat);
    body.cubicTo (413.0f, 222.0f, 400.0f, bottom - 1.0f, 380.0f, bottom);
    body.lineTo (130.0f - 6.0f * crush, bottom);
    body.cubicTo (112.0f - 8.0f * crush, bottom - 1.0f, 107.0f, 220.0f, 106.0f, seat);
    body.closeSubPath();

    silhouette (g, body, 1.6f);
    fillGradient (g, body, pal::skinLight, { 330.0f, 90.0f }, pal::skinShade, { 130.0f, 200.0f });

    // Trousers: everything below the waistband.
    Path waist;
    waist.startNewSubPath (80.0f, 154.0f);
    waist.quadraticTo (220.0f, 80.0f, 480.0f, 168.0f);
    waist.lineTo (480.0f, 260.0f);
    waist.lineTo (80.0f, 260.0f);
    waist.closeSubPath();
    {
        Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (body);
        g.reduceClipRegion (waist);
        fillGradient (g, body, pal::trousersLight, { 200.0f, 120.0f }, pal::trousersShade, { 260.0f, bottom });

        // Seam down the hip and a patch on the seat.
        Path seam;
        seam.startNewSubPath (252.0f, 104.0f);
        seam.quadraticTo (236.0f, 160.0f, 250.0f, bottom);
        const float dash[] = { 4.0f, 3.0f };
        Path dashed;
        juce::PathStrokeType (1.0f).createDashedStroke (dashed, seam, dash, 2);
        g.setColour (pal::trousersShade.darker (0.3f));
        g.fillPath (dashed);

        // A back pocket, stitched on.
        Path pocket;
        pocket.startNewSubPath (128.0f, 150.0f);
        pocket.lineTo (176.0f, 143.0f);
        pocket.lineTo (180.0f, 178.0f);
        pocket.quadraticTo (158.0f, 194.0f, 136.0f, 184.0f);
        pocket.closeSubPath();
        g.setColour (pal::trousersShade.withAlpha (0.55f));
        g.fillPath (pocket);
        Path stitches;
        juce::PathStrokeType (1.0f).createDashedStroke (stitches, pocket, dash, 2, juce::AffineTransform::scale (0.86f, 0.86f, 154.0f, 166.0f));
        g.setColour (pal::cream.withAlpha (0.8f));
        g.fillPath (stitches);
        outline (g, pocket, 1.3f, pal::trousersShade.darker (0.45f));

        // Soft highlight on the round of the seat.
        g.setGradientFill (juce::ColourGradient (Colour (0x38ffffff), { 200.0f, 140.0f }, Colour (0x00ffffff), { 280.0f, 200.0f }, true));
        g.fillEllipse (150.0f, 110.0f, 130.0f, 70.0f);

        // Waistband.
        Path band;
        band.startNewSubPath (80.0f, 154.0f);
        band.quadraticTo (220.0f, 80.0f, 480.0f, 168.0f);
        outline (g, band, 9.0f, pal::trousersShade);
        outline (g, band, 1.4f);
    }

    // A few skin creases on the back and the shoulder.
    Path creases;
    creases.startNewSubPath (196.0f, 76.0f);
    creases.quadraticTo (204.0f, 82.0f, 214.0f, 80.0f);
    creases.startNewSubPath (206.0f, 84.0f);
    creases.quadraticTo (212.0f, 88.0f, 220.0f, 87.0f);
    creases.startNewSubPath (322.0f, 74.0f);
    creases.quadraticTo (330.0f, 80.0f, 340.0f, 80.0f);
    outline (g, creases, 1.2f, pal::skinShade.darker (0.3f));

    // Suspender strap over the shoulder.
    Path strap;
    strap.startNewSubPath (300.0f, 118.0f);
    strap.quadraticTo (318.0f, 86.0f, 344.0f, 64.0f);
    outline (g, strap, 7.0f, pal::trousersShade);
    outline (g, strap, 1.0f, pal::ink.withAlpha (0.6f));

    // Small tail on the rump.
    Path tail;
    tail.startNewSubPath (106.0f, 182.0f);
    tail.quadraticTo (92.0f, 180.0f, 94.0f, 170.0f);
    outline (g, tail, 4.0f);
    outline (g, tail, 2.0f, pal::skin);

    if (buttonOn)
    {
        // The trouser button, the flying picture at its smallest size.
        const auto from = layout.point ("buttonFrom");
        const float rr = layout.rect ("button").getWidth() * 0.5f * 0.22f * 0.9f;
        g.setColour (pal::cream);
        g.fillEllipse (from.x - rr, from.y - rr, rr * 2.0f, rr * 2.0f);
        g.setColour (pal::ink);
        g.drawEllipse (from.x - rr, from.y - rr, rr * 2.0f, rr * 2.0f, 1.0f);
        g.fillEllipse (from.x - 1.4f, from.y - 1.0f, 1.1f, 1.1f);
        g.fillEllipse (from.x + 0.4f, from.y - 0.2f, 1.1f, 1.1f);
    }

    outline (g, body, 3.0f);

    // Leg: a trousered thigh resting forward, the shin hanging over the amp's top, the foot
    // sole towards the viewer.
    Path thigh;
    thigh.startNewSubPath (276.0f, 168.0f);
    thigh.cubicTo (330.0f, 150.0f, 402.0f, 160.0f, 404.0f, 188.0f);
    thigh.cubicTo (406.0f, 210.0f, 380.0f, 214.0f, 352.0f, 212.0f);
    thigh.cubicTo (318.0f, 210.0f, 288.0f, 206.0f, 276.0f, 196.0f);
    thigh.closeSubPath();
    fillGradient (g, thigh, pal::trousersLight, { 350.0f, 160.0f }, pal::trousersShade, { 330.0f, 214.0f });
    Path crease;
    crease.startNewSubPath (300.0f, 190.0f);
    crease.quadraticTo (330.0f, 184.0f, 352.0f, 192.0f);
    outline (g, crease, 1.2f, pal::trousersShade.darker (0.35f));
    outline (g, thigh, 2.6f);

    // Rolled-up trouser cuff above the foot.
    Path cuff;
    cuff.addRoundedRectangle (370.0f, 186.0f, 44.0f, 16.0f, 6.0f);
    fillGradient (g, cuff, pal::trousersLight, { 380.0f, 186.0f }, pal::trousersShade, { 400.0f, 202.0f });
    outline (g, cuff, 2.0f);

    Path foot = ellipse (392.0f, 219.0f, 25.0f, 19.0f);
    fillGradient (g, foot, pal::skinLight, { 384.0f, 204.0f }, pal::skinShade, { 400.0f, 238.0f });
    g.setColour (pal::pink.withAlpha (0.55f));
    g.fillEllipse (380.0f, 214.0f, 24.0f, 17.0f);
    g.setColour (Colour (0xfff2eee6));
    for (P toe : { P { 374.0f, 206.0f }, P { 390.0f, 201.0f }, P { 406.0f, 204.0f } })
    {
        g.fillEllipse (toe.x - 4.0f, toe.y - 3.0f, 8.0f, 6.0f);
        g.setColour (pal::ink);
        g.drawEllipse (toe.x - 4.0f, toe.y - 3.0f, 8.0f, 6.0f, 1.0f);
        g.setColour (Colour (0xfff2eee6));
    }
    outline (g, foot, 2.6f);

    // Arm resting on the knee.
    Path arm;
    arm.startNewSubPath (350.0f, 96.0f);
    arm.cubicTo (376.0f, 100.0f, 404.0f, 130.0f, 404.0f, 162.0f);
    arm.cubicTo (405.0f, 184.0f, 374.0f, 190.0f, 366.0f, 174.0f);
    arm.cubicTo (360.0f, 152.0f, 340.0f, 132.0f, 326.0f, 120.0f);
    arm.closeSubPath();
    fillGradient (g, arm, pal::skinLight, { 370.0f, 100.0f }, pal::skin, { 380.0f, 180.0f });
    outline (g, arm, 2.4f);
    Path fingers;
    fingers.startNewSubPath (378.0f, 183.0f);
    fingers.lineTo (380.0f, 175.0f);
    fingers.startNewSubPath (389.0f, 184.0f);
    fingers.lineTo (390.0f, 176.0f);
    outline (g, fingers, 1.3f);
}

void Scene::drawOpenEye (Graphics& g, Rectangle<float> eye, float lookX) const
{
    const Path white = ellipse (eye.getCentreX(), eye.getCentreY(), eye.getWidth() * 0.5f, eye.getHeight() * 0.5f);
    g.setColour (Colour (0xfffbf8f2));
    g.fillPath (white);

    g.saveState();
    g.reduceClipRegion (white);
    const float pr = eye.getHeight() * 0.34f;
    const P pupil { eye.getCentreX() + eye.getWidth() * lookX, eye.getCentreY() + eye.getHeight() * 0.08f };
    g.setColour (Colour (0xff2a2030));
    g.fillEllipse (pupil.x - pr, pupil.y - pr, pr * 2.0f, pr * 2.0f);
    g.setColour (Colour (0xffffffff));
    g.fillEllipse (pupil.x - pr * 0.55f, pupil.y - pr * 0.7f, pr * 0.6f, pr * 0.6f);
    // Upper lid shadow.
    g.setColour (pal::skinShade.withAlpha (0.35f));
    g.fillEllipse (eye.getX() - 2.0f, eye.getY() - eye.getHeight() * 0.62f, eye.getWidth() + 4.0f, eye.getHeight() * 0.8f);
    g.restoreState();

    outline (g, white, 1.8f);
}

void Scene::drawShutEye (Graphics& g, Rectangle<float> eye, float smile) const
{
    // Eyes shut in contentment: a curved lash line with three short lashes.
    const float y = eye.getCentreY() + eye.getHeight() * 0.05f;
    Path lid;
    lid.startNewSubPath (eye.getX() + eye.getWidth() * 0.1f, y - 1.0f);
    lid.quadraticTo (eye.getCentreX(), y + eye.getHeight() * (0.28f + 0.14f * smile), eye.getRight() - eye.getWidth() * 0.1f, y - 1.0f);
    outline (g, lid, 2.4f);

    Path lashes;
    for (float t : { 0.3f, 0.5f, 0.7f })
    {
        const float x = eye.getX() + eye.getWidth() * t;
        const float ly = y + eye.getHeight() * (0.28f + 0.14f * smile) * (1.0f - std::pow (2.0f * t - 1.0f, 2.0f)) * 0.5f + 1.0f;
        lashes.startNewSubPath (x, ly);
        lashes.lineTo (x + (t - 0.5f) * 6.0f, ly + 4.0f);
    }
    outline (g, lashes, 1.3f);
}

void Scene::drawHead (Graphics& g, int faceStage) const
{
    const float happy = juce::jlimit (0.0f, 1.0f, (float) faceStage / 100.0f);
    const auto eyeL = layout.rect ("eyeLeft");
    const auto eyeR = layout.rect ("eyeRight");
    const auto blink = layout.rect ("blink");

    // Eyes sit on top of the head; the right one is a little narrower (the head turns).
    const auto whiteL = eyeL.reduced (2.0f, 1.5f);
    auto whiteR = eyeR.reduced (2.5f, 1.5f);
    whiteR.setRight (juce::jmin (whiteR.getRight(), blink.getRight() - 2.0f));

    Path ears;
    ears.addEllipse (372.0f, 6.0f, 22.0f, 24.0f);
    ears.addEllipse (461.0f, 9.0f, 20.0f, 22.0f);
    silhouette (g, ears, 1.4f);
    g.setColour (pal::skin);
    g.fillPath (ears);
    g.setColour (pal::pink);
    g.fillEllipse (377.0f, 11.0f, 12.0f, 13.0f);
    g.fillEllipse (466.0f, 14.0f, 10.0f, 12.0f);

    Path head;
    head.addEllipse (366.0f, 16.0f, 122.0f, 96.0f);
    head.addEllipse (whiteL.expanded (5.0f, 5.0f));
    head.addEllipse (whiteR.expanded (4.5f, 4.5f));
    Path muzzle;
    muzzle.addEllipse (359.0f, 70.0f, 143.0f, 93.0f);

    Path whole (head);
    whole.addPath (muzzle);
    silhouette (g, whole, 1.6f);
    fillGradient (g, head, pal::skinLight, { 420.0f, 20.0f }, pal::skinShade, { 400.0f, 110.0f });
    outline (g, ears, 2.2f);
    g.setColour (pal::skin);
    g.fillPath (head);
    fillGradient (g, head, pal::skinLight.withAlpha (0.9f), { 430.0f, 26.0f }, pal::skin.withAlpha (0.0f), { 430.0f, 90.0f });

    // Muzzle, lighter and round, over the head.
    fillGradient (g, muzzle, pal::skinLight.brighter (0.08f), { 430.0f, 86.0f }, pal::skin, { 430.0f, 160.0f });
    outline (g, muzzle, 2.2f);

    // Freckles on the muzzle.
    g.setColour (pal::skinShade);
    for (P f : { P { 384.0f, 110.0f }, P { 391.0f, 116.0f }, P { 380.0f, 118.0f }, P { 478.0f, 112.0f }, P { 486.0f, 118.0f } })
        g.fillEllipse (f.x - 1.2f, f.y - 1.2f, 2.4f, 2.4f);

    // Nostrils.
    g.setColour (Colour (0xff3a3040));
    g.fillEllipse (390.0f, 91.0f, 14.0f, 8.0f);
    g.fillEllipse (460.0f, 95.0f, 12.0f, 7.0f);

    // Blush grows with the weight.
    g.setColour (pal::pink.withAlpha (0.15f + 0.55f * happy));
    g.fillEllipse (368.0f, 118.0f, 24.0f, 14.0f);
    g.fillEllipse (474.0f, 114.0f, 22.0f, 13.0f);

    // Mouth: a smile that widens, opening into a grin with a tongue from 82 up.
    const float open = juce::jlimit (0.0f, 1.0f, (happy - 0.7f) / 0.3f);
    const P left { 382.0f - 4.0f * happy, 132.0f - 3.0f * happy };
    const P right { 488.0f + 3.0f * happy, 128.0f - 3.0f * happy };
    const P mid { 436.0f, 134.0f + 12.0f * happy };
    Path smile;
    smile.startNewSubPath (left);
    smile.quadraticTo (mid + P { 0.0f, 8.0f * happy }, right);
    if (open > 0.0f)
    {
        Path mouth;
        mouth.startNewSubPath (left);
        mouth.quadraticTo (mid + P { 0.0f, 8.0f * happy }, right);
        mouth.quadraticTo (mid + P { 0.0f, 8.0f * happy + 22.0f * open }, left);
        mouth.closeSubPath();
        g.setColour (Colour (0xff5a2030));
        g.fillPath (mouth);
        g.saveState();
        g.reduceClipRegion (mouth);
        // The quadratic's midpoints give the mouth's opening at its centre.
        const float topMid = (left.y + right.y) * 0.25f + (mid.y + 8.0f * happy) * 0.5f;
        const float bottomMid = topMid + 11.0f * open;
        g.setColour (pal::pink.darker (0.1f));
        g.fillEllipse (mid.x - 17.0f, topMid + (bottomMid - topMid) * 0.4f, 34.0f, 18.0f);
        // Two little tusks.
        g.setColour (Colour (0xfff7f2e4));
        g.fillRoundedRectangle (left.x + 20.0f, mid.y - 2.0f, 7.0f, 12.0f, 2.0f);
        g.fillRoundedRectangle (right.x - 28.0f, mid.y - 3.0f, 7.0f, 12.0f, 2.0f);
        g.restoreState();
        outline (g, mouth, 2.2f);
    }
    else
        outline (g, smile, 2.4f);

    // Dimples at the corners of the mouth.
    Path dimples;
    dimples.startNewSubPath (left + P { -3.0f, -4.0f });
    dimples.quadraticTo (left + P { -5.0f, 0.0f }, left + P { -2.0f, 4.0f });
    dimples.startNewSubPath (right + P { 3.0f, -4.0f });
    dimples.quadraticTo (right + P { 5.0f, 0.0f }, right + P { 2.0f, 4.0f });
    outline (g, dimples, 1.6f);

    // Eyes: open and bright at the low stages, shut in contentment from 47 up.
    if (faceStage <= 30)
    {
        const float look = faceStage == 0 ? 0.06f : 0.1f;
        drawOpenEye (g, whiteL, look);
        drawOpenEye (g, whiteR, look * 0.6f);

        // Brows: raised and curious at 0, relaxed at 30.
        const float lift = 1.0f - happy / 0.3f;
        Path brows;
        brows.startNewSubPath (whiteL.getX() + 4.0f, whiteL.getY() - 4.0f - 4.0f * lift);
        brows.quadraticTo (whiteL.getCentreX(), whiteL.getY() - 9.0f - 4.0f * lift, whiteL.getRight() - 4.0f, whiteL.getY() - 5.0f - 3.0f * lift);
        brows.startNewSubPath (whiteR.getX() + 2.0f, whiteR.getY() - 4.0f - 3.0f * lift);
        brows.quadraticTo (whiteR.getCentreX(), whiteR.getY() - 8.0f - 3.0f * lift, whiteR.getRight() - 2.0f, whiteR.getY() - 4.0f - 2.0f * lift);
        outline (g, brows, 2.0f);
    }
    else
    {
        const float contentment = (happy - 0.47f) / 0.53f;
        drawShutEye (g, whiteL, contentment);
        drawShutEye (g, whiteR, contentment);
    }
}

void Scene::drawHippo (Graphics& g, int faceStage, int ampStage, bool buttonOn) const
{
    drawHippoBody (g, crushOf (ampStage), buttonOn);
    drawHead (g, faceStage);
}

//==============================================================================
void Scene::drawKnobBody (Graphics& g) const
{
    const auto r = layout.rect ("knobBody");
    const P c = r.getCentre();
    const float rx = r.getWidth() * 0.5f - 2.0f, ry = r.getHeight() * 0.5f - 2.0f;

    // Shadow on the amp, then the ridged skirt.
    g.setColour (Colour (0x55000000));
    g.fillEllipse (c.x - rx + 2.5f, c.y - ry + 3.0f, rx * 2.0f, ry * 2.0f);

    Path skirt;
    const int ridges = 28;
    for (int i = 0; i <= ridges * 2; ++i)
    {
        const float a = juce::MathConstants<float>::twoPi * (float) i / (float) (ridges * 2);
        const float k = (i % 2 == 0) ? 1.0f : 0.94f;
        const P p = c + P { std::sin (a) * rx * k, -std::cos (a) * ry * k };
        if (i == 0) skirt.startNewSubPath (p); else skirt.lineTo (p);
    }
    skirt.closeSubPath();
    fillGradient (g, skirt, Colour (0xff4a4a52), c - P { rx, ry }, pal::knobBlack, c + P { rx * 0.6f, ry * 0.6f });
    outline (g, skirt, 1.8f);
}

void Scene::drawKnobCap (Graphics& g) const
{
    const auto r = layout.rect ("knob");
    const auto pivot = layout.point ("knobPivot");
    const float radius = r.getWidth() * 0.5f - 1.5f;

    Path cap = ellipse (pivot.x, pivot.y, radius, radius);
    fillGradient (g, cap, Colour (0xff55555e), pivot - P { radius * 0.6f, radius * 0.7f }, pal::knobBlack, pivot + P { radius, radius }, true);
    outline (g, cap, 2.0f);

    // Shine.
    g.setColour (Colour (0x40ffffff));
    g.fillEllipse (pivot.x - radius * 0.62f, pivot.y - radius * 0.72f, radius * 0.7f, radius * 0.42f);

    // Pointer as it stands at weight 30: the range runs -135 to +135 degrees over 0 to 100.
    const float a = juce::degreesToRadians (-135.0f + 270.0f * 0.3f);
    const P dir { std::sin (a), -std::cos (a) };
    Path pointer;
    pointer.startNewSubPath (pivot + dir * (radius * 0.25f));
    pointer.lineTo (pivot + dir * (radius * 0.86f));
    outline (g, pointer, 5.0f, pal::ink);
    outline (g, pointer, 3.0f, Colour (0xfff4efe4));
}

void Scene::drawLamp (Graphics& g) const
{
    const auto r = layout.rect ("lamp");
    const P c = r.getCentre();
    const float ro = r.getWidth() * 0.5f - 1.0f;
    Path bezel = ellipse (c.x, c.y, ro, ro);
    fillGradient (g, bezel, pal::metal.brighter (0.3f), c - P { ro, ro }, pal::metalDark, c + P { ro, ro });
    outline (g, bezel, 1.6f);

    const float ri = ro * 0.66f;
    Path lens = ellipse (c.x, c.y, ri, ri);
    fillGradient (g, lens, Colour (0xff8a2a24), c - P { ri * 0.4f, ri * 0.4f }, Colour (0xff3a0e0e), c + P { ri, ri }, true);
    outline (g, lens, 1.0f);
    g.setColour (Colour (0x60ffffff));
    g.fillEllipse (c.x - ri * 0.55f, c.y - ri * 0.6f, ri * 0.55f, ri * 0.4f);
}

void Scene::drawLampLit (Graphics& g) const
{
    const auto r = layout.rect ("lampLit");
    const auto lamp = layout.rect ("lamp");
    const P c = lamp.getCentre();
    const float ri = (lamp.getWidth() * 0.5f - 1.0f) * 0.66f;
    const float glow = r.getWidth() * 0.5f;

    g.setGradientFill (juce::ColourGradient (Colour (0xd0ff8a4a), c, Colour (0x00ff4a30), c + P { glow, 0.0f }, true));
    g.fillEllipse (c.x - glow, c.y - glow, glow * 2.0f, glow * 2.0f);

    Path lens = ellipse (c.x, c.y, ri, ri);
    fillGradient (g, lens, Colour (0xfffff0b0), c - P { ri * 0.2f, ri * 0.2f }, pal::lampRed, c + P { ri, ri }, true);
    g.setColour (Colour (0xb0ffffff));
    g.fillEllipse (c.x - ri * 0.55f, c.y - ri * 0.6f, ri * 0.55f, ri * 0.4f);
}

void Scene::drawLampRays (Graphics& g) const
{
    const auto r = layout.rect ("lampRays");
    const auto c = layout.point ("lampPivot");
    const float inner = 13.0f;
    const float outer = juce::jmin (r.getWidth(), r.getHeight()) * 0.5f - 1.5f;

    for (int i = 0; i < 12; ++i)
    {
        const float a = juce::MathConstants<float>::twoPi * ((float) i + 0.25f) / 12.0f;
        const float len = (i % 2 == 0) ? outer : outer * 0.78f;
        const P dir { std::sin (a), -std::cos (a) };
        Path ray;
        ray.startNewSubPath (c + dir * inner);
        ray.lineTo (c + dir * len);
        g.setGradientFill (juce::ColourGradient (Colour (0xffff5030), c + dir * inner, Colour (0x30ff3020), c + dir * len, false));
        g.strokePath (ray, juce::PathStrokeType ((i % 2 == 0) ? 2.6f : 1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

void Scene::drawTape (Graphics& g) const
{
    const auto r = layout.rect ("tape");
    const P c = r.getCentre();
    Graphics::ScopedSaveState state (g);
    g.addTransform (juce::AffineTransform::rotation (-0.06f, c.x, c.y));

    // A strip of masking tape with torn ends.
    const auto strip = r.reduced (4.0f, 8.0f);
    Path tapePath;
    tapePath.startNewSubPath (strip.getX(), strip.getY());
    tapePath.lineTo (strip.getRight(), strip.getY());
    for (int i = 1; i <= 5; ++i)
        tapePath.lineTo (strip.getRight() + ((i % 2) ? -2.5f : 0.5f), strip.getY() + strip.getHeight() * (float) i / 5.0f);
    tapePath.lineTo (strip.getX(), strip.getBottom());
    for (int i = 4; i >= 0; --i)
        tapePath.lineTo (strip.getX() + ((i % 2) ? 2.5f : -0.5f), strip.getY() + strip.getHeight() * (float) i / 5.0f);
    tapePath.closeSubPath();

    g.setColour (Colour (0x40000000));
    g.fillPath (tapePath, juce::AffineTransform::translation (1.0f, 1.5f));
    fillGradient (g, tapePath, pal::tape.brighter (0.05f), strip.getTopLeft(), pal::tape.darker (0.08f), strip.getBottomRight());
    outline (g, tapePath, 1.0f, pal::ink.withAlpha (0.7f));

    drawLettering (g, "WEIGHT", strip.reduced (5.0f, 3.5f), 1.6f, pal::ink);
}

void Scene::drawBadge (Graphics& g) const
{
    const auto r = layout.rect ("badge");
    const auto plate = r.reduced (1.5f);
    Path p;
    p.addRoundedRectangle (plate, 4.0f);
    fillGradient (g, p, Colour (0xffecd48a), plate.getTopLeft(), Colour (0xffb8923e), plate.getBottomRight());
    outline (g, p, 1.6f);
    g.setColour (Colour (0xff7a5c22));
    g.fillEllipse (plate.getX() + 2.2f, plate.getCentreY() - 1.2f, 2.4f, 2.4f);
    g.fillEllipse (plate.getRight() - 4.6f, plate.getCentreY() - 1.2f, 2.4f, 2.4f);
    drawLettering (g, "LUMO", plate.reduced (7.0f, 5.0f), 1.9f, pal::ink);
}

//==============================================================================
void Scene::drawButton (Graphics& g) const
{
    const auto r = layout.rect ("button");
    const P c = r.getCentre();
    const float rr = r.getWidth() * 0.5f * 0.9f;
    Path b = ellipse (c.x, c.y, rr, rr);
    fillGradient (g, b, pal::cream.brighter (0.2f), c - P { rr, rr }, pal::cream.darker (0.25f), c + P { rr, rr });
    outline (g, b, 2.4f);
    g.setColour (pal::cream.darker (0.35f));
    g.drawEllipse (c.x - rr * 0.7f, c.y - rr * 0.7f, rr * 1.4f, rr * 1.4f, 1.4f);
    g.setColour (pal::ink);
    const float h = rr * 0.2f;
    for (P o : { P { -1.0f, -1.0f }, P { 1.0f, -1.0f }, P { -1.0f, 1.0f }, P { 1.0f, 1.0f } })
        g.fillEllipse (c.x + o.x * rr * 0.28f - h * 0.5f, c.y + o.y * rr * 0.28f - h * 0.5f, h, h);
}

void Scene::drawButtonGone (Graphics& g) const
{
    // The trousers where the button was: the same drawing without the button, cut to a
    // round patch, with two loose threads.
    const auto r = layout.rect ("buttonGone");
    const P c = r.getCentre();
    {
        Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (ellipse (c.x, c.y, r.getWidth() * 0.5f - 0.5f, r.getHeight() * 0.5f - 0.5f));
        drawHippoBody (g, 0.3f, false);
    }
    Path threads;
    threads.startNewSubPath (c + P { -1.0f, -0.5f });
    threads.quadraticTo (c + P { -5.0f, 2.0f }, c + P { -3.0f, 6.0f });
    threads.startNewSubPath (c + P { 1.0f, 0.0f });
    threads.quadraticTo (c + P { 5.0f, -3.0f }, c + P { 6.0f, 2.0f });
    outline (g, threads, 1.1f, Colour (0xff2a1a1a));
    g.setColour (pal::trousersShade.darker (0.4f));
    g.fillEllipse (c.x - 1.6f, c.y - 1.6f, 3.2f, 3.2f);
}

void Scene::drawSpark (Graphics& g) const
{
    const auto r = layout.rect ("spark");
    const auto from = layout.point ("buttonFrom");
    const P c { from.x + 2.0f, from.y + 8.0f };
    const float outer = juce::jmin (r.getWidth() * 0.5f, r.getBottom() - c.y, c.y - r.getY()) - 1.5f;

    Path star;
    const int points = 9;
    for (int i = 0; i < points * 2; ++i)
    {
        const float a = juce::MathConstants<float>::twoPi * (float) i / (float) (points * 2);
        const float rr = (i % 2 == 0) ? outer * (0.75f + 0.25f * hashNoise (i, 3, 5)) : outer * 0.38f;
        const P p = c + P { std::sin (a) * rr, -std::cos (a) * rr };
        if (i == 0) star.startNewSubPath (p); else star.lineTo (p);
    }
    star.closeSubPath();
    fillGradient (g, star, Colour (0xfffffbe0), c, Colour (0xffffb030), c + P { outer, 0.0f }, true);
    outline (g, star, 1.6f, Colour (0xffd0601a));
}

void Scene::drawStreaks (Graphics& g) const
{
    const auto a = layout.point ("buttonFrom");
    const auto z = layout.point ("buttonTo");
    auto arc = [a, z] (float u, float offset)
    {
        const P along = z - a;
        const P normal = P { along.y, -along.x } / juce::jmax (along.getDistanceFromOrigin(), 0.01f);
        return P { a.x + along.x * u, a.y + along.y * u - 72.0f * u * (1.0f - u) } + normal * offset;
    };

    for (float offset : { -9.0f, 0.0f, 9.0f })
    {
        Path streak;
        const float u0 = 0.12f + std::abs (offset) * 0.012f, u1 = 0.72f - std::abs (offset) * 0.01f;
        for (int i = 0; i <= 16; ++i)
        {
            const P p = arc (u0 + (u1 - u0) * (float) i / 16.0f, offset);
            if (i == 0) streak.startNewSubPath (p); else streak.lineTo (p);
        }
        g.setGradientFill (juce::ColourGradient (Colour (0x10ffffff), arc (u0, offset), Colour (0xe0fff4d0), arc (u1, offset), false));
        g.strokePath (streak, juce::PathStrokeType (offset == 0.0f ? 3.0f : 2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

void Scene::drawBlink (Graphics& g) const
{
    const auto blink = layout.rect ("blink");
    auto lid = [&] (Rectangle<float> eye)
    {
        const auto white = eye.reduced (eye.getWidth() > 35.0f ? 2.0f : 2.5f, 1.5f);
        auto w = white;
        w.setRight (juce::jmin (w.getRight(), blink.getRight() - 2.0f));
        const Path p = ellipse (w.getCentreX(), w.getCentreY(), w.getWidth() * 0.5f + 1.2f, w.getHeight() * 0.5f + 1.2f);
        fillGradient (g, p, pal::skinLight, { w.getCentreX(), w.getY() }, pal::skin, { w.getCentreX(), w.getBottom() });
        outline (g, p, 1.8f);
        Path lash;
        lash.startNewSubPath (w.getX() + 1.0f, w.getCentreY() + 1.0f);
        lash.quadraticTo (w.getCentreX(), w.getBottom() + 1.0f, w.getRight() - 1.0f, w.getCentreY() + 1.0f);
        outline (g, lash, 2.2f);
    };
    lid (layout.rect ("eyeLeft"));
    lid (layout.rect ("eyeRight"));
}

void Scene::drawWobble (Graphics& g, bool left) const
{
    const auto r = layout.rect (left ? "wobbleL" : "wobbleR");
    const int lines = left ? 3 : 2;
    for (int i = 0; i < lines; ++i)
    {
        const float t = ((float) i + 0.5f) / (float) lines;
        const float x = left ? r.getX() + r.getWidth() * t : r.getRight() - r.getWidth() * t;
        const float bend = (left ? -1.0f : 1.0f) * r.getWidth() * 0.22f;
        const float inset = r.getHeight() * (0.12f + 0.12f * (float) i);
        Path line;
        line.startNewSubPath (x, r.getY() + inset);
        line.quadraticTo (x + bend, r.getCentreY(), x, r.getBottom() - inset);
        outline (g, line, 3.2f, Colour (0xff1e3f7a));
        outline (g, line, 1.6f, Colour (0xffbfe0ff));
    }
}

void Scene::drawFallen (Graphics& g) const
{
    // The corner protector on its own, as it sits on the amp's top-left corner.
    const AmpBox box (0.3f);
    drawCornerCap (g, box.frontLeftTop(), 17.0f, false);
}

void Scene::drawDust (Graphics& g, int index) const
{
    const auto r = layout.rect ("dust" + juce::String (index));
    const auto from = layout.point ("dustFrom" + juce::String (index));
    if (r.isEmpty())
        return;

    // A few round puffs spreading away from the source, with flecks of debris.
    const P centre = r.getCentre();
    const float size = juce::jmin (r.getWidth(), r.getHeight());
    Path cloud;
    for (int i = 0; i < 4; ++i)
    {
        const float t = (float) i / 3.0f;
        const P p = from + (centre - from) * (0.45f + 0.7f * t)
                    + P { (hashNoise (index, i, 11) - 0.5f) * r.getWidth() * 0.3f, (hashNoise (index, i, 12) - 0.5f) * r.getHeight() * 0.3f };
        const float rr = size * (0.13f + 0.07f * hashNoise (index, i, 13)) * (0.8f + 0.4f * t);
        cloud.addEllipse (p.x - rr, p.y - rr, rr * 2.0f, rr * 2.0f);
    }

    Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (r.reduced (0.5f).getSmallestIntegerContainer());
    silhouette (g, cloud, 1.1f);
    fillGradient (g, cloud, Colour (0xfffbf4e4), centre - P { 0.0f, size * 0.3f }, pal::dust.darker (0.08f), centre + P { 0.0f, size * 0.4f });

    // Curly swirl inside the biggest puff.
    Path swirl;
    const P s0 = from + (centre - from) * 1.15f;
    swirl.startNewSubPath (s0 + P { -size * 0.08f, 0.0f });
    swirl.quadraticTo (s0 + P { 0.0f, -size * 0.09f }, s0 + P { size * 0.08f, 0.0f });
    outline (g, swirl, 1.0f, Colour (0xff9c8668));

    for (int i = 0; i < 8; ++i)
    {
        const P p { r.getX() + r.getWidth() * (0.08f + 0.84f * hashNoise (index, i, 21)),
                    r.getY() + r.getHeight() * (0.08f + 0.84f * hashNoise (index, i, 22)) };
        const float s = 1.2f + 1.4f * hashNoise (index, i, 23);
        g.setColour (i % 3 == 0 ? pal::plankLine : Colour (0xff5a4a3a));
        g.fillRect (Rectangle<float> (p.x, p.y, s * 1.7f, s));
    }
}

//==============================================================================
std::vector<uint8_t> Scene::orderMap (int pair) const
{
    constexpr int w = 560, h = 418;
    std::vector<uint8_t> map ((size_t) (w * h));

    const auto face = layout.rect ("face");
    const P seat { 262.0f, layout.seatY() + 6.0f };
    const P eyes = layout.rect ("blink").getCentre();
    const int seed = 101 + pair * 17;

    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            const P p { (float) x + 0.5f, (float) y + 0.5f };
            float order;

            if (face.contains (p) && p.y < layout.seatY())
            {
                // Over the face: from the eyes outward.
                order = p.getDistanceFrom (eyes) / 95.0f;
            }
            else
            {
                // Over the amp: from the seat downward and outward, faster straight down.
                const P d = p - seat;
                order = std::sqrt (d.x * d.x * 0.55f + d.y * d.y * 1.6f) / 260.0f;
            }

            // Cracks: coarse structure plus fine grain, so a stage change crumbles.
            const float coarse = valueNoise (p.x, p.y, 22.0f, seed) - 0.5f;
            const float fine = valueNoise (p.x, p.y, 5.0f, seed + 1) - 0.5f;
            const float grain = hashNoise (x, y, seed + 2) - 0.5f;
            order += 0.22f * coarse + 0.12f * fine + 0.08f * grain;

            map[(size_t) (y * w + x)] = (uint8_t) juce::jlimit (4, 245, juce::roundToInt (4.0f + 241.0f * order));
        }
    }
    return map;
}

} // namespace lumo::artgen
