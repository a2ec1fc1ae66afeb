/*
 * Tests the way from embedded resource names to decoded images and description values. Identifiers
 * are split into base, scale and extension, pieces collect PNG bytes per scale and decode them on
 * request, and a store indexes the pieces and merges the JSON documents of one table. Above that,
 * the cache shares stores between editors and the face art looks pieces up by role. Decoding is
 * lazy, so the tests use the byte count from releaseImages(), the decode counter or the pixel data
 * pointer to see what was really decoded.
 */
#include "ArtFixture.h"

#include "qk/art/ArtResourceName.h"

#include <gtest/gtest.h>

#include <QkTestArt.h>

#include <cmath>
#include <limits>

namespace
{

using namespace qk::test;

// A single digit from 1 to 3 before the final x is the scale, so "amp472x" is amp47 at 2 and
// "grille0_11x" is grille0_1 at 1. One underscore before that digit is dropped, as in "knob_3x". A
// 4 is no scale, so "amp44x" stays whole, and so does "2x", which would leave no base. The
// extension comes back in lower case.
TEST (ArtResourceName, TakesIdentifiersApart)
{
    struct Case
    {
        const char* identifier;
        bool valid;
        const char* base;
        int scale;
        const char* extension;
    };

    const Case cases[] = {
        { "amp472x_png", true, "amp47", 2, "png" },
        { "grille0_11x_png", true, "grille0_1", 1, "png" },
        { "order82_1001x_png", true, "order82_100", 1, "png" },
        { "knob_3x_PNG", true, "knob", 3, "png" },
        { "art_json", true, "art", 1, "json" },
        { "amp47_png", true, "amp47", 1, "png" },
        { "amp44x_png", true, "amp44x", 1, "png" },
        { "x_png", true, "x", 1, "png" },
        { "2x_png", true, "2x", 1, "png" },
        { "a2x_png", true, "a", 2, "png" },
        { "png", false, "", 1, "" },
        { "_png", false, "", 1, "" },
        { "_2x_png", false, "", 2, "png" },
    };

    for (const auto& c : cases)
    {
        const auto name = qk::parseArtResourceName (c.identifier);
        EXPECT_EQ (name.valid, c.valid) << c.identifier;

        // The other fields are compared for valid names only, so what the last three rows list
        // beside false is not checked.
        if (c.valid)
        {
            EXPECT_EQ (name.base, c.base) << c.identifier;
            EXPECT_EQ (name.scale, c.scale) << c.identifier;
            EXPECT_EQ (name.extension, c.extension) << c.identifier;
        }
    }
}

//==============================================================================
/** A piece with a variant of each listed scale, each image 10 * scale pixels wide. */
struct PieceFixture
{
    // Scales index the array directly, so they have to lie in 0..3. The blocks stay in the fixture
    // because the piece is given only a pointer and a size.
    explicit PieceFixture (std::initializer_list<int> scales)
    {
        for (auto scale : scales)
        {
            // Each scale gets its own width, 10, 20 or 30 pixels, so the width of a returned image
            // tells which variant was chosen.
            bytes[scale] = pngBytes (solidImage (10 * scale, 5 * scale, juce::Colours::red));
            piece.addVariant (scale, bytes[scale].getData(), static_cast<int> (bytes[scale].getSize()));
        }
    }

