/*
 * Draws text as pen strokes fitted into a box. drawLettering() first adds up the letter widths to
 * find one scale for the whole text, then walks the text again, placing each letter's strokes from
 * the table in one path that is stroked once.
 */
#include "Lettering.h"

#include <map>
#include <vector>

namespace lumo::artgen
{

namespace
{
    using Stroke = std::vector<juce::Point<float>>;

    // Letters on a unit box (x 0..1, y 0..1, y down), as pen strokes.
    const std::map<juce::juce_wchar, std::vector<Stroke>>& strokes()
    {
        // Built on the first call and shared afterwards, so the returned reference stays valid.
        static const std::map<juce::juce_wchar, std::vector<Stroke>> letters {
            { 'W', { { { 0.0f, 0.0f }, { 0.2f, 1.0f }, { 0.5f, 0.3f }, { 0.8f, 1.0f }, { 1.0f, 0.0f } } } },
            { 'E', { { { 0.9f, 0.0f }, { 0.05f, 0.02f }, { 0.0f, 1.0f }, { 0.92f, 0.98f } }, { { 0.02f, 0.5f }, { 0.7f, 0.48f } } } },
            { 'I', { { { 0.5f, 0.0f }, { 0.5f, 1.0f } }, { { 0.2f, 0.0f }, { 0.8f, 0.0f } }, { { 0.2f, 1.0f }, { 0.8f, 1.0f } } } },
            { 'G', { { { 0.95f, 0.2f }, { 0.72f, 0.0f }, { 0.3f, 0.0f }, { 0.04f, 0.25f }, { 0.02f, 0.72f }, { 0.3f, 1.0f }, { 0.72f, 1.0f }, { 0.95f, 0.8f }, { 0.95f, 0.55f }, { 0.55f, 0.55f } } } },
            { 'H', { { { 0.0f, 0.0f }, { 0.02f, 1.0f } }, { { 1.0f, 0.0f }, { 0.98f, 1.0f } }, { { 0.01f, 0.52f }, { 0.99f, 0.48f } } } },
            { 'T', { { { 0.0f, 0.02f }, { 1.0f, 0.0f } }, { { 0.5f, 0.01f }, { 0.52f, 1.0f } } } },
            { 'L', { { { 0.02f, 0.0f }, { 0.0f, 1.0f }, { 0.9f, 0.98f } } } },
            { 'U', { { { 0.0f, 0.0f }, { 0.0f, 0.7f }, { 0.2f, 1.0f }, { 0.8f, 1.0f }, { 1.0f, 0.7f }, { 1.0f, 0.0f } } } },
            { 'M', { { { 0.0f, 1.0f }, { 0.02f, 0.0f }, { 0.5f, 0.62f }, { 0.98f, 0.0f }, { 1.0f, 1.0f } } } },
            { 'O', { { { 0.5f, 0.0f }, { 0.15f, 0.1f }, { 0.0f, 0.5f }, { 0.15f, 0.9f }, { 0.5f, 1.0f }, { 0.85f, 0.9f }, { 1.0f, 0.5f }, { 0.85f, 0.1f }, { 0.5f, 0.0f } } } },
        };
        return letters;
    }

    float widthOf (juce::juce_wchar c) { return c == 'W' || c == 'M' ? 1.0f : (c == 'I' ? 0.45f : 0.72f); }
}

void drawLettering (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box,
                    float penWidth, juce::Colour colour)
{
    const float gap = 0.28f;
    float units = 0.0f;
    for (auto c : text)
        units += widthOf (c) + gap;
    // No gap follows the last letter: L, U, M and O take 3.16 + 4 * 0.28 - 0.28 = 4 units.
    units -= gap;

    const float h = box.getHeight();
    // The tighter side decides: 4 units in a 200 by 60 box give min (60, 50) = 50. The floor of
    // 0.01 covers empty text, where units is negative. The pen width is not counted, so strokes
    // can reach half of it past the box.
    const float scale = juce::jmin (h, box.getWidth() / juce::jmax (units, 0.01f));
    float x = box.getCentreX() - units * scale * 0.5f;
    const float y = box.getCentreY() - scale * 0.5f;

    juce::Path path;
    for (auto c : text)
    {
        const float w = widthOf (c) * scale;
        const auto found = strokes().find (c);
        if (found != strokes().end())
        {
            for (const auto& stroke : found->second)
            {
                for (size_t i = 0; i < stroke.size(); ++i)
                {
                    const juce::Point<float> p { x + stroke[i].x * w, y + stroke[i].y * scale };
                    // Each stroke starts a new subpath, which lifts the pen between strokes.
                    if (i == 0) path.startNewSubPath (p);
                    else path.lineTo (p);
                }
            }
        }
        // Runs for characters without strokes too, so a space takes 0.72 units plus the gap,
        // matching the sum above.
        x += w + gap * scale;
    }

    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (penWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

} // namespace lumo::artgen
