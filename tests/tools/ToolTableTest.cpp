// lumo-render, lumo-face and lumo-demo run as programs, the way a user runs them. Each program has
// one table of bad input: the command, the exit code, a fragment of the message and the files left
// behind. Every row runs in a fresh copy of a folder of fixtures (good, cut-short, streamed and
// 64-bit files, a FIFO, a link, a folder where a file belongs, a real and a fake state); rows
// marked for a full or read-only disk get a 64 kB and a read-only tmpfs mounted in their folder,
// and are skipped where mounting is not allowed (not root).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

//==============================================================================
// Fixtures

void putLe (std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back (static_cast<char> ((value >> (8 * i)) & 0xff));
}

enum class WavKind
{
    pcm16,
    float64,
    streamed16 // written to a pipe: RIFF and data sizes unknown (0xffffffff)
};

/** A stereo 48 kHz WAV of plucked bass notes, `peak` the largest sample. */
std::string wavBytes (double seconds, double peak, WavKind kind, double stepDownDb = 0.0)
{
    const int frames = static_cast<int> (seconds * 48000.0);
    const int bits = kind == WavKind::float64 ? 64 : 16;
    std::string data;

    for (int i = 0; i < frames; ++i)
    {
        const double t = static_cast<double> (i % 12000) / 48000.0; // four notes a second
        const double gain = (stepDownDb != 0.0 && i >= frames / 2) ? std::pow (10.0, -stepDownDb / 20.0) : 1.0;
        const double v = peak * gain * std::exp (-4.0 * t) * std::sin (2.0 * M_PI * 55.0 * t);

        for (int c = 0; c < 2; ++c)
        {
            if (kind == WavKind::float64)
            {
                std::uint64_t word = 0;
                std::memcpy (&word, &v, 8);
                putLe (data, word, 8);
            }
            else
                putLe (data, static_cast<std::uint16_t> (static_cast<std::int16_t> (std::lround (v * 32767.0))), 2);
        }
    }

    const bool streamed = kind == WavKind::streamed16;
    std::string out = "RIFF";
    putLe (out, streamed ? 0xffffffffu : 36u + data.size(), 4);
    out += "WAVEfmt ";
    putLe (out, 16, 4);
    putLe (out, kind == WavKind::float64 ? 3 : 1, 2);
    putLe (out, 2, 2);
    putLe (out, 48000, 4);
    putLe (out, 48000u * 2u * static_cast<unsigned> (bits / 8), 4);
    putLe (out, 2u * static_cast<unsigned> (bits / 8), 2);
    putLe (out, static_cast<unsigned> (bits), 2);
    out += "data";
    putLe (out, streamed ? 0xffffffffu : data.size(), 4);
    return out + data;
}

void writeFile (const fs::path& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary) << bytes;
}

std::string readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), {});
}

struct Run
{
    int exitCode = -1;
    std::string out, err;
};

/** Runs a shell command line in `folder`; $RENDER, $FACE and $DEMO name the programs. Standard
    output and error go to files beside the folder, not into it. */
Run shell (const fs::path& folder, const std::string& commandLine)
{
    const auto outFile = folder.parent_path() / (folder.filename().string() + ".out");
    const auto errFile = folder.parent_path() / (folder.filename().string() + ".err");
    const std::string command = "cd '" + folder.string() + "' && RENDER='" LUMO_RENDER_PATH "' FACE='" LUMO_FACE_PATH "' DEMO='" LUMO_DEMO_PATH "' && ( " + commandLine + " ) >'" + outFile.string() + "' 2>'"
                                + errFile.string() + "'";
    const int status = std::system (command.c_str());
    Run run { WIFEXITED (status) ? WEXITSTATUS (status) : -1, readFile (outFile), readFile (errFile) };
    fs::remove (outFile);
    fs::remove (errFile);
    return run;
}

/** Every entry under the folder (hidden ones included), as relative paths. */
std::set<std::string> listing (const fs::path& folder)
{
    std::set<std::string> names;
    for (auto it = fs::recursive_directory_iterator (folder); it != fs::recursive_directory_iterator(); ++it)
        names.insert (fs::relative (it->path(), folder).string());
    return names;
}

