/*
 * Runs the lumo-render program through the shell and judges it by its exit code, its two output
 * streams and the files it leaves. Each test gets its own temporary folder, writes synthetic input
 * there, runs the program with that folder as working directory and reads the results back. Lines
 * of JUCE assertions are taken out of the error text and gathered across runs; the fixture fails
 * the test at the end if any remain, so a test that expects one has to clear the list itself.
 */
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <sys/wait.h>

namespace
{

struct RunResult
{
    // Stays -1 when there is no normal exit to take a code from.
    int exitCode = -1;
    juce::String out, err;
    juce::StringArray juceAssertions; // the JUCE assertions an assertions build logged, taken out of err
};

/** A scratch folder with helpers to write inputs, run lumo-render in it and read what it wrote. */
class RenderToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This only picks an unused name; the folder itself is created on the next line.
        folder = juce::File::createTempFile ("lumo-render-test");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override
    {
        folder.deleteRecursively();
        // Checked here so that an assertion in any run fails the test, even when the exit code and
        // the files were right.
        EXPECT_TRUE (unexpectedJuceAssertions.isEmpty()) << unexpectedJuceAssertions.joinIntoString ("\n");
    }

    /** Runs lumo-render in the folder; `shellPrefix` runs first in the same shell. */
    RunResult run (const juce::String& arguments, const juce::String& shellPrefix = {}) const
    {
        // Full paths, because the command changes directory before the redirections are opened.
        const auto out = folder.getChildFile ("stdout.txt"), err = folder.getChildFile ("stderr.txt");
        // The prefix stands directly before the program, so a prefix that is a command of its own
        // has to end with a semicolon. The redirections belong to the program alone, so whatever
        // the prefix prints is not captured.
        const auto command = "cd " + folder.getFullPathName().quoted() + " && " + shellPrefix + " " + juce::String (LUMO_RENDER_PATH).quoted()
                             + " " + arguments + " >" + out.getFullPathName().quoted() + " 2>" + err.getFullPathName().quoted();
        const int status = std::system (command.toRawUTF8());
        // std::system returns a wait status, not the exit code: on Linux an exit with 2 arrives as
        // 512, and WEXITSTATUS turns it back into 2.
        RunResult result { WIFEXITED (status) ? WEXITSTATUS (status) : -1, out.loadFileAsString(), {}, {} };
        juce::StringArray errLines;
        for (const auto& line : juce::StringArray::fromLines (err.loadFileAsString()))
            (line.startsWith ("JUCE Assertion failure") ? result.juceAssertions : errLines).add (line);
        // Without the assertion lines, a test can rely on the first line being the program's own
        // message, even when an assertion was logged before it.
        result.err = errLines.joinIntoString ("\n");
        unexpectedJuceAssertions.addArray (result.juceAssertions);
        // Removed so that tests which list the folder see only their inputs and what the program
        // wrote.
        out.deleteFile();
        err.deleteFile();
        return result;
    }

