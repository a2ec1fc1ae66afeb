/*
 * Draws text by copying cells out of a one-row glyph sheet, scaled so that a cell is as tall as
 * the area. Three checks come first, and each hands over to the font: no sheet or text, no decoded
 * image or order, and cells of zero size.
 */
#include "qk/art/GlyphText.h"

#include "qk/controls/Fonts.h"

namespace qk
{

namespace
{
    const char* const fallbackGlyphOrder = "0123456789.-+ ";

    // Leaves the context's colour and font changed for whatever is drawn next.
    float drawWithFont (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                        int justificationFlags, juce::Colour colour)
    {
        g.setColour (colour);
        g.setFont (plainFont (area.getHeight()));
        g.drawText (text, area, juce::Justification (justificationFlags), false);
        return area.getWidth();
    }
} // namespace

float drawGlyphText (juce::Graphics& g, const FaceArt& art, const juce::String& text,
                     juce::Rectangle<float> area, int justificationFlags, float displayScale,
                     juce::Colour fallbackColour)
{
    if (art.glyphs == nullptr || text.isEmpty())
        return drawWithFont (g, text, area, justificationFlags, fallbackColour);

    const auto order = art.description.glyphOrder (fallbackGlyphOrder);
    const auto sheet = art.glyphs->imageFor (displayScale);

    if (! sheet.isValid() || order.isEmpty())
        return drawWithFont (g, text, area, justificationFlags, fallbackColour);

    // Whole-pixel cells: a sheet 285 wide with 14 characters gives 20, and the 5 columns left over
    // are not used.
    const auto cellWidth = sheet.getWidth() / order.length();
    const auto cellHeight = sheet.getHeight();

    if (cellWidth <= 0 || cellHeight <= 0)
        return drawWithFont (g, text, area, justificationFlags, fallbackColour);

    // With cells of 20 by 40 and an area 20 high, each advance is 10, so "12.5" takes 40.
    const auto advance = area.getHeight() / static_cast<float> (cellHeight) * static_cast<float> (cellWidth);
    const auto total = static_cast<float> (text.length()) * advance;

    const juce::Justification justification (justificationFlags);
    auto x = area.getX();

    // In an area 60 wide, a total of 40 starts 10 in when centred and 20 in when right-aligned. A
    // total wider than the area makes the offset negative, so the text begins left of it.
    if (justification.testFlags (juce::Justification::horizontallyCentred))
        x += (area.getWidth() - total) * 0.5f;
    else if (justification.testFlags (juce::Justification::right))
        x += area.getWidth() - total;

    // Restores the caller's resampling quality on return.
    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        auto position = order.indexOfChar (c);

        if (position < 0)
            position = order.indexOfChar (juce::CharacterFunctions::toUpperCase (c));

        if (position >= 0)
        {
            const auto cell = sheet.getClippedImage ({ position * cellWidth, 0, cellWidth, cellHeight });
            g.drawImage (cell, { x, area.getY(), advance, area.getHeight() },
                         juce::RectanglePlacement::stretchToFit, false);
        }

        x += advance;
    }

    return total;
}

} // namespace qk
