/*
 * Answers dotted-path questions about a face from a stack of parsed JSON documents. Each typed
 * reader goes through lookup(), which splits the path and walks the documents from newest to
 * oldest, then converts the value or returns the caller's fallback. Rectangles are also cached by
 * name, and addDocument() clears that cache because a new document may change any answer.
 */
#include "qk/art/FaceDescription.h"

namespace qk
{

namespace
{
    bool isAbsent (const juce::var& value) noexcept
    {
        return value.isVoid() || value.isUndefined();
    }

    /** Walks the tokens down from a document's top level; void when any step misses. */
    juce::var walk (const juce::var& document, const juce::StringArray& tokens)
    {
        juce::var current = document;

        for (auto& token : tokens)
        {
            auto* object = current.getDynamicObject();

            // An empty token (two dots in a row) can name no property.
            if (object == nullptr || token.isEmpty())
                return {};

            const juce::Identifier key (token);

            if (! object->hasProperty (key))
                return {};

            current = object->getProperty (key);
        }

        return current;
    }

    // Passes the value through when it is an array of four or more elements, else gives void;
    // elements past the fourth are ignored.
    juce::var asRectArray (const juce::var& value)
    {
        if (auto* array = value.getArray())
            if (array->size() >= 4)
                return value;

        return {};
    }
} // namespace

void FaceDescription::addDocument (const juce::String& jsonText)
{
    juce::var parsed;

    // Text that fails to parse leaves the earlier documents and the cached rectangles as they
    // were.
    if (juce::JSON::parse (jsonText, parsed).failed())
        return;

    if (parsed.isObject() && parsed.getDynamicObject() != nullptr)
    {
        documents.add (parsed);
        rects.clear();
    }
}

juce::var FaceDescription::lookup (const juce::String& dottedPath) const
{
    // StringArray::addTokens would drop empty tokens; split by hand so "a..b" keeps its empty one.
    juce::StringArray tokens;
    int start = 0;

    for (;;)
    {
        // "knob.startDegrees" finds its dot at 4 and yields "knob"; the next search starts at 5,
        // finds none and takes the rest.
        const auto dot = dottedPath.indexOfChar (start, '.');
        tokens.add (dottedPath.substring (start, dot < 0 ? dottedPath.length() : dot));

        if (dot < 0)
            break;

        start = dot + 1;
    }

    // A missing or null value falls through to the next older document, so a newer one may set
    // knob.startDegrees alone and leave knob.endDegrees to an older one.
    for (int i = documents.size(); --i >= 0;)
    {
        auto value = walk (documents.getReference (i), tokens);

        if (! isAbsent (value))
            return value;
    }

    return {};
}

juce::Rectangle<float> FaceDescription::rect (const juce::String& name, juce::Rectangle<float> fallback) const
{
    auto known = rects.find (name);

    if (known == rects.end())
    {
        // Stays empty when there is no usable array. The miss is cached rather than the fallback,
        // so each caller still gets its own fallback back.
        std::optional<juce::Rectangle<float>> found;
        const auto value = asRectArray (lookup ("layout." + name));

        if (auto* array = value.getArray())
            found = juce::Rectangle<float> { static_cast<float> (array->getReference (0)),
                                             static_cast<float> (array->getReference (1)),
                                             static_cast<float> (array->getReference (2)),
                                             static_cast<float> (array->getReference (3)) };

        known = rects.emplace (name, found).first;
    }

    return known->second.value_or (fallback);
}

bool FaceDescription::hasRect (const juce::String& name) const
{
    return asRectArray (lookup ("layout." + name)).isArray();
}

int FaceDescription::frameCount (const juce::String& kind, int fallback) const
{
    const auto value = lookup ("frames." + kind);

    if (isAbsent (value))
        return fallback;

    // A stored 0 or negative count becomes 1; the fallback above is returned as given.
    return juce::jmax (1, static_cast<int> (value));
}

juce::String FaceDescription::glyphOrder (const juce::String& fallback) const
{
    const auto value = lookup ("glyphs.order");
    return isAbsent (value) ? fallback : value.toString();
}

std::pair<float, float> FaceDescription::knobAngles (std::pair<float, float> fallback) const
{
    const auto startDegrees = lookup ("knob.startDegrees");
    const auto endDegrees = lookup ("knob.endDegrees");

    if (isAbsent (startDegrees) || isAbsent (endDegrees))
        return fallback;

    constexpr float radiansPerDegree = 0.017453292f;
    const auto start = static_cast<float> (startDegrees) * radiansPerDegree;
    const auto end = static_cast<float> (endDegrees) * radiansPerDegree;
    // 150 to -150 degrees gives 2.618 for both angles, an empty sweep that Knob::setArt() does not
    // apply.
    return { start, juce::jmax (start, end) };
}

std::pair<int, int> FaceDescription::designSize (std::pair<int, int> fallback) const
{
    const auto width = lookup ("design.width");
    const auto height = lookup ("design.height");

    // One missing side discards both, so a described width is never paired with a fallback height.
    if (isAbsent (width) || isAbsent (height))
        return fallback;

    return { static_cast<int> (width), static_cast<int> (height) };
}

} // namespace qk