    /** A plucked 55 Hz tone with rising and falling notes; channel 1 is quieter. */
    static juce::AudioBuffer<float> bassTone (int numChannels, int numSamples, double sampleRate)
    {
        juce::AudioBuffer<float> audio (numChannels, numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / sampleRate;
            // Time since the last pluck, which comes every 0.4 s. At t = 1.0 this is 0.2, so the
            // envelope is 0.6 * exp(-1.33), about 0.16. The sine runs on t and not on this value,
            // but 0.4 s holds exactly 22 periods of 55 Hz, so every note still starts at a zero
            // crossing and without a click.
            const double note = std::fmod (t, 0.4);
            const double v = 0.6 * std::exp (-note / 0.15) * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t);
            for (int channel = 0; channel < numChannels; ++channel)
                audio.setSample (channel, i, static_cast<float> (v * (channel == 0 ? 1.0 : 0.7)));
        }
        return audio;
    }

    // Returns the finished file: the writer is destroyed on return, which completes the header and
    // closes the stream it owns. At the default 32 bits JUCE stores float samples, so the exact
    // comparisons with the buffer in memory lose nothing to rounding.
    juce::File writeWav (const juce::String& name, const juce::AudioBuffer<float>& audio, double sampleRate = 48000.0, int bits = 32) const
    {
        const auto file = folder.getChildFile (name);
        file.deleteFile(); // a file stream appends
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), sampleRate,
                                                                              static_cast<unsigned> (audio.getNumChannels()), bits, {}, 0));
        EXPECT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }

    // Loads a whole file from the folder and, if asked, its bit depth. An unreadable file has to
    // be reported as a failure here, because the empty buffer returned would pass
    // largestDifference with 0.
    juce::AudioBuffer<float> read (const juce::String& name, int* bits = nullptr) const
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (folder.getChildFile (name)));
        juce::AudioBuffer<float> audio;
        if (reader == nullptr)
        {
            ADD_FAILURE() << "cannot read " << name;
            return audio;
        }
        if (bits != nullptr)
            *bits = static_cast<int> (reader->bitsPerSample);
        audio.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }

    /** A saved state with a fixed noise seed, so that two runs give identical samples. */
    juce::File writeFixedSeedState (const juce::String& name) const
    {
        // The same binary wrapping that getXmlFromBinary undoes when the saved state is read back
        // further down.
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<STATE noiseSeed=\"4242\"/>"), block);
        const auto file = folder.getChildFile (name);
        file.replaceWithData (block.getData(), block.getSize());
        return file;
    }

    juce::File folder;
    // Mutable because run is const and still has to record what it found.
    mutable juce::StringArray unexpectedJuceAssertions; // from every run, unless a test expects them
    // In samples: 288 / 48000 is 6 ms.
    static constexpr int latencyAt48k = 288;
};

/** Largest difference of a against b shifted by `shift` (a[i] vs b[i - shift]) where both exist. */
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int shift = 0)
{
    // With a shift of 288, a[288] is compared with b[0] and, for two buffers of 48000 samples,
    // a[47999] with b[47711]; the first 288 samples of a are not looked at. If nothing overlaps
    // the result is 0, so callers check lengths separately. b needs at least as many channels as
    // a.
    float largest = 0.0f;
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = std::max (0, shift); i < a.getNumSamples() && i - shift < b.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (channel, i) - b.getSample (channel, i - shift)));
    return largest;
}

TEST_F (RenderToolTest, OutputIsAlignedByDefaultAndDelayedWithRaw)
{
    for (const int numChannels : { 1, 2 })
    {
        const auto input = bassTone (numChannels, 48000, 48000.0);
        writeWav ("in.wav", input);
        // Every run is a new process, so without a fixed seed the noise would differ between them
        // and the exact comparisons below would fail.
        writeFixedSeedState ("seed.state");

        struct Case
        {
            const char* arguments;
            const char* output;
        };
        // The bypass rows test the alignment alone, against a signal known in advance; the others
        // test it with the processing on. A block of 37 does not divide the input evenly: 48000 =
        // 1297 * 37 + 11.
        const std::array<Case, 5> cases { {
            { "--bypass --float", "bypass-aligned.wav" },
            { "--bypass --raw --float", "bypass-raw.wav" },
            { "--no-learn --state seed.state --weight 60 --float", "aligned.wav" },
            { "--no-learn --state seed.state --weight 60 --float --raw", "raw.wav" },
            { "--no-learn --state seed.state --weight 60 --float --block 37", "aligned-37.wav" },
        } };

        for (const auto& c : cases)
        {
            const auto result = run (juce::String ("in.wav ") + c.output + " " + c.arguments);
            ASSERT_EQ (result.exitCode, 0) << c.arguments << "\n"
                                           << result.err;
            const auto output = read (c.output);
            // Neither compensating the delay nor leaving it in may change the length of the file.
            EXPECT_EQ (output.getNumSamples(), input.getNumSamples()) << c.arguments;
            EXPECT_EQ (output.getNumChannels(), numChannels) << c.arguments;
        }

        EXPECT_EQ (largestDifference (read ("bypass-aligned.wav"), input), 0.0f) << "bypassed and compensated is the input itself";
        EXPECT_EQ (largestDifference (read ("bypass-raw.wav"), input, latencyAt48k), 0.0f) << "bypassed and raw is the input delayed";
        // The shifted comparison above starts at sample 288, so the samples before it need a check
        // of their own.
        EXPECT_EQ (read ("bypass-raw.wav").getMagnitude (0, latencyAt48k), 0.0f) << "the delay line starts silent";

        const auto aligned = read ("aligned.wav"), raw = read ("raw.wav");
        // Without this, the two comparisons that follow would also pass if the processing did
        // nothing at all.
        EXPECT_GT (largestDifference (aligned, input), 0.01f) << "the weight compresses";
        EXPECT_EQ (largestDifference (raw, aligned, latencyAt48k), 0.0f) << "raw is the aligned output delayed";
        EXPECT_EQ (largestDifference (read ("aligned-37.wav"), aligned), 0.0f) << "the host's block size changes nothing";
    }
}