std::string joined (const std::set<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

int lineCount (const std::string& text) { return static_cast<int> (std::count (text.begin(), text.end(), '\n')); }

//==============================================================================
/** One scratch folder per test: "fixtures" holds the inputs every row starts from. */
class ToolTable : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        root = fs::temp_directory_path() / ("lumo-tool-tests-" + std::to_string (getpid()));
        fs::remove_all (root);
        const auto f = root / "fixtures";
        fs::create_directories (f);

        writeFile (f / "in.wav", wavBytes (0.5, 0.5, WavKind::pcm16));
        writeFile (f / "loud.wav", wavBytes (1.0, std::pow (10.0, -1.0 / 20.0), WavKind::pcm16));
        writeFile (f / "silence.wav", wavBytes (0.5, 0.0, WavKind::pcm16));
        writeFile (f / "streamed.wav", wavBytes (0.5, 0.5, WavKind::streamed16));
        writeFile (f / "f64.wav", wavBytes (0.5, 0.5, WavKind::float64));
        writeFile (f / "old.state", "an older file");
        writeFile (f / "empty.state", "");
        writeFile (f / "plainfile", "a file, not a folder");
        fs::create_directory (f / "emptydir");
        fs::create_directory (f / "dir.wav");
        fs::create_directory (f / "dir.png");
        fs::create_symlink ("in.wav", f / "link.wav");
        fs::create_symlink ("nowhere.png", f / "link.png");
        ::mkfifo ((f / "fifo.wav").c_str(), 0644);

        // A FLAC and a real state, made by the renderer itself; then the FLAC cut short.
        const auto made = shell (f, "\"$RENDER\" in.wav in.flac --bypass --no-learn --save-state lumo.state");
        ASSERT_EQ (made.exitCode, 0) << made.err;
        const auto flac = readFile (f / "in.flac");
        writeFile (f / "cut.flac", flac.substr (0, flac.size() / 2));
    }

    static void TearDownTestSuite() { fs::remove_all (root); }

    struct Case
    {
        const char* command;
        int exitCode;
        const char* fragment; // in standard error (or output, for --help); "" for none
        const char* left;     // entries added to the folder, sorted; "" for none
        bool needsMounts = false;
    };

    /** A fresh copy of the fixtures, with a full (64 kB) tmpfs at tiny/ and a read-only one at
        ro/ when asked. Gives false when they cannot be mounted here. */
    static bool makeRowFolder (const fs::path& row, bool mounts)
    {
        fs::remove_all (row);

        // cp keeps the FIFO and the links as they are.
        if (std::system (("cp -a '" + (root / "fixtures").string() + "' '" + row.string() + "'").c_str()) != 0)
            return false;

        if (! mounts)
            return true;

        fs::create_directory (row / "tiny");
        fs::create_directory (row / "ro");

        if (::geteuid() != 0 || ::mount ("none", (row / "tiny").c_str(), "tmpfs", 0, "size=64k") != 0)
            return false;

        if (::mount ("none", (row / "ro").c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        {
            ::umount2 ((row / "tiny").c_str(), MNT_DETACH);
            return false;
        }

        return true;
    }

    static void removeRowFolder (const fs::path& row, bool mounts)
    {
        if (mounts)
        {
            ::umount2 ((row / "tiny").c_str(), MNT_DETACH);
            ::umount2 ((row / "ro").c_str(), MNT_DETACH);
        }
        fs::remove_all (row);
    }

    static void runTable (const std::vector<Case>& cases)
    {
        const auto before = listing (root / "fixtures");
        int skipped = 0;

        for (std::size_t i = 0; i < cases.size(); ++i)
        {
            const auto& c = cases[i];
            const auto row = root / ("row" + std::to_string (i));

            if (! makeRowFolder (row, c.needsMounts))
            {
                ++skipped;
                removeRowFolder (row, false);
                continue;
            }

            const auto start = listing (row);
            const auto run = shell (row, c.command);
            const auto context = std::string (c.command) + "\n" + run.err;

            EXPECT_EQ (run.exitCode, c.exitCode) << context;
            EXPECT_NE ((run.err + run.out).find (c.fragment), std::string::npos) << context;

            // A refusal is the error and one line pointing at --help, never the whole usage text.
            if (c.exitCode == 2)
            {
                EXPECT_EQ (run.err.find ("Usage:"), std::string::npos) << context;
                EXPECT_LE (lineCount (run.err), 2) << context;
            }

            std::set<std::string> added;
            for (const auto& name : listing (row))
                if (start.count (name) == 0)
                    added.insert (name);
            EXPECT_EQ (joined (added), c.left) << context;

            // The inputs are untouched.
            for (const auto& name : before)
                if (fs::is_regular_file (fs::symlink_status (root / "fixtures" / name)))
                    EXPECT_EQ (readFile (row / name), readFile (root / "fixtures" / name)) << name << ": " << context;

            removeRowFolder (row, c.needsMounts);
        }

        if (skipped > 0)
            std::cout << "[ SKIPPED  ] " << skipped << " rows that need a full or read-only tmpfs (run as root)\n";
    }

    static fs::path root;
};

fs::path ToolTable::root;

//==============================================================================
TEST_F (ToolTable, RenderRefusesBadInputAndLeavesNothingBehind)
{
    runTable ({
        // The state file follows the audio output's rules.
        { "\"$RENDER\" in.wav out.wav --save-state in.wav", 2, "the state file", "" },
        { "\"$RENDER\" in.wav out.wav --save-state in.wav --force", 2, "would overwrite an input", "" },
        { "\"$RENDER\" in.wav out.wav --save-state out.wav", 2, "is the audio output", "" },
        { "\"$RENDER\" in.wav out.wav --save-state emptydir", 2, "it is a folder", "" },
        { "\"$RENDER\" in.wav out.wav --save-state old.state", 2, "already exists (use --force", "" },
        { "\"$RENDER\" in.wav out.wav --save-state new/s.state", 0, "", "new new/s.state out.wav" },
        // Inputs.
        { "\"$RENDER\" cut.flac out.wav", 2, "cut short", "" },
        { "\"$RENDER\" fifo.wav out.wav", 2, "named pipe (FIFO), not a regular file", "" },
        { "\"$RENDER\" f64.wav out.wav", 2, "64-bit", "" },
        { "\"$RENDER\" nothere.wav out.wav", 2, "No such file or directory", "" },
        { "\"$RENDER\" streamed.wav out.wav", 0, "", "out.wav" },
        { "\"$RENDER\" in.wav out.wav --state in.flac", 2, "not a saved Lumo state", "" },
        { "\"$RENDER\" in.wav out.wav --state empty.state", 2, "not a saved Lumo state", "" },
        { "\"$RENDER\" in.wav out.wav --state nothere.state", 2, "No such file or directory", "" },
        { "\"$RENDER\" in.wav out.wav --state lumo.state", 0, "", "out.wav" },
        // Options, with the messages every tool shares.
        { "\"$RENDER\" in.wav out.wav --weight 101", 2, "--weight takes a number from 0 to 100, not '101'", "" },
        { "\"$RENDER\" in.wav out.wav --weight abc", 2, "--weight takes a number from 0 to 100, not 'abc'", "" },
        { "\"$RENDER\" in.wav out.wav --weight", 2, "--weight needs a value", "" },
        { "\"$RENDER\" in.wav out.wav --bogus", 2, "unknown option '--bogus'\nRun 'lumo-render --help'", "" },
        { "\"$RENDER\" in.wav out.wav --float --bits 16", 2, "--float and --bits cannot be used together", "" },
        { "\"$RENDER\" in.wav out.wav --seed -1", 2, "--seed takes a whole number", "" },
        { "\"$RENDER\" in.wav out.wav --out-dir d", 2, "with --out-dir every file named is an input", "" },
        // Outputs that cannot or must not be written.
        { "\"$RENDER\" in.flac link.wav", 2, "it is a symbolic link", "" },
        { "\"$RENDER\" in.wav dir.wav", 2, "it is a folder", "" },
        { "\"$RENDER\" in.wav plainfile/out.wav", 2, "Not a directory", "" },
        { "\"$RENDER\" in.wav --out-dir plainfile", 2, "it is not a folder", "" },
        { "\"$RENDER\" in.wav in.wav", 2, "would overwrite an input", "" },
        { "\"$RENDER\" in.wav tiny/out.wav", 2, "No space left on device", "", true },
        { "\"$RENDER\" in.wav ro/out.wav", 2, "Read-only file system", "", true },
        { "\"$RENDER\" in.wav out.wav --save-state ro/s.state", 2, "Read-only file system", "", true },
        // A write that fails part-way: the system's reason, no partial file, the others written.
        { "trap '' XFSZ; prlimit --fsize=200000 \"$RENDER\" loud.wav in.wav --out-dir o --jobs 1", 1, "File too large", "o o/in.wav" },
        // Clipping in integer output is reported; float output keeps the peaks.
        { "\"$RENDER\" loud.wav out.wav --weight 100 --bits 16", 0, "samples clipped at 16 bits (peak +", "out.wav" },
        { "\"$RENDER\" --help", 0, "--seed N", "" },
    });
}

TEST_F (ToolTable, FaceRefusesBadInputAndLeavesNothingBehind)
{
    runTable ({
        { "\"$FACE\" --out face.png --weight 101", 2, "--weight takes a number from 0 to 100, not '101'", "" },
        { "\"$FACE\" --out face.png --weight abc", 2, "--weight takes a number from 0 to 100, not 'abc'", "" },
        { "\"$FACE\" --out face.png --scale", 2, "--scale needs a value", "" },
        { "\"$FACE\" --out face.png --bogus", 2, "unknown option '--bogus'\nRun 'lumo-face --help'", "" },
        { "\"$FACE\" --out face.jpg", 2, "--out takes a file name ending in .png", "" },
        { "\"$FACE\" --out face.png --size 100x100", 2, "--size takes WxH from 560x418 to 6000x6000", "" },
        { "\"$FACE\" --demo-frames 0 --out-dir f", 2, "--demo-frames takes a whole number from 1 to 36000, not '0'", "" },
        { "\"$FACE\" --demo-frames 2 --out-dir f --out face.png", 2, "cannot be used together", "" },
        { "\"$FACE\" --out dir.png", 2, "it is a folder", "" },
        { "\"$FACE\" --out link.png", 2, "it is a symbolic link", "" },
        { "\"$FACE\" --out plainfile/face.png", 2, "Not a directory", "" },
        { "\"$FACE\" --demo-frames 2 --out-dir plainfile", 2, "it is not a folder", "" },
        { "\"$FACE\" --out new/face.png", 0, "", "new new/face.png" },
        { "\"$FACE\" --out tiny/face.png", 1, "No space left on device", "", true },
        { "\"$FACE\" --demo-frames 2 --out-dir tiny/frames", 1, "No space left on device", "tiny/frames", true },
        { "\"$FACE\" --out ro/face.png", 2, "Read-only file system", "", true },
        { "\"$FACE\" --help", 0, "--demo-frames N", "" },
    });
}

TEST_F (ToolTable, DemoRefusesBadOptions)
{
    runTable ({
        { "\"$DEMO\" --rate 0", 2, "--rate takes a number from 8000 to 768000, not '0'", "" },
        { "\"$DEMO\" --rate -48000", 2, "--rate takes a number from 8000 to 768000, not '-48000'", "" },
        { "\"$DEMO\" --rate 1000", 2, "--rate takes a number from 8000 to 768000, not '1000'", "" },
        { "\"$DEMO\" --weight 101", 2, "--weight takes a number from 0 to 100, not '101'", "" },
        { "\"$DEMO\" --weight abc", 2, "--weight takes a number from 0 to 100, not 'abc'", "" },
        { "\"$DEMO\" --block 2.5", 2, "--block takes a whole number from 1 to 65536, not '2.5'", "" },
        { "\"$DEMO\" --weight", 2, "--weight needs a value", "" },
        { "\"$DEMO\" --bogus", 2, "unknown option '--bogus'\nRun 'lumo-demo --help'", "" },
        { "\"$DEMO\" extra", 2, "unexpected argument 'extra'", "" },
        { "\"$DEMO\" --help", 0, "--block N", "" },
        { "\"$DEMO\" --rate 8000 --block 1 --mono", 0, "1 channel(s) at 8000 Hz", "" },
    });
}

//==============================================================================
/** One row folder for the behaviour tests. */
class ToolBehaviour : public ToolTable
{
protected:
    void SetUp() override { ASSERT_TRUE (makeRowFolder (folder, false)); }
    void TearDown() override { removeRowFolder (folder, false); }

    fs::path folder = root / "behaviour";
};

TEST_F (ToolBehaviour, RendersAreTheSameEveryTimeAndTheSeedChangesOnlyTheNoise)
{
    ASSERT_EQ (shell (folder, "\"$RENDER\" in.wav a.wav && \"$RENDER\" in.wav b.wav --block 37 && \"$RENDER\" in.wav c.wav --seed 7").exitCode, 0);
    EXPECT_EQ (readFile (folder / "a.wav"), readFile (folder / "b.wav")) << "the same, whatever the block size";
    EXPECT_NE (readFile (folder / "a.wav"), readFile (folder / "c.wav"));

    // The seed a state carries is used, and --seed overrides it.
    const auto fromState = shell (folder, "\"$RENDER\" in.wav d.wav --seed 7 --save-state s.state && \"$RENDER\" in.wav e.wav --state s.state --json");
    EXPECT_NE (fromState.out.find ("\"seed\": \"7\""), std::string::npos) << fromState.out;
    EXPECT_EQ (readFile (folder / "c.wav"), readFile (folder / "d.wav"));
}

TEST_F (ToolBehaviour, JsonSaysNullForWhatDoesNotExistAndListsFailedFiles)
{
    const auto silent = shell (folder, "\"$RENDER\" silence.wav out.wav --json");
    ASSERT_EQ (silent.exitCode, 0) << silent.err;
    for (const char* key : { "\"median_period_ms\": null", "\"median_period_hz\": null", "\"input_lufs\": null", "\"input_lra\": null" })
        EXPECT_NE (silent.out.find (key), std::string::npos) << key << " in " << silent.out;

    const auto batch = shell (folder, "trap '' XFSZ; prlimit --fsize=200000 \"$RENDER\" loud.wav silence.wav --out-dir o --json --jobs 1");
    EXPECT_EQ (batch.exitCode, 1);
    EXPECT_EQ (batch.out.rfind ("{\"files\": [{\"input\": ", 0), 0u) << batch.out;
    EXPECT_NE (batch.out.find ("loud.wav\", \"error\": \"cannot write"), std::string::npos) << batch.out;
    EXPECT_NE (batch.out.find ("silence.wav\", \"sample_rate\""), std::string::npos) << batch.out;
}

TEST_F (ToolBehaviour, TheLearningPassTakesThePartOfTheFirstSeconds)
{
    // 20 s of bass that steps down 10 dB half-way: the first 10 s are rendered at the level a
    // host would have learned by then, so that they come out as loud as they went in.
    writeFile (folder / "step.wav", wavBytes (20.0, 0.5, WavKind::pcm16, 10.0));
    ASSERT_EQ (shell (folder, "\"$RENDER\" step.wav out.wav --float").exitCode, 0);

    auto firstSeconds = [this] (const std::string& name, double seconds) {
        auto bytes = readFile (folder / name);
        const auto dataAt = bytes.find ("data");
        const auto bytesPerFrame = name == "out.wav" ? 8u : 4u;
        std::string header = bytes.substr (0, dataAt + 4);
        const auto length = static_cast<std::size_t> (seconds * 48000.0) * bytesPerFrame;
        std::string size;
        putLe (size, length, 4);
        writeFile (folder / ("first-" + name), header + size + bytes.substr (dataAt + 8, length));
    };
    firstSeconds ("step.wav", 5.0);
    firstSeconds ("out.wav", 5.0);

    auto loudness = [this] (const std::string& name) {
        const auto run = shell (folder, "\"$RENDER\" " + name + " m-" + name + " --bypass --no-learn --json");
        const auto at = run.out.find ("\"input_lufs\": ");
        return at == std::string::npos ? 0.0 : std::atof (run.out.c_str() + at + 14);
    };
    EXPECT_NEAR (loudness ("first-out.wav"), loudness ("first-step.wav"), 0.5);
}

TEST_F (ToolBehaviour, FaceDemoFramesAreTheSameEveryRun)
{
    const auto run = shell (folder, "\"$FACE\" --demo-frames 60 --every 30 --size 560x418 --out-dir a && "
                                    "\"$FACE\" --demo-frames 60 --every 30 --size 560x418 --out-dir b");
    ASSERT_EQ (run.exitCode, 0) << run.err;

    for (const char* name : { "frame-0030.png", "frame-0060.png", "strip.png" })
    {
        const auto a = readFile (folder / "a" / name);
        EXPECT_FALSE (a.empty()) << name;
        EXPECT_EQ (a, readFile (folder / "b" / name)) << name;
        EXPECT_EQ (a.substr (a.size() - 8, 4), "IEND") << name << " is whole";
    }
}

} // namespace
