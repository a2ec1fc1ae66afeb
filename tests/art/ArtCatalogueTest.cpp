// Walks the embedded art against the face's catalogue and its layout file: every piece at its
// resolutions, with its exact pixel size and channel format, and nothing else in the table.

#include <LumoArtData.h>
#include <LumoArtPieces.h>

#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace
{

// The values are the codes a PNG header stores, so a cast to int compares directly with the
// colourType that readHeader() returns.
enum class Channels
{
    grey = 0,
    rgb = 2,
    rgba = 6
}; // PNG colour types

// One expected picture. A row that gives only the first four fields describes an RGBA piece drawn
// at 1x, 2x and 3x.
struct CatalogueEntry
{
    std::string name;
    int width, height;   // at 1x
    // Several entries may name the same rectangle: the amp stages all lie in "amp", and the four
    // frames of a grille share one key.
    std::string rectKey; // its layout rectangle in art.json
    Channels channels = Channels::rgba;
    // When set, the scale loops of the tests stop after 1x.
    bool oneXOnly = false;
};

// What each piece should be: its 1x size, layout rectangle and channels.
std::vector<CatalogueEntry> expectations()
{
    std::vector<CatalogueEntry> entries {
        { "panel", 560, 418, "content", Channels::rgb },
        { "hippo", 416, 209, "hippo" },
        { "knobBody", 61, 59, "knobBody" },
        { "knob", 40, 40, "knob" },
        { "lamp", 22, 22, "lamp" },
        { "lampLit", 20, 20, "lampLit" },
        { "lampRays", 48, 49, "lampRays" },
        { "badge", 44, 25, "badge" },
        { "tape", 74, 36, "tape" },
        { "button", 37, 37, "button" },
        { "buttonGone", 19, 19, "buttonGone" },
        { "spark", 44, 51, "spark" },
        { "streaks", 90, 105, "streaks" },
        { "blink", 81, 46, "blink" },
        { "wobbleL", 19, 53, "wobbleL" },
        { "wobbleR", 16, 29, "wobbleR" },
        { "fallen", 23, 32, "fallen" },
        { "dust0", 63, 81, "dust0" },
        { "dust1", 73, 112, "dust1" },
        { "dust2", 99, 42, "dust2" },
        { "dust3", 52, 61, "dust3" },
        { "dust4", 43, 19, "dust4" },
        { "dust5", 137, 72, "dust5" },
        { "dust6", 125, 107, "dust6" },
        { "logo", 44, 44, "logo" },
    };

    // Amp and face have no picture for stage 30, unlike the grilles below, so this adds 12 entries
    // rather than 14.
    for (std::string stage : { "0", "15", "47", "65", "82", "100" })
    {
        entries.push_back ({ "amp" + stage, 443, 211, "amp" });
        entries.push_back ({ "face" + stage, 150, 166, "face" });
    }

    struct GrilleSize
    {
        const char* stage;
        int w, h;
    };
    // The four frames of a stage have one size and one rectangle: stage 30 gives grille30_1 to
    // grille30_4, each 144 by 107 and laid out by "grille30".
    for (const auto& g : { GrilleSize { "0", 136, 93 }, GrilleSize { "15", 146, 104 }, GrilleSize { "30", 144, 107 },
                           GrilleSize { "47", 150, 108 }, GrilleSize { "65", 151, 107 }, GrilleSize { "82", 154, 115 },
                           GrilleSize { "100", 153, 112 } })
    {
        const std::string key = std::string ("grille") + g.stage;
        for (int frame = 1; frame <= 4; ++frame)
            entries.push_back ({ key + "_" + std::to_string (frame), g.w, g.h, key });
    }

    // Each order map covers the whole face in a single grey channel and exists at 1x only.
    for (auto* order : { "order0_15", "order15_30", "order30_47", "order47_65", "order65_82", "order82_100" })
        entries.push_back ({ order, 560, 418, "content", Channels::grey, true });

    return entries;
}

// The face's catalogue: the pieces of art/pieces.txt, each as expected.
std::vector<CatalogueEntry> catalogue()
{
    const auto expected = expectations();
    std::vector<CatalogueEntry> entries;

    // Goes by the generated list, so the result keeps its order. A piece without an expectation is
    // reported and left out, and the rest are still checked.
    for (const auto& piece : LumoArtPieces::all)
    {
        const auto match = std::find_if (expected.begin(), expected.end(), [&] (const CatalogueEntry& e) { return e.name == piece.name; });

        if (match == expected.end())
        {
            ADD_FAILURE() << piece.name << " is in art/pieces.txt but this test expects nothing of it";
            continue;
        }

        EXPECT_EQ (match->oneXOnly, piece.oneXOnly) << piece.name;
        entries.push_back (*match);
    }

    // The loop never visits an expectation whose piece is absent from the list, so the count is
    // what reveals it.
    EXPECT_EQ (entries.size(), expected.size()) << "every expected piece is in the list";
    return entries;
}

// A view of embedded bytes that owns and frees nothing. Callers test data for nullptr before they
// read it.
struct Resource
{
    const char* data = nullptr;
    int size = 0;
};

Resource findResource (const std::string& identifier)
{
    Resource r;
    // The size comes back through the second argument, which the call fills in.
    r.data = LumoArt::getNamedResource (identifier.c_str(), r.size);
    return r;
}

// The resource identifier of a file name: '@' dropped, '.' turned into '_'.
std::string identifierOf (const std::string& fileName)
{
    std::string id;
    for (char c : fileName)
        if (c == '.')
            id += '_';
        else if (c != '@')
            id += c;
    return id;
}

// The defaults describe an unreadable file: colourType -1 equals none of the Channels values.
struct PngHeader
{
    bool valid = false;
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = -1;
};

// Reads the fixed fields at the start of a PNG without decoding it; valid stays false if the bytes
// do not begin as a PNG must.
PngHeader readHeader (const Resource& r)
{
    static const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    PngHeader h;
    // 33 bytes are the 8 of the signature and the whole IHDR chunk: 4 of length, 4 of type, 13 of
    // data and 4 of checksum. The size is tested before the comparisons, so that they never read
    // past a short resource.
    if (r.data == nullptr || r.size < 33 || std::memcmp (r.data, signature, 8) != 0 || std::memcmp (r.data + 12, "IHDR", 4) != 0)
        return h;
    const auto* b = reinterpret_cast<const unsigned char*> (r.data);
    // PNG numbers are big-endian: the bytes 00 00 02 30 give 560. Reading through unsigned char
    // keeps bytes above 127 from turning negative, and widening first keeps the top shift out of
    // the sign bit.
    auto be32 = [b] (int at) { return (uint32_t) b[at] << 24 | (uint32_t) b[at + 1] << 16 | (uint32_t) b[at + 2] << 8 | b[at + 3]; };
    h.valid = true;
    h.width = be32 (16);
    h.height = be32 (20);
    h.bitDepth = b[24];
    h.colourType = b[25];
    return h;
}

// Parses an embedded JSON document. A resource that is not there or does not parse gives a void
// var, which isObject() rejects.
juce::var document (const std::string& identifier)
{
    const auto r = findResource (identifier);
    return r.data != nullptr ? juce::JSON::parse (juce::String::fromUTF8 (r.data, r.size)) : juce::var();
}

// Reads a layout entry as x, y, width and height; a missing key or an array of fewer than four
// numbers gives an empty rectangle.
juce::Rectangle<double> layoutRect (const juce::var& art, const std::string& key)
{
    // Indexing a var that has no such property gives a void var, so a missing "layout" ends in the
    // same nullptr as a missing key.
    const auto* v = art["layout"][juce::Identifier (key)].getArray();
    if (v == nullptr || v->size() < 4)
        return {};
    return { (double) (*v)[0], (double) (*v)[1], (double) (*v)[2], (double) (*v)[3] };
}

} // namespace

