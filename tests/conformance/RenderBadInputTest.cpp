// lumo-render under bad input and bad conditions: corrupt and cut-short files, outputs that cannot
// be written, a full disk, the input named as the output, and a run interrupted part-way. Each
// fails clearly and leaves no partial output behind.

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

/** A scratch folder holding a real input, and lumo-render run in it. */
class RenderBadInput : public ::testing::Test
{
protected:
    // createTempFile only picks an unused name, so the folder has to be made here. A fatal failure
    // in SetUp skips the test body, so no test runs without its folder.
    void SetUp() override
    {
        folder = juce::File::createTempFile ("lumo-conformance-render");
        ASSERT_TRUE (folder.createDirectory());
    }

    // Runs after a failed ASSERT has ended a test early too, so the folder goes whatever state the
    // test left it in.
    void TearDown() override { folder.deleteRecursively(); }

    struct Result
    {
        // Stays -1 unless the shell itself exited normally.
        int exitCode = -1;
        int signalNumber = 0;
        juce::String err;
    };

    /** Runs a shell command line in the folder; RENDER stands for lumo-render. */
    Result shell (const juce::String& commandLine) const
    {
        // This file lies inside the folder, and listing() shows hidden entries, so it is deleted
        // before returning; otherwise the checks that nothing was left behind would find it.
        const auto err = folder.getChildFile (".stderr");
        // The cd, the export and the command share one shell, so relative names resolve in the
        // folder and a nested sh inherits RENDER. The redirections bind to the last command of the
        // chain, and a nested sh passes them on to what it runs.
        const auto command = "cd " + folder.getFullPathName().quoted() + " && export RENDER=" + juce::String (LUMO_RENDER_PATH).quoted()
                             + " && " + commandLine + " 2>" + err.getFullPathName().quoted() + " >/dev/null";
        const int status = std::system (command.toRawUTF8());
        // std::system returns a wait status, not an exit code, so it has to be unpacked before a
        // test can compare it with 2.
        Result result { WIFEXITED (status) ? WEXITSTATUS (status) : -1, 0, err.loadFileAsString() };
        err.deleteFile();
        return result;
    }

    Result render (const juce::String& arguments) const { return shell ("\"$RENDER\" " + arguments); }

    // Writes the same half-scale 55 Hz sine to both channels at 48 kHz, so 4800 samples last 0.1
    // s. The writer is destroyed as the function returns, which completes the header and closes
    // the stream, so callers can read the file at once.
    juce::File writeAudio (const juce::String& name, juce::AudioFormat& format, int numSamples, int bits = 16) const
    {
        juce::AudioBuffer<float> audio (2, numSamples);
        for (int i = 0; i < numSamples; ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample (c, i, static_cast<float> (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * i / 48000.0)));

        const auto file = folder.getChildFile (name);
        // FileOutputStream continues at the end of an existing file, so an older one of the same
        // name has to go first.
        file.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, bits, {}, 0));
        EXPECT_NE (writer, nullptr) << name;
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (audio, 0, numSamples);
        return file;
    }

    juce::File writeBytes (const juce::String& name, const juce::MemoryBlock& bytes) const
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    /** Every entry of the folder, hidden ones included, sorted. */
    juce::String listing (const juce::File& where) const
    {
        // Directory order is not defined, so the names are sorted to let tests compare the result
        // with a literal such as "in.wav out.state out.wav". Only the top level is listed.
        juce::StringArray names;
        for (const auto& entry : where.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                       juce::File::FollowSymlinks::no))
            names.add (entry.getFileName());
        names.sort (false);
        return names.joinIntoString (" ");
    }

    juce::File folder;
};

// Gives an empty block when the file cannot be loaded.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    // The size test comes first so that memcmp stays within both blocks, and two empty blocks are
    // equal without passing it their null pointers.
    return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

juce::MemoryBlock firstBytes (const juce::MemoryBlock& block, std::size_t count)
{
    return juce::MemoryBlock (block.getData(), std::min (count, block.getSize()));
}

