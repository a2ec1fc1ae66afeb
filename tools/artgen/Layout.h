#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

namespace lumo::artgen
{

/** The face's layout entries, read from "art.json": every piece is drawn in design pixels and
    cropped to its rectangle, so the pictures line up wherever the face puts them. */
class Layout
{
public:
    /** Parses the JSON text; valid() is false when it has no "layout" object. */
    explicit Layout (const juce::String& jsonText);

    bool valid() const { return layout.isObject(); }
    bool has (const juce::String& key) const;

    /** The rectangle [x, y, w, h] at layout.key, or an empty one. */
    juce::Rectangle<float> rect (const juce::String& key) const;

    /** The x, y of a point entry. */
    juce::Point<float> point (const juce::String& key) const { return rect (key).getPosition(); }

    float seatY() const { return rect ("seatY").getY(); }

private:
    juce::var layout;
};

/** The weight stages the art is drawn for. */
inline constexpr int stageWeights[7] = { 0, 15, 30, 47, 65, 82, 100 };

} // namespace lumo::artgen
