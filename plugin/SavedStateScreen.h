#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <string_view>

namespace lumo
{

/** Screens a saved state from a host before any of it reaches JUCE's XML reader or the
    parameter state. A host hands the plug-in whatever bytes its project file holds: cut short,
    from another plug-in, or damaged. JUCE's reader trusts its UTF-8, parses whatever part of a
    blob is there, can take practically forever on some malformed text and reads a repeated
    attribute differently in different places, so only whole, well-formed states of the simple
    kind the plug-in writes get through.

    Plain functions with no state of their own; any thread (the host calls them on its state
    thread, never the audio thread: they allocate). */
namespace SavedStateScreen
{
    /** The root element of the blob if it is whole (JUCE's binary XML header and at least as
        much well-formed UTF-8 text as it announces), well-formed markup, tagged `rootTag` and
        free of repeated attributes; otherwise nothing. */
    std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes, const juce::String& rootTag);

    /** True if the blob is whole: JUCE's header, at least as much text as it announces, in
        well-formed UTF-8, and that text is well-formed markup. */
    bool isWholeBinaryXml (const void* data, int sizeInBytes);

    /** True if the text is a well-formed XML document of the simple kind a saved state is: an
        optional declaration, comments, and properly nested elements with quoted attributes and
        no text, no deeper than `maxMarkupDepth`. */
    bool isWellFormedMarkup (std::string_view text);

    /** True if an element anywhere in the document repeats an attribute. Such XML is not
        well-formed, and JUCE would read the first copy in one place and the last in another. */
    bool repeatsAnAttribute (const juce::XmlElement& element);

    /** The whole text (surrounding spaces allowed) as one finite number, or nothing. */
    std::optional<double> parseFiniteNumber (const juce::String& text);

    /** Leaves every child of the state that names one of `parameters`' parameters exactly one
        "value" within the parameter's range: a number out of range is clamped, and unusable
        text (or a repeated value) is replaced by the parameter's current value. The parameter
        state finds a parameter's child by its id whatever the child's tag, so every child that
        names one is screened. */
    void screenParameterValues (juce::XmlElement& stateXml, const juce::AudioProcessorValueTreeState& parameters);

    /** A saved state is a few hundred bytes; anything near this is not ours. */
    constexpr int maxStateBytes = 1 << 20;
    constexpr int maxMarkupDepth = 32;
} // namespace SavedStateScreen

} // namespace lumo
