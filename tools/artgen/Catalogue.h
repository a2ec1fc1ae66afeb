#pragma once

#include "Layout.h"
#include "PngFile.h"
#include "Scene.h"

#include <functional>
#include <vector>

namespace lumo::artgen
{

/** One picture of the face: where it sits (its layout rectangle), how it is stored and how it
    is drawn in design pixels. */
struct Piece
{
    juce::String name;
    juce::String rectKey;
    PngFormat format = PngFormat::rgba;
    bool oneXOnly = false;
    bool opaque = false;                                          // covers its whole rectangle
    std::function<void (juce::Graphics&, float pixelScale)> draw; // vector pieces
    std::function<juce::Image()> raster;                          // pieces computed per pixel
};

/** Every piece of the face, in catalogue order. */
std::vector<Piece> makeCatalogue (const Scene& scene, const Layout& layout);

/** Where the catalogue and the list of pieces (art/pieces.txt) disagree: a piece drawn but not
    listed, listed but not drawn, or stored at other resolutions; empty when they agree. */
juce::String catalogueMismatch (const std::vector<Piece>& pieces);

/** Pixel size of a piece at a resolution: the rectangle's size times the scale, rounded. */
juce::Rectangle<int> pixelSize (juce::Rectangle<float> rect, int scale);

/** Draws one piece at a resolution (1..3): the scene cropped to the piece's rectangle.
    Opaque pieces are drawn into an opaque image over the room's ground colour, so that their
    soft inner edges and their borders stay fully opaque whatever their storage format. */
juce::Image renderPiece (const Piece& piece, const Layout& layout, int scale);

/** The file name of a piece at a resolution: name@Nx.png. */
inline juce::String fileNameOf (const Piece& piece, int scale)
{
    return piece.name + "@" + juce::String (scale) + "x.png";
}

} // namespace lumo::artgen