    // Declared before the piece, so the bytes are destroyed after it.
    juce::MemoryBlock bytes[4];
    qk::ArtPiece piece;
};

TEST (ArtPiece, ChoosesTheSmallestVariantAtLeastAsFineAsTheScreen)
{
    struct Case
    {
        std::initializer_list<int> scales;
        float displayScale;
        int slot;
    };

    // NaN fails every ordered comparison, so its row checks that such a scale still ends in a
    // usable slot.
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    // Slightly over a whole scale still counts as that scale: 1.0005 stays at 1, while 1.002 moves
    // up to 2. Zero, negative and NaN scales take the coarsest variant. A missing scale is skipped
    // upwards, so { 1, 3 } at 2.0 gives 3, and when nothing is fine enough the finest one present
    // is used, as with { 2 } at 3.0. Slot 0 means the piece has no variant.
    const Case cases[] = {
        { { 1, 2, 3 }, 1.0f, 1 },
        { { 1, 2, 3 }, 1.0005f, 1 },
        { { 1, 2, 3 }, 1.002f, 2 },
        { { 1, 2, 3 }, 2.0f, 2 },
        { { 1, 2, 3 }, 2.5f, 3 },
        { { 1, 2, 3 }, 0.0f, 1 },
        { { 1, 2, 3 }, -3.0f, 1 },
        { { 1, 2, 3 }, nan, 1 },
        { { 1, 2, 3 }, 7.5f, 3 },
        { { 1, 2, 3 }, 1.0e30f, 3 },
        { { 1 }, 2.0f, 1 },
        { { 1, 3 }, 2.0f, 3 },
        { { 1, 3 }, 1.0f, 1 },
        { { 2 }, 1.0f, 2 },
        { { 2 }, 3.0f, 2 },
        { {}, 1.0f, 0 },
    };

    for (const auto& c : cases)
    {
        PieceFixture fixture (c.scales);
        EXPECT_EQ (fixture.piece.scaleSlotFor (c.displayScale), c.slot) << c.displayScale;

        const auto image = fixture.piece.imageFor (c.displayScale);
        EXPECT_EQ (image.isValid(), c.slot != 0);

        if (c.slot != 0)
        {
            EXPECT_EQ (image.getWidth(), 10 * c.slot) << c.displayScale;
        }
    }
}

TEST (ArtPiece, IgnoresUnusableVariantsAndRemembersBadBytes)
{
    const char garbage[] = "definitely not a png";
    juce::MemoryBlock png = pngBytes (solidImage (4, 4, juce::Colours::blue));

    qk::ArtPiece piece;
    // Scales outside 1..3, null data and a size of zero are each ignored, so the piece still has
    // no variant after these four calls.
    piece.addVariant (0, png.getData(), static_cast<int> (png.getSize()));
    piece.addVariant (4, png.getData(), static_cast<int> (png.getSize()));
    piece.addVariant (1, nullptr, 10);
    piece.addVariant (1, png.getData(), 0);
    EXPECT_EQ (piece.getMaxScale(), 0);

    // Adding does not look into the bytes: the garbage takes slot 2 and counts for the maximum
    // scale, and only the request for an image finds that it cannot be decoded.
    piece.addVariant (2, garbage, static_cast<int> (sizeof (garbage)));
    EXPECT_EQ (piece.getMaxScale(), 2);
    EXPECT_FALSE (piece.imageFor (2.0f).isValid());
    EXPECT_FALSE (piece.decodes());
    EXPECT_TRUE (piece.naturalSize().isEmpty());

    // A failed decode is not tried again: painting damaged art must stay cheap.
    const auto attempts = qk::ArtPiece::getDecodeAttempts();
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE (piece.imageFor (2.0f).isValid());
    // The counter belongs to the class and not to this piece, so the test compares it with its
    // earlier value instead of a fixed number.
    EXPECT_EQ (qk::ArtPiece::getDecodeAttempts(), attempts);

    // The same slot given good bytes decodes on the next request.
    piece.addVariant (2, png.getData(), static_cast<int> (png.getSize()));
    EXPECT_TRUE (piece.imageFor (2.0f).isValid());
    EXPECT_TRUE (piece.decodes());
}

TEST (ArtPiece, AVariantThatDoesNotDecodeGivesWayToTheNearestThatDoes)
{
    const char garbage[] = "definitely not a png";
    const auto png1 = pngBytes (solidImage (10, 10, juce::Colours::blue));
    const auto png3 = pngBytes (solidImage (30, 30, juce::Colours::blue));

    qk::ArtPiece piece;
    piece.addVariant (1, png1.getData(), static_cast<int> (png1.getSize()));
    piece.addVariant (2, garbage, static_cast<int> (sizeof (garbage)));
    piece.addVariant (3, png3.getData(), static_cast<int> (png3.getSize()));

    // Finer first, then coarser.
    EXPECT_EQ (piece.imageFor (2.0f).getWidth(), 30);
    // Slot 3 already holds a decoded image from the request above. New bytes have to discard it,
    // or the next request would still return the 30 pixel image instead of falling back to slot 1.
    piece.addVariant (3, garbage, static_cast<int> (sizeof (garbage)));
    EXPECT_EQ (piece.imageFor (2.0f).getWidth(), 10);
    EXPECT_EQ (piece.imageFor (3.0f).getWidth(), 10);
    EXPECT_TRUE (piece.decodes());
}

TEST (ArtPiece, NaturalSizeComesFromTheFinestVariant)
{
    juce::MemoryBlock png = pngBytes (solidImage (1330, 633, juce::Colours::green));
    qk::ArtPiece piece;
    piece.addVariant (3, png.getData(), static_cast<int> (png.getSize()));

    // The only variant has scale 3, so the size is a third of its pixels: 1330 / 3 = 443.33 gives
    // 443, and 633 / 3 gives 211.
    EXPECT_EQ (piece.naturalSize().getWidth(), 443);
    EXPECT_EQ (piece.naturalSize().getHeight(), 211);
}

TEST (ArtPiece, ReleasingImagesReportsFourBytesPerPixelAndKeepsTheBytes)
{
    PieceFixture fixture ({ 1, 2, 3 });
    // These two calls are made only to decode scales 1 and 3; the images they return are dropped.
    fixture.piece.imageFor (1.0f);
    fixture.piece.imageFor (3.0f);

    // Scale 1 is 10 x 5 and scale 3 is 30 x 15, so 500 pixels make 2000 bytes. Scale 2 was not
    // requested and adds nothing. The second release finds no image left, yet scale 2 can still be
    // decoded from the bytes.
    EXPECT_EQ (fixture.piece.releaseImages(), (10 * 5 + 30 * 15) * 4);
    EXPECT_EQ (fixture.piece.releaseImages(), 0);
    EXPECT_TRUE (fixture.piece.imageFor (2.0f).isValid());
}

//==============================================================================
TEST (ArtStore, LoadsCommonBeforeArtWhateverTheTableOrder)
{
    FixtureArt fixture;
    fixture.addText ("art_json", R"({ "knob": { "startDegrees": -120 }, "glyphs": { "order": "ART" } })")
        .addText ("charset_json", R"({ "glyphs": { "order": "CHARSET" } })")
        .addText ("common_json", R"({ "knob": { "startDegrees": -150, "endDegrees": 150 }, "glyphs": { "order": "COMMON" } })")
        .addText ("common2x_json", "{ broken")
        .addImage ("knob1x_png", solidImage (4, 4, juce::Colours::red));

    qk::ArtStore store (fixture.source());
    const auto& description = store.getDescription();

    // Four JSON texts go in, but only art_json and common_json count; the values of charset_json
    // do not show up anywhere.
    EXPECT_EQ (description.getNumDocuments(), 2);
    EXPECT_EQ (description.glyphOrder ({}), "ART");
    // The factor is pi / 180, as the angles come back in radians. The start comes from art_json
    // and the end from common_json, so documents are merged value by value and the knob object is
    // not replaced as a whole.
    EXPECT_FLOAT_EQ (description.knobAngles ({}).first, -120.0f * 0.017453292f);
    EXPECT_FLOAT_EQ (description.knobAngles ({}).second, 150.0f * 0.017453292f);
}

TEST (ArtStore, IndexesPiecesByNameAndScaleWithoutDecoding)
{
    const char garbage[] = "not a png at all";

    FixtureArt fixture;
    // The second and third names both mean amp47 at scale 2. The text extension, the name without
    // a base and the empty block yield no piece, whereas the broken PNG does, since its bytes are
    // not examined yet.
    fixture.addImage ("amp471x_png", solidImage (4, 2, juce::Colours::red))
        .addImage ("amp472x_png", solidImage (8, 4, juce::Colours::red))
        .addImage ("amp47_2x_png", solidImage (6, 4, juce::Colours::blue))
        .addImage ("grille0_11x_png", solidImage (3, 3, juce::Colours::green))
        .addImage ("notes_txt", solidImage (3, 3, juce::Colours::green))
        .addImage ("_png", solidImage (3, 3, juce::Colours::green))
        .add ("empty1x_png", juce::MemoryBlock())
        .add ("broken1x_png", juce::MemoryBlock (garbage, sizeof (garbage)));

    qk::ArtStore store (fixture.source());

    // The names come back sorted, not in table order: broken was added last but stands second.
    EXPECT_EQ (store.getPieceNames(), juce::StringArray ({ "amp47", "broken", "grille0_1" }));
    // Lookup needs the exact base name: a prefix, a name with its scale digit or a different case
    // finds nothing.
    EXPECT_EQ (store.find ("grille0_"), nullptr);
    EXPECT_EQ (store.find ("grille0_11"), nullptr);
    EXPECT_EQ (store.find ("Amp47"), nullptr);
    ASSERT_NE (store.find ("grille0_1"), nullptr);
    EXPECT_EQ (store.find ("grille0_1")->getMaxScale(), 1);

    // Nothing was decoded while building.
    EXPECT_EQ (store.releaseImages(), 0);

    // The later bytes for the same name and scale won.
    auto* amp = store.find ("amp47");
    ASSERT_NE (amp, nullptr);
    EXPECT_EQ (amp->getMaxScale(), 2);
    EXPECT_EQ (amp->imageFor (2.0f).getWidth(), 6);

    EXPECT_FALSE (store.find ("broken")->imageFor (1.0f).isValid());
    // Only the 6 x 4 image of amp47 was decoded, which makes 96 bytes; the failed request for
    // broken adds none.
    EXPECT_EQ (store.releaseImages(), 6 * 4 * 4);
}

TEST (ArtStore, AnIncompleteSourceGivesAnEmptyStore)
{
    FixtureArt fixture;
    fixture.addImage ("knob1x_png", solidImage (4, 4, juce::Colours::red));

    // This is a copy, so clearing its lookup function leaves the fixture's own source as it was.
    auto source = fixture.source();
    source.findResource = nullptr;
    EXPECT_TRUE (qk::ArtStore (source).getPieceNames().isEmpty());

    EXPECT_TRUE (qk::ArtStore (qk::ArtSource {}).getPieceNames().isEmpty());
}

TEST (ArtStore, ReadsTheTablesTheResourceGeneratorWrites)
{
    // The joined list goes into the failure message, so a mismatch shows which names the generator
    // wrote.
    const auto names = juce::StringArray (QkTestArt::namedResourceList, QkTestArt::namedResourceListSize);
    EXPECT_TRUE (names.contains ("amp472x_png")) << names.joinIntoString (" ");
    EXPECT_TRUE (names.contains ("grille0_11x_png")) << names.joinIntoString (" ");

    const qk::ArtSource source { QkTestArt::namedResourceList, QkTestArt::namedResourceListSize,
                                 QkTestArt::getNamedResource };
    qk::ArtStore store (source);

    ASSERT_NE (store.find ("amp47"), nullptr);
    EXPECT_EQ (store.find ("amp47")->naturalSize(), juce::Rectangle<int> (4, 3));
    ASSERT_NE (store.find ("grille0_1"), nullptr);
    EXPECT_EQ (store.find ("grille0_1")->getMaxScale(), 1);

    // art.json is listed before common.json, yet overrides it.
    const auto angles = store.getDescription().knobAngles ({});
    EXPECT_FLOAT_EQ (angles.first, -120.0f * 0.017453292f);
    EXPECT_FLOAT_EQ (angles.second, 150.0f * 0.017453292f);
    EXPECT_EQ (store.getDescription().designSize ({}), std::make_pair (4, 3));
}

//==============================================================================
TEST (ArtStoreCache, EditorsShareOneStoreAndTheLastReleasesIt)
{
    FixtureArt fixture;
    fixture.addImage ("knob1x_png", solidImage (4, 4, juce::Colours::red));
    const auto& source = fixture.source();

    // A weak pointer watches the cache without keeping it alive, which an ordinary shared pointer
    // here would do.
    std::weak_ptr<qk::ArtStoreCache> watch;
    const juce::ImagePixelData* decoded = nullptr;

    {
        auto first = qk::ArtStoreCache::shared();
        auto second = qk::ArtStoreCache::shared();
        ASSERT_EQ (first, second);
        watch = first;

        auto* store = first->storeFor (source);
        EXPECT_EQ (second->storeFor (source), store);
        // The address of the pixel data identifies the decoded image. Finding the same address
        // later shows that it was kept and not decoded again.
        decoded = store->find ("knob")->imageFor (1.0f).getPixelData();

        // Closing one editor keeps the other's decoded images.
        first.reset();
        EXPECT_EQ (store->find ("knob")->imageFor (1.0f).getPixelData(), decoded);
    }

    EXPECT_TRUE (watch.expired());

    // A new cache is created here. The watch stays expired because it refers to the old one, and
    // the new store has nothing decoded to release.
    auto reopened = qk::ArtStoreCache::shared();
    EXPECT_TRUE (watch.expired());
    EXPECT_EQ (reopened->storeFor (source)->releaseImages(), 0) << "a fresh store decodes again on demand";
}

TEST (ArtStoreCache, KeepsOneStorePerSource)
{
    FixtureArt one, other;
    one.addImage ("knob1x_png", solidImage (4, 4, juce::Colours::red));
    other.addImage ("lamp1x_png", solidImage (4, 4, juce::Colours::red));

    auto cache = qk::ArtStoreCache::shared();
    auto* first = cache->storeFor (one.source());
    auto* second = cache->storeFor (other.source());

    // Different pointers alone would not show which table each store was built from, so each is
    // also asked for the piece that only its own table holds.
    EXPECT_NE (first, second);
    EXPECT_NE (first->find ("knob"), nullptr);
    EXPECT_NE (second->find ("lamp"), nullptr);
}

//==============================================================================
TEST (FaceArt, ResolvesTheNineRolesByExactName)
{
    FixtureArt fixture;
    fixture.addImage ("knob1x_png", solidImage (4, 4, juce::Colours::red))
        .addImage ("glyphs2x_png", solidImage (4, 4, juce::Colours::red))
        .addImage ("Panel1x_png", solidImage (4, 4, juce::Colours::red))
        .addText ("common_json", R"({ "frames": { "lamp": 3 } })");

    FixtureFace face (fixture);

    // The glyphs role is filled although only a scale 2 variant exists, while "Panel" with a
    // capital does not fill the panel role. The lamp frame count comes from the JSON and needs no
    // lamp image.
    EXPECT_EQ (face.art.knob, face.store->find ("knob"));
    EXPECT_NE (face.art.glyphs, nullptr);
    EXPECT_EQ (face.art.panel, nullptr);
    EXPECT_EQ (face.art.toggle, nullptr);
    EXPECT_EQ (face.art.store, face.store.get());
    EXPECT_EQ (face.art.description.frameCount ("lamp", 0), 3);
    EXPECT_EQ (face.art.scale, 1.0f);

    // Face art without a store answers a lookup with null, whether it was default constructed or
    // given a null store.
    const qk::FaceArt empty;
    EXPECT_EQ (empty.find ("knob"), nullptr);
    EXPECT_EQ (qk::FaceArt (nullptr).find ("knob"), nullptr);
}

TEST (FaceArt, ImageScaleIsTheContextScaleTimesTheFaceScale)
{
    qk::FaceArt art;
    art.scale = 1.5f;

    auto image = canvas (10, 10);
    juce::Graphics g (image);
    // The context starts at scale 1, so the result is 1 x 1.5. After the transform below it is 2 x
    // 1.5 = 3.
    EXPECT_FLOAT_EQ (art.imageScale (g), 1.5f);

    g.addTransform (juce::AffineTransform::scale (2.0f));
    EXPECT_FLOAT_EQ (art.imageScale (g), 3.0f);
}

} // namespace
