// lumo-face: paints the real LumoEditor of a real LumoProcessor into a PNG file, headless, for
// documentation and for checking the art at any window size and display scale. With
// --demo-frames it animates the face while the built-in demo plays and writes every frame.

#include "AtomicFileStream.h"
#include "DemoBassLine.h"
#include "FaceOptions.h"
#include "SafeFiles.h"
#include "ToolOptions.h"

#include "LumoEditor.h"
#include "LumoProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

namespace
{
constexpr const char* programName = "lumo-face";
// Upper limit for one painted picture. At four bytes per ARGB pixel, 120 million pixels already
// take about 480 MB.
constexpr double largestPixelCount = 120.0e6;

// The processor's noise seed: with it fixed, the meters and so the animated face are the same on
// every run.
constexpr std::uint64_t noiseSeed = 1;

std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

void fail (const std::string& message) { lumo::tools::reportError (programName, message); }

/** Writes a PNG through a temporary file renamed into place; every write is checked. */
bool writePng (const juce::Image& image, const juce::File& file)
{
    std::string error;
    lumo::tools::AtomicFile output (pathOf (file));

    // The target is checked before the temporary file is opened, and the short circuit leaves
    // error holding the reason of whichever step failed first.
    if (! lumo::tools::checkOutputTarget (pathOf (file), error) || ! output.open (error))
    {
        fail (error);
        return false;
    }

    {
        // The inner scope ends the stream before commit(), so nothing can still write through it
        // once the file is renamed into place. A write that fails on the way is reported by
        // commit().
        lumo::tools::AtomicFileStream stream (output);
        juce::PNGImageFormat().writeImageToStream (image, stream);
    }

    if (! output.commit (error))
    {
        fail (error);
        return false;
    }

    return true;
}

/** Before any painting: the output may be written and its folder takes a new file. */
bool checkOutput (const juce::File& file)
{
    std::string error;

    if (lumo::tools::checkOutputTarget (pathOf (file), error) && lumo::tools::checkCanCreate (pathOf (file), 0, error))
        return true;

    fail (error);
    return false;
}

// Works through the saved state: the state is turned into XML, one attribute is replaced and the
// whole is loaded back, so the other settings return as they were. A state that does not read as
// XML leaves the seed unchanged.
void setNoiseSeed (LumoProcessor& processor, std::uint64_t seed)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize())))
    {
        xml->setAttribute ("noiseSeed", juce::String (seed));
        juce::AudioProcessor::copyXmlToBinary (*xml, state);
        processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    }
}

/** The embedded art without one piece the art face needs, so that the editor shows the plain face. */
struct IncompleteArt
{
    IncompleteArt()
    {
        full = LumoEditor::embeddedArt();

        for (int i = 0; i < full.resourceCount; ++i)
            if (! juce::String (full.resourceNames[i]).startsWith ("order0_15"))
                names.push_back (full.resourceNames[i]);

        // source borrows the pointer array of names, so names must not grow after this point and
        // the object must stay alive and in place while source is in use. A copy of the struct
        // would still point into the original's array.
        source = { names.data(), static_cast<int> (names.size()), full.findResource };
    }

    qk::ArtSource full;
    std::vector<const char*> names;
    qk::ArtSource source;
};

// The parameter takes host values from 0 to 1, so the plain value is converted through the
// parameter's own range first.
void setWeight (LumoProcessor& processor, float value)
{
    if (auto* weight = processor.getValueTreeState().getParameter ("weight"))
        weight->setValueNotifyingHost (weight->convertTo0to1 (value));
}

// The editor is sized in unscaled units; options.scale comes in only when paintEditor() draws. The
// caller keeps both the processor and incomplete alive for longer than the editor.
std::unique_ptr<LumoEditor> openEditor (const lumo::face::FaceOptions& options, LumoProcessor& processor,
                                        const IncompleteArt& incomplete)
{
    auto editor = options.plain ? std::make_unique<LumoEditor> (processor, incomplete.source)
                                : std::make_unique<LumoEditor> (processor);
    editor->setSize (options.width, options.height);
    return editor;
}

// The image has the scaled size while the graphics context carries the scale, so components paint
// in their usual coordinates and gain real detail. An 840 x 627 window at scale 2 gives 1680 x
// 1254 pixels. The image starts out transparent.
juce::Image paintEditor (LumoEditor& editor, const lumo::face::FaceOptions& options)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt (static_cast<float> (options.width) * options.scale),
                       juce::roundToInt (static_cast<float> (options.height) * options.scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (options.scale));
    editor.paintEntireComponent (g, true);
    return image;
}

bool fitsInMemory (const lumo::face::FaceOptions& options)
{
    // The scale counts once for each dimension, and the product is formed in double so that large
    // sizes cannot overflow an int. 2000 x 1500 at scale 2 is 12 million pixels and passes; at
    // scale 7 it is 147 million and is refused.
    const auto pixels = static_cast<double> (options.width) * options.scale * static_cast<double> (options.height) * options.scale;

    if (pixels <= largestPixelCount)
        return true;

    lumo::tools::reportUsageError (programName, "the picture would be too large; lower --size or --scale");
    return false;
}

