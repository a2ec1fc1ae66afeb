/*
 * Draws the background of the scene and the amp. drawRoom and drawFloor share a floor line at y
 * 332 and a room corner at x 34. The floor and the amp both build an AmpBox from a crush value, so
 * the shadow spreads with the box. drawAmp paints the faces from back to front and calls
 * drawAmpFace before the outlines, while damage is added in steps as stage or crush passes fixed
 * limits. drawGrille is separate and draws one pumping frame of the cloth for a given stage.
 */
#include "Scene.h"

#include "DrawingKit.h"
#include "Lettering.h"

namespace lumo::artgen
{

using juce::Colour;
using juce::Graphics;
using juce::Path;
using juce::Rectangle;
using namespace drawing;

// The room, the floor and the amp with its grille.

void Scene::drawRoom (Graphics& g) const
{
    // drawFloor keeps its own copy of this height and of the corner's x. If one side is moved
    // without the other, a gap or an overlap appears where the walls meet the floor.
    const float floorY = 332.0f;
    const float cornerX = 34.0f;

    // A solid ground first, so the soft edges where the walls meet the floor stay opaque.
    g.setColour (pal::skirting);
    g.fillRect (Rectangle<float> (0.0f, 0.0f, 560.0f, 418.0f));

    Path back;
    back.addRectangle (cornerX, 0.0f, 560.0f - cornerX, floorY);
    fillGradient (g, back, pal::wall.brighter (0.08f), { 300.0f, 0.0f }, pal::wallShade, { 300.0f, floorY });

    // Faint wallpaper stripes.
    g.setColour (pal::wallShade.withAlpha (0.22f));
    // Stripes start at x 52 and repeat every 36 units. They end at y 320, just above the skirting
    // board, whose top along this wall is at 322.
    for (float x = cornerX + 18.0f; x < 560.0f; x += 36.0f)
        g.fillRect (Rectangle<float> (x, 0.0f, 9.0f, floorY - 12.0f));

    Path side;
    side.startNewSubPath (0.0f, 0.0f);
    side.lineTo (cornerX, 0.0f);
    side.lineTo (cornerX, floorY);
    // The side wall's foot slopes from y 332 in the corner to 348 at the picture's left edge,
    // which gives the depth. The floor polygon in drawFloor has the same slope.
    side.lineTo (0.0f, floorY + 16.0f);
    side.closeSubPath();
    fillGradient (g, side, pal::wallSide.darker (0.1f), { 0.0f, 0.0f }, pal::wallSide, { cornerX, 0.0f });

    // Skirting board along both walls.
    Path skirt;
    // The board is 12 high at the left edge and 10 in the corner, so it appears to come towards
    // the viewer along the side wall.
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
        // The bars are painted after the sky and cloud so that they cross in front, and the
        // outline of the glass then covers the ends of the bars.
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

// Draws the boards and the amp's shadow for any crush, then adds damage in two steps: cracks from
// 0.8, and a split board with nails from 1.0. The early returns separate the steps, so drawing
// meant for every crush belongs before the first one.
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
        // Staggers the joints from row to row: the offsets come out as 0, 97, 64, 31, 128 and 95.
        const float offset = (float) ((r * 97) % 130);
        for (float x = offset + 20.0f; x < 560.0f; x += 150.0f + (float) r * 12.0f)
        {
            seams.startNewSubPath (x, y0);
            // Joints lean further left in the nearer rows, by 0 in the first and 7.5 in the last.
            // Together with the wider spacing and thicker lines this gives the floor its depth.
            seams.lineTo (x - (float) r * 1.5f, y1);
        }
        outline (g, seams, 0.8f + 0.25f * (float) r, pal::plankLine.withAlpha (0.8f));

        // A knot or two in the grain.
        g.setColour (pal::plankLine.withAlpha (0.35f));
        g.fillEllipse (offset + 90.0f + (float) r * 21.0f, y0 + (y1 - y0) * 0.35f, 7.0f + (float) r, 2.0f + (float) r * 0.5f);
    }

    // Soft shadow under the amp, wider as it spreads.
    const AmpBox box (crush);
    // The shadow is centred 26 units right of the front's middle, towards the side where the amp's
    // side face shows, and extends 38 units past half the bottom width at both ends.
    Path shadow = ellipse ((box.leftBottom + box.rightBottom) * 0.5f + 26.0f, box.bottom - 4.0f,
                           (box.rightBottom - box.leftBottom) * 0.5f + 38.0f, 11.0f);
    g.setGradientFill (juce::ColourGradient (Colour (0x66281a10), { 265.0f, box.bottom - 4.0f },
                                             Colour (0x00281a10), { box.rightBottom + 60.0f, box.bottom - 4.0f }, true));
    g.fillPath (shadow);

    if (crush < 0.8f)
        return;

