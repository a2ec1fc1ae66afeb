/*
 * Draws a round seal with water and a reed into a rectangle, using vector shapes only, so it
 * scales to any size. Positions and stroke widths are multiples of one unit taken from the width,
 * so a non-square area stretches the circles while the marks inside keep their shape. Later shapes
 * paint over earlier ones: seal, accent ring, water, stem, seed head, then the rim.
 */
#include "Logo.h"

namespace qk::art
{

void drawMakerLogo (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto box = area.reduced (area.getWidth() * 0.04f);
    // For an area 100 wide, box is 92 wide and u is about 2.09.
    const float u = box.getWidth() / 44.0f; // drawn on a 44-unit square
    const auto at = [&] (float x, float y) { return juce::Point<float> (box.getX() + x * u, box.getY() + y * u); };

    const juce::Colour ink { 0xff1f1d1b }, paper { 0xfff2e9dc }, accent { 0xffff7a3d }, umber { 0xff8a4a2a };

    juce::Path seal;
    seal.addEllipse (box);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a332c), box.getTopLeft(), ink, box.getBottomRight(), false));
    g.fillPath (seal);

    g.setColour (accent);
    g.drawEllipse (box.reduced (2.2f * u), 1.6f * u);

    // Water: two soft waves across the lower half.
    juce::Path water;
    water.startNewSubPath (at (9.0f, 29.0f));
    water.quadraticTo (at (15.0f, 26.0f), at (22.0f, 29.0f));
    water.quadraticTo (at (29.0f, 32.0f), at (35.0f, 29.0f));
    water.startNewSubPath (at (12.0f, 33.5f));
    water.quadraticTo (at (18.0f, 31.0f), at (23.0f, 33.5f));
    water.quadraticTo (at (28.0f, 36.0f), at (32.0f, 33.5f));
    g.setColour (paper.withAlpha (0.75f));
    g.strokePath (water, juce::PathStrokeType (1.4f * u, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // A reed with its seed head, leaning a little.
    juce::Path stem;
    stem.startNewSubPath (at (21.0f, 29.0f));
    stem.quadraticTo (at (21.5f, 20.0f), at (24.5f, 11.0f));
    stem.startNewSubPath (at (21.3f, 24.0f));
    stem.quadraticTo (at (16.0f, 20.0f), at (14.0f, 15.0f));
    g.setColour (paper);
    g.strokePath (stem, juce::PathStrokeType (1.5f * u, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    juce::Path head;
    // The ellipse is centred on (25, 12.5), the same point both rotations below turn about, so the
    // fill and outline tilt in place and stay aligned. It also covers the stem's tip at (24.5,
    // 11).
    head.addEllipse (juce::Rectangle<float> (at (22.4f, 8.0f), at (27.6f, 17.0f)));
    g.setColour (umber.brighter (0.3f));
    g.fillPath (head, juce::AffineTransform::rotation (0.3f, at (25.0f, 12.5f).x, at (25.0f, 12.5f).y));
    g.setColour (paper);
    g.strokePath (head, juce::PathStrokeType (0.9f * u), juce::AffineTransform::rotation (0.3f, at (25.0f, 12.5f).x, at (25.0f, 12.5f).y));

    g.setColour (ink);
    g.drawEllipse (box.reduced (0.4f * u), 0.8f * u);
}

} // namespace qk::art