int run (const lumo::face::FaceOptions& options)
{
    // Size and output are checked before the processor and editor are built, so a bad request ends
    // early with the usage code. A write that fails after painting gives exitFailure instead.
    if (! fitsInMemory (options))
        return lumo::tools::exitUsage;

    if (! checkOutput (options.out))
        return lumo::tools::exitUsage;

    LumoProcessor processor;
    setNoiseSeed (processor, noiseSeed);
    setWeight (processor, options.weight);

    // Declared before the editor and so destroyed after it, because the plain editor is built on
    // the name list held here.
    IncompleteArt incomplete;
    auto editor = openEditor (options, processor, incomplete);

    // Only the art face takes a stage position. The shown state is copied and handed back with
    // this one field changed, so the rest of the face stays as it was.
    if (options.stagePos && editor->hasFullArt())
    {
        auto state = editor->getShownState();
        state.stagePos = *options.stagePos;
        editor->showFaceState (state);
    }

    const auto image = paintEditor (*editor, options);
    // Read while the editor still exists, since the summary below needs it after the reset. The
    // editor has to go before its processor.
    const auto artFace = editor->hasFullArt();
    editor.reset();

    if (! writePng (image, options.out))
        return lumo::tools::exitFailure;

    std::cout << options.out.getFullPathName() << ": " << image.getWidth() << " x " << image.getHeight()
              << (artFace ? ", art face" : ", plain face") << "\n";
    return 0;
}
//==============================================================================
/** The built-in demo bass line, looped, pushed through the processor in host-sized blocks. */
class DemoPlayer
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    // Prepares the processor for stereo blocks of the fixed size, so the seed and weight are set
    // before a player is made. The processor must outlive the player, whose destructor still calls
    // it.
    explicit DemoPlayer (LumoProcessor& p)
        : processor (p), line (lumo::demo::DemoBassLine::render (sampleRate, 2)), buffer (2, blockSize)
    {
        processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    ~DemoPlayer() { processor.releaseResources(); }

    /** Processes whole blocks until the audio has reached the given time. */
    void playUntil (double seconds)
    {
        // The target comes from absolute time, so the overshoot of whole blocks never adds up. At
        // 1/60 s it is 800 samples and two blocks bring played to 1024; at 2/60 s it is 1600 and
        // played reaches 2048; at 3/60 s it is 2400 and one block is enough.
        const auto target = static_cast<juce::int64> (std::llround (seconds * sampleRate));
        const auto length = static_cast<juce::int64> (line.front().size());

        // The test on length keeps an empty line from causing a modulo by zero or an endless loop.
        while (played < target && length > 0)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                auto* out = buffer.getWritePointer (ch);

                // The position wraps for each sample, so one block may run over the end of the
                // line and go on from its start.
                for (int i = 0; i < blockSize; ++i)
                    out[i] = line[static_cast<size_t> (ch)][static_cast<size_t> ((played + i) % length)];
            }

            // The processor works in place and overwrites the buffer, which is why it is refilled
            // for every block. Clearing midi keeps events left by one block out of the next.
            processor.processBlock (buffer, midi);
            midi.clear();
            played += blockSize;
        }
    }

private:
    LumoProcessor& processor;
    std::vector<std::vector<float>> line;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::int64 played = 0;
};

/** Kept frames, shrunk and laid out in rows with their frame number and time. */
class ContactSheet
{
public:
    ContactSheet (int frameCount, int width, int height)
    {
        // Thumbnails of a third of the default window, smaller when there are many.
        constexpr int sheetWidth = 1680;
        constexpr int tallest = 12000;
        thumbWidth = 280;

        // Shrinks the thumbnails by a fifth until the sheet is low enough. For 600 frames of an
        // 840 x 627 window, width 280 gives 100 rows of 224 pixels, too tall; width 224 gives 86
        // rows of 182, still too tall; width 179 gives 67 rows of 149, or 9983 pixels, which fits.
        for (;;)
        {
            // With fewer frames than fit across, the sheet narrows to them: three frames make it
            // 840 pixels wide.
            columns = juce::jlimit (1, frameCount, sheetWidth / thumbWidth);
            thumbHeight = juce::jmax (1, juce::roundToInt (static_cast<float> (thumbWidth * height) / static_cast<float> (width)));
            // Rounds up so that a partly filled last row gets its space: 7 frames in 6 columns
            // need 2 rows.
            const auto rows = (frameCount + columns - 1) / columns;

            // At 48 pixels or less the shrinking stops even if the sheet is still too tall, so the
            // loop ends at width 45 at the latest.
            if (rows * (thumbHeight + labelHeight) <= tallest || thumbWidth <= 48)
            {
                sheet = juce::Image (juce::Image::RGB, columns * thumbWidth, rows * (thumbHeight + labelHeight), true);
                return;
            }

            thumbWidth = thumbWidth * 4 / 5;
        }
    }

