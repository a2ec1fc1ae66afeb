/*
 * Checks how stacked JSON documents answer typed questions about a face: knob angles, glyph order,
 * frame counts, rectangles and design size. Each test builds a description from inline JSON
 * through one helper, then queries it with a fallback that differs from the stored values, so a
 * result shows whether it came from a document or from the caller. Order matters throughout,
 * because a document added later overrides an earlier one leaf by leaf.
 */
#include "qk/art/FaceDescription.h"

#include <gtest/gtest.h>

namespace
{

// Radians per degree: documents give angles in degrees, results come back in radians, so -120 is
// expected as about -2.094.
constexpr float degrees = 0.017453292f;

// Adds the texts in list order, which makes the last one the newest.
qk::FaceDescription describe (std::initializer_list<const char*> documents)
{
    qk::FaceDescription description;

    for (auto* text : documents)
        description.addDocument (text);

    return description;
}

TEST (FaceDescription, MergesLeafByLeafAndNullNeverHidesAnOlderValue)
{
    // The newer document replaces one angle only. Its null order counts as absent, so the older
    // string still answers.
    const auto description = describe ({
        R"({ "knob": { "startDegrees": -150, "endDegrees": 150 },
             "glyphs": { "order": "0123ABC" },
             "frames": { "lamp": 3 } })",
        R"({ "knob": { "startDegrees": -120 },
             "glyphs": { "order": null },
             "frames": 2 })",
    });

    const auto angles = description.knobAngles ({ 0.0f, 0.0f });
    EXPECT_FLOAT_EQ (angles.first, -120.0f * degrees);
    EXPECT_FLOAT_EQ (angles.second, 150.0f * degrees);
    EXPECT_EQ (description.glyphOrder ("fallback"), "0123ABC");

    // "frames" is a number in the newer document: the path misses there and is found in the older.
    EXPECT_EQ (description.frameCount ("lamp", 9), 3);
}

TEST (FaceDescription, NewestDocumentWinsWhereBothHaveALeaf)
{
    const auto description = describe ({ R"({ "design": { "width": 100, "height": 50 } })",
                                         R"({ "design": { "width": 560 } })" });

    EXPECT_EQ (description.designSize ({ 1, 1 }), std::make_pair (560, 50));
}

TEST (FaceDescription, FrameCountsConvertAndNeverFallBelowOne)
{
    struct Case
    {
        const char* value;
        int expected;
    };

    // Values that don't convert to a number become 0 and are then raised to 1, while 2.9 is
    // truncated to 2. Null differs from these: it counts as missing and yields the fallback 42.
    const Case cases[] = {
        { "0", 1 },
        { "-4", 1 },
        { "2.9", 2 },
        { "\"4\"", 4 },
        { "\"x\"", 1 },
        { "true", 1 },
        { "[5, 6]", 1 },
        { "7", 7 },
        { "null", 42 },
    };

    for (const auto& c : cases)
    {
        // The temporary string owns the bytes behind the raw pointer and lives until this full
        // expression ends, so the text must be parsed within it.
        const auto description = describe ({ (juce::String (R"({ "frames": { "lamp": )") + c.value + " } }").toRawUTF8() });
        EXPECT_EQ (description.frameCount ("lamp", 42), c.expected) << c.value;
    }

    EXPECT_EQ (describe ({ "{}" }).frameCount ("lamp", 3), 3);
}

TEST (FaceDescription, RectanglesNeedFourElements)
{
    const auto description = describe ({ R"({ "layout": {
        "content": [0, 0, 560],
        "logo": [510, 368, 44, 44],
        "long": [1, 2, 3, 4, 5],
        "word": "10, 10, 10, 10",
        "text": ["5", 6, 7, 8]
    } })" });

    const juce::Rectangle<float> fallback (1.0f, 2.0f, 3.0f, 4.0f);

    EXPECT_EQ (description.rect ("content", fallback), fallback);
    EXPECT_FALSE (description.hasRect ("content"));
    EXPECT_EQ (description.rect ("logo", fallback), juce::Rectangle<float> (510.0f, 368.0f, 44.0f, 44.0f));
    EXPECT_TRUE (description.hasRect ("logo"));
    // Elements past the fourth are ignored.
    EXPECT_EQ (description.rect ("long", {}), juce::Rectangle<float> (1.0f, 2.0f, 3.0f, 4.0f));
    EXPECT_EQ (description.rect ("word", fallback), fallback);
    EXPECT_EQ (description.rect ("text", {}), juce::Rectangle<float> (5.0f, 6.0f, 7.0f, 8.0f));
    EXPECT_EQ (description.rect ("missing", fallback), fallback);
}

TEST (FaceDescription, KnobAnglesNeedBothKeysAndNeverRunBackwards)
{
    const std::pair<float, float> fallback { 1.0f, 2.0f };

    // One missing key discards the pair, and the fallback is returned unscaled because it is
    // already in radians.
    EXPECT_EQ (describe ({ R"({ "knob": { "startDegrees": -150 } })" }).knobAngles (fallback), fallback);

    // An end below the start is raised to the start, so 90 to 10 becomes an empty sweep at 90.
    const auto backwards = describe ({ R"({ "knob": { "startDegrees": 90, "endDegrees": 10 } })" }).knobAngles (fallback);
    EXPECT_FLOAT_EQ (backwards.first, 90.0f * degrees);
    EXPECT_FLOAT_EQ (backwards.second, 90.0f * degrees);
}

TEST (FaceDescription, DropsDocumentsThatAreNotObjectsAndAnswersFallbacksWhenEmpty)
{
    // The array, number and string are valid JSON but have no keys to look up, so they are dropped
    // like the unparsable text.
    const auto description = describe ({ "not json", "[1, 2]", "5", "\"text\"", "" });

    EXPECT_EQ (description.getNumDocuments(), 0);
    EXPECT_TRUE (description.lookup ("frames.lamp").isVoid());
    EXPECT_EQ (description.frameCount ("lamp", 3), 3);
    EXPECT_EQ (description.glyphOrder ("0123"), "0123");
    EXPECT_EQ (description.designSize ({ 560, 418 }), std::make_pair (560, 418));
}

TEST (FaceDescription, PathsWithEmptyTokensOrThroughScalarsMiss)
{
    const auto description = describe ({ R"({ "a": { "b": 1, "c": 2 }, "n": 5 })" });

    EXPECT_EQ (static_cast<int> (description.lookup ("a.b")), 1);
    // The key c exists under a, so skipping the empty token would return 2 instead of missing.
    EXPECT_TRUE (description.lookup ("a..c").isVoid());
    EXPECT_TRUE (description.lookup ("n.x").isVoid());
    EXPECT_TRUE (description.lookup ("a.b.c").isVoid());
    EXPECT_TRUE (description.lookup ("").isVoid());
}

TEST (FaceDescription, CopiesShareTheDocuments)
{
    const auto description = describe ({ R"({ "glyphs": { "order": "AB" } })" });
    const auto copy = description;

    EXPECT_EQ (copy.glyphOrder ({}), "AB");
    // Equal pointers prove that both descriptions refer to one parsed object, not to equal copies.
    EXPECT_EQ (copy.lookup ("glyphs").getDynamicObject(), description.lookup ("glyphs").getDynamicObject());
}

} // namespace
