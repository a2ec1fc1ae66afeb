/*
 * Turns the command line's words into a RenderOptions value, a one-line error or a help request.
 * The work has two layers: a table of option specs drives the shared lumo::tools parser, which
 * deals with single options, and the code after it applies the rules that span several options or
 * depend on how many file names were given. The order matters, because the demo and --save-state
 * rules look at the inputs that the file names have already filled. RenderOptions supplies the
 * defaults for what the user leaves out.
 */
#include "RenderOptions.h"

#include "ToolOptions.h"

namespace lumo::render
{

// The ranges and defaults in this text are written by hand, not taken from the spec table or
// RenderOptions. A changed limit, such as the 65536 of --block, has to be edited in both places.
const char* usageText()
{
    return "Usage: lumo-render IN OUT [options]\n"
           "  or:  lumo-render IN... --out-dir DIR [options]\n"
           "  or:  lumo-render [--out-dir DIR] [options]\n"
           "\n"
           "Compresses one file; several files in parallel into DIR; or, with no input, renders the\n"
           "built-in demo (default DIR: lumo-demo). Reads WAV, AIFF and FLAC, mono or stereo. The\n"
           "output's format follows the output file's name (.wav, .aif, .aiff, .flac); with\n"
           "--out-dir, each output takes its input's name.\n"
           "\n"
           "options:\n"
           "  --weight W         weight, 0 to 100 (default 30, or the weight in --state)\n"
           "  --raw              keep the host-style output: delayed by the latency, same length\n"
           "                     (default: aligned with the input, tail flushed)\n"
           "  --no-learn         no learning pass over the file's first seconds before rendering\n"
           "  --bypass           render the bypassed path\n"
           "  --state FILE       restore a saved Lumo state first, as a host would\n"
           "  --save-state FILE  write the state after the run (one input only; a new file\n"
           "                     unless --force)\n"
           "  --seed N           noise seed, 0 to 18446744073709551615 (default: the seed in --state,\n"
           "                     else 1): the same seed gives the same output\n"
           "  --bits 16|24       integer output depth (default 24)\n"
           "  --float            32-bit float output (WAV only; keeps peaks above full scale)\n"
           "  --block N          host block size, 1 to 65536 (default 512)\n"
           "  --jobs N           files rendered at once, 1 to 1024 (default: one per core)\n"
           "  --out-dir DIR      output folder for several inputs or the demo\n"
           "  --force            allow overwriting an input file or an existing state file\n"
           "  --json             print the report as one JSON object\n"
           "  --help             show this text\n";
}

ParseResult parseCommandLine (const std::vector<std::string>& arguments)
{
    using lumo::tools::OptionSpec;
    using Kind = OptionSpec::Kind;

    // The two numbers are the lowest and highest value of a numeric option and stay 0 for the
    // other kinds. --help has no entry because the parser reports it through parsed.help. A seed
    // has its own kind, since a double cannot hold every 64-bit integer.
    const std::vector<OptionSpec> specs {
        { "--weight", Kind::number, 0.0, 100.0, {} },
        { "--raw", Kind::flag, 0.0, 0.0, {} },
        { "--no-learn", Kind::flag, 0.0, 0.0, {} },
        { "--bypass", Kind::flag, 0.0, 0.0, {} },
        { "--state", Kind::text, 0.0, 0.0, {} },
        { "--save-state", Kind::text, 0.0, 0.0, {} },
        { "--seed", Kind::seed, 0.0, 0.0, {} },
        { "--bits", Kind::choice, 0.0, 0.0, { "16", "24" } },
        { "--float", Kind::flag, 0.0, 0.0, {} },
        { "--block", Kind::wholeNumber, 1.0, 65536.0, {} },
        { "--jobs", Kind::wholeNumber, 1.0, 1024.0, {} },
        { "--out-dir", Kind::text, 0.0, 0.0, {} },
        { "--force", Kind::flag, 0.0, 0.0, {} },
        { "--json", Kind::flag, 0.0, 0.0, {} },
    };

    ParseResult result;
    const auto parsed = lumo::tools::parseArguments (arguments, specs, true);

    // Returns a copy of result with options still empty, which is how the caller recognises a
    // failure.
    auto fail = [&result] (std::string message) {
        result.error = std::move (message);
        return result;
    };

    // Help is looked at before the error, so it wins if the parser reports both.
    if (parsed.help)
    {
        result.helpRequested = true;
        return result;
    }

    if (! parsed.error.empty())
        return fail (parsed.error);

    if (parsed.has ("--float") && parsed.has ("--bits"))
        return fail (lumo::tools::conflictMessage ("--float", "--bits"));

    RenderOptions options;
    // Stays empty when the option is absent instead of becoming 30, so that a weight in the
    // restored state is not overridden.
    options.weight = parsed.number ("--weight");
    options.raw = parsed.has ("--raw");
    options.learn = ! parsed.has ("--no-learn");
    options.bypass = parsed.has ("--bypass");
    options.force = parsed.has ("--force");
    options.json = parsed.has ("--json");
    // An absent text option becomes an empty string, which is what the later code tests for to
    // mean "not given".
    options.stateFile = parsed.text ("--state").value_or ("");
    options.saveStateFile = parsed.text ("--save-state").value_or ("");
    options.outDir = parsed.text ("--out-dir").value_or ("");
    options.seed = parsed.seed ("--seed");
    // The spec table's limits fit an int, so both casts keep the value. Without --block the
    // member's own default of 512 stays; without --jobs the 0 tells run() to go by the number of
    // cores.
    options.blockSize = static_cast<int> (parsed.number ("--block").value_or (options.blockSize));
    options.jobs = static_cast<int> (parsed.number ("--jobs").value_or (0));

    // An absent --bits compares unequal to "16", so it ends like "24": the default int24 is kept.
    if (parsed.has ("--float"))
        options.sampleFormat = SampleFormat::float32;
    else if (parsed.text ("--bits") == std::optional<std::string> ("16"))
        options.sampleFormat = SampleFormat::int16;

    const auto& positional = parsed.positional;

    // With --out-dir each name is an input, so "a.wav b.wav --out-dir d" renders two files, while
    // "a.wav b.wav" alone reads the first and writes the second. No names at all match none of the
    // branches and leave inputs empty, which isDemo() takes as the demo.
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

    // All jobs would write their state to this one path. The demo has no inputs and passes.
    if (! options.saveStateFile.empty() && options.inputs.size() > 1)
        return fail ("--save-state takes a single input");

    // The only place that fills result.options, reached once no rule has failed.
    result.options = options;
    return result;
}

} // namespace lumo::render
