#pragma once

// A generated stand-in for Lumo's face art: every piece a solid colour of its own, the layout
// placing the pieces where a test can tell them apart, and order maps chosen per stage pair.

#include "qk/art/ArtSource.h"

#include <LumoArtPieces.h>

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace lumo::test
{

/** An in-memory resource table in the shape juce_add_binary_data generates ("amp471x_png"). */
class ResourceTable
{
public:
    void add (const std::string& identifier, juce::MemoryBlock bytes)
    {
        entries.push_back ({ identifier, std::move (bytes) });
    }

    void addImage (const std::string& piece, int scale, const juce::Image& image)
    {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        add (piece + std::to_string (scale) + "x_png", out.getMemoryBlock());
    }

    void addText (const std::string& identifier, const juce::String& text)
    {
        add (identifier, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }

    /** The table as an art source; valid while this table lives and gets no more entries. */
    qk::ArtSource source()
    {
        names.clear();

        for (auto& entry : entries)
            names.push_back (entry.identifier.c_str());

        return { names.data(), static_cast<int> (names.size()), [this] (const char* identifier, int& size) -> const char* {
                    for (auto& entry : entries)
                    {
                        if (entry.identifier == identifier)
                        {
                            size = static_cast<int> (entry.bytes.getSize());
                            return static_cast<const char*> (entry.bytes.getData());
                        }
                    }

                    size = 0;
                    return nullptr;
                } };
    }

private:
    struct Entry
    {
        std::string identifier;
        juce::MemoryBlock bytes;
    };

    std::vector<Entry> entries;
    std::vector<const char*> names;
};

//==============================================================================
/** Where the generated art puts things (design pixels, 560 x 418). The amp fills the lower part,
    hippo, face and eyelids the upper part, the small pieces sit in the bottom right corner. */
inline const char* testLayoutJson()
{
    return R"({
  "design": { "width": 560, "height": 418 },
  "layout": {
    "content": [0, 0, 560, 418],
    "amp": [0, 200, 560, 218],
    "hippo": [0, 0, 560, 190],
    "face": [0, 0, 560, 190],
    "blink": [0, 0, 560, 190],
    "eyeLeft": [20, 20, 200, 100],
    "eyeRight": [340, 20, 200, 100],
    "seatY": [0, 190, 0, 0],
    "knobBody": [230, 300, 100, 100],
    "knob": [240, 310, 80, 80],
    "knobHit": [230, 300, 100, 100],
    "knobPivot": [280, 350, 0, 0],
    "grille0": [240, 210, 80, 40], "grille15": [240, 210, 80, 40], "grille30": [240, 210, 80, 40],
    "grille47": [240, 210, 80, 40], "grille65": [240, 210, 80, 40], "grille82": [240, 210, 80, 40],
    "grille100": [240, 210, 80, 40],
    "lamp": [500, 400, 10, 10], "lampLit": [500, 400, 10, 10], "lampRays": [496, 396, 18, 18],
    "lampPivot": [505, 405, 0, 0],
    "tape": [515, 400, 10, 10], "badge": [530, 400, 10, 10],
    "wobbleL": [545, 400, 5, 10], "wobbleR": [552, 400, 5, 10],
    "button": [500, 385, 8, 8], "buttonGone": [510, 385, 8, 8], "spark": [520, 385, 8, 8],
    "streaks": [530, 385, 8, 8], "buttonFrom": [514, 389, 0, 0], "buttonTo": [540, 380, 0, 0],
    "fallen": [540, 385, 8, 8], "fallenTo": [520, 410, 0, 0], "fallenTouch": [530, 410, 0, 0],
    "dust0": [500, 370, 8, 8], "dustFrom0": [504, 378, 0, 0],
    "dust1": [510, 370, 8, 8], "dustFrom1": [514, 378, 0, 0],
    "dust2": [520, 370, 8, 8], "dustFrom2": [524, 378, 0, 0],
    "dust3": [530, 370, 8, 8], "dustFrom3": [534, 378, 0, 0],
    "dust4": [540, 370, 8, 8], "dustFrom4": [544, 378, 0, 0],
    "dust5": [500, 355, 8, 8], "dustFrom5": [504, 363, 0, 0],
    "dust6": [510, 355, 8, 8], "dustFrom6": [514, 363, 0, 0],
    "pumpFrames": [4, 0, 0, 0]
  }
})";
}

/** The pieces of the generated set, each drawn as one solid colour: every piece of the face's
    catalogue but the order maps (made by orderMap) and the maker's logo. */
inline std::vector<std::string> testPieceNames()
{
    std::vector<std::string> names;

    for (const auto& piece : LumoArtPieces::all)
        if (! piece.oneXOnly && std::string (piece.name) != "logo")
            names.push_back (piece.name);

    return names;
}

