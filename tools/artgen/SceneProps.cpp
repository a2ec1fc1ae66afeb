/*
 * Draws the amp's controls and the small pieces that move or appear on their own, placing most of
 * them from named rectangles and points in layout. The methods do not call one another, but some
 * share geometry: the lit lamp repeats the lens of the unlit one, the knob cap turns on the pivot
 * used by the scale dots on the amp, and the fallen corner cap repeats the one the amp draws.
 * Where pieces depend on each other in this way, sizes have to be changed in both places.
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

// The amp's controls and the small moving pieces.

//==============================================================================
void Scene::drawKnobBody (Graphics& g) const
{
    const auto r = layout.rect ("knobBody");
    const P c = r.getCentre();
    // The 2 units taken off each radius leave room for the outline, which is centred on the edge
    // and reaches 0.9 units beyond it.
    const float rx = r.getWidth() * 0.5f - 2.0f, ry = r.getHeight() * 0.5f - 2.0f;

    // Shadow on the amp, then the ridged skirt.
    g.setColour (Colour (0x55000000));
    g.fillEllipse (c.x - rx + 2.5f, c.y - ry + 3.0f, rx * 2.0f, ry * 2.0f);

    Path skirt;
    const int ridges = 28;
    // Points alternate between the full radius and 0.94 of it, two for each of the 28 ridges. The
    // loop includes i = 56, which falls on the first point again, at the full radius because 56 is
    // even, so the outline closes without a step.
    for (int i = 0; i <= ridges * 2; ++i)
    {
        const float a = juce::MathConstants<float>::twoPi * (float) i / (float) (ridges * 2);
        const float k = (i % 2 == 0) ? 1.0f : 0.94f;
        // Sine for x and minus cosine for y puts angle 0 at the top and runs clockwise. The knob's
        // pointer, the lamp rays and the spark use the same convention.
        const P p = c + P { std::sin (a) * rx * k, -std::cos (a) * ry * k };
        if (i == 0) skirt.startNewSubPath (p);
        else skirt.lineTo (p);
    }
    skirt.closeSubPath();
    fillGradient (g, skirt, Colour (0xff4a4a52), c - P { rx, ry }, pal::knobBlack, c + P { rx * 0.6f, ry * 0.6f });
    outline (g, skirt, 1.8f);
}

// Draws the cap around knobPivot and not around the centre of its rectangle, which supplies just
// the size. drawAmpFace centres its scale dots on the same point, so pointer and dots agree.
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
    // The wider ink stroke goes first and leaves a rim of 1 unit on both sides of the light
    // pointer.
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

    // The lens is 0.66 of the bezel's radius. A lamp rectangle 26 wide gives a bezel of 12 and a
    // lens of 7.92.
    const float ri = ro * 0.66f;
    Path lens = ellipse (c.x, c.y, ri, ri);
    fillGradient (g, lens, Colour (0xff8a2a24), c - P { ri * 0.4f, ri * 0.4f }, Colour (0xff3a0e0e), c + P { ri, ri }, true);
    outline (g, lens, 1.0f);
    g.setColour (Colour (0x60ffffff));
    g.fillEllipse (c.x - ri * 0.55f, c.y - ri * 0.6f, ri * 0.55f, ri * 0.4f);
}

// Draws the glow and a bright lens, without the bezel. The centre and lens size come from the lamp
// rectangle, by the same formula as in drawLamp, so the bright lens falls exactly on the dark one;
// the lampLit rectangle sets just the reach of the glow.
void Scene::drawLampLit (Graphics& g) const
{
    const auto r = layout.rect ("lampLit");
    const auto lamp = layout.rect ("lamp");
    const P c = lamp.getCentre();
    const float ri = (lamp.getWidth() * 0.5f - 1.0f) * 0.66f;
    const float glow = r.getWidth() * 0.5f;

    // The gradient becomes fully transparent at the radius of the ellipse filled next, so the glow
    // has no visible edge.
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
    // The 1.5 units keep the thickest ray inside the rectangle, as its rounded end reaches 1.3
    // beyond the tip. This holds when lampPivot is at the centre of the rectangle.
    const float outer = juce::jmin (r.getWidth(), r.getHeight()) * 0.5f - 1.5f;

    for (int i = 0; i < 12; ++i)
    {
        // The quarter step turns the ring by 7.5 degrees, so no ray points straight up. Long and
        // short rays alternate, and the pattern repeats after 60 degrees.
        const float a = juce::MathConstants<float>::twoPi * ((float) i + 0.25f) / 12.0f;
        const float len = (i % 2 == 0) ? outer : outer * 0.78f;
        const P dir { std::sin (a), -std::cos (a) };
        Path ray;
        ray.startNewSubPath (c + dir * inner);
        ray.lineTo (c + dir * len);
        // The gradient has to be set anew for each ray, because it runs along that ray from its
        // inner end to its fainter tip.
        g.setGradientFill (juce::ColourGradient (Colour (0xffff5030), c + dir * inner, Colour (0x30ff3020), c + dir * len, false));
        g.strokePath (ray, juce::PathStrokeType ((i % 2 == 0) ? 2.6f : 1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

void Scene::drawTape (Graphics& g) const
{
    const auto r = layout.rect ("tape");
    const P c = r.getCentre();
    Graphics::ScopedSaveState state (g);
    // The tilt is about 3.4 degrees anticlockwise around the rectangle's centre. It applies to the
    // tape, its shadow and the lettering alike, until the saved state is restored at the end of
    // the method.
    g.addTransform (juce::AffineTransform::rotation (-0.06f, c.x, c.y));

    // A strip of masking tape with torn ends.
    // The strip sits in the upper part of its rectangle, clear of the knob below.
    const auto strip = juce::Rectangle<float> (r.getX() + 4.0f, r.getY() + 4.0f, r.getWidth() - 8.0f, 18.5f);
    Path tapePath;
    tapePath.startNewSubPath (strip.getX(), strip.getY());
    tapePath.lineTo (strip.getRight(), strip.getY());
    // Five steps run down the right edge, odd ones cut 2.5 in and even ones standing 0.5 out. The
    // left edge is built upwards below with the same offsets mirrored, which keeps the path going
    // clockwise.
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

    // The side inset of 5 is twice the depth of a tear, so the word stays clear of the ragged
    // ends.
    drawLettering (g, "WEIGHT", strip.reduced (5.0f, 3.0f), 1.6f, pal::ink);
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
    // The rivet is 2.4 wide, so 4.6 from the right edge leaves the same gap of 2.2 as on the left.
    // The lettering starts 7 units in and clears both.
    g.fillEllipse (plate.getRight() - 4.6f, plate.getCentreY() - 1.2f, 2.4f, 2.4f);
    drawLettering (g, "LUMO", plate.reduced (7.0f, 5.0f), 1.9f, pal::ink);
}

//==============================================================================
void Scene::drawButton (Graphics& g) const
{
    const auto r = layout.rect ("button");
    const P c = r.getCentre();
    // drawHippoBody draws its small button with this same factor of 0.9, so the two radii have to
    // be changed together.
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

void Scene::drawSpark (Graphics& g) const
{
    const auto r = layout.rect ("spark");
    const auto from = layout.point ("buttonFrom");
    const P c { from.x + 2.0f, from.y + 8.0f };
    // The centre lies off the button's point, so the distances to the top and bottom are measured
    // from it and the smallest limit wins. Sideways half the width is used, which assumes that the
    // centre is near the middle of the rectangle.
    const float outer = juce::jmin (r.getWidth() * 0.5f, r.getBottom() - c.y, c.y - r.getY()) - 1.5f;

    Path star;
    const int points = 9;
    for (int i = 0; i < points * 2; ++i)
    {
        const float a = juce::MathConstants<float>::twoPi * (float) i / (float) (points * 2);
        // Nine tips of varying length alternate with notches at a constant 0.38 of the radius. The
        // noise depends on the index and fixed numbers, with no random generator involved.
        const float rr = (i % 2 == 0) ? outer * (0.75f + 0.25f * hashNoise (i, 3, 5)) : outer * 0.38f;
        const P p = c + P { std::sin (a) * rr, -std::cos (a) * rr };
        if (i == 0) star.startNewSubPath (p);
        else star.lineTo (p);
    }
    star.closeSubPath();
    fillGradient (g, star, Colour (0xfffffbe0), c, Colour (0xffffb030), c + P { outer, 0.0f }, true);
    outline (g, star, 1.6f, Colour (0xffd0601a));
}

void Scene::drawStreaks (Graphics& g) const
{
    const auto a = layout.point ("buttonFrom");
    const auto z = layout.point ("buttonTo");
    auto arc = [a, z] (float u, float offset) {
        const P along = z - a;
        // A unit vector at right angles to the straight line between the two points. The lower
        // limit of 0.01 prevents a division by zero if both points coincide.
        const P normal = P { along.y, -along.x } / juce::jmax (along.getDistanceFromOrigin(), 0.01f);
        // The straight path is lifted by 72 * u * (1 - u), which is 0 at both ends and 18 units
        // halfway. Adding the offset along one constant normal makes the side streaks shifted
        // copies of the same curve.
        return P { a.x + along.x * u, a.y + along.y * u - 72.0f * u * (1.0f - u) } + normal * offset;
    };

    for (float offset : { -9.0f, 0.0f, 9.0f })
    {
        Path streak;
        // The side streaks are shorter at both ends. With offset 0 the range is 0.12 to 0.72; with
        // 9 in either direction it is 0.228 to 0.63.
        const float u0 = 0.12f + std::abs (offset) * 0.012f, u1 = 0.72f - std::abs (offset) * 0.01f;
        for (int i = 0; i <= 16; ++i)
        {
            const P p = arc (u0 + (u1 - u0) * (float) i / 16.0f, offset);
            if (i == 0) streak.startNewSubPath (p);
            else streak.lineTo (p);
        }
        g.setGradientFill (juce::ColourGradient (Colour (0x10ffffff), arc (u0, offset), Colour (0xe0fff4d0), arc (u1, offset), false));
        g.strokePath (streak, juce::PathStrokeType (offset == 0.0f ? 3.0f : 2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

void Scene::drawWobble (Graphics& g, bool left) const
{
    const auto r = layout.rect (left ? "wobbleL" : "wobbleR");
    const int lines = left ? 3 : 2;
    for (int i = 0; i < lines; ++i)
    {
        const float t = ((float) i + 0.5f) / (float) lines;
        // Counting starts at the left edge for the left set and at the right edge for the right
        // set, so the two are built as mirror images. With three lines, t is 1/6, 1/2 and 5/6.
        const float x = left ? r.getX() + r.getWidth() * t : r.getRight() - r.getWidth() * t;
        const float bend = (left ? -1.0f : 1.0f) * r.getWidth() * 0.22f;
        // Each further line is cut by another 0.12 of the height at both ends: the first keeps
        // 0.76 of the height, the second 0.52 and the third 0.28.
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
    // Size 17 and the unmirrored form match the call in drawAmp for the same corner. drawAmp
    // leaves that cap out from stage 82, and this drawing supplies the separate piece.
    drawCornerCap (g, box.frontLeftTop(), 17.0f, false);
}

// Draws one dust cloud, chosen by the index in its layout names. The index also feeds the noise,
// so clouds differ in shape, and an empty rectangle draws nothing.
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
        // The four puffs run from 0.45 to 1.15 of the way from source to centre, so the last one
        // lies past the centre. Different third arguments give separate noise for x, y and size.
        const P p = from + (centre - from) * (0.45f + 0.7f * t)
                    + P { (hashNoise (index, i, 11) - 0.5f) * r.getWidth() * 0.3f, (hashNoise (index, i, 12) - 0.5f) * r.getHeight() * 0.3f };
        const float rr = size * (0.13f + 0.07f * hashNoise (index, i, 13)) * (0.8f + 0.4f * t);
        cloud.addEllipse (p.x - rr, p.y - rr, rr * 2.0f, rr * 2.0f);
    }

    Graphics::ScopedSaveState state (g);
    // Nothing of the cloud may spill out of its rectangle. For bounds at whole numbers, say 10 to
    // 50, shrinking gives 10.5 to 49.5 and the integer container brings back 10 to 50.
    g.reduceClipRegion (r.reduced (0.5f).getSmallestIntegerContainer());
    silhouette (g, cloud, 1.1f);
    fillGradient (g, cloud, Colour (0xfffbf4e4), centre - P { 0.0f, size * 0.3f }, pal::dust.darker (0.08f), centre + P { 0.0f, size * 0.4f });

    // Curly swirl inside the biggest puff.
    Path swirl;
    // The factor 1.15 is the position of the last puff before its random shift, and that puff also
    // has the largest size factor, 1.2.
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

} // namespace lumo::artgen
