/*
 * Runs the face tool as a child process and judges it from outside, by its exit code, its printed
 * text and the files it leaves. Each test makes a Scratch folder of its own, passes paths inside
 * it to runFace and then reads back what was written. Exit code 0 stands for success and 2 for
 * refused options. The folder is deleted when its Scratch leaves scope, so pictures have to be
 * loaded while it still lives.
 */
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
struct Run
{
    // Stays -1 if the tool can't be started, which matches neither expected code, so a failed
    // launch can't pass as a success or as a refusal.
    int exitCode = -1;
    juce::String output;
};

Run runFace (const juce::StringArray& options)
{
    // The command is built as a list rather than one string, so a temp path with spaces in it
    // remains a single argument.
    juce::StringArray command { LUMO_FACE_PATH };
    command.addArray (options);

    juce::ChildProcess process;
    Run run;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;

    // Reading comes before waiting: a child that fills the output pipe blocks until someone
    // empties it, so waiting first could hang until the timeout. The exit code is asked for last,
    // once the process has ended.
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    run.exitCode = static_cast<int> (process.getExitCode());
    return run;
}

struct Scratch
{
    Scratch() { folder.createDirectory(); }
    // Runs on the early return of a failed ASSERT too, so a failing test also removes its folder.
    ~Scratch() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    // A unique name: ctest runs these tests side by side in separate processes, and a name that
    // is merely free when chosen can be taken (and deleted) by a sibling before it is created.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("lumo-face-test-" + juce::Uuid().toString());
};
} // namespace

TEST (FaceTool, WritesThePictureAtTheWindowSizeTimesTheScale)
{
    Scratch scratch;

    struct Case
    {
        juce::StringArray options;
        int width, height;
    };

    // With no size given the picture is 840 x 627. In the second row 600 x 450 at scale 2 gives
    // 1200 x 900 pixels. The last two rows change what is drawn but not the size.
    const Case cases[] = {
        { {}, 840, 627 },
        { { "--size", "600x450", "--scale", "2" }, 1200, 900 },
        { { "--plain" }, 840, 627 },
        { { "--weight", "100", "--stage-pos", "5.6" }, 840, 627 },
    };

    for (auto& c : cases)
    {
        const auto out = scratch.file ("face.png");
        // Every case writes to the same name, so a picture left by the case before would otherwise
        // pass for this one's.
        out.deleteFile();

        auto options = c.options;
        options.addArray ({ "--out", out.getFullPathName() });
        const auto run = runFace (options);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto image = juce::ImageFileFormat::loadFrom (out);
        ASSERT_TRUE (image.isValid()) << options.joinIntoString (" ");
        EXPECT_EQ (image.getWidth(), c.width) << options.joinIntoString (" ");
        EXPECT_EQ (image.getHeight(), c.height) << options.joinIntoString (" ");
    }
}

TEST (FaceTool, RefusesBadOptionsAndWritesNothing)
{
    Scratch scratch;
    const auto out = scratch.file ("face.png").getFullPathName();

    const juce::StringArray cases[] = {
        {},
        { "--out", out, "--size", "100x100" },
        { "--out", out, "--size", "840by627" },
        { "--out", out, "--scale", "0" },
        { "--out", out, "--weight", "101" },
        { "--out", out, "--weight", "heavy" },
        { "--out", out, "--stage-pos", "7" },
        { "--out", out, "--frames" },
        { "--out", scratch.file ("face.jpg").getFullPathName() },
        { "--out" },
        { "--demo-frames", "10" },
        { "--demo-frames", "0", "--out-dir", scratch.file ("frames").getFullPathName() },
        { "--demo-frames", "2.5", "--out-dir", scratch.file ("frames").getFullPathName() },
        { "--demo-frames", "10", "--every", "11", "--out-dir", scratch.file ("frames").getFullPathName() },
        { "--demo-frames", "10", "--every", "0", "--out-dir", scratch.file ("frames").getFullPathName() },
        { "--demo-frames", "10", "--out-dir", scratch.file ("frames").getFullPathName(), "--out", out },
        { "--demo-frames", "10", "--out-dir", scratch.file ("frames").getFullPathName(), "--stage-pos", "3" },
        { "--out", out, "--every", "2" },
        { "--out", out, "--out-dir", scratch.file ("frames").getFullPathName() },
    };

    for (auto& options : cases)
    {
        const auto run = runFace (options);
        EXPECT_EQ (run.exitCode, 2) << options.joinIntoString (" ") << "\n"
                                    << run.output;
        EXPECT_TRUE (run.output.contains ("Run 'lumo-face --help' to see the options.")) << options.joinIntoString (" ");
        EXPECT_FALSE (run.output.contains ("Usage:")) << options.joinIntoString (" ") << ": the error, not the whole usage text";
    }

    // Every path in the cases lies in this folder, so one count after the loop covers them all: no
    // PNG, no JPEG and not even an empty frames folder.
    EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (FaceTool, DemoFramesWriteEveryKthFrameAndAContactSheet)
{
    Scratch scratch;
    // Only the path is made here; the tool has to create the folder itself.
    const auto dir = scratch.file ("frames");

    const auto run = runFace ({ "--demo-frames", "30", "--every", "10", "--size", "600x450", "--out-dir", dir.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    juce::StringArray names;

    for (auto& file : dir.findChildFiles (juce::File::findFiles, false))
        names.add (file.getFileName());

    // The order of a directory listing is not fixed, so the names are sorted before the
    // comparison. Frames are numbered from 1, so 30 frames with every tenth kept gives 10, 20 and
    // 30.
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "frame-0010.png", "frame-0020.png", "frame-0030.png", "strip.png" }));

    const auto frame = juce::ImageFileFormat::loadFrom (dir.getChildFile ("frame-0030.png"));
    ASSERT_TRUE (frame.isValid());
    EXPECT_EQ (frame.getWidth(), 600);
    EXPECT_EQ (frame.getHeight(), 450);

    // Half a second of music has moved the face: the frames differ.
    const auto first = juce::ImageFileFormat::loadFrom (dir.getChildFile ("frame-0010.png"));
    int changed = 0;

    // Every second pixel both ways gives 300 x 225 = 67500 samples, of which more than 50 must
    // differ.
    for (int y = 0; y < 450; y += 2)
        for (int x = 0; x < 600; x += 2)
            changed += first.getPixelAt (x, y) != frame.getPixelAt (x, y) ? 1 : 0;

    EXPECT_GT (changed, 50);

    const auto strip = juce::ImageFileFormat::loadFrom (dir.getChildFile ("strip.png"));
    ASSERT_TRUE (strip.isValid());
    // The three kept frames stand side by side, 280 pixels each, 840 in all.
    EXPECT_EQ (strip.getWidth(), 3 * 280);
}
