#pragma once

#include <juce_core/juce_core.h>

namespace qk
{

/** An embedded resource identifier taken apart: "amp472x_png" is piece "amp47" at scale 2, "png". */
struct ArtResourceName
{
    bool valid = false;
    juce::String base;
    int scale = 1;
    juce::String extension;
};

/** Splits an identifier made from a file name "name@Nx.ext" (the '@' deleted, the '.' turned into
    '_') into its base name, scale (1 to 3) and lower-case extension. An identifier without a scale
    suffix has scale 1. Not valid when it has no '_', starts with one, or leaves an empty base.
*/
ArtResourceName parseArtResourceName (const juce::String& identifier);

} // namespace qk
