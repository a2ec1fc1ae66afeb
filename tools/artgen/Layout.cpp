/*
 * Keeps the "layout" value of the parsed JSON and serves rectangles from it; rect() relies on
 * has() before it dereferences the array.
 */
#include "Layout.h"

namespace lumo::artgen
{

Layout::Layout (const juce::String& jsonText)
{
    const auto doc = juce::JSON::parse (jsonText);
    if (auto* object = doc.getDynamicObject())
        layout = object->getProperty ("layout");
}

bool Layout::has (const juce::String& key) const
{
    const auto* values = layout[juce::Identifier (key)].getArray();
    // An entry with fewer than four values counts as missing.
    return values != nullptr && values->size() >= 4;
}

juce::Rectangle<float> Layout::rect (const juce::String& key) const
{
    if (! has (key))
        return {};

    const auto& v = *layout[juce::Identifier (key)].getArray();
    return { (float) v[0], (float) v[1], (float) v[2], (float) v[3] };
}

} // namespace lumo::artgen
