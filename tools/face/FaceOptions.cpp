/*
 * Turns lumo-face's arguments into a FaceOptions for one of two modes, a single picture or a run
 * of demo frames. parseArguments first checks each option alone; then the values are converted,
 * and last come the rules between options, which a spec cannot express. The result carries options
 * only when everything passed; otherwise it holds help or the first error found. The caller can
 * therefore treat filled options as a complete and consistent request.
 */
#include "FaceOptions.h"

#include "ToolOptions.h"

namespace lumo::face
{

namespace
{
    // These limits are also written out in faceUsage and, for the size, in the --size message, so
    // a change here must be made there too.
    constexpr int smallestWidth = 560;
    constexpr int smallestHeight = 418;
    constexpr int largestSide = 6000;
    constexpr int maximumFrames = 36000;

    // Splits at the first x, in either case: "840X627" gives 840 and 627, while "840x627x2" fails
    // because its height text still holds an x. w and h may already be overwritten when the range
    // test fails, so the caller must drop them on false.
    bool parseSize (const juce::String& text, int& w, int& h)
    {
        const auto lower = text.toLowerCase();
        const auto widthText = lower.upToFirstOccurrenceOf ("x", false, false);
        const auto heightText = lower.fromFirstOccurrenceOf ("x", false, false);

        // containsOnly is true for an empty string, hence the separate isEmpty tests for "840x" or
        // "x627". At most five digits means getIntValue cannot overflow before the range is
        // tested.
        if (! lower.contains ("x") || ! widthText.containsOnly ("0123456789") || ! heightText.containsOnly ("0123456789")
            || widthText.isEmpty() || heightText.isEmpty() || widthText.length() > 5 || heightText.length() > 5)
            return false;

        w = widthText.getIntValue();
        h = heightText.getIntValue();
        return w >= smallestWidth && h >= smallestHeight && w <= largestSide && h <= largestSide;
    }
} // namespace

juce::String faceUsage()
{
    return "Usage: lumo-face --out FILE.png [--size WxH] [--scale S] [--weight W] [--plain] [--stage-pos P]\n"
           "  or:  lumo-face --demo-frames N --out-dir DIR [--every K] [--size WxH] [--scale S] [--weight W] [--plain]\n"
           "  --out FILE.png     where to write the picture (its folder is made if missing)\n"
           "  --size WxH         window size, 560x418 to 6000x6000 (default 840x627)\n"
           "  --scale S          display scale, 1 to 4 (default 1); the PNG is S times the window size\n"
           "  --weight W         the Weight parameter, 0 to 100 (default 30)\n"
           "  --plain            an incomplete art set, so that the plain face shows\n"
           "  --stage-pos P      a point in a stage glide, 0 to 6 (default: the stage of the weight)\n"
           "  --demo-frames N    animate N frames, 1 to 36000, at 60 per second while the built-in demo\n"
           "                     bass line plays (looped), and write them as DIR/frame-0001.png ...;\n"
           "                     the same frames on every run\n"
           "  --out-dir DIR      the folder for the frames (made if missing) and the contact sheet strip.png\n"
           "  --every K          keep only every K-th frame (frames K, 2K, ...; default 1)\n"
           "  --help             show this text\n";
}

ParsedOptions parseFaceOptions (const juce::StringArray& args)
{
    using lumo::tools::OptionSpec;
    using Kind = OptionSpec::Kind;

    // --size is plain text to the shared parser, which has no kind for a pair of numbers;
    // parseSize checks it further down.
    const std::vector<OptionSpec> specs {
        { "--out", Kind::text, 0.0, 0.0, {} },
        { "--size", Kind::text, 0.0, 0.0, {} },
        { "--scale", Kind::number, 1.0, 4.0, {} },
        { "--weight", Kind::number, 0.0, 100.0, {} },
        { "--plain", Kind::flag, 0.0, 0.0, {} },
        { "--stage-pos", Kind::number, 0.0, 6.0, {} },
        { "--demo-frames", Kind::wholeNumber, 1.0, static_cast<double> (maximumFrames), {} },
        { "--out-dir", Kind::text, 0.0, 0.0, {} },
        { "--every", Kind::wholeNumber, 1.0, static_cast<double> (maximumFrames), {} },
    };

    std::vector<std::string> arguments;
    for (const auto& arg : args)
        arguments.push_back (arg.toStdString());

    ParsedOptions result;
    const auto parsed = lumo::tools::parseArguments (arguments, specs, false);

    auto fail = [&result] (const juce::String& message) {
        result.error = message;
        return result;
    };

    if (parsed.help)
    {
        result.help = true;
        return result;
    }

    if (! parsed.error.empty())
        return fail (parsed.error);

    FaceOptions options;
    // juce::File needs absolute paths. getChildFile resolves a relative name against this folder
    // and takes an absolute one as it stands.
    const auto here = juce::File::getCurrentWorkingDirectory();

    if (const auto out = parsed.text ("--out"))
    {
        if (! juce::String (*out).endsWithIgnoreCase (".png"))
            return fail ("--out takes a file name ending in .png, not '" + juce::String (*out) + "'");
        options.out = here.getChildFile (juce::String (*out));
    }

    // Without --size the second test is skipped and the default width and height stay.
    if (const auto size = parsed.text ("--size"); size && ! parseSize (juce::String (*size), options.width, options.height))
        return fail ("--size takes WxH from 560x418 to 6000x6000, not '" + juce::String (*size) + "'");

    options.scale = static_cast<float> (parsed.number ("--scale").value_or (options.scale));
    options.weight = static_cast<float> (parsed.number ("--weight").value_or (options.weight));
    options.plain = parsed.has ("--plain");

    // Left empty when not given, because 0 is a valid position and could not also mean "use the
    // stage of the weight".
    if (const auto stagePos = parsed.number ("--stage-pos"))
        options.stagePos = static_cast<float> (*stagePos);

    if (const auto frames = parsed.number ("--demo-frames"))
        options.demoFrames = static_cast<int> (*frames);

    if (const auto outDir = parsed.text ("--out-dir"))
        options.outDir = here.getChildFile (juce::String (*outDir));

    options.every = static_cast<int> (parsed.number ("--every").value_or (1.0));

    // Demo mode refuses options that belong to the single picture instead of ignoring them, and
    // returns before the rules for that picture are reached.
    if (options.demoFrames)
    {
        if (parsed.has ("--out"))
            return fail (lumo::tools::conflictMessage ("--demo-frames", "--out") + " (the frames go into --out-dir)");

        if (options.stagePos)
            return fail (lumo::tools::conflictMessage ("--demo-frames", "--stage-pos"));

        if (! parsed.has ("--out-dir"))
            return fail ("--demo-frames needs --out-dir DIR");

        // Frames K, 2K and so on are kept, so a K above the frame count would keep none: 10 frames
        // with K = 3 keep 3, 6 and 9, with K = 11 nothing. Each value alone is within its spec's
        // range, so only this comparison catches it.
        if (options.every > *options.demoFrames)
            return fail ("--every must not exceed --demo-frames");

        result.options = options;
        return result;
    }

    // Asks whether --every was given, not what it holds, since its default of 1 looks the same as
    // an explicit 1.
    if (parsed.has ("--out-dir") || parsed.has ("--every"))
        return fail ("--out-dir and --every go with --demo-frames");

    if (! parsed.has ("--out"))
        return fail ("--out FILE.png is required");

    result.options = options;
    return result;
}

} // namespace lumo::face
