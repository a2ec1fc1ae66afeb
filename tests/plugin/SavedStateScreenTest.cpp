// The screening of saved states, on its own: what reaches JUCE's XML reader and what does not.
#include "SavedStateScreen.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace lumo::test
{
namespace
{

    // A scan that only counted opening and closing tags would pass some of the refused rows: the
    // wrongly nested one has two of each, so an end tag has to match the innermost open name.
    // Space is accepted after a name, as in the end tag of the third row, but not before it, as in
    // the nameless element.
    TEST (SavedStateScreen, MarkupOfTheKindAStateIsGetsThrough)
    {
        struct Case
        {
            const char* name;
            const char* text;
            bool accepted;
        };
        const std::array<Case, 20> cases { {
            { "empty element", R"(<STATE/>)", true },
            { "declaration, comment and children", "<?xml version=\"1.0\"?>\n<!-- saved -->\n<STATE a=\"1\" b='2'>\n  <PARAM id=\"weight\" value=\"30\"/>\n</STATE>\n", true },
            { "spaces inside tags", "<STATE  a = \"1\" ></STATE >", true },
            { "nothing", "", false },
            { "only a comment", "<!-- x -->", false },
            { "text between tags", "<STATE>30</STATE>", false },
            { "entity as text", "<STATE>&amp;</STATE>", false },
            { "unclosed element", "<STATE><PARAM>", false },
            { "wrongly nested", "<STATE><PARAM></STATE></PARAM>", false },
            { "stray end tag", "<STATE/></PARAM>", false },
            { "two roots", "<STATE/><STATE/>", false },
            { "declaration after the root", "<STATE/><?xml version=\"1.0\"?>", false },
            { "unclosed comment", "<STATE/><!-- ", false },
            { "unquoted attribute", "<STATE a=1/>", false },
            { "attribute without value", "<STATE a/>", false },
            { "tag inside a value", "<STATE a=\"<PARAM>\"/>", false },
            { "unterminated value", "<STATE a=\"1/>", false },
            { "unterminated tag", "<STATE a=\"1\"", false },
            { "nameless element", "< STATE/>", false },
            { "cut in an end tag", "<STATE></STA", false },
        } };

        for (const auto& c : cases)
            EXPECT_EQ (SavedStateScreen::isWellFormedMarkup (c.text), c.accepted) << c.name;
    }

    TEST (SavedStateScreen, NestingIsLimited)
    {
        // Opens E depth times and then closes it as often, so the text is well formed at whatever
        // depth is asked for and a refusal can only come from the limit.
        auto nested = [] (int depth) {
            std::string text;
            for (int i = 0; i < depth; ++i)
                text += "<E>";
            for (int i = 0; i < depth; ++i)
                text += "</E>";
            return text;
        };

        // The limit is inclusive: exactly maxMarkupDepth open elements pass and one more fails,
        // which pins the comparison against an off-by-one change.
        EXPECT_TRUE (SavedStateScreen::isWellFormedMarkup (nested (SavedStateScreen::maxMarkupDepth)));
        EXPECT_FALSE (SavedStateScreen::isWellFormedMarkup (nested (SavedStateScreen::maxMarkupDepth + 1)));
    }

    TEST (SavedStateScreen, OnlyWholeStatesWithTheRightRootAreRead)
    {
        juce::MemoryBlock good;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (R"(<STATE noiseSeed="5"><PARAM id="weight" value="10"/></STATE>)"), good);
        const auto read = SavedStateScreen::readStateXml (good.getData(), static_cast<int> (good.getSize()), "STATE");
        ASSERT_NE (read, nullptr);
        EXPECT_EQ (read->getStringAttribute ("noiseSeed"), "5");

        // The bytes that were just read successfully are refused under another root name, so the
        // name alone decides here.
        EXPECT_EQ (SavedStateScreen::readStateXml (good.getData(), static_cast<int> (good.getSize()), "OTHER"), nullptr);
        // Two bytes less takes away the zero terminator and the last character of the text.
        EXPECT_EQ (SavedStateScreen::readStateXml (good.getData(), static_cast<int> (good.getSize()) - 2, "STATE"), nullptr)
            << "cut short";
        EXPECT_EQ (SavedStateScreen::readStateXml (nullptr, 100, "STATE"), nullptr);

        // A repeated attribute passes the markup scan but is not well-formed XML.
        const juce::String doubled (R"(<STATE a="1" a="2"/>)");
        // The block is put together by hand so that its length is right while its text is not. The
        // text has 20 bytes, the length field holds 21 because it counts the closing zero byte,
        // and the block comes to 4 + 4 + 21 = 29 bytes.
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt (static_cast<int> (doubled.getNumBytesAsUTF8()) + 1);
        out << doubled;
        out.writeByte (0);
        // Asserted first, so that the null result below cannot be put down to a wrong length and
        // must come from the text.
        EXPECT_TRUE (SavedStateScreen::isWholeBinaryXml (out.getData(), static_cast<int> (out.getDataSize())));
        EXPECT_EQ (SavedStateScreen::readStateXml (out.getData(), static_cast<int> (out.getDataSize()), "STATE"), nullptr);
    }

    TEST (SavedStateScreen, NumbersAreWholeAndFinite)
    {
        struct Case
        {
            const char* text;
            // Empty when the text must be refused, which is not the same as being read as zero.
            std::optional<double> value;
        };
        // Space around a number is accepted and an exponent is read, so -1.5e2 gives -150, but 30x
        // is refused although it starts with a number. 1e999 lies beyond the largest double, about
        // 1.8e308, and would otherwise turn into infinity.
        const std::array<Case, 8> cases { {
            { "30", 30.0 },
            { " -1.5e2 ", -150.0 },
            { "", std::nullopt },
            { "  ", std::nullopt },
            { "30x", std::nullopt },
            { "nan", std::nullopt },
            { "inf", std::nullopt },
            { "1e999", std::nullopt },
        } };

        for (const auto& c : cases)
            EXPECT_EQ (SavedStateScreen::parseFiniteNumber (c.text), c.value) << '"' << c.text << '"';
    }

} // namespace
} // namespace lumo::test