TEST (ArtCatalogue, TableHoldsTheCatalogueAndNothingElse)
{
    // 65 pieces at three scales make 195, the 6 order maps add one each, and the 3 JSON documents
    // bring it to 204.
    ASSERT_EQ (LumoArt::namedResourceListSize, 204);

    std::set<std::string> expected { "art_json", "common_json", "charset_json" };
    for (const auto& entry : catalogue())
        for (int scale = 1; scale <= (entry.oneXOnly ? 1 : 3); ++scale)
            expected.insert (identifierOf (entry.name + "@" + std::to_string (scale) + "x.png"));
    // A set drops repeats, so this also fails if two file names turn into the same identifier.
    EXPECT_EQ (expected.size(), 204u);

    std::set<std::string> listed;
    for (int i = 0; i < LumoArt::namedResourceListSize; ++i)
    {
        const std::string id (LumoArt::namedResourceList[i]);
        EXPECT_TRUE (listed.insert (id).second) << "listed twice: " << id;
        EXPECT_EQ (expected.count (id), 1u) << "not in the catalogue: " << id;
        EXPECT_GT (findResource (id).size, 0) << "empty: " << id;
    }
    // The loop only finds entries that are too many; comparing the sets also finds expected ones
    // the table lacks.
    EXPECT_EQ (listed, expected);
}