TEST_F (RenderToolTest, ErrorsAreClearAndLeaveNothingBehind)
{
    writeWav ("in.wav", bassTone (2, 4800, 48000.0));
    writeWav ("three.wav", bassTone (3, 4800, 48000.0));
    folder.getChildFile ("text.wav").replaceWithText ("not audio at all");
    {
        juce::MemoryBlock whole;
        writeWav ("whole.wav", bassTone (2, 4800, 48000.0)).loadFileAsData (whole);
        // The header is intact and still promises all the samples, but half of the file's bytes
        // are gone.
        folder.getChildFile ("cut.wav").replaceWithData (whole.getData(), whole.getSize() / 2);
    }

    struct Case
    {
        const char* arguments;
        const char* message;
    };
    // A folder with the name of an audio file, so that the extension is accepted and the kind of
    // entry is what gets refused.
    ASSERT_TRUE (folder.getChildFile ("folder.wav").createDirectory());

    // Each row breaks one rule, and the fragment has to appear in the first line of the error
    // text.
    const std::array<Case, 12> cases { {
        { "cut.wav out.wav", "cut short" },
        { "missing.wav out.wav", "No such file or directory" },
        { "text.wav out.wav", "not a WAV, AIFF or FLAC" },
        { "three.wav out.wav", "only mono and stereo" },
        { "in.wav out.wav --loud", "unknown option '--loud'" },
        { "in.wav in.wav", "would overwrite an input" },
        { "in.wav --out-dir .", "would overwrite an input" },
        { "in.wav out.wav --weight 120", "--weight takes a number from 0 to 100" },
        { "in.wav out.mp3", "must end in .wav, .aif, .aiff or .flac" },
        { "in.wav out.flac --float", "32-bit float output needs a .wav" },
        { "in.wav out.wav --state nowhere.state", "nowhere.state': No such file or directory" },
        { "in.wav folder.wav", "it is a folder" },
    } };

    // Two of the rows name the input as their own output, so its bytes are kept for comparison
    // after all of them have run.
    juce::MemoryBlock originalInput;
    folder.getChildFile ("in.wav").loadFileAsData (originalInput);

    for (const auto& c : cases)
    {
        const auto result = run (c.arguments);
        EXPECT_EQ (result.exitCode, 2) << c.arguments;
        const auto firstLine = result.err.upToFirstOccurrenceOf ("\n", false, false);
        EXPECT_TRUE (firstLine.startsWith ("lumo-render: ")) << c.arguments << ": " << result.err;
        EXPECT_TRUE (firstLine.contains (c.message)) << c.arguments << ": " << firstLine;
        EXPECT_FALSE (result.err.contains ("Usage: lumo-render")) << c.arguments << ": the error alone, not the whole help";
        // Counts line breaks as the length lost by removing them, after trimming the end: "a\nb\n"
        // becomes "a\nb", and 3 - 2 = 1.
        EXPECT_LE (result.err.trimEnd().length() - result.err.trimEnd().removeCharacters ("\n").length(), 1)
            << c.arguments << ": at most one more line, pointing at --help";
        EXPECT_TRUE (result.out.isEmpty()) << c.arguments;
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists()) << c.arguments;
    }

    juce::MemoryBlock inputAfter;
    folder.getChildFile ("in.wav").loadFileAsData (inputAfter);
    EXPECT_EQ (inputAfter, originalInput) << "the input is never touched";

    // The same pair of names that was refused in the table now succeeds. The input was written
    // with 32 bits, so finding 16 proves that it was replaced.
    const auto forced = run ("in.wav in.wav --force --bits 16");
    EXPECT_EQ (forced.exitCode, 0) << forced.err;
    int bits = 0;
    EXPECT_EQ (read ("in.wav", &bits).getNumSamples(), 4800);
    EXPECT_EQ (bits, 16) << "--force lets the input be replaced";
}

