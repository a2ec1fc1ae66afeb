#pragma once

#include "qk/art/FaceArt.h"

namespace qk
{

/** Letters text from the face's glyph sheet (the "glyphs" filmstrip, one character per cell in
    the order of "glyphs.order") at the area's height, starting at the area's top.

    A character missing from the order (tried as given, then upper-cased) is drawn as a gap of one
    advance. Without a usable sheet, or for an empty text, the text is drawn in fallbackColour
    with the default typeface at the area's height instead, and the area's width is returned.

    Returns the width the text took. Message thread only (called from paint).
*/
float drawGlyphText (juce::Graphics& g, const FaceArt& art, const juce::String& text,
                     juce::Rectangle<float> area, int justificationFlags, float displayScale,
                     juce::Colour fallbackColour);

} // namespace qk
