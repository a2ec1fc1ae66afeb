/*
 * Decides whether a block of bytes is a complete saved state, and brings the parameter values of a
 * parsed one into range. readStateXml() is the way in: it checks size, header, UTF-8 and markup on
 * the raw bytes, and only then lets JUCE build the tree, whose root tag and attribute names it
 * checks last. The markup check is one forward pass that builds nothing but a stack of open
 * element names. screenParameterValues() edits a tree that is already parsed, so it belongs after
 * readStateXml().
 */
#include "SavedStateScreen.h"

#include "common/text/Utf8Check.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lumo::SavedStateScreen
{
namespace
{
    // JUCE's binary XML: this magic number, the text's length, the UTF-8 text, a terminating 0.
    constexpr juce::uint32 binaryXmlMagic = 0x21324356;
    constexpr int binaryXmlHeaderBytes = 8;

    const juce::Identifier parameterIdKey { "id" };
    const juce::Identifier parameterValueKey { "value" };

    // The cast matters: a char above 0x7f may be negative, and std::isspace is undefined for
    // negative values other than EOF.
    bool isSpace (char c) { return std::isspace (static_cast<unsigned char> (c)) != 0; }

    // Bytes with the top bit set belong to multi-byte UTF-8 characters and count as name
    // characters. Whether they form valid sequences is not tested here; isWholeBinaryXml() does
    // that before it scans.
    bool isNameChar (char c)
    {
        return std::isalnum (static_cast<unsigned char> (c)) != 0 || c == '_' || c == ':' || c == '-' || c == '.'
               || (static_cast<unsigned char> (c) & 0x80) != 0;
    }

    /** One pass over a document, keeping the names of the elements still open. Each step reads
        one construct at the position and returns false where the document is not of the
        accepted kind. */
    class MarkupScanner
    {
    public:
        // Keeps a view, not a copy, so the text must outlive the scanner.
        explicit MarkupScanner (std::string_view text) : doc (text) {}

        bool scan()
        {
            // Each step that succeeds moves pos forward by at least one, so the loop ends.
            while (pos < doc.size())
            {
                // The longer prefixes are tried first and openElement() takes any other '<'. A
                // DOCTYPE or CDATA section lands there too and is refused, because '!' cannot
                // start a name.
                const bool ok = doc[pos] != '<'       ? skipWhitespace()
                                : startsWith ("<?")   ? skipDeclaration()
                                : startsWith ("<!--") ? skipComment()
                                : startsWith ("</")   ? closeElement()
                                                      : openElement();
                if (! ok)
                    return false;
            }

            // Fails a document of only whitespace and comments, and one that ends with an element
            // still open.
            return sawElement && open.empty();
        }

    private:
        bool startsWith (std::string_view prefix) const { return doc.compare (pos, prefix.size(), prefix) == 0; }
        bool atEnd() const { return pos >= doc.size(); }
        bool at (char c) const { return ! atEnd() && doc[pos] == c; }

        void skipSpace()
        {
            while (! atEnd() && isSpace (doc[pos]))
                ++pos;
        }

        std::string_view readName()
        {
            const auto start = pos;
            while (! atEnd() && isNameChar (doc[pos]))
                ++pos;
            return doc.substr (start, pos - start);
        }

        /** A state holds no text between its tags, only whitespace; text would be read (entities
            included) by JUCE's slowest paths. */
        bool skipWhitespace()
        {
            if (! isSpace (doc[pos]))
                return false;
            ++pos;
            return true;
        }

        /** An XML declaration, allowed only before the first element. */
        bool skipDeclaration()
        {
            if (sawElement || ! open.empty())
                return false;
            return skipPast ("?>");
        }

        bool skipComment() { return skipPast ("-->"); }

        // Moves to just after the terminator, or fails without moving when there is none before
        // the end of the text.
        bool skipPast (std::string_view terminator)
        {
            const auto end = doc.find (terminator, pos + 2);
            if (end == std::string_view::npos)
                return false;
            pos = end + terminator.size();
            return true;
        }

        // Only the innermost open element may close: in <a><b></a> the stack ends with b, so the
        // name a is refused.
        bool closeElement()
        {
            pos += 2;
            const auto name = readName();
            skipSpace();
            if (open.empty() || name != open.back() || ! at ('>'))
                return false;
            open.pop_back();
            ++pos;
            return true;
        }

        /** A start tag or an empty-element tag with its attributes. Only one root element. */
        bool openElement()
        {
            ++pos;
            const auto name = readName();
            // With nothing open, a second root as in <a/><b/> stops here. The depth limit lets 32
            // elements be open at once and refuses a start tag inside the 32nd, which also bounds
            // the recursion of repeatsAnAttribute() on a screened state.
            if (name.empty() || (open.empty() && sawElement) || open.size() >= static_cast<size_t> (maxMarkupDepth))
                return false;

            for (;;)
            {
                skipSpace();
                if (atEnd())
                    return false;
                if (startsWith ("/>"))
                {
                    // An empty-element tag has no end tag to wait for, so its name never goes on
                    // the stack.
                    pos += 2;
                    break;
                }
                if (at ('>'))
                {
                    ++pos;
                    open.push_back (name);
                    break;
                }
                if (! skipAttribute())
                    return false;
            }

            sawElement = true;
            return true;
        }

        /** name = "value" or name = 'value', with no '<' in the value. */
        bool skipAttribute()
        {
            if (readName().empty())
                return false;
            skipSpace();
            if (! at ('='))
                return false;
            ++pos;
            skipSpace();
            if (! at ('"') && ! at ('\''))
                return false;
            // The value ends at the same kind of quote that opened it; the other kind may appear
            // inside. Where the closing quote is missing, the search can run on to a quote in a
            // later tag, as in <a x="1><b y="2">, and the '<' it passes over gives that away.
            const auto close = doc.find (doc[pos], pos + 1);
            if (close == std::string_view::npos || doc.substr (pos, close - pos).find ('<') != std::string_view::npos)
                return false;
            pos = close + 1;
            return true;
        }

        std::string_view doc;
        size_t pos = 0;
        // Names of the open elements, outermost first, as views into doc.
        std::vector<std::string_view> open;
        bool sawElement = false;
    };
} // namespace

bool isWellFormedMarkup (std::string_view text)
{
    return MarkupScanner (text).scan();
}

bool isWholeBinaryXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= binaryXmlHeaderBytes || sizeInBytes > maxStateBytes)
        return false;

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return false;

    // Widened to 64 bits so that a length of 0xffffffff stays 4294967295 instead of turning into
    // -1, and adding the header size cannot overflow.
    const auto textBytes = static_cast<juce::int64> (juce::ByteOrder::littleEndianInt (bytes + 4));

    // A blob of 108 bytes may announce up to 100 bytes of text. Bytes beyond the announced text
    // are allowed, which leaves room for the terminating 0.
    if (textBytes <= 0 || binaryXmlHeaderBytes + textBytes > sizeInBytes)
        return false;

    const auto* text = bytes + binaryXmlHeaderBytes;

    // JUCE reads the text up to its first 0, whatever the header says.
    return qk::isWellFormedUtf8 (text, static_cast<int> (textBytes))
           && isWellFormedMarkup (std::string_view (text, strnlen (text, static_cast<size_t> (textBytes))));
}