TEST (ArtCatalogue, EveryPieceHasItsSizeAndFormatAtEachResolution)
{
    const auto art = document ("art_json");
    ASSERT_TRUE (art.isObject());

    for (const auto& entry : catalogue())
    {
        SCOPED_TRACE (entry.name);
        const auto rect = layoutRect (art, entry.rectKey);
        // All sizes below derive from this rectangle, so without it the test ends here instead of
        // comparing against zero.
        ASSERT_FALSE (rect.isEmpty()) << "no layout rectangle " << entry.rectKey;

        // The 1x size is the rectangle's size rounded; the catalogue says the same.
        EXPECT_EQ (std::lround (rect.getWidth()), entry.width);
        EXPECT_EQ (std::lround (rect.getHeight()), entry.height);

        for (int scale = 1; scale <= (entry.oneXOnly ? 1 : 3); ++scale)
        {
            SCOPED_TRACE (scale);
            const auto resource = findResource (identifierOf (entry.name + "@" + std::to_string (scale) + "x.png"));
            const auto header = readHeader (resource);
            // Stops before a missing resource's null data goes to the decoder.
            ASSERT_TRUE (header.valid);
            // Scaled first and rounded after: a width of 40.4 must be 121 pixels at 3x, not three
            // times the rounded 40.
            EXPECT_EQ (header.width, (uint32_t) std::lround (rect.getWidth() * scale));
            EXPECT_EQ (header.height, (uint32_t) std::lround (rect.getHeight() * scale));
            EXPECT_EQ (header.bitDepth, 8);
            EXPECT_EQ (header.colourType, (int) entry.channels);

            // And the whole file decodes.
            const auto image = juce::ImageFileFormat::loadFrom (resource.data, (size_t) resource.size);
            // A picture that fails to decode comes back as a null image of width 0, so the size
            // comparison catches it although the header was sound.
            EXPECT_EQ (image.getWidth(), (int) header.width);
            EXPECT_EQ (image.getHeight(), (int) header.height);
        }
    }
}

TEST (ArtCatalogue, DescriptionFilesCarryTheirKeys)
{
    const auto art = document ("art_json");
    EXPECT_EQ ((int) art["design"]["width"], 560);
    EXPECT_EQ ((int) art["design"]["height"], 418);
    EXPECT_EQ (layoutRect (art, "content"), juce::Rectangle<double> (0, 0, 560, 418));
    EXPECT_EQ (layoutRect (art, "logo"), juce::Rectangle<double> (510, 368, 44, 44));
    // These entries are not areas, but they are arrays of four numbers as well, so layoutRect()
    // reads them and the value sits in its x or y.
    EXPECT_DOUBLE_EQ (layoutRect (art, "seatY").getY(), 208.408);
    EXPECT_DOUBLE_EQ (layoutRect (art, "pumpFrames").getX(), 4.0);
    EXPECT_DOUBLE_EQ (layoutRect (art, "dustCount").getX(), 7.0);

    const auto common = document ("common_json");
    ASSERT_TRUE (common.isObject());
    // The map orders its keys by pointer, not by text; each kind is checked on its own, so the
    // order does not matter.
    const std::map<const char*, int> frames { { "toggle", 2 }, { "button", 2 }, { "lamp", 3 }, { "selector", 3 } };
    for (const auto& [kind, count] : frames)
        EXPECT_EQ ((int) common["frames"][kind], count) << kind;
    EXPECT_EQ ((int) common["knob"]["startDegrees"], -150);
    EXPECT_EQ ((int) common["knob"]["endDegrees"], 150);

    // The glyph sheet's description must list the same characters as the shared order.
    const auto charset = document ("charset_json");
    const auto& sheet = charset["sheet"]["pieces"][0];
    EXPECT_EQ (sheet["name"].toString(), "glyphs");
    EXPECT_EQ ((int) sheet["frames"], 41);
    EXPECT_EQ (sheet["chars"].toString(), common["glyphs"]["order"].toString());
    // Two missing strings would compare equal above. The length rules that out and ties the
    // characters to the 41 frames, one each.
    EXPECT_EQ (common["glyphs"]["order"].toString().length(), 41);
}

