#pragma once

// Drawing helpers shared by the parts of the scene: outlines, fills, noise, and the amp's box.

#include "Palette.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdint>

namespace lumo::artgen::drawing
{
using juce::Colour;
using juce::Graphics;
using juce::Path;
using P = juce::Point<float>;
namespace pal = palette;

inline float crushOf (int stage) { return (float) stage / 100.0f; }

inline void fillGradient (Graphics& g, const Path& p, Colour top, P from, Colour bottom, P to, bool radial = false)
{
    g.setGradientFill (juce::ColourGradient (top, from, bottom, to, radial));
    g.fillPath (p);
}

/** Deterministic hash noise in 0..1 for integer lattice points. */
inline float hashNoise (int x, int y, int seed)
{
    auto h = (uint32_t) x * 374761393u + (uint32_t) y * 668265263u + (uint32_t) seed * 1442695041u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (float) (h & 0xffffff) / (float) 0xffffff;
}

/** Smooth value noise in 0..1 at a cell size. */
inline float valueNoise (float x, float y, float cell, int seed)
{
    const float fx = x / cell, fy = y / cell;
    const int ix = (int) std::floor (fx), iy = (int) std::floor (fy);
    const float tx = fx - (float) ix, ty = fy - (float) iy;
    const float sx = tx * tx * (3.0f - 2.0f * tx), sy = ty * ty * (3.0f - 2.0f * ty);
    const float a = hashNoise (ix, iy, seed), b = hashNoise (ix + 1, iy, seed);
    const float c = hashNoise (ix, iy + 1, seed), d = hashNoise (ix + 1, iy + 1, seed);
    return juce::jmap (sy, juce::jmap (sx, a, b), juce::jmap (sx, c, d));
}

/** The path as a pen would draw it: every point nudged by a smooth field of the design
        position (under half a design pixel), so a line wavers a little but the same line drawn
        into two layers lands on the same pixels. */
inline Path handDrawn (const Path& p)
{
    const auto nudge = [] (float x, float y) {
        return P { x + 0.9f * (valueNoise (x, y, 16.0f, 71) - 0.5f), y + 0.9f * (valueNoise (x, y, 16.0f, 72) - 0.5f) };
    };

    Path out;
    for (juce::PathFlatteningIterator it (p, {}, 0.08f); it.next();)
    {
        if (it.subPathIndex == 0)
            out.startNewSubPath (nudge (it.x1, it.y1));
        out.lineTo (nudge (it.x2, it.y2));
        if (it.closesSubPath)
            out.closeSubPath();
    }
    return out;
}

/** Strokes a path in ink, as a pen would: the outlines vary in weight by what they draw. */
inline void outline (Graphics& g, const Path& p, float width, Colour c = pal::ink)
{
    g.setColour (c);
    g.strokePath (handDrawn (p), juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

/** A silhouette: the outline drawn outside the shape only, so overlapping parts of one
        shape leave no inner lines. */
inline void silhouette (Graphics& g, const Path& p, float width)
{
    outline (g, p, width * 2.0f);
}

inline Path ellipse (float cx, float cy, float rx, float ry)
{
    Path p;
    p.addEllipse (cx - rx, cy - ry, rx * 2.0f, ry * 2.0f);
    return p;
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
          depth (46.0f - 4.0f * crush, -(27.0f - 9.0f * crush)),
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
} // namespace lumo::artgen::drawing