// Depth first, stopping at the first repeat. Each element gets its own name list, so a parent and
// child may share attribute names.
bool repeatsAnAttribute (const juce::XmlElement& element)
{
    juce::StringArray names;

    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (! names.addIfNotAlreadyThere (element.getAttributeName (i)))
            return true;

    for (auto* child : element.getChildIterator())
        if (repeatsAnAttribute (*child))
            return true;

    return false;
}

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes, const juce::String& rootTag)
{
    if (! isWholeBinaryXml (data, sizeInBytes))
        return nullptr;

    // JUCE parses only after the raw bytes have passed; the checks below need the finished tree.
    auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (rootTag) || repeatsAnAttribute (*xml))
        return nullptr;

    return xml;
}

std::optional<double> parseFiniteNumber (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty())
        return std::nullopt;

    // Points into trimmed, which has to stay alive until the parse is done.
    const char* begin = trimmed.toRawUTF8();
    char* end = nullptr;
    const double value = std::strtod (begin, &end);

    // Refuses text with no number at its start, text with anything left over such as "0.5abc", and
    // results like "nan" or "1e999", which strtod reads but which are not finite.
    if (end == begin || *end != '\0' || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

// Children whose id matches no parameter are left untouched.
void screenParameterValues (juce::XmlElement& stateXml, const juce::AudioProcessorValueTreeState& parameters)
{
    for (auto* child : stateXml.getChildIterator())
    {
        auto* parameter = parameters.getParameter (child->getStringAttribute (parameterIdKey));

        if (parameter == nullptr)
            continue;

        const auto& range = parameter->getNormalisableRange();
        const auto start = static_cast<double> (range.start);
        const auto end = static_cast<double> (range.end);
        const auto parsed = parseFiniteNumber (child->getStringAttribute (parameterValueKey));
        int values = 0;

        // Counts the copies, since reading the attribute by name yields one value even when there
        // are several.
        for (int i = 0; i < child->getNumAttributes(); ++i)
            values += child->getAttributeName (i) == parameterValueKey.toString() ? 1 : 0;

        if (parsed && values == 1 && *parsed >= start && *parsed <= end)
            continue;

        // One removal may leave another copy behind, so this repeats until none is left and the
        // value set below is the only one.
        while (child->hasAttribute (parameterValueKey.toString()))
            child->removeAttribute (parameterValueKey);

        // Unusable text: the parameter keeps its current value.
        child->setAttribute (parameterValueKey, parsed ? std::clamp (*parsed, start, end)
                                                       : static_cast<double> (parameter->convertFrom0to1 (parameter->getValue())));
    }
}

} // namespace lumo::SavedStateScreen