TEST_F (RenderToolTest, OutputIsWrittenWholeOrNotAtAll)
{
    // One second of mono at 24 bits is 144000 bytes, far past the limit set below, so the write
    // cannot finish.
    writeWav ("in.wav", bassTone (1, 48000, 48000.0));
    const juce::String previous ("an older output that must survive a failed run whole");
    folder.getChildFile ("out.wav").replaceWithText (previous);

    // Files may grow to 16 kB only: the write fails part-way (the signal that would end the
    // program is ignored, so that it sees the error).
    const auto failed = run ("in.wav out.wav", "trap '' XFSZ; ulimit -f 16;");
    // A write that fails gives 1, unlike the refused arguments in the test above, which give 2.
    EXPECT_EQ (failed.exitCode, 1);
    // JUCE's WAV writer asserts when, its write having failed, it cannot seek back to finish the
    // header; it copes. No other assertion may fire.
    for (const auto& assertion : failed.juceAssertions)
        EXPECT_TRUE (assertion.contains ("juce_WavAudioFormat.cpp")) << assertion;
    // Each one has been checked by now; left in the list, they would fail the test in TearDown.
    unexpectedJuceAssertions.clear();
    EXPECT_TRUE (failed.err.startsWith ("lumo-render: cannot write")) << failed.err;
    // The failed run may not have truncated or partly overwritten the file that was there.
    EXPECT_EQ (folder.getChildFile ("out.wav").loadFileAsString(), previous);

    // The same run without the limit replaces the old output whole.
    ASSERT_EQ (run ("in.wav out.wav").exitCode, 0);
    int bits = 0;
    // The full length also shows that the old text was replaced and not added to.
    EXPECT_EQ (read ("out.wav", &bits).getNumSamples(), 48000);
    EXPECT_EQ (bits, 24) << "24 bits by default";

    // Hidden entries are not filtered out, so a leftover temporary file with a leading dot would
    // show up too.
    const auto entries = folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no);
    juce::StringArray names;
    for (const auto& entry : entries)
        names.add (entry.getFileName());
    // The order in which a directory is read is not fixed, so the names are sorted before they are
    // compared as one string.
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (" "), "in.wav out.wav") << "no temporary file is left behind";
}

