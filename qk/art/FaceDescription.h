#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <unordered_map>
#include <utility>

namespace qk
{

/** The parsed face description documents of one face, with dotted-path lookup and typed readers.

    Documents are appended in load order and never removed; a later document overrides an earlier
    one leaf by leaf, and a JSON null counts as absent. Copies share the same (reference-counted,
    never modified) document objects, so a copy is cheap.

    Built on the message thread and read there; readers never report errors, they return the
    caller's fallback for anything missing or of the wrong kind.
*/
class FaceDescription
{
public:
    /** Parses UTF-8 JSON text and appends it when its top level is an object; otherwise does nothing. */
    void addDocument (const juce::String& jsonText);

    int getNumDocuments() const noexcept { return documents.size(); }

    /** The value at a dotted path ("knob.startDegrees") in the newest document that has it, or void. */
    juce::var lookup (const juce::String& dottedPath) const;

    /** The rectangle [x, y, width, height] at "layout." + name, or the fallback. Each name is
        looked up once and remembered (paint asks for the same few dozen on every frame). */
    juce::Rectangle<float> rect (const juce::String& name, juce::Rectangle<float> fallback) const;

    /** Whether "layout." + name is an array of at least four elements. */
    bool hasRect (const juce::String& name) const;

    /** The cell count at "frames." + kind, at least 1, or the fallback when absent. */
    int frameCount (const juce::String& kind, int fallback) const;

    /** The glyph sheet's character order at "glyphs.order", or the fallback. */
    juce::String glyphOrder (const juce::String& fallback) const;

    /** The knob's (start, end) angles in radians from "knob.startDegrees" and "knob.endDegrees",
        end raised to start when smaller; the fallback unless both are present. */
    std::pair<float, float> knobAngles (std::pair<float, float> fallback) const;

    /** The design (width, height) from "design.width" and "design.height"; the fallback unless
        both are present. */
    std::pair<int, int> designSize (std::pair<int, int> fallback) const;

private:
    struct NameHash
    {
        size_t operator() (const juce::String& s) const noexcept { return static_cast<size_t> (s.hashCode64()); }
    };

    juce::Array<juce::var> documents;
    mutable std::unordered_map<juce::String, std::optional<juce::Rectangle<float>>, NameHash> rects; // emptied by addDocument
};

} // namespace qk
