/*
 * Builds images in memory, encodes them as PNG and serves them together with text through a
 * resource table, so that art can be loaded without files on disk. A test fills a FixtureArt,
 * source() turns it into a list of names plus a lookup function, and FixtureFace builds a store
 * and then the face art from that. Names and bytes are handed out as pointers into the table, so
 * it has to stay alive and unchanged while anything reads from it. The other helpers support
 * painting, colour comparison and parameter binding.
 */
#pragma once

#include "qk/art/ArtSource.h"
#include "qk/art/ArtStore.h"
#include "qk/art/FaceArt.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qk::test
{

/** PNG bytes of an image. */
inline juce::MemoryBlock pngBytes (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

/** A solid opaque image. */
inline juce::Image solidImage (int width, int height, juce::Colour colour)
{
    // The pixels start out undefined here, so the clear that follows has to cover the whole image.
    juce::Image image (juce::Image::ARGB, width, height, false);
    image.clear (image.getBounds(), colour);
    return image;
}

/** A filmstrip with one solid colour per cell, cells cellWidth wide; extra columns are white. */
inline juce::Image stripImage (const std::vector<juce::Colour>& cells, int cellWidth, int height, int extraColumns = 0)
{
    const auto count = static_cast<int> (cells.size());
    juce::Image image (juce::Image::ARGB, count * cellWidth + extraColumns, height, false);
    // White goes down first and the cells over it, which leaves the extra columns white. Three
    // cells of 10 with 2 extra columns give a width of 32, with columns 30 and 31 white.
    image.clear (image.getBounds(), juce::Colours::white);

    for (int i = 0; i < count; ++i)
        image.clear ({ i * cellWidth, 0, cellWidth, height }, cells[static_cast<size_t> (i)]);

    return image;
}

/** Clearly distinct opaque colours for cell i. */
inline juce::Colour cellColour (int i)
{
    // The remainders keep red in 40..239, green in 30..239 and blue in 51..250 for i of zero or
    // more, so the casts lose nothing. Cell 0 is (40, 30, 250) and cell 1 is (93, 127, 245).
    return juce::Colour (static_cast<juce::uint8> (40 + (i * 53) % 200),
                         static_cast<juce::uint8> (30 + (i * 97) % 210),
                         static_cast<juce::uint8> (250 - (i * 5) % 200));
}

inline std::vector<juce::Colour> cellColours (int count)
{
    std::vector<juce::Colour> colours;

    for (int i = 0; i < count; ++i)
        colours.push_back (cellColour (i));

    return colours;
}

/** An in-memory embedded-resource table, handed to the library as a qk::ArtSource.
    Add every resource first, then take source(). */
class FixtureArt
{
public:
    FixtureArt& add (const std::string& identifier, const juce::MemoryBlock& bytes)
    {
        // The entry keeps its own copy of the bytes, so callers may pass temporaries. Growing the
        // vector can move the entries, which is why pointers taken from source() do not survive a
        // later add. If an identifier is added twice, the lookup returns the first.
        entries.push_back ({ identifier, bytes });
        return *this;
    }

    FixtureArt& addImage (const std::string& identifier, const juce::Image& image)
    {
        return add (identifier, pngBytes (image));
    }

    FixtureArt& addText (const std::string& identifier, const juce::String& text)
    {
        // The byte count leaves out the terminating zero, so the resource holds the text alone.
        return add (identifier, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }

    const qk::ArtSource& source()
    {
        // Rebuilding the list from scratch keeps a second call from listing each name twice.
        names.clear();

        for (auto& entry : entries)
            names.push_back (entry.identifier.c_str());

        artSource.resourceNames = names.data();
        artSource.resourceCount = static_cast<int> (names.size());
        // The lambda captures this fixture, so even a copy of the ArtSource reads from the entries
        // here and depends on the fixture's lifetime.
        artSource.findResource = [this] (const char* identifier, int& size) -> const char* {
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
        };

        return artSource;
    }

private:
    struct Entry
    {
        std::string identifier;
        juce::MemoryBlock bytes;
    };

    std::vector<Entry> entries;
    std::vector<const char*> names;
    qk::ArtSource artSource;
};

/** A store built over a fixture table and the face art made from it. */
struct FixtureFace
{
    explicit FixtureFace (FixtureArt& fixture)
        : store (std::make_unique<qk::ArtStore> (fixture.source())),
          art (store.get())
    {
    }

    // Has to stay declared before art: members are initialised in declaration order, and art is
    // built from the pointer held here.
    std::unique_ptr<qk::ArtStore> store;
    qk::FaceArt art;
};

/** An ARGB image cleared to transparent, to paint into. */
inline juce::Image canvas (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true);
}

/** Whether two colours match within a small tolerance per channel. */
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    // The channels are widened to int before subtracting, so the difference may be negative. Alpha
    // counts too, so a transparent pixel does not match an opaque colour of the same RGB.
    return std::abs (a.getRed() - b.getRed()) <= tolerance
           && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance
           && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

/** Counts pixels within tolerance of a colour. */
inline int countPixels (const juce::Image& image, juce::Colour colour, int tolerance = 3)
{
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (near (image.getPixelAt (x, y), colour, tolerance))
                ++count;

    return count;
}

//==============================================================================
/** A processor with a float parameter "weight" (0..100, default 30) and a three-way choice "mode". */
class TestProcessor : public juce::AudioProcessor
{
public:
    TestProcessor()
        : state (*this, nullptr, "STATE", createLayout())
    {
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        // The order of adding fixes the parameter indices: weight is 0 and mode is 1, and the
        // control tests check both numbers.
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "weight", 1 }, "Weight",
                                                                 juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f), 30.0f));
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode",
                                                                  juce::StringArray { "Soft", "Firm", "Hard" }, 0));
        return layout;
    }

    using juce::AudioProcessor::processBlock;

    // The overrides from here on only make the class concrete. No audio is processed and no state
    // is saved, as the tests need nothing but the parameters.
    const juce::String getName() const override { return "Test"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState state;
};

} // namespace qk::test