    // Cracked boards under the crushed amp.
    Path cracks;
    // Below a crush of 1 the outer ends of the cracks reach 0.55 of their full growth. The
    // right-hand one ends at x 460.1 instead of 470, and the left-hand one at y 399.45 instead of
    // 408.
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
    // One value per nail, so this array and the one above must have the same length as the loop's
    // count. The sign gives the direction of the lean: -0.5 puts the head 4.5 units to the left
    // and 11 up.
    const float bends[] = { -0.5f, 0.35f, -0.2f, 0.6f, -0.4f };
    for (int i = 0; i < 5; ++i)
    {
        Path nail;
        nail.startNewSubPath (nails[i]);
        nail.quadraticTo (nails[i] + P { bends[i] * 3.0f, -6.0f }, nails[i] + P { bends[i] * 9.0f, -11.0f });
        outline (g, nail, 2.6f);
        outline (g, nail, 1.3f, pal::metal);
        g.setColour (pal::metalDark);
        // The head uses the same offset as the end of the shaft above, and both have to change
        // together to stay joined.
        const P head = nails[i] + P { bends[i] * 9.0f, -11.0f };
        g.fillEllipse (head.x - 2.6f, head.y - 1.4f, 5.2f, 2.8f);
        g.setColour (pal::ink);
        g.drawEllipse (head.x - 2.6f, head.y - 1.4f, 5.2f, 2.8f, 0.8f);
    }
}

//==============================================================================
void Scene::drawCornerCap (Graphics& g, P corner, float size, bool mirrored) const
{
    // Mirroring flips the sign of the horizontal offsets, so one set of numbers serves left and
    // right corners. The cap stands 3 units out past the corner; with size 17 it reaches 17
    // inwards and about 23 down.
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
    // The glint's offset is not mirrored, so it stays at the upper left of the rivet on both sides
    // and the light seems to come from one direction.
    g.fillEllipse (rivet.x - 1.1f, rivet.y - 1.2f, 1.3f, 1.3f);
}

// Draws the amp for a stage, from the feet and the side and top faces to the front and its
// controls. The box's shape follows the crush value, but the missing corner cap is decided by the
// stage number itself.
void Scene::drawAmp (Graphics& g, int stage) const
{
    const float crush = crushOf (stage);
    const AmpBox box (crush);

    // Rubber feet, splayed as the box spreads.
    g.setColour (pal::knobBlack);
    // The front feet widen from 18 to 24 and move 4 units left as crush goes from 0 to 1. They
    // start 3 units above the box's bottom and are drawn first, so the front face covers their
    // upper part.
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
        // With the clip on the front face, just the inner half of the 9 wide stroke shows, about
        // 4.5 units. The clip must end before the face is drawn, because the cable runs outside
        // the front.
        g.reduceClipRegion (front);
        outline (g, front, 9.0f, pal::ampDark.withAlpha (0.75f));
        // Soft shine along the top of the front.
        g.setGradientFill (juce::ColourGradient (Colour (0x30ffffff), { 0.0f, box.top }, Colour (0x00ffffff), { 0.0f, box.top + 26.0f }, false));
        g.fillRect (Rectangle<float> (0.0f, box.top, 560.0f, 26.0f));
    }

    // The controls go on before the outlines, so the edge lines of the box stay whole where the
    // cable or a crack meets them.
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
        // The splinters and the two nail holes are placed relative to the corner, so they move
        // with the box as it gives way.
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
    // The cap's shape hangs down from its anchor, 16.2 units at size 12. Raising the anchor by 18
    // therefore places it just above the bottom corner.
    drawCornerCap (g, box.frontLeftBottom() + P { 0.0f, -18.0f }, 12.0f, false);
}

