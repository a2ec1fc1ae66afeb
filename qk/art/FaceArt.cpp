/*
 * Resolves the standard roles once, so painting code can read plain pointers; a role the store
 * lacks stays null.
 */
#include "qk/art/FaceArt.h"

namespace qk
{

FaceArt::FaceArt (ArtStore* artStore)
    : store (artStore)
{
    if (store == nullptr)
        return;

    knob = store->find ("knob");
    toggle = store->find ("toggle");
    button = store->find ("button");
    lamp = store->find ("lamp");
    bezel = store->find ("bezel");
    glyphs = store->find ("glyphs");
    panel = store->find ("panel");
    lettering = store->find ("lettering");
    selector = store->find ("selector");
    description = store->getDescription();
}

ArtPiece* FaceArt::find (const juce::String& name) const
{
    return store != nullptr ? store->find (name) : nullptr;
}

float FaceArt::imageScale (const juce::Graphics& g) const
{
    // A physical factor of 2 at face scale 1.5 asks for art at scale 3.
    return g.getInternalContext().getPhysicalPixelScaleFactor() * scale;
}

} // namespace qk
