// Loads the built VST3 and LV2 bundles through JUCE's hosting classes, as a host would, and
// checks what they declare and what they render against lumo-render.

#include "JuceAssertions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>

namespace
{

// Renders one synthesised bass line along two routes and compares the results sample by sample.
// The suite's set-up writes the line to a WAV file, runs the command-line renderer on it once and
// keeps the result as a shared reference. The VST3 and LV2 tests each load their bundle, check its
// description, push the same line through the instance in blocks and expect the reference back
// within a noise tolerance. Both routes must use the same rate, block size and weight, so these
// constants feed the command line and the host loop alike. A last test reads the LV2 bundle's
// ports from the output of lv2info.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numChannels = 2;
// On the 0 to 100 scale the renderer's command line takes; the hosted parameter is normalised and
// gets weight / 100, here 0.6.
constexpr float weight = 60.0f;

// Two independent instances differ only by their noise floors (each at most 10^-4.8 * sqrt 3).
constexpr float noiseTolerance = 1.0e-4f;

/** A stereo bass line: plucked notes on a few pitches, the right channel quieter. */
juce::AudioBuffer<float> bassLine (int numSamples)
{
    juce::AudioBuffer<float> audio (numChannels, numSamples);
    const double pitches[] = { 41.2, 55.0, 49.0, 61.7 };

    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        // Notes last 0.3 s, so the 1.5 s input holds five, and the fifth wraps round to the first
        // pitch. At t = 0.7 the note is 2, its age 0.1 s, its pitch 49 Hz and its starting level
        // 0.7.
        const int note = static_cast<int> (t / 0.3);
        const double age = t - note * 0.3;
        const double level = (note % 2 == 0 ? 0.7 : 0.35) * std::exp (-age / 0.2);
        // The phase runs on t, not on the note's age, so a note may begin away from zero and give
        // a sharp onset. The level has decayed to exp (-1.5), about 0.22 of its start, when the
        // next note takes over.
        const double v = level * std::sin (2.0 * juce::MathConstants<double>::pi * pitches[note % 4] * t);
        audio.setSample (0, i, static_cast<float> (v));
        audio.setSample (1, i, static_cast<float> (0.8 * v));
    }

    return audio;
}