// Draws what sits on the front: plate, scale, jack, cable, screws and damage. The plate's height,
// the screws and the cracks follow the box, while the scale dots, the jack and the cable stay in
// place at every stage.
void Scene::drawAmpFace (Graphics& g, int stage) const
{
    const float crush = crushOf (stage);
    const AmpBox box (crush);

    // Control strip: a darker inset plate behind the lamp, the tape and the knob.
    Path plate;
    // The plate runs from 8 units below the top to 14 above the bottom, which is why 22 is taken
    // from the height. Its x range is fixed at 166 to 230.
    plate.addRoundedRectangle (166.0f, box.top + 8.0f, 64.0f, box.bottom - box.top - 22.0f, 6.0f);
    g.setColour (pal::ampDark.withAlpha (0.55f));
    g.fillPath (plate);
    outline (g, plate, 1.4f, pal::ampDark.darker (0.4f));

    // Scale dots around the knob, 0 to 10.
    const auto pivot = layout.point ("knobPivot");
    g.setColour (Colour (0xffe9f0d8));
    for (int i = 0; i <= 10; ++i)
    {
        // Steps of 27 degrees spread eleven dots over 270 degrees: dot 0 is at -135, dot 5 at the
        // top and dot 10 at 135. drawKnobCap uses the same range and pivot for its pointer.
        const float a = juce::degreesToRadians (-135.0f + 27.0f * (float) i);
        const P d = pivot + P { std::sin (a), -std::cos (a) } * 34.0f;
        // The dots at 0, 5 and 10 are larger and mark the ends and the middle of the scale.
        const float r = (i % 5 == 0) ? 1.8f : 1.2f;
        g.fillEllipse (d.x - r, d.y - r, r * 2.0f, r * 2.0f);
    }

    // Input jack with a cable running off to the floor.
    const P jack { 122.0f, 336.0f };
    Path cable;
    cable.startNewSubPath (jack);
    // The cable is drawn before the jack so that the socket covers its start. It leaves the
    // picture at the left edge, at y 402.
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
    // The rectangle is looked up by name for the stage, and an empty one means there is nothing to
    // draw.
    const auto r = layout.rect ("grille" + juce::String (stage));
    if (r.isEmpty())
        return;

    const float push = (float) frame / 4.0f; // 0 at rest, 1 at the strongest pump
    // The cloth grows as it pumps: its margin inside the rectangle shrinks from 4.2 at rest to 0.6
    // at frame 4. Frame 2 gives a push of 0.5 and a margin of 2.4.
    const float inset = 4.2f - 3.6f * push;
    const auto cloth = r.reduced (inset);
    const float bow = 2.0f + 3.5f * push; // the cloth's sides bow out as it pumps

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
    // The side's ends lie 6 units in, and a quadratic goes halfway to its control point. Its
    // middle is therefore 2 units inside the cloth's edge at rest and 0.25 inside at full push.
    shape.quadraticTo ({ cloth.getRight() + bow, cloth.getCentreY() }, { cloth.getRight() - 6.0f, cloth.getBottom() });
    shape.quadraticTo ({ cloth.getCentreX(), cloth.getBottom() + bow }, { cloth.getX() + 6.0f, cloth.getBottom() });
    shape.quadraticTo ({ cloth.getX() - bow, cloth.getCentreY() }, { cloth.getX() + 6.0f, cloth.getY() });
    shape.closeSubPath();

    const P centre = cloth.getCentre();
    const float radius = juce::jmin (cloth.getWidth(), cloth.getHeight()) * 0.42f;
    const bool torn = stage >= 100;

    // Everything up to the matching restoreState is clipped to the cloth. The saved state inside
    // the torn branch ends with that branch, so the two are undone in the right order.
    g.saveState();
    g.reduceClipRegion (shape);

    g.setGradientFill (juce::ColourGradient (pal::cloth.brighter (0.25f + 0.35f * push), centre,
                                             pal::cloth.darker (0.2f), centre + P { cloth.getWidth() * 0.55f, 0.0f }, true));
    g.fillPath (shape);

    // Woven cloth: fine diagonal threads both ways.
    Path weave;
    // Starting one cloth height to the left lets the slanted threads reach the bottom left corner.
    // The first one begins at minus the height and, moving right by the same amount, ends exactly
    // there.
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
    // The ring's opacity doubles at full push, from 0x26 to 0x4c, and its line thickens from 2 to
    // 3.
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
            // The hole widens by up to 6 percent with the push. The noise does not depend on the
            // frame, so the tear keeps its shape from frame to frame.
            const float rr = radius * (0.72f + 0.28f * hashNoise (i, 7, 31)) * (1.0f + 0.06f * push);
            const P p = centre + P { std::cos (a) * rr * 1.15f, std::sin (a) * rr * 0.95f };
            if (i == 0) hole.startNewSubPath (p);
            else hole.lineTo (p);
        }
        hole.closeSubPath();
        g.setColour (Colour (0xff16161a));
        g.fillPath (hole);

        // This clip lasts to the end of the branch, so it also holds for the torn edge and the
        // threads: neither can show outside the hole.
        Graphics::ScopedSaveState inner (g);
        g.reduceClipRegion (hole);
        // Cone and cap swell at different rates. For a radius of 50 the cone grows from 39 to 44
        // and the cap from about 12.5 to 16.3, which makes the middle seem to come forward.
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

        // Frayed threads hanging into the hole from its torn edge.
        Path threads;
        for (int i = 0; i < 14; ++i)
        {
            const float a = juce::MathConstants<float>::twoPi * ((float) i + 0.5f) / 14.0f;
            // Calls the noise with the same arguments as the hole above, so thread i starts at the
            // radius of corner i. The count of 14 has to match the hole's points for this to hold.
            const float rr = radius * (0.72f + 0.28f * hashNoise (i, 7, 31));
            const P edge = centre + P { std::cos (a) * rr * 1.1f, std::sin (a) * rr * 0.92f };
            const float len = 3.0f + 4.0f * hashNoise (i, 9, 31) + 1.5f * push;
            threads.startNewSubPath (edge);
            // The threads point to the centre from between two corners. The added 2 units on the
            // end point make them sag downwards, and their length grows by up to 1.5 with the
            // push.
            threads.quadraticTo (edge - P { std::cos (a), std::sin (a) } * (len * 0.6f) + P { 1.5f, 0.0f },
                                 edge - P { std::cos (a), std::sin (a) } * len + P { 0.0f, 2.0f });
        }
        outline (g, threads, 1.1f, pal::clothWeave.brighter (0.3f));
    }

    g.restoreState();
    // The outline comes after the clip is removed, otherwise the outer half of its width would be
    // cut off.
    outline (g, shape, 1.8f);
}

} // namespace lumo::artgen