TEST_F (RenderToolTest, ReportsAndCarriesLearnedStateOver)
{
    // Two seconds in stereo and one second in mono: the differing channel counts later tell the
    // two rendered files apart.
    writeWav ("a.wav", bassTone (2, 96000, 48000.0));
    writeWav ("b.wav", bassTone (1, 48000, 48000.0));

    const auto single = run ("a.wav out.wav --weight 70 --json --save-state learned.state");
    // An ASSERT, because everything below depends on the report and the state this run writes.
    ASSERT_EQ (single.exitCode, 0) << single.err;
    const auto report = juce::JSON::parse (single.out);
    for (const auto* key : { "input_lufs", "output_lufs", "input_lra", "output_lra", "input_true_peak_db", "output_true_peak_db",
                             "gr_max_db", "gr_mean_db", "notes", "median_period_ms", "part_level_db", "part_seconds", "match_db",
                             "speed_x_realtime" })
        EXPECT_TRUE (report.hasProperty (key)) << key;

    EXPECT_NEAR (static_cast<double> (report["output_lufs"]), static_cast<double> (report["input_lufs"]), 1.0) << "loudness is matched";
    // A maximum equal to the mean would mean a constant gain reduction, not one that follows the
    // notes.
    EXPECT_GT (static_cast<double> (report["gr_max_db"]), static_cast<double> (report["gr_mean_db"]));
    EXPECT_GT (static_cast<double> (report["gr_mean_db"]), 0.5);
    // Two seconds contain five plucks, at 0, 0.4, 0.8, 1.2 and 1.6 s; the check leaves room for
    // one to be missed.
    EXPECT_GE (static_cast<int> (report["notes"]), 4);
    // The period of the 55 Hz test tone, about 18.18 ms.
    EXPECT_NEAR (static_cast<double> (report["median_period_ms"]), 1000.0 / 55.0, 0.3);
    // The file lasts 2 s and is gone through twice, which makes 4 s.
    EXPECT_NEAR (static_cast<double> (report["part_seconds"]), 4.0, 0.1) << "the learning pass and the rendered pass both count";

    juce::MemoryBlock state;
    ASSERT_TRUE (folder.getChildFile ("learned.state").loadFileAsData (state));
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
    ASSERT_NE (xml, nullptr);
    // The report and the state have to agree on the learned level; the tolerance allows for
    // rounding when the numbers are written as text.
    EXPECT_NEAR (xml->getDoubleAttribute ("partLevelDb"), static_cast<double> (report["part_level_db"]), 1e-4);
    EXPECT_EQ (xml->getChildByAttribute ("id", "weight")->getDoubleAttribute ("value"), 70.0);

    // Several inputs render in parallel into the folder, each with the state given.
    const auto several = run ("a.wav b.wav --out-dir rendered --state learned.state --no-learn --json");
    ASSERT_EQ (several.exitCode, 0) << several.err;
    const auto files = juce::JSON::parse (several.out)["files"];
    ASSERT_EQ (files.size(), 2);
    // This run has no --weight option; 70 was set in the run that saved the state.
    EXPECT_EQ (static_cast<double> (files[0]["weight"]), 70.0) << "the weight comes from the state";
    // The channel counts show that each output was made from the input of the same name and that
    // the parallel renders were not mixed up.
    EXPECT_EQ (read ("rendered/a.wav").getNumChannels(), 2);
    EXPECT_EQ (read ("rendered/b.wav").getNumChannels(), 1);
}

// The main job on a fresh machine: no input at all renders the built-in bass line.
TEST_F (RenderToolTest, DemoRendersTheBuiltInBassLine)
{
    const auto result = run ("--json");
    ASSERT_EQ (result.exitCode, 0) << result.err;

    // The dry signal is written next to the compressed one, so the two can be compared without an
    // input file of the test's own.
    const auto dry = read ("lumo-demo/demo-dry.wav"), compressed = read ("lumo-demo/demo-lumo.wav");
    EXPECT_EQ (dry.getNumChannels(), 2);
    // The tolerance accepts 936000 to 984000 samples at 48 kHz.
    EXPECT_NEAR (dry.getNumSamples() / 48000.0, 20.0, 0.5);
    EXPECT_EQ (compressed.getNumSamples(), dry.getNumSamples());

    const auto report = juce::JSON::parse (result.out);
    EXPECT_EQ (report["input"].toString(), "built-in demo");
    EXPECT_GT (static_cast<int> (report["notes"]), 20);
    // Similar loudness before and after, so the smaller loudness range checked next does not come
    // with a change of level.
    EXPECT_NEAR (static_cast<double> (report["output_lufs"]), static_cast<double> (report["input_lufs"]), 1.0);
    EXPECT_LT (static_cast<double> (report["output_lra"]), static_cast<double> (report["input_lra"])) << "more even";

    // Neither level of this path exists yet, so the program has to create both. Without --json the
    // report is plain text, which is why only a word is looked for in it.
    const auto elsewhere = run ("--out-dir some/where --weight 80");
    ASSERT_EQ (elsewhere.exitCode, 0) << elsewhere.err;
    EXPECT_TRUE (folder.getChildFile ("some/where/demo-lumo.wav").existsAsFile());
    EXPECT_TRUE (elsewhere.out.contains ("notes")) << elsewhere.out;
}

} // namespace