/** The opaque colour a generated piece is drawn in; distinct for every piece of the set. */
inline juce::Colour testColour (const std::string& piece)
{
    const auto names = testPieceNames();

    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == piece)
            return juce::Colour::fromHSV (static_cast<float> (i) / static_cast<float> (names.size()),
                                          0.55f + 0.4f * static_cast<float> (i % 2), 0.5f + 0.45f * static_cast<float> ((i / 2) % 2),
                                          1.0f);

    return juce::Colours::magenta;
}

/** An order map: left half one value, right half another. */
inline juce::Image orderMap (int leftValue, int rightValue, int width = 56, int height = 42)
{
    juce::Image image (juce::Image::RGB, width, height, false);
    image.clear ({ 0, 0, width / 2, height }, juce::Colour::greyLevel (static_cast<float> (leftValue) / 255.0f));
    image.clear ({ width / 2, 0, width - width / 2, height }, juce::Colour::greyLevel (static_cast<float> (rightValue) / 255.0f));
    return image;
}

struct TestArtOptions
{
    /** Pieces left out of the set ("knobBody", "order15_30", ...). */
    std::set<std::string> omit;

    /** Draw every piece at its layout size at 1x, 2x and 3x (as heavy as real art) instead of 4 x 4 at 1x. */
    bool fullSize = false;

    /** Layout keys left out of the description ("fallen", ...). */
    std::set<std::string> omitKeys;

    /** With fullSize: the 2x and 3x variants in colours of their own (slotColour), so that a
        picture shows which resolution it was drawn from. */
    bool colourBySlot = false;
};

/** The colour of a generated piece's variant when the set is coloured by slot. */
inline juce::Colour slotColour (const std::string& piece, int scale)
{
    return scale == 1 ? testColour (piece) : testColour (piece).withRotatedHue (0.17f * static_cast<float> (scale - 1)).withBrightness (scale == 2 ? 0.3f : 0.95f);
}

/** A generated Lumo art set. Order maps: 0-15 all 100, 82-100 all 127, the others left half 0
    (changes first) and right half 255 (never changes before blend 1). */
class LumoTestArt
{
public:
    explicit LumoTestArt (const TestArtOptions& options = {})
    {
        auto description = juce::JSON::parse (testLayoutJson());
        const auto layout = description["layout"];

        for (auto& key : options.omitKeys)
            if (auto* object = layout.getDynamicObject())
                object->removeProperty (juce::Identifier (key.c_str()));

        table.addText ("art_json", juce::JSON::toString (description));

        for (auto& piece : testPieceNames())
        {
            if (options.omit.count (piece) != 0)
                continue;

            for (int scale = 1; scale <= (options.fullSize ? 3 : 1); ++scale)
                table.addImage (piece, scale, pieceImage (piece, layout, scale, options.fullSize, options.colourBySlot));
        }

        const std::map<std::string, juce::Image> maps {
            { "order0_15", orderMap (100, 100) }, { "order15_30", orderMap (0, 255) }, { "order30_47", orderMap (0, 255) }, { "order47_65", orderMap (0, 255) }, { "order65_82", orderMap (0, 255) }, { "order82_100", orderMap (127, 127) }
        };

        for (auto& [name, image] : maps)
            if (options.omit.count (name) == 0)
                table.addImage (name, 1, image);

        artSource = table.source();
    }

    const qk::ArtSource& source() const noexcept { return artSource; }

private:
    static juce::Image pieceImage (const std::string& piece, const juce::var& layout, int scale, bool fullSize, bool colourBySlot)
    {
        int width = 4, height = 4;

        if (fullSize)
        {
            auto key = piece;

            if (piece.rfind ("grille", 0) == 0)
                key = piece.substr (0, piece.find ('_'));
            else if (piece.rfind ("amp", 0) == 0)
                key = "amp";
            else if (piece.rfind ("face", 0) == 0)
                key = "face";

            const auto r = layout[juce::Identifier (key.c_str())];
            width = piece == "panel" ? 560 : (r.isArray() ? static_cast<int> (std::ceil (static_cast<double> (r[2]))) : 8);
            height = piece == "panel" ? 418 : (r.isArray() ? static_cast<int> (std::ceil (static_cast<double> (r[3]))) : 8);
            width = juce::jmax (1, width) * scale;
            height = juce::jmax (1, height) * scale;
        }

        juce::Image image (juce::Image::ARGB, width, height, false);
        image.clear (image.getBounds(), colourBySlot ? slotColour (piece, scale) : testColour (piece));
        return image;
    }

    ResourceTable table;
    qk::ArtSource artSource;
};

} // namespace lumo::test
