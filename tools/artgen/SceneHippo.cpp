/*
 * Draws a seated hippo in picture coordinates that are mostly fixed, with some anchor points and
 * rectangles taken from layout. drawHippo paints the body and then the head over it; the body
 * follows how far the amp is crushed, while the face follows a stage of its own. drawButtonGone
 * reuses the body drawing under a round clip, and drawBlink repeats the eye insets of drawHead, so
 * those pairs have to change together. Later calls paint over earlier ones, so the order of the
 * steps decides what covers what.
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

// The hippo: body, trousers, leg and foot, the head at every stage, and its eyelids.

void Scene::drawHippoBody (Graphics& g, float crush, bool buttonOn) const
{
    // Crush moves just the lower edge of the body: the bottom lies at y 230 for crush 0 and at 237
    // for crush 1. The thigh, cuff, foot and arm further down use fixed points and do not follow
    // it.
    const float seat = layout.seatY();
    const float bottom = 230.0f + 7.0f * crush;

    // The seated body: back, shoulders and belly; below the seat the trousered bottom spreads
    // onto the amp's top and sinks further into it as the amp gives way.
    Path body;
    // The outline starts and ends at the same seat point on the left, x 106, and crosses the seat
    // line again at x 414 on the right. Both crossings use the seat height from layout, so the
    // part above can stay still while the part below sinks.
    body.startNewSubPath (106.0f, seat);
    body.cubicTo (95.0f, 168.0f, 98.0f, 118.0f, 148.0f, 90.0f);
    body.cubicTo (190.0f, 64.0f, 262.0f, 54.0f, 330.0f, 60.0f);
    body.cubicTo (350.0f, 62.0f, 370.0f, 68.0f, 388.0f, 78.0f);
    body.lineTo (470.0f, 130.0f);
    body.cubicTo (470.0f, 168.0f, 432.0f, 178.0f, 418.0f, 194.0f);
    body.lineTo (414.0f, seat);
    body.cubicTo (413.0f, 222.0f, 400.0f, bottom - 1.0f, 380.0f, bottom);
    // The lower left corner spreads as well as sinks: the line ends at x 130 for crush 0 and at x
    // 124 for crush 1.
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
        // The two clips intersect, so what is painted in this block shows only where the body and
        // the area below the waistband overlap. That allows the whole body path to be filled again
        // here in trouser colours. The clip ends with the block.
        Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (body);
        g.reduceClipRegion (waist);
        fillGradient (g, body, pal::trousersLight, { 200.0f, 120.0f }, pal::trousersShade, { 260.0f, bottom });

        // Seam down the hip and a patch on the seat.
        Path seam;
        seam.startNewSubPath (252.0f, 104.0f);
        seam.quadraticTo (236.0f, 160.0f, 250.0f, bottom);
        // Dash lengths are on and off in turn: 4 drawn, 3 skipped. The array is shared by the seam
        // and the pocket stitches. createDashedStroke yields a finished outline of the dashes,
        // which is why the result is filled and not stroked.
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
        // Scaling by 0.86 about (154, 166), near the middle of the pocket, moves the stitch line
        // inwards from the pocket's edge. The corner at (128, 150) lands at about (131.6, 152.2).
        juce::PathStrokeType (1.0f).createDashedStroke (stitches, pocket, dash, 2, juce::AffineTransform::scale (0.86f, 0.86f, 154.0f, 166.0f));
        g.setColour (pal::cream.withAlpha (0.8f));
        g.fillPath (stitches);
        outline (g, pocket, 1.3f, pal::trousersShade.darker (0.45f));

        // Soft highlight on the round of the seat.
        g.setGradientFill (juce::ColourGradient (Colour (0x38ffffff), { 200.0f, 140.0f }, Colour (0x00ffffff), { 280.0f, 200.0f }, true));
        g.fillEllipse (150.0f, 110.0f, 130.0f, 70.0f);

        // Waistband.
        Path band;
        // This is the same curve as the top edge of the waist clip, and the two must stay equal.
        // Since the clip still holds, the half of the stroke above the curve is cut away and about
        // 4.5 of the 9 units remain visible.
        band.startNewSubPath (80.0f, 154.0f);
        band.quadraticTo (220.0f, 80.0f, 480.0f, 168.0f);
        outline (g, band, 9.0f, pal::trousersShade);
        outline (g, band, 1.4f);
    }

    // Light along the top of the back.
    {
        Path rim;
        rim.startNewSubPath (118.0f, 118.0f);
        rim.cubicTo (126.0f, 100.0f, 190.0f, 70.0f, 300.0f, 66.0f);
        outline (g, rim, 4.0f, Colour (0x40ffffff));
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
    // Three strokes on one path build the strap, widest first. The ink at 10 shows as a rim of
    // 1.25 on either side of the 7.5 wide cloth, and the thin light line runs down the middle.
    strap.startNewSubPath (300.0f, 118.0f);
    strap.quadraticTo (318.0f, 86.0f, 344.0f, 64.0f);
    outline (g, strap, 10.0f, pal::ink);
    outline (g, strap, 7.5f, pal::trousersShade);
    outline (g, strap, 1.0f, pal::trousers.brighter (0.3f));
    Path buckle;
    buckle.addRoundedRectangle (293.0f, 111.0f, 14.0f, 11.0f, 2.0f);
    g.setColour (pal::cream);
    g.fillPath (buckle);
    outline (g, buckle, 1.5f);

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
        // Half the button's width times 0.9 is the radius that drawButton uses, and 0.22 is the
        // reduced scale. A rectangle 40 wide gives 18 at full size and 3.96 here. A change to the
        // 0.9 in drawButton has to be repeated here.
        const float rr = layout.rect ("button").getWidth() * 0.5f * 0.22f * 0.9f;
        g.setColour (pal::cream);
        g.fillEllipse (from.x - rr, from.y - rr, rr * 2.0f, rr * 2.0f);
        g.setColour (pal::ink);
        g.drawEllipse (from.x - rr, from.y - rr, rr * 2.0f, rr * 2.0f, 1.0f);
        g.fillEllipse (from.x - 1.4f, from.y - 1.0f, 1.1f, 1.1f);
        g.fillEllipse (from.x + 0.4f, from.y - 0.2f, 1.1f, 1.1f);
    }

    // The body is outlined after the trousers, strap and tail, so the line covers their ends at
    // the edge. The leg and arm come later and are meant to lie over this line.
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
    // The nail colour is set before the loop and again at the end of each pass, because the ink
    // ring drawn in between replaces the current colour. Without the second call the later nails
    // would be filled with ink.
    for (P toe : { P { 374.0f, 206.0f }, P { 390.0f, 201.0f }, P { 406.0f, 204.0f } })
    {
        g.fillEllipse (toe.x - 4.0f, toe.y - 3.0f, 8.0f, 6.0f);
        g.setColour (pal::ink);
        g.drawEllipse (toe.x - 4.0f, toe.y - 3.0f, 8.0f, 6.0f, 1.0f);
        g.setColour (Colour (0xfff2eee6));
    }
    // The nails sit close to the rim of the foot, so the outline comes last and runs over their
    // outer parts.
    outline (g, foot, 2.6f);

    // Arm resting on the knee.
    Path arm;
    arm.startNewSubPath (350.0f, 96.0f);
    arm.cubicTo (376.0f, 100.0f, 404.0f, 130.0f, 404.0f, 162.0f);
    arm.cubicTo (405.0f, 184.0f, 374.0f, 190.0f, 366.0f, 174.0f);
    arm.cubicTo (360.0f, 152.0f, 340.0f, 132.0f, 326.0f, 120.0f);
    arm.quadraticTo (326.0f, 100.0f, 350.0f, 96.0f);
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

// Draws one open eye inside the given rectangle. lookX shifts the pupil sideways as a fraction of
// the eye's width: 0.1 on an eye 40 wide moves it 4 units to the right, and a negative value would
// move it left.
void Scene::drawOpenEye (Graphics& g, Rectangle<float> eye, float lookX) const
{
    const Path white = ellipse (eye.getCentreX(), eye.getCentreY(), eye.getWidth() * 0.5f, eye.getHeight() * 0.5f);
    g.setColour (Colour (0xfffbf8f2));
    g.fillPath (white);

    g.saveState();
    // The clip keeps the pupil and the lid shadow inside the white, even when the pupil is
    // shifted. It has to be restored before the outline, or the outer half of that stroke would be
    // lost.
    g.reduceClipRegion (white);
    const float pr = eye.getHeight() * 0.34f;
    const P pupil { eye.getCentreX() + eye.getWidth() * lookX, eye.getCentreY() + eye.getHeight() * 0.08f };
    g.setColour (Colour (0xff2a2030));
    g.fillEllipse (pupil.x - pr, pupil.y - pr, pr * 2.0f, pr * 2.0f);
    g.setColour (Colour (0xffffffff));
    g.fillEllipse (pupil.x - pr * 0.55f, pupil.y - pr * 0.7f, pr * 0.6f, pr * 0.6f);
    // Upper lid shadow.
    g.setColour (pal::skinShade.withAlpha (0.35f));
    // The ellipse starts 0.62 of the eye's height above the eye and is 0.8 high, so its lower edge
    // reaches 0.18 of the height into the eye at the centre.
    g.fillEllipse (eye.getX() - 2.0f, eye.getY() - eye.getHeight() * 0.62f, eye.getWidth() + 4.0f, eye.getHeight() * 0.8f);
    g.restoreState();

    outline (g, white, 1.8f);
}

// Draws one closed eye. A larger smile deepens the curve: the control point lies 0.28 of the eye's
// height below y at 0 and 0.42 below at 1, and the curve itself sinks about half as far.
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
        // Follows the lid's curve approximately, so the lashes start near the line. The bracket is
        // 1 at the middle lash and 0.84 at the outer two, and the factor 0.5 is there because a
        // quadratic reaches half its control point's depth.
        const float ly = y + eye.getHeight() * (0.28f + 0.14f * smile) * (1.0f - std::pow (2.0f * t - 1.0f, 2.0f)) * 0.5f + 1.0f;
        lashes.startNewSubPath (x, ly);
        // The lashes fan out from the middle: their lower ends shift by -1.2, 0 and 1.2 units.
        lashes.lineTo (x + (t - 0.5f) * 6.0f, ly + 4.0f);
    }
    outline (g, lashes, 1.3f);
}

// Draws the head for a face stage from 0 to 100, clamped into happy as 0 to 1. Blush, mouth and
// dimples change smoothly with happy, while the eyes switch between open and shut by comparing the
// stage itself.
void Scene::drawHead (Graphics& g, int faceStage) const
{
    const float happy = juce::jlimit (0.0f, 1.0f, (float) faceStage / 100.0f);
    const auto eyeL = layout.rect ("eyeLeft");
    const auto eyeR = layout.rect ("eyeRight");
    const auto blink = layout.rect ("blink");

    // Eyes sit on top of the head; the right one is a little narrower (the head turns).
    const auto whiteL = eyeL.reduced (2.0f, 1.5f);
    auto whiteR = eyeR.reduced (2.5f, 1.5f);
    // Keeps the right eye's white at least 2 units inside the blink rectangle. drawBlink applies
    // the same limit, so the lid it draws lines up with this white.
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
    // The eye whites, enlarged by 5 and 4.5, are added to the skull so that there is a ridge of
    // skin around them. Overlapping ellipses in one path fill as a single shape.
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
    // The head is filled again after the ears are outlined, which covers the parts of those
    // outlines that cross the head. The gradient that follows fades to nothing at y 90 and leaves
    // plain skin below.
    g.fillPath (head);
    fillGradient (g, head, pal::skinLight.withAlpha (0.9f), { 430.0f, 26.0f }, pal::skin.withAlpha (0.0f), { 430.0f, 90.0f });

    // A little tuft of hair on top.
    Path tuft;
    tuft.startNewSubPath (420.0f, 18.0f);
    tuft.quadraticTo (416.0f, 10.0f, 410.0f, 7.0f);
    tuft.startNewSubPath (425.0f, 17.0f);
    tuft.quadraticTo (425.0f, 8.0f, 428.0f, 3.0f);
    tuft.startNewSubPath (430.0f, 18.0f);
    tuft.quadraticTo (436.0f, 11.0f, 443.0f, 9.0f);
    outline (g, tuft, 1.8f);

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
        // The upper lip repeats the smile's curve, and this second curve runs back from right to
        // left with its control point up to 22 units lower. At stage 82 that is 8.8 units.
        mouth.quadraticTo (mid + P { 0.0f, 8.0f * happy + 22.0f * open }, left);
        mouth.closeSubPath();
        g.setColour (Colour (0xff5a2030));
        g.fillPath (mouth);
        g.saveState();
        g.reduceClipRegion (mouth);
        // The quadratic's midpoints give the mouth's opening at its centre.
        const float topMid = (left.y + right.y) * 0.25f + (mid.y + 8.0f * happy) * 0.5f;
        // Moving a control point by 22 moves the middle of the curve by half of that, hence 11. At
        // stage 100 the lips are at 140.5 and 151.5 there, and the tongue starts at 144.9, with
        // the clip cutting off its lower part.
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
        // The pupils look slightly to the right, a little more at the later open stages than at 0.
        // The right eye gets 0.6 of the shift.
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
        // Contentment is 0 at stage 47 and 1 at stage 100; stage 82 gives about 0.66. It deepens
        // the curve of both lids.
        const float contentment = (happy - 0.47f) / 0.53f;
        drawShutEye (g, whiteL, contentment);
        drawShutEye (g, whiteR, contentment);
    }
}

// The two stages are independent, so a face can be combined with an amp at another stage. ampStage
// reaches the drawing solely as the crush value that lowers the seat.
void Scene::drawHippo (Graphics& g, int faceStage, int ampStage, bool buttonOn) const
{
    drawHippoBody (g, crushOf (ampStage), buttonOn);
    drawHead (g, faceStage);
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
        // The crush is fixed at 0.3 here, so the patch matches a body drawn at that value. The
        // clip ends with the block and leaves the threads free to hang past the patch.
        drawHippoBody (g, 0.3f, false);
    }
    Path threads;
    threads.startNewSubPath (c + P { -1.0f, -0.5f });
    threads.quadraticTo (c + P { -5.0f, 2.0f }, c + P { -3.0f, 6.0f });
    threads.startNewSubPath (c + P { 1.0f, 0.0f });
    threads.quadraticTo (c + P { 5.0f, -3.0f }, c + P { 6.0f, 2.0f });
    outline (g, threads, 1.1f, Colour (0xff2a1a1a));
    g.setColour (pal::trousersShade.darker (0.4f));
    // The dark spot comes last and covers the inner ends of both threads, which start within its
    // radius of 1.6.
    g.fillEllipse (c.x - 1.6f, c.y - 1.6f, 3.2f, 3.2f);
}

void Scene::drawBlink (Graphics& g) const
{
    const auto blink = layout.rect ("blink");
    auto lid = [&] (Rectangle<float> eye) {
        // drawHead insets the left eye by 2.0 and the right by 2.5; here the width decides, with
        // more than 35 counting as the left eye. If the eye rectangles in the layout change size,
        // this threshold has to still tell them apart.
        const auto white = eye.reduced (eye.getWidth() > 35.0f ? 2.0f : 2.5f, 1.5f);
        auto w = white;
        w.setRight (juce::jmin (w.getRight(), blink.getRight() - 2.0f));
        // The lid is 1.2 units larger than the white on every side, enough to cover the outer
        // half, 0.9 units, of the 1.8 wide outline around the open eye.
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

} // namespace lumo::artgen
