#pragma once

#include "qk/art/ArtStore.h"

namespace qk
{

/** The bundle of art an editor builds once and hands to its look-and-feel and controls.

    The nine standard roles are resolved when it is built; any other piece is found by name.
    Every pointer here is non-owning and valid while the editor holds the art cache.
    Message thread only.
*/
struct FaceArt
{
    /** An empty bundle: no store, no roles, an empty description, scale 1. */
    FaceArt() = default;

    /** Resolves the roles from the store (which may be null) and copies its description. */
    explicit FaceArt (ArtStore* artStore);

    /** The store's piece of that name, or null (also when there is no store). */
    ArtPiece* find (const juce::String& name) const;

    /** The display scale to choose art with when painting into this context: the context's
        physical pixel scale times scale. */
    float imageScale (const juce::Graphics& g) const;

    ArtPiece* knob = nullptr;
    ArtPiece* toggle = nullptr;
    ArtPiece* button = nullptr;
    ArtPiece* lamp = nullptr;
    ArtPiece* bezel = nullptr;
    ArtPiece* glyphs = nullptr;
    ArtPiece* panel = nullptr;
    ArtPiece* lettering = nullptr;
    ArtPiece* selector = nullptr;

    FaceDescription description;
    ArtStore* store = nullptr;

    /** The face scale the art is shown at; the editor keeps it equal to its face scale. */
    float scale = 1.0f;
};

} // namespace qk
