#include "FaceOptions.h"

#include <cmath>

namespace lumo::face
{

namespace
{
    constexpr int smallestWidth = 560;
    constexpr int smallestHeight = 418;
    constexpr int largestSide = 6000;
    constexpr int maximumFrames = 36000;

    std::optional<float> parseNumber (const juce::String& text)
    {
        const auto trimmed = text.trim();

        if (trimmed.isEmpty() || !trimmed.containsOnly ("0123456789.-+eE"))
            return std::nullopt;

        const auto value = trimmed.getDoubleValue();

        if (!std::isfinite (value))
            return std::nullopt;

        return static_cast<float> (value);
    }

    std::optional<int> parseCount (const juce::String& text)
    {
        const auto trimmed = text.trim();

        if (trimmed.isEmpty() || trimmed.length() > 6 || !trimmed.containsOnly ("0123456789"))
            return std::nullopt;

        return trimmed.getIntValue();
    }

    bool parseSize (const juce::String& text, int& w, int& h)
    {
        const auto lower = text.trim().toLowerCase();
        const auto widthText = lower.upToFirstOccurrenceOf ("x", false, false);
        const auto heightText = lower.fromFirstOccurrenceOf ("x", false, false);

        if (!lower.contains ("x") || !widthText.containsOnly ("0123456789") || !heightText.containsOnly ("0123456789") || widthText.isEmpty() || heightText.isEmpty() || widthText.length() > 5 || heightText.length() > 5)
            return false;

        w = widthText.getIntValue();
        h = heightText.getIntValue();
        return true;
    }
} // namespace

juce::String faceUsage()
{
    return "usage: lumo-face --out FILE.png [--size WxH] [--scale S] [--weight W] [--plain] [--stage-pos P]\n"
           "       lumo-face --demo-frames N --out-dir DIR [--every K] [--size WxH] [--scale S] [--weight W] [--plain]\n"
           "  --out FILE.png     where to write the picture\n"
           "  --size WxH         window size, 560x418 to 6000x6000 (default 840x627)\n"
           "  --scale S          display scale, 1 to 4 (default 1); the PNG is S times the window size\n"
           "  --weight W         the Weight parameter, 0 to 100 (default 30)\n"
           "  --plain            an incomplete art set, so that the plain face shows\n"
           "  --stage-pos P      a point in a stage glide, 0 to 6 (default: the stage of the weight)\n"
           "  --demo-frames N    animate N frames, 1 to 36000, at 60 per second while the built-in demo\n"
           "                     bass line plays (looped), and write them as DIR/frame-0001.png ...\n"
           "  --out-dir DIR      the folder for the frames (made if missing) and the contact sheet strip.png\n"
           "  --every K          keep only every K-th frame (frames K, 2K, ...; default 1)\n";
}

ParsedOptions parseFaceOptions (const juce::StringArray& args)
{
    ParsedOptions result;
    FaceOptions options;
    bool haveOut = false;
    bool haveOutDir = false;
    bool haveEvery = false;

    auto fail = [&result] (const juce::String& message)
    {
        result.error = message;
        return result;
    };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const auto needsValue = arg == "--out" || arg == "--size" || arg == "--scale" || arg == "--weight" || arg == "--stage-pos" || arg == "--demo-frames" || arg == "--out-dir" || arg == "--every";

        if (arg == "--help" || arg == "-h")
        {
            result.help = true;
            return result;
        }

        if (arg == "--plain")
        {
            options.plain = true;
            continue;
        }

        if (!needsValue)
            return fail ("unknown option " + arg.quoted());

        if (i + 1 >= args.size())
            return fail (arg + " needs a value");

        const auto value = args[++i];

        if (arg == "--out")
        {
            if (value.isEmpty() || !value.endsWithIgnoreCase (".png"))
                return fail ("--out needs a file name ending in .png");

            options.out = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            haveOut = true;
        }
        else if (arg == "--out-dir")
        {
            if (value.isEmpty())
                return fail ("--out-dir needs a folder");

            options.outDir = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            haveOutDir = true;
        }
        else if (arg == "--demo-frames" || arg == "--every")
        {
            const auto count = parseCount (value);

            if (arg == "--demo-frames")
            {
                if (!count || *count < 1 || *count > maximumFrames)
                    return fail ("--demo-frames must be a whole number from 1 to 36000");

                options.demoFrames = *count;
            }
            else
            {
                if (!count || *count < 1)
                    return fail ("--every must be a whole number from 1");

                options.every = *count;
                haveEvery = true;
            }
        }
        else if (arg == "--size")
        {
            if (!parseSize (value, options.width, options.height))
                return fail ("--size needs WxH, for example 840x627");

            if (options.width < smallestWidth || options.height < smallestHeight || options.width > largestSide || options.height > largestSide)
                return fail ("--size must be from 560x418 to 6000x6000");
        }
        else
        {
            const auto number = parseNumber (value);

            if (!number)
                return fail (arg + " needs a number");

            if (arg == "--scale")
            {
                if (*number < 1.0f || *number > 4.0f)
                    return fail ("--scale must be from 1 to 4");

                options.scale = *number;
            }
            else if (arg == "--weight")
            {
                if (*number < 0.0f || *number > 100.0f)
                    return fail ("--weight must be from 0 to 100");

                options.weight = *number;
            }
            else
            {
                if (*number < 0.0f || *number > 6.0f)
                    return fail ("--stage-pos must be from 0 to 6");

                options.stagePos = *number;
            }
        }
    }

    if (options.demoFrames)
    {
        if (haveOut || options.stagePos)
            return fail ("--demo-frames writes frames into --out-dir; it takes neither --out nor --stage-pos");

        if (!haveOutDir)
            return fail ("--demo-frames needs --out-dir DIR");

        if (options.every > *options.demoFrames)
            return fail ("--every must not exceed --demo-frames");

        result.options = options;
        return result;
    }

    if (haveOutDir || haveEvery)
        return fail ("--out-dir and --every go with --demo-frames");

    if (!haveOut)
        return fail ("--out FILE.png is required");

    result.options = options;
    return result;
}

} // namespace lumo::face
