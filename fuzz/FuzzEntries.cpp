/*
 * Turns one fuzz input at a time into a run of the code that reads it: a saved processor state,
 * face description documents, a resource name, a picture or an audio file. The entry functions at
 * the bottom share the helpers above them and have one shape: shape the bytes, hand them over,
 * then check the results with `require`, which aborts. Input that is refused, or too short to use,
 * returns 0 like a pass, so only a broken rule ends the process. Where one byte selects a scale or
 * a file type, it is the first, and the rest is the payload.
 */
#include "FuzzEntries.h"

#include "LumoProcessor.h"
#include "RenderJob.h"
#include "qk/art/ArtPiece.h"
#include "qk/art/ArtResourceName.h"
#include "qk/art/FaceDescription.h"
#include "common/text/Utf8Check.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace lumo::fuzz
{
namespace
{

    /** Stops the run with a message when something that must hold for any input does not. */
    void require (bool condition, const char* what)
    {
        // An explicit test and abort, unlike `assert`, also works in builds that define NDEBUG.
        if (! condition)
        {
            std::fprintf (stderr, "fuzz check failed: %s\n", what);
            std::abort();
        }
    }

    /** The processor's parameter state needs JUCE's message machinery; set up once, kept for the
        life of the process. */
    // JUCE's message machinery: the program's own where it has one (the conformance suite, which
    // shuts it down itself), or else one kept for the life of a fuzz target's process. That one
    // is never destroyed: JUCE's objects deleted at shutdown are themselves statics, gone before
    // this one's destructor would run at exit.
    void initialiseJuce()
    {
        // The static makes the choice on the first call and keeps it; later calls do nothing.
        static const auto* initialiser = juce::MessageManager::getInstanceWithoutCreating() == nullptr
                                             ? new juce::ScopedJuceInitialiser_GUI()
                                             : nullptr;
        juce::ignoreUnused (initialiser);
    }

    // The readers take an int length, so a longer input is cut to its first INT_MAX bytes instead
    // of wrapping to a negative size.
    int clampedSize (std::size_t size) { return static_cast<int> (std::min<std::size_t> (size, INT_MAX)); }

    juce::MemoryBlock saveOf (LumoProcessor& processor)
    {
        // Stays empty when the processor writes no state, which is why the caller checks the size.
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    void requireSaneProcessor (LumoProcessor& processor)
    {
        const auto weight = processor.getWeightValue()->load();
        // A NaN weight fails here as well, since its comparisons are false.
        require (weight >= 0.0f && weight <= 100.0f, "the weight is within 0 to 100");

        const auto part = processor.getPartReport();
        require (std::isfinite (part.levelDb) && std::isfinite (part.seconds) && std::isfinite (part.matchDb),
                 "the part values are finite");
        // The same limits that `setStateInformation` clamps to; the level is only checked for
        // being finite.
        require (part.seconds >= 0.0 && part.seconds <= 10.0 && std::abs (part.matchDb) <= 10.0,
                 "the part values are within their limits");
    }

    void requireFinite (const juce::AudioBuffer<float>& buffer, const char* what)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                require (std::isfinite (buffer.getSample (channel, i)), what);
    }
} // namespace

int stateInformation (const std::uint8_t* data, std::size_t size)
{
    initialiseJuce();

    LumoProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    // Preparing first means the restore reaches a processor that is ready to run: the restored
    // weight and part values stay pending until `processBlock` takes them.
    processor.prepareToPlay (48000.0, 256);
    // A state that cannot be read returns early and leaves the defaults in place, so the checks
    // below hold for rejected input too.
    processor.setStateInformation (data, clampedSize (size));
    requireSaneProcessor (processor);

    // A sine of peak 0.8 on both channels; 0.02 radians a sample at 48000 Hz is about 153 Hz.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, 0.8f * std::sin (0.02f * static_cast<float> (i)));
    processor.processBlock (buffer, midi);
    requireFinite (buffer, "the audio after a restore is finite");
    // Checked again because the report may now come from the engine, not from what the restore
    // stored.
    requireSaneProcessor (processor);

    // What a processor saves, another restores and saves again unchanged.
    const auto first = saveOf (processor);
    require (first.getSize() > 0, "a state is always saved");

    // Neither this processor nor the third is prepared or run, so no audio block can move the
    // restored values before they are saved again.
    LumoProcessor second;
    second.setStateInformation (first.getData(), static_cast<int> (first.getSize()));
    const auto secondSave = saveOf (second);

    LumoProcessor third;
    third.setStateInformation (secondSave.getData(), static_cast<int> (secondSave.getSize()));
    // Compares byte for byte, and against the second save, not the first: the first holds numbers
    // straight from a running engine, whose text form may not read back to the bit, while the
    // second has already been through text once.
    require (saveOf (third) == secondSave, "restoring a saved state and saving again changes nothing");
    require (second.getNoiseSeed() == processor.getNoiseSeed(), "the noise seed travels");
    require (second.getWeightValue()->load() == processor.getWeightValue()->load(), "the weight travels");
    return 0;
}

int faceDescription (const std::uint8_t* data, std::size_t size)
{
    const auto* text = reinterpret_cast<const char*> (data);
    const auto* end = text + size;
    const auto* firstNul = std::find (text, end, '\0');
    // With the five bytes A NUL B NUL C, the documents are A and B and the path is C. Without a
    // first NUL both pointers equal `end`, and the test avoids searching from beyond it.
    const auto* secondNul = firstNul == end ? end : std::find (firstNul + 1, end, '\0');

    // As the art store hands documents over: only well-formed UTF-8 becomes text.
    auto isText = [] (const char* from, const char* to) {
        return qk::isWellFormedUtf8 (from, static_cast<int> (to - from));
    };
    auto utf8 = [] (const char* from, const char* to) {
        // The length is passed because the last piece has no NUL after it. Call this only on a
        // range that `isText` has accepted.
        return juce::String::fromUTF8 (from, static_cast<int> (to - from));
    };

    qk::FaceDescription description;
    if (isText (text, firstNul))
        description.addDocument (utf8 (text, firstNul));
    if (firstNul != end && isText (firstNul + 1, secondNul))
        description.addDocument (utf8 (firstNul + 1, secondNul));
    // Fewer is fine, as a piece that is not well-formed UTF-8 is skipped.
    require (description.getNumDocuments() <= 2, "at most the documents given are kept");

    // The readers the library and the face use, over the keys they use.
    static const std::array<const char*, 12> rectNames { "content", "logo", "hippo", "amp", "knob", "lamp",
                                                         "seatY", "pumpFrames", "dustCount", "knobAngle", "", "a.b" };
    for (const auto* name : rectNames)
    {
        // Four different numbers, so a swapped or altered field shows in the comparison.
        const juce::Rectangle<float> fallback (1.0f, 2.0f, 3.0f, 4.0f);
        const auto area = description.rect (name, fallback);
        if (! description.hasRect (name))
            require (area == fallback, "an absent rectangle gives the fallback");
    }

    for (const auto* kind : { "lamp", "button", "toggle", "selector", "knob", "" })
        require (description.frameCount (kind, 3) >= 1, "a frame count is at least 1");

    const auto angles = description.knobAngles ({ -2.0f, 2.0f });
    // Written as a negated less-than, so equal angles pass and a comparison with NaN does not trip
    // it.
    require (! (angles.second < angles.first), "the knob's end angle is not below its start");

    // The results are dropped: these calls only have to return for any document.
    juce::ignoreUnused (description.glyphOrder ("0123456789"), description.designSize ({ 560, 418 }));

    // Includes awkward paths: one without a dot, one with an empty middle step and one that is
    // only a dot.
    for (const auto* path : { "design.width", "knob.startDegrees", "glyphs.order", "frames", "layout..content", "." })
        juce::ignoreUnused (description.lookup (path));

    if (secondNul != end && isText (secondNul + 1, end))
        juce::ignoreUnused (description.lookup (utf8 (secondNul + 1, end)));

    // Copies share the documents and answer alike.
    const auto copy = description;
    require (copy.lookup ("design.width") == description.lookup ("design.width"), "a copy answers like the original");
    return 0;
}

int artResourceName (const std::uint8_t* data, std::size_t size)
{
    // Identifiers are UTF-8 strings from the embedded resource table.
    const auto* text = reinterpret_cast<const char*> (data);
    if (! qk::isWellFormedUtf8 (text, clampedSize (size)))
        return 0;

    const auto identifier = juce::String::fromUTF8 (text, clampedSize (size));
    const auto parsed = qk::parseArtResourceName (identifier);

    if (parsed.valid)
    {
        require (parsed.base.isNotEmpty(), "a valid name has a base");
        require (parsed.scale >= 1 && parsed.scale <= 3, "a valid name has a scale from 1 to 3");
        require (parsed.extension == parsed.extension.toLowerCase(), "the extension is lower case");
        // Strictly shorter, so at least one character belongs to neither: a base of 4 and an
        // extension of 3 need an identifier of 8 or more.
        require (parsed.base.length() + parsed.extension.length() < identifier.length(), "base and extension come from the identifier");
    }
    return 0;
}

int artPiece (const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;

    qk::ArtPiece piece;
    // Byte 7 gives 7 % 3 = 1, so scale 2. The same byte also sets the frame arguments below.
    const int scale = 1 + data[0] % 3;
    piece.addVariant (scale, data + 1, clampedSize (size - 1));
    // Must hold before any image is asked for, so bytes that turn out not to decode are recorded
    // too.
    require (piece.getMaxScale() == scale, "the variant is recorded");

    const auto natural = piece.naturalSize();
    const auto image = piece.imageFor (static_cast<float> (scale));

    if (image.isValid())
    {
        // Integer division: an image 101 pixels wide at scale 2 has a natural width of 50.
        require (natural.getWidth() == image.getWidth() / scale && natural.getHeight() == image.getHeight() / scale,
                 "the natural size is the image over its scale");

        juce::Image canvas (juce::Image::ARGB, 48, 32, true);
        juce::Graphics g (canvas);
        const juce::Rectangle<float> area (2.0f, 3.0f, 40.0f, 25.0f);
        piece.drawInto (g, area, 1.0f, juce::RectanglePlacement::centred);
        // The two numbers vary separately, so the first can reach or pass the second: byte 4 gives
        // 4 and 1.
        piece.drawFrame (g, area, 2.0f, data[0] % 5, 1 + data[0] % 4);
        piece.drawRotated (g, area, 3.0f, 0.7f);
    }
    else
    {
        require (natural.isEmpty(), "a piece that does not decode has no size");
    }

    const auto freed = piece.releaseImages();
    // `image` holds its own reference to the pixels, so its size can still be read after the
    // release. The cast comes first to keep the product in 64 bits; 30000 x 30000 x 4 would
    // overflow an int.
    require (freed == (image.isValid() ? static_cast<juce::int64> (image.getWidth()) * image.getHeight() * 4 : 0),
             "released bytes are 4 per decoded pixel");
    return 0;
}

int audioFile (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;

    initialiseJuce();

    static const std::array<const char*, 3> extensions { ".wav", ".aiff", ".flac" };
    // The process id keeps fuzz processes running side by side from overwriting each other's file.
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("lumo-fuzz-" + juce::String (static_cast<int> (getpid())) + extensions[data[0] % 3]);

    if (! file.replaceWithData (data + 1, size - 1))
        return 0;

    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    std::string error;
    const bool probed = render::probeAudioFile (file, error);
    const bool read = render::readAudioFile (file, audio, sampleRate, error);
    // Deleted before the first check, because an abort would leave it behind.
    file.deleteFile();

    // One way only: a file may probe well and still fail to read.
    require (! read || probed, "what reads also probes");

    if (! read)
    {
        require (! error.empty(), "a file that cannot be read says why");
        return 0;
    }

    require (audio.getNumChannels() >= 1 && audio.getNumChannels() <= 2, "only mono or stereo is read");
    require (sampleRate > 0.0, "the rate is usable");

    // At most 4096 samples, or 16 blocks of 256, so a long file does not slow each run; a shorter
    // one is used whole.
    juce::AudioBuffer<float> piece (audio.getNumChannels(), std::min (audio.getNumSamples(), 4096));
    for (int channel = 0; channel < piece.getNumChannels(); ++channel)
        piece.copyFrom (channel, 0, audio, channel, 0, piece.getNumSamples());

    render::RenderSettings settings;
    settings.learn = false;
    settings.blockSize = 256;
    const auto result = render::renderAudio (piece, sampleRate, settings);

    // Whatever the samples are (NaN, Inf or far beyond full scale), the rendered audio is finite.
    requireFinite (result.output, "the rendered audio is finite");
    return 0;
}

} // namespace lumo::fuzz