// The damaged files all aim at the same out.wav, which must be absent after each run, so no case
// can hide behind the output of an earlier one.
TEST_F (RenderBadInput, CorruptAndCutShortInputsAreRefusedAndLeaveNoOutput)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    const auto wavBytes = bytesOf (writeAudio ("whole.wav", wav, 48000));
    const auto aiffBytes = bytesOf (writeAudio ("whole.aiff", aiff, 48000));
    const auto flacBytes = bytesOf (writeAudio ("whole.flac", flac, 48000));

    // Keeps the opening bytes, so that the file still announces its format, and replaces the rest
    // with 4096 random ones: keep = 12 gives 4108 bytes. The fixed seed makes the junk the same in
    // every run.
    auto withJunkAfter = [] (const juce::MemoryBlock& block, std::size_t keep) {
        auto result = firstBytes (block, keep);
        juce::Random random (42);
        for (int i = 0; i < 4096; ++i)
        {
            const auto b = static_cast<char> (random.nextInt (256));
            result.append (&b, 1);
        }
        return result;
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };

    // A cut file still has a header that promises the full length: one second of 16-bit stereo is
    // 192000 bytes of samples, of which about a third remain. Twelve bytes cover the RIFF or FORM
    // tag, its size and the form type; four cover the FLAC marker.
    const std::array<Case, 8> cases { {
        { "cut.wav", firstBytes (wavBytes, wavBytes.getSize() / 3) },
        { "cut.aiff", firstBytes (aiffBytes, aiffBytes.getSize() / 3) },
        { "header-only.wav", firstBytes (wavBytes, 44) },
        { "junk-after-riff.wav", withJunkAfter (wavBytes, 12) },
        { "junk-after-form.aiff", withJunkAfter (aiffBytes, 12) },
        { "junk-after-magic.flac", withJunkAfter (flacBytes, 4) },
        { "empty.wav", juce::MemoryBlock() },
        { "text.flac", juce::MemoryBlock ("fLaC is not enough", 18) },
    } };

    for (const auto& c : cases)
    {
        writeBytes (c.name, c.bytes);
        const auto result = render (juce::String (c.name) + " out.wav");
        EXPECT_EQ (result.exitCode, 2) << c.name << ": " << result.err;
        EXPECT_TRUE (result.err.startsWith ("lumo-render: cannot read")) << c.name << ": " << result.err;
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists()) << c.name;
        EXPECT_TRUE (sameBytes (bytesOf (folder.getChildFile (c.name)), c.bytes)) << c.name << ": the input is untouched";
    }

    // The control: the same command with an undamaged input succeeds, so the refusals above come
    // from the damage and not from the setup.
    EXPECT_EQ (render ("whole.flac out.wav").exitCode, 0) << "the whole files do render";
}

TEST_F (RenderBadInput, UnwritableOutputsFailClearlyAndLeaveNothing)
{
    juce::WavAudioFormat wav;
    writeAudio ("in.wav", wav, 4800);
    folder.getChildFile ("plain-file").replaceWithText ("a file, not a folder");

    // In turn: a parent that is a plain file, a folder in which the kernel lets nobody create
    // files, and a parent that does not exist. File permissions play no part, so the cases hold
    // for root too.
    const std::array<const char*, 3> outputs { "plain-file/out.wav", "/proc/lumo-render-conformance.wav", "/proc/self/nowhere/out.wav" };
    // Taken once the inputs are in place, so any later difference comes from a render.
    const auto before = listing (folder);

    for (const auto* output : outputs)
    {
        const auto result = render (juce::String ("in.wav ") + output);
        EXPECT_NE (result.exitCode, 0) << output;
        EXPECT_TRUE (result.err.startsWith ("lumo-render: cannot")) << output << ": " << result.err;
        EXPECT_EQ (listing (folder), before) << output << ": nothing is left behind";
    }
}

// A file system with room for a few kilobytes, mounted in a private mount namespace so that no
// privileges are needed: the output is refused before any work, with the system's reason, and
// nothing is left there.
TEST_F (RenderBadInput, AFullDiskIsReportedAndLeavesNoPartialFile)
{
    juce::WavAudioFormat wav;
    writeAudio ("in.wav", wav, 96000);
    // The mount point has to exist beforehand. The mount itself is seen only inside the namespace
    // and ends with it.
    ASSERT_TRUE (folder.getChildFile ("tiny").createDirectory());

    // Tries the same mount with no render, so that a system without user namespaces skips the test
    // instead of failing it.
    const auto probe = shell ("unshare --user --map-root-user --mount sh -c 'mount -t tmpfs -o size=64k none tiny'");
    if (probe.exitCode != 0)
        GTEST_SKIP() << "cannot mount a private tmpfs here: " << probe.err;

    // Mount, render and listing share one sh because the mount is gone once it ends; status and
    // listing are therefore written one level up, in the real folder. The semicolon lets them be
    // written after a failed render, and $? has to be read straight after it. The exit code of the
    // whole line is that of ls, which is why the status file is checked instead.
    const auto result = shell ("unshare --user --map-root-user --mount sh -c '"
                               "mount -t tmpfs -o size=64k none tiny && cd tiny && \"$RENDER\" ../in.wav out.wav --save-state out.state; "
                               "echo $? > ../status; ls -A > ../listing'");
    EXPECT_EQ (folder.getChildFile ("status").loadFileAsString().trim(), "2") << result.err;
    EXPECT_TRUE (result.err.startsWith ("lumo-render: cannot write")) << result.err;
    EXPECT_TRUE (result.err.contains ("No space left on device")) << result.err;
    EXPECT_EQ (folder.getChildFile ("listing").loadFileAsString().trim(), "") << "no partial or temporary file on the full disk";
}