/** Minimal 32-bit float WAV files, so that this test needs no audio-format module. */
void writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    juce::MemoryOutputStream out;
    const auto frames = static_cast<juce::uint32> (audio.getNumSamples());
    const auto channels = static_cast<juce::uint16> (audio.getNumChannels());
    const juce::uint32 dataBytes = frames * channels * 4u;

    out.write ("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 24 for the fmt chunk and
    // 8 for the data chunk's header make 36, plus the samples. MemoryOutputStream writes integers
    // and floats little-endian, as WAV needs.
    out.writeInt (static_cast<int> (36u + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (3); // IEEE float
    out.writeShort (static_cast<short> (channels));
    out.writeInt (static_cast<int> (sampleRate));
    out.writeInt (static_cast<int> (sampleRate) * channels * 4);
    out.writeShort (static_cast<short> (channels * 4));
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt (static_cast<int> (dataBytes));

    // WAV interleaves the channels frame by frame, while AudioBuffer keeps each channel apart,
    // hence the channel loop inside the sample loop.
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            out.writeFloat (audio.getSample (channel, i));

    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}

// Walks the chunks until it reaches 32-bit sample data that follows a fmt chunk. Whatever it can't
// use (a missing or short file, another bit depth, no data chunk) gives an empty buffer, which
// expectMatchesReference then rejects by its channel count.
juce::AudioBuffer<float> readFloatWav (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() < 12)
        return {};

    const auto* data = static_cast<const char*> (bytes.getData());
    int channels = 0, bits = 0;

    // The first 12 bytes are "RIFF", the size and "WAVE". Each further chunk needs its full 8-byte
    // header inside the file before its id and size may be read.
    for (size_t position = 12; position + 8 <= bytes.getSize();)
    {
        const auto chunkSize = static_cast<size_t> (juce::ByteOrder::littleEndianInt (data + position + 4));
        const char* body = data + position + 8;

        if (std::memcmp (data + position, "fmt ", 4) == 0)
        {
            channels = juce::ByteOrder::littleEndianShort (body + 2);
            bits = juce::ByteOrder::littleEndianShort (body + 14);
        }
        else if (std::memcmp (data + position, "data", 4) == 0 && channels > 0 && bits == 32)
        {
            // The chunk's stated size is capped at the bytes really there, so a cut-off file or an
            // oversized length is not read past its end. The division drops an incomplete last
            // frame: 20 bytes of stereo give 2 frames.
            const auto frames = static_cast<int> (std::min (chunkSize, bytes.getSize() - position - 8) / (4u * static_cast<size_t> (channels)));
            juce::AudioBuffer<float> audio (channels, frames);

            for (int i = 0; i < frames; ++i)
                for (int channel = 0; channel < channels; ++channel)
                {
                    float value = 0.0f;
                    // Copied rather than cast, since a chunk's body may lie at an address not
                    // aligned for a float.
                    std::memcpy (&value, body + (static_cast<size_t> (i * channels + channel) * 4u), 4);
                    audio.setSample (channel, i, value);
                }

            return audio;
        }

        // Chunks are padded to an even length that their size doesn't count: a 5-byte chunk moves
        // the position on by 8 + 5 + 1 = 14.
        position += 8 + chunkSize + (chunkSize & 1u);
    }

    return {};
}

// Runs the command through the shell, so callers quote their paths and may put a variable
// assignment in front. Returns the exit code, or -1 when the command didn't exit normally, for
// instance when a signal ended it.
int runCommand (const juce::String& command, juce::String* output = nullptr)
{
    const auto capture = juce::File::createTempFile ("lumo-host-test.txt");
    // The order of redirections matters: stderr is pointed at stdout after stdout already goes to
    // the file, so both end up in the capture.
    const int status = std::system ((command + " >" + capture.getFullPathName().quoted() + " 2>&1").toRawUTF8());

    if (output != nullptr)
        *output = capture.loadFileAsString();

    capture.deleteFile();
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

// The input and the reference are made once for the suite; the plug-in instance and JUCE's
// initialiser belong to each single test.
class PluginHostTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // createTempFile only picks an unused name, so the folder still has to be created.
        folder = new juce::File (juce::File::createTempFile ("lumo-host-test"));
        ASSERT_TRUE (folder->createDirectory());

        input = new juce::AudioBuffer<float> (bassLine (static_cast<int> (1.5 * sampleRate)));
        writeFloatWav (folder->getChildFile ("in.wav"), *input);

        // The reference: the same processor, run by the renderer the way a host runs it.
        juce::String log;
        const auto command = juce::String (LUMO_RENDER_PATH).quoted() + " "
                             + folder->getChildFile ("in.wav").getFullPathName().quoted() + " "
                             + folder->getChildFile ("reference.wav").getFullPathName().quoted()
                             + " --weight " + juce::String (weight) + " --no-learn --raw --float --block " + juce::String (blockSize);
        ASSERT_EQ (runCommand (command, &log), 0) << log;
        reference = new juce::AudioBuffer<float> (readFloatWav (folder->getChildFile ("reference.wav")));
    }

    static void TearDownTestSuite()
    {
        // The folder is set before anything in the set-up can fail, and deleting a null pointer
        // does nothing, so this also works after a set-up that stopped early.
        folder->deleteRecursively();
        delete folder;
        delete input;
        delete reference;
    }

    void TearDown() override { instance.reset(); }

    // Fills `description` and returns a new instance, or null with a failure already recorded. It
    // returns a value, so it can't use the ASSERT macros; callers check for null themselves.
    std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, fileOrIdentifier);

        if (found.size() != 1)
        {
            ADD_FAILURE() << format.getName() << " finds " << found.size() << " plug-ins in " << fileOrIdentifier;
            return nullptr;
        }

        // Copied into the fixture because `found` deletes its descriptions when this method
        // returns.
        description = *found[0];
        juce::String error;
        auto loaded = format.createInstanceFromDescription (description, sampleRate, blockSize, error);
        EXPECT_NE (loaded, nullptr) << error;
        return loaded;
    }

    static juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
    {
        for (auto* parameter : plugin.getParameters())
            if (parameter->getName (64) == name)
                return parameter;
        return nullptr;
    }

    /** Prepares the instance at the weight, renders the input through it in host blocks, and
        checks the latency it reports. */
    juce::AudioBuffer<float> renderThrough (juce::AudioPluginInstance& plugin)
    {
        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());
        EXPECT_TRUE (plugin.setBusesLayout (stereo));

        auto* weightParameter = findParameter (plugin, "Weight");
        EXPECT_NE (weightParameter, nullptr);
        // EXPECT_NE doesn't stop the method, so null is caught here before it is used. The empty
        // buffer then fails the length check in expectMatchesReference.
        if (weightParameter == nullptr)
            return {};

        // Normalised: a Weight of 30 out of 100.
        EXPECT_NEAR (weightParameter->getDefaultValue(), 0.3f, 1e-6f);

        // An empty block hands the parameter to the plug-in where the format sends it with the
        // audio (JUCE's LV2 host writes its control ports there, and keeps only what it wrote
        // over its next prepareToPlay, which saves and restores the plug-in); preparing again
        // then starts the audio from rest at that weight.
        plugin.prepareToPlay (sampleRate, blockSize);
        weightParameter->setValueNotifyingHost (weight / 100.0f);
        juce::AudioBuffer<float> empty (numChannels, 0);
        juce::MidiBuffer midi;
        plugin.processBlock (empty, midi);
        plugin.releaseResources();
        plugin.prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> output (numChannels, input->getNumSamples());
        juce::AudioBuffer<float> block (numChannels, blockSize);

        for (int start = 0; start < input->getNumSamples(); start += blockSize)
        {
            const int count = std::min (blockSize, input->getNumSamples() - start);
            // The last block is shorter: 72000 samples make 140 blocks of 512 and one of 320. The
            // final argument lets the buffer shrink without a new allocation.
            block.setSize (numChannels, count, false, false, true);
            for (int channel = 0; channel < numChannels; ++channel)
                block.copyFrom (channel, 0, *input, channel, start, count);

            // Works in place: the block goes in as input and comes back as output. The output
            // isn't shifted by the latency, so it matches only if the reference carries the same
            // delay.
            plugin.processBlock (block, midi);

            for (int channel = 0; channel < numChannels; ++channel)
                output.copyFrom (channel, start, block, channel, 0, count);
        }

        EXPECT_EQ (plugin.getLatencySamples(), 288) << "6 ms at 48 kHz";
        // The value must have survived the second prepareToPlay.
        EXPECT_NEAR (weightParameter->getValue(), weight / 100.0f, 1e-6f);
        plugin.releaseResources();
        return output;
    }

    /** Largest difference to the renderer's output from `fromSample` on. */
    static float differenceFromReference (const juce::AudioBuffer<float>& output, int fromSample)
    {
        float largest = 0.0f;
        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = fromSample; i < output.getNumSamples(); ++i)
                largest = std::max (largest, std::abs (output.getSample (channel, i) - reference->getSample (channel, i)));
        return largest;
    }

    void expectMatchesReference (const juce::AudioBuffer<float>& output, int fromSample)
    {
        // The sizes come first, because differenceFromReference indexes the reference by the
        // output's length, and an empty output would give a difference of 0 and pass.
        ASSERT_EQ (reference->getNumChannels(), numChannels);
        ASSERT_EQ (reference->getNumSamples(), input->getNumSamples());
        ASSERT_EQ (output.getNumSamples(), input->getNumSamples());

        // Two noise floors of at most 2.75e-5 each can differ by 5.5e-5, which stays under the
        // tolerance of 1e-4.
        EXPECT_LT (differenceFromReference (output, fromSample), noiseTolerance);
    }

    // Declared before `instance`, so it is destroyed after it: a plug-in needs JUCE running until
    // it is gone.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;

    // Pointers, so that these JUCE objects are made and deleted within the suite and not during
    // the program's static initialisation and exit.
    static juce::File* folder;
    static juce::AudioBuffer<float>* input;
    static juce::AudioBuffer<float>* reference;
};