    void add (const juce::Image& frame, int frameNumber, double seconds)
    {
        // Cells follow the number of frames added, not the frame number, because frames may be
        // skipped between calls. With 6 columns of 280 pixels, the eighth frame goes to column 1
        // of row 1. The label takes the top of the cell and the picture lies below it.
        const auto x = (count % columns) * thumbWidth;
        const auto y = (count / columns) * (thumbHeight + labelHeight);
        ++count;

        juce::Graphics g (sheet);
        // The frame is shrunk in high quality first and then drawn one to one, so drawImage() does
        // no scaling of its own.
        g.drawImage (frame.rescaled (thumbWidth, thumbHeight, juce::Graphics::highResamplingQuality), x, y + labelHeight, thumbWidth, thumbHeight,
                     0, 0, thumbWidth, thumbHeight);
        g.setColour (juce::Colours::white);
        g.setFont (11.0f);
        g.drawText (juce::String (frameNumber) + "  " + juce::String (seconds, 2) + " s",
                    x + 3, y, thumbWidth - 6, labelHeight, juce::Justification::centredLeft, true);
    }

    const juce::Image& image() const noexcept { return sheet; }

private:
    static constexpr int labelHeight = 15;
    int thumbWidth = 280, thumbHeight = 209, columns = 1, count = 0;
    juce::Image sheet;
};

// Pads to at least four digits, and to more when the total needs them, so that sorting by name
// keeps the order of time: frame 7 of 600 is frame-0007.png, and of 12000 it is frame-00007.png.
juce::String frameName (int frame, int frameCount)
{
    const auto digits = juce::jmax (4, juce::String (frameCount).length());
    return "frame-" + juce::String (frame).paddedLeft ('0', digits) + ".png";
}

/** The face animated at 60 frames per second while the demo plays, as the window would show it. */
int runDemoFrames (const lumo::face::FaceOptions& options)
{
    if (! fitsInMemory (options))
        return lumo::tools::exitUsage;

    if (options.outDir.exists() && ! options.outDir.isDirectory())
    {
        fail ("cannot write into " + lumo::tools::quoted (pathOf (options.outDir)) + ": it is not a folder");
        return lumo::tools::exitUsage;
    }

    // strip.png is written last, yet it is tested first, so an unusable folder is noticed before
    // any frame is painted.
    if (! checkOutput (options.outDir.getChildFile ("strip.png")))
        return lumo::tools::exitUsage;

    LumoProcessor processor;
    setNoiseSeed (processor, noiseSeed);
    setWeight (processor, options.weight);
    DemoPlayer player (processor);

    IncompleteArt incomplete;
    auto editor = openEditor (options, processor, incomplete);

    const auto frameCount = *options.demoFrames;
    // The integer division matches the frames kept below: 10 frames with every = 3 keep frames 3,
    // 6 and 9.
    ContactSheet sheet (frameCount / options.every, options.width, options.height);
    constexpr double frameSeconds = 1.0 / 60.0;
    int written = 0;

    for (int frame = 1; frame <= frameCount; ++frame)
    {
        const auto seconds = frame * frameSeconds;
        // The audio runs ahead of the face, so the meters have reached this frame's time before
        // the animation step.
        player.playUntil (seconds);

        // The art face ticks at 60 Hz, the plain face at 30 Hz.
        if (editor->hasFullArt())
            editor->advanceFace (static_cast<float> (frameSeconds));
        else if (frame % 2 == 0)
            editor->advancePlain();

        // Skipped frames have still moved the audio and the face on, so a kept frame looks the
        // same whatever the value of every.
        if (frame % options.every != 0)
            continue;

        const auto image = paintEditor (*editor, options);

        // Frames written before a failure stay in the folder, as each was already renamed into
        // place.
        if (! writePng (image, options.outDir.getChildFile (frameName (frame, frameCount))))
            return lumo::tools::exitFailure;

        sheet.add (image, frame, seconds);
        ++written;
    }

    const auto artFace = editor->hasFullArt();
    editor.reset();

    const auto strip = options.outDir.getChildFile ("strip.png");

    if (! writePng (sheet.image(), strip))
        return lumo::tools::exitFailure;

    std::cout << options.outDir.getFullPathName() << ": " << written << " of " << frameCount << " frames, "
              << juce::roundToInt (static_cast<float> (options.width) * options.scale) << " x "
              << juce::roundToInt (static_cast<float> (options.height) * options.scale)
              << (artFace ? ", art face" : ", plain face") << "; strip.png " << sheet.image().getWidth() << " x "
              << sheet.image().getHeight() << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = lumo::face::parseFaceOptions (args);

    if (parsed.help)
    {
        std::cout << lumo::face::faceUsage();
        return 0;
    }

    if (! parsed.options)
        return lumo::tools::reportUsageError (programName, parsed.error.toStdString());

    // Started only after the arguments are parsed, so help and usage errors need no GUI set-up. It
    // must live until the chosen run has returned, since editors and images are used there.
    juce::ScopedJuceInitialiser_GUI juce;
    // Installed before any output file is opened, so an interrupt at any point of the run finds it
    // in place.
    lumo::tools::removeUnfinishedFilesOnInterrupt();
    return parsed.options->demoFrames ? runDemoFrames (*parsed.options) : run (*parsed.options);
}