TEST (ArtCatalogue, OrderMapsSpreadFromTheSeatWithNoise)
{
    // A flat or noise-only map would make a stage change a plain crossfade: the crush must
    // start under the hippo's seat and reach the amp's bottom corners last.
    for (auto* name : { "order0_15", "order15_30", "order30_47", "order47_65", "order65_82", "order82_100" })
    {
        SCOPED_TRACE (name);
        const auto r = findResource (identifierOf (std::string (name) + "@1x.png"));
        const auto map = juce::ImageFileFormat::loadFrom (r.data, (size_t) r.size);
        ASSERT_TRUE (map.isValid());

        // Mean level of an area that must not be empty. Right and bottom are exclusive, and red
        // serves as the level because a grey picture has equal channels.
        auto meanOver = [&map] (juce::Rectangle<int> area) {
            double sum = 0.0;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    sum += map.getPixelAt (x, y).getRed();
            return sum / (double) (area.getWidth() * area.getHeight());
        };

        // The maps are 560 by 418, the size of the design, so these areas are in design positions
        // as well as pixels.
        const double underSeat = meanOver ({ 240, 212, 40, 20 });
        const double bottomLeft = meanOver ({ 60, 380, 40, 30 });
        const double bottomRight = meanOver ({ 440, 380, 40, 30 });
        // The margin is 60 of 255 levels: with a mean of 40 under the seat, the corner must
        // average above 100.
        EXPECT_LT (underSeat + 60.0, bottomLeft);
        EXPECT_LT (underSeat + 60.0, bottomRight);

        // Neighbouring pixels differ: the order is broken up, not a smooth ramp.
        int differing = 0;
        // Compares 100 pairs along one row, the last being columns 299 and 300; more than half
        // must differ.
        for (int x = 200; x < 300; ++x)
            differing += map.getPixelAt (x, 300).getRed() != map.getPixelAt (x + 1, 300).getRed() ? 1 : 0;
        EXPECT_GT (differing, 50);
    }
}

namespace
{
// Returns a null image when the piece is missing or does not decode, so callers check isValid()
// first.
juce::Image decodePiece (const std::string& name, int scale)
{
    const auto r = findResource (identifierOf (name + "@" + std::to_string (scale) + "x.png"));
    return juce::ImageFileFormat::loadFrom (r.data, (size_t) r.size);
}

// Bilinear sample of an image at a position in its own pixels (pixel centres at +0.5).
juce::Colour sample (const juce::Image& image, float x, float y)
{
    // Taking off 0.5 turns a position into an index: x = 0.5 is exactly pixel 0. The upper limit
    // leaves room for the right-hand neighbour: at width 40 it is 38.999, so ix is at most 38 and
    // ix + 1 is the last column. The image must be at least two pixels each way.
    const float fx = juce::jlimit (0.0f, (float) image.getWidth() - 1.001f, x - 0.5f);
    const float fy = juce::jlimit (0.0f, (float) image.getHeight() - 1.001f, y - 0.5f);
    const int ix = (int) fx, iy = (int) fy;
    const float tx = fx - (float) ix, ty = fy - (float) iy;
    const auto top = image.getPixelAt (ix, iy).interpolatedWith (image.getPixelAt (ix + 1, iy), tx);
    const auto bottom = image.getPixelAt (ix, iy + 1).interpolatedWith (image.getPixelAt (ix + 1, iy + 1), tx);
    return top.interpolatedWith (bottom, ty);
}
}