juce::File* PluginHostTest::folder = nullptr;
juce::AudioBuffer<float>* PluginHostTest::input = nullptr;
juce::AudioBuffer<float>* PluginHostTest::reference = nullptr;

TEST_F (PluginHostTest, Vst3BundleLoadsDescribesItselfAndRendersLikeTheRenderer)
{
    // Without an open editor, a JUCE VST3 plug-in on Linux runs its own message thread and asks
    // for a restart (the latency changed) from there; JUCE's host asserts that such a call comes
    // on its own message thread, and copes. Any other assertion fails the test.
    const lumo::test::JuceAssertionCapture assertions;

    juce::VST3PluginFormat vst3;
    instance = load (vst3, LUMO_VST3_BUNDLE);
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (description.name, "Lumo");
    EXPECT_EQ (description.manufacturerName, "Fenwold");
    EXPECT_EQ (description.version, LUMO_VERSION);
    EXPECT_TRUE (description.category.contains ("Dynamics")) << description.category;
    EXPECT_FALSE (description.isInstrument);

    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool accepted;
    };
    // The plug-in must take equal channel counts on both sides and refuse a change from mono to
    // stereo or back. The check asks without altering the current layout.
    for (const auto& c : { Case { Set::mono(), Set::mono(), true }, Case { Set::stereo(), Set::stereo(), true },
                           Case { Set::mono(), Set::stereo(), false }, Case { Set::stereo(), Set::mono(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }

    // 0.006 * 44100 is 264.6, reported as 265. renderThrough then prepares at 48 kHz and expects
    // 288, so the latency has to follow a change of rate.
    instance->prepareToPlay (44100.0, blockSize);
    EXPECT_EQ (instance->getLatencySamples(), 265) << "6 ms at 44.1 kHz";
    instance->releaseResources();

    const auto output = renderThrough (*instance);
    expectMatchesReference (output, 0);

    // Destroyed before the messages are read, so that an assertion raised while the plug-in goes
    // away counts too.
    instance.reset();
    for (const auto& message : assertions.messagesNotFrom ({ "juce_VST3PluginFormat.cpp" }))
        ADD_FAILURE() << message;
}

TEST_F (PluginHostTest, Lv2BundleLoadsAndRendersLikeTheRenderer)
{
    const auto bundle = juce::File (LUMO_LV2_BUNDLE);
    ASSERT_TRUE (bundle.getChildFile ("manifest.ttl").existsAsFile()) << "the bundle's description is written after linking";

    juce::LV2PluginFormat lv2;
    // LV2 plug-ins are found by URI, not by path: searching the bundle's parent folder makes the
    // URI known before load asks for it.
    lv2.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true, false);
    instance = load (lv2, LUMO_LV2_URI);
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (description.name, "Lumo");
    EXPECT_EQ (description.manufacturerName, "Fenwold");

    // JUCE's LV2 host builds a new plug-in instance in prepareToPlay and restores the saved state
    // and the Weight's port value into it: a restored weight is in force from the first sample.
    const auto output = renderThrough (*instance);
    expectMatchesReference (output, 0);
}

TEST_F (PluginHostTest, Lv2InfoListsThePortsAndTheLatencyPort)
{
    juce::String info;
    // The assignment holds for this one command and limits lv2info to the folder of the built
    // bundle, so a copy installed elsewhere isn't the one described.
    const auto command = "LV2_PATH=" + juce::File (LUMO_LV2_BUNDLE).getParentDirectory().getFullPathName().quoted()
                         + " lv2info " + juce::String (LUMO_LV2_URI).quoted();
    ASSERT_EQ (runCommand (command, &info), 0) << info;

    // Matched as plain text, so the runs of spaces must equal lv2info's own column layout. A miss
    // prints the whole listing.
    for (const auto* expected : { "Name:              Lumo", "Author:            Fenwold", "Has latency:       yes, reported by port",
                                  "Symbol:      audio_in_1", "Symbol:      audio_in_2", "Symbol:      audio_out_1",
                                  "Symbol:      audio_out_2", "Symbol:      latency", "lv2core#reportsLatency",
                                  "Symbol:      weight" })
        EXPECT_TRUE (info.contains (expected)) << expected << "\n"
                                               << info;
}

} // namespace

// JUCE isn't started here, as each test's fixture does that for itself.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
