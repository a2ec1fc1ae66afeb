#include "RenderOptions.h"

#include <cmath>
#include <cstdlib>

namespace lumo::render
{
namespace
{
    std::optional<double> parseNumber (const std::string& text)
    {
        if (text.empty())
            return std::nullopt;

        char* end = nullptr;
        const double value = std::strtod (text.c_str(), &end);

        if (end != text.c_str() + text.size() || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    std::optional<int> parseCount (const std::string& text, int lowest, int highest)
    {
        const auto value = parseNumber (text);

        if (! value || *value != std::floor (*value) || *value < lowest || *value > highest)
            return std::nullopt;

        return static_cast<int> (*value);
    }
} // namespace

const char* usageText()
{
    return "usage: lumo-render IN OUT [options]           compress one file\n"
           "       lumo-render IN... --out-dir DIR [options] compress several files in parallel\n"
           "       lumo-render [--out-dir DIR] [options]     render the built-in demo (default DIR: lumo-demo)\n"
           "\n"
           "Reads WAV, AIFF and FLAC, mono or stereo; the output format follows the output name\n"
           "(with --out-dir, the input's name and format).\n"
           "\n"
           "options:\n"
           "  --weight W         weight, 0 to 100 (default 30, or the weight in --state)\n"
           "  --raw              keep the host-style output: delayed by the latency, same length\n"
           "                     (default: aligned with the input, tail flushed)\n"
           "  --no-learn         no learning pass over the file before rendering\n"
           "  --bypass           render the bypassed path\n"
           "  --state FILE       restore a saved state blob first, as a host would\n"
           "  --save-state FILE  write the state after the run (one input only)\n"
           "  --bits 16|24       integer output depth (default 24)\n"
           "  --float            32-bit float output (WAV only)\n"
           "  --block N          host block size, 1 to 65536 (default 512)\n"
           "  --jobs N           files rendered at once (default: one per core)\n"
           "  --out-dir DIR      output folder for several inputs or the demo\n"
           "  --force            allow overwriting an input file\n"
           "  --json             print the report as one JSON object\n"
           "  --help             show this text\n";
}

ParseResult parseCommandLine (const std::vector<std::string>& arguments)
{
    ParseResult result;
    RenderOptions options;
    std::vector<std::string> positional;

    auto fail = [&result] (std::string message)
    {
        result.error = std::move (message);
        return result;
    };

    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& arg = arguments[i];

        auto takeValue = [&] () -> std::optional<std::string>
        {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments[++i];
        };

        if (arg == "--help" || arg == "-h")
        {
            result.helpRequested = true;
            return result;
        }

        if (arg == "--raw")
            options.raw = true;
        else if (arg == "--no-learn")
            options.learn = false;
        else if (arg == "--bypass")
            options.bypass = true;
        else if (arg == "--force")
            options.force = true;
        else if (arg == "--json")
            options.json = true;
        else if (arg == "--float")
            options.sampleFormat = SampleFormat::float32;
        else if (arg == "--weight" || arg == "--state" || arg == "--save-state" || arg == "--bits"
                 || arg == "--block" || arg == "--jobs" || arg == "--out-dir")
        {
            const auto value = takeValue();

            if (! value)
                return fail ("option " + arg + " needs a value");

            if (arg == "--weight")
            {
                const auto weight = parseNumber (*value);
                if (! weight || *weight < 0.0 || *weight > 100.0)
                    return fail ("--weight takes a number from 0 to 100, not '" + *value + "'");
                options.weight = weight;
            }
            else if (arg == "--bits")
            {
                if (*value == "16")
                    options.sampleFormat = SampleFormat::int16;
                else if (*value == "24")
                    options.sampleFormat = SampleFormat::int24;
                else
                    return fail ("--bits takes 16 or 24 (use --float for 32-bit float), not '" + *value + "'");
            }
            else if (arg == "--block")
            {
                const auto block = parseCount (*value, 1, 65536);
                if (! block)
                    return fail ("--block takes a whole number from 1 to 65536, not '" + *value + "'");
                options.blockSize = *block;
            }
            else if (arg == "--jobs")
            {
                const auto jobs = parseCount (*value, 1, 1024);
                if (! jobs)
                    return fail ("--jobs takes a whole number from 1 to 1024, not '" + *value + "'");
                options.jobs = *jobs;
            }
            else if (value->empty())
                return fail ("option " + arg + " needs a non-empty value");
            else if (arg == "--state")
                options.stateFile = *value;
            else if (arg == "--save-state")
                options.saveStateFile = *value;
            else
                options.outDir = *value;
        }
        else if (arg.size() > 1 && arg[0] == '-')
            return fail ("unknown option '" + arg + "'");
        else
            positional.push_back (arg);
    }

    if (! options.outDir.empty())
        options.inputs = positional;
    else if (positional.size() == 2)
    {
        options.inputs = { positional[0] };
        options.output = positional[1];
    }
    else if (positional.size() == 1)
        return fail ("no output file given for '" + positional[0] + "' (give IN OUT, or --out-dir DIR)");
    else if (positional.size() > 2)
        return fail ("several inputs need an output folder (--out-dir DIR)");

    if (options.isDemo() && options.outDir.empty())
        options.outDir = defaultDemoDir;

    if (! options.saveStateFile.empty() && options.inputs.size() > 1)
        return fail ("--save-state takes a single input");

    result.options = options;
    return result;
}

} // namespace lumo::render