namespace
{
struct Mismatch
{
    // Ranges from 0 to 1020, four channels of up to 255 each.
    double mean = 0.0; // summed channel difference per sample
    int far = 0;       // samples that differ clearly
    int samples = 0;
    int notOpaque = 0; // layer samples with any transparency
};

// Compares a layer with the picture under it along a ring just inside the layer's
// rectangle, each image sampled at the same design position.
Mismatch compareBorder (const juce::Image& base, juce::Rectangle<float> baseRect,
                        const juce::Image& layer, juce::Rectangle<float> layerRect)
{
    // Turns a design position into the image's own pixels, whatever its resolution: in a picture
    // three times as wide as its rectangle, a point 10 units in lies at pixel 30.
    auto at = [] (const juce::Image& image, juce::Rectangle<float> rect, juce::Point<float> p) {
        return sample (image, (p.x - rect.getX()) * (float) image.getWidth() / rect.getWidth(),
                       (p.y - rect.getY()) * (float) image.getHeight() / rect.getHeight());
    };

    std::vector<juce::Point<float>> ring;
    // Two units in, the samples blend whole neighbours and stay clear of the clamping in sample().
    const auto inner = layerRect.reduced (2.0f);
    // One step per design unit, not per pixel, so the sample count does not depend on the
    // resolution. A 443 by 211 layer leaves a 439 by 207 ring: 2 x 440 + 2 x 208 = 1296 samples.
    for (float x = inner.getX(); x <= inner.getRight(); x += 1.0f)
        ring.insert (ring.end(), { { x, inner.getY() }, { x, inner.getBottom() } });
    for (float y = inner.getY(); y <= inner.getBottom(); y += 1.0f)
        ring.insert (ring.end(), { { inner.getX(), y }, { inner.getRight(), y } });

    Mismatch m;
    double total = 0.0;
    for (auto p : ring)
    {
        // These values are premultiplied, so fully clear samples compare equal whatever colour
        // they carry.
        const auto a = at (base, baseRect, p).getPixelARGB();
        const auto b = at (layer, layerRect, p).getPixelARGB();
        const int diff = std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                         + std::abs (a.getBlue() - b.getBlue()) + std::abs (a.getAlpha() - b.getAlpha());
        total += diff;
        m.far += diff > 60 ? 1 : 0;
        m.notOpaque += b.getAlpha() < 255 ? 1 : 0;
    }
    m.samples = (int) ring.size();
    m.mean = total / (double) juce::jmax (m.samples, 1);
    return m;
}
}

TEST (ArtCatalogue, AmpLayersJoinThePanelAtTheirEdges)
{
    // Every amp stage is opaque over its rectangle and shows the panel's room, floor and seat
    // along its border, so laying it over the panel leaves no seam.
    const auto art = document ("art_json");
    const auto panel = decodePiece ("panel", 1);
    ASSERT_TRUE (panel.isValid());

    for (std::string stage : { "0", "15", "47", "65", "82", "100" })
    {
        SCOPED_TRACE ("amp" + stage);
        const auto layer = decodePiece ("amp" + stage, 1);
        ASSERT_TRUE (layer.isValid());
        // Both rectangles are in design units, which is what lets pictures of different sizes be
        // compared point by point.
        const auto m = compareBorder (panel, layoutRect (art, "content").toFloat(), layer, layoutRect (art, "amp").toFloat());
        EXPECT_EQ (m.notOpaque, 0);
        EXPECT_LT (m.mean, 8.0);
        // The division is in whole numbers: 1296 samples give 25, so at most 24 may differ
        // clearly.
        EXPECT_LT (m.far, m.samples / 50);
    }
}

TEST (ArtCatalogue, FacesJoinTheHippoAtTheirEdges)
{
    // A stage's face is laid over the hippo layer: along the face rectangle's border both show
    // the same head, body and empty room, so only the face itself changes.
    const auto art = document ("art_json");
    const auto hippo = decodePiece ("hippo", 3);
    ASSERT_TRUE (hippo.isValid());

    for (std::string stage : { "0", "15", "47", "65", "82", "100" })
    {
        SCOPED_TRACE ("face" + stage);
        const auto layer = decodePiece ("face" + stage, 3);
        ASSERT_TRUE (layer.isValid());
        // Unlike the amp test, this one leaves notOpaque unchecked, since the border also crosses
        // empty room.
        const auto m = compareBorder (hippo, layoutRect (art, "hippo").toFloat(), layer, layoutRect (art, "face").toFloat());
        EXPECT_LT (m.mean, 4.0);
        EXPECT_LT (m.far, m.samples / 100);
    }
}