TEST_F (RenderBadInput, TheInputNamedAsTheOutputIsRefusedUnderAnyName)
{
    juce::WavAudioFormat wav;
    const auto original = bytesOf (writeAudio ("in.wav", wav, 4800));
    // sub has to exist, or the system could not resolve sub/../in.wav.
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());
    ASSERT_TRUE (folder.getChildFile ("in.wav").createSymbolicLink (folder.getChildFile ("alias.wav"), true));

    // Only the first spelling equals the input as text; the others need the paths resolved, and
    // the last one the link followed.
    for (const auto* output : { "in.wav", "./in.wav", "sub/../in.wav", "alias.wav" })
    {
        const auto result = render (juce::String ("in.wav ") + output);
        EXPECT_EQ (result.exitCode, 2) << output;
        EXPECT_TRUE (result.err.contains ("would overwrite an input")) << output << ": " << result.err;
        // Opening the output for writing would already empty the input, so the refusal has to come
        // before that.
        EXPECT_TRUE (sameBytes (bytesOf (folder.getChildFile ("in.wav")), original)) << output;
    }

    const auto viaAlias = render ("alias.wav in.wav");
    EXPECT_EQ (viaAlias.exitCode, 2) << "an input reached through a link is the same file: " << viaAlias.err;
}

// Ctrl-C (or a kill) at any moment of a run: before, during or after the processing and the
// write. The run either finished, with a whole output, or left no output and no temporary file.
TEST_F (RenderBadInput, AnInterruptedRenderLeavesNoPartialOutput)
{
    juce::WavAudioFormat wav;
    // Twenty seconds, 960000 samples per channel; the output is later checked against the same
    // count.
    constexpr int inputSamples = 48000 * 20;
    writeAudio ("in.wav", wav, inputSamples);
    const auto inputs = listing (folder);
    int interrupted = 0;

    // Spread over the whole run (about a second here: two passes and the write).
    const std::array<int, 10> delaysMs { 20, 120, 240, 360, 480, 600, 700, 800, 900, 1000 };

    for (std::size_t i = 0; i < delaysMs.size(); ++i)
    {
        const int delayMs = delaysMs[i];
        // Even places get SIGINT and odd ones SIGTERM: 20 ms is interrupted, 120 ms terminated,
        // and so on, five of each.
        const int signalNumber = i % 2 == 0 ? SIGINT : SIGTERM;
        const auto context = std::to_string (delayMs) + " ms, signal " + std::to_string (signalNumber);
        // Forked directly rather than through shell(), so that the signal reaches lumo-render
        // itself and waitpid reports how it ended, not how a shell did.
        const pid_t child = fork();
        ASSERT_GE (child, 0);

        if (child == 0)
        {
            // The child leaves by _exit when something fails, so it never carries on with the test
            // or runs the parent's exit handlers. Its 127 then fails the exit code check below.
            if (chdir (folder.getFullPathName().toRawUTF8()) != 0)
                _exit (127);
            const auto devNull = juce::File ("/dev/null").getFullPathName();
            freopen (devNull.toRawUTF8(), "w", stdout);
            freopen (devNull.toRawUTF8(), "w", stderr);
            execl (LUMO_RENDER_PATH, LUMO_RENDER_PATH, "in.wav", "out.wav", "--weight", "70", "--save-state", "out.state",
                   static_cast<char*> (nullptr));
            _exit (127);
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
        // A child that has already finished keeps its process id until waitpid collects it, so the
        // signal cannot hit an unrelated process. The wait must stay after the kill.
        kill (child, signalNumber);
        int status = 0;
        waitpid (child, &status, 0);

        if (WIFSIGNALED (status))
        {
            ++interrupted;
            // The run has to end by the signal it was sent. A renderer that caught it and exited
            // with an error code would land in the other branch and fail there.
            EXPECT_EQ (WTERMSIG (status), signalNumber) << context;
            const auto left = listing (folder);
            // An output finished before the signal came stays whole; nothing else is left.
            EXPECT_TRUE (left == inputs || left == "in.wav out.wav" || left == "in.wav out.state out.wav") << context << ": " << left;
        }
        else
        {
            EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << context;
            EXPECT_EQ (listing (folder), "in.wav out.state out.wav") << context;
        }

        if (folder.getChildFile ("out.wav").exists())
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (folder.getChildFile ("out.wav")));
            ASSERT_NE (reader, nullptr) << context;
            EXPECT_EQ (reader->lengthInSamples, inputSamples) << context << ": an output is whole or absent";
        }

        // The next run has to start from the input alone, or its listing would show these files as
        // leftovers.
        folder.getChildFile ("out.wav").deleteFile();
        folder.getChildFile ("out.state").deleteFile();
    }

    // Without this the test would pass on a machine so fast that every run finished before its
    // signal.
    EXPECT_GT (interrupted, 0) << "some signals landed while the run was under way";
}

} // namespace
