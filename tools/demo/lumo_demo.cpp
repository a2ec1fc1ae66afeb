// lumo-demo: runs the compressor engine over the built-in bass line and prints a short report.
//
//   lumo-demo [--weight W] [--rate HZ] [--block N] [--mono]   (lumo-demo --help explains them)

#include "CompressorEngine.h"
#include "DemoBassLine.h"
#include "ToolOptions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace
{
using lumo::tools::OptionSpec;

constexpr const char* programName = "lumo-demo";

// The weight, rate and block size here are the defaults that parseOptions falls back on. usageText
// repeats them by hand, so the two must change together.
struct Options
{
    double weight = 60.0;
    double sampleRate = 48000.0;
    int blockSize = 512;
    int channels = 2;
};

const char* usageText()
{
    // The ranges are copies of the limits in parseOptions. Those for the rate come from
    // CompressorEngine's constants, so a change there does not reach this text.
    return "Usage: lumo-demo [--weight W] [--rate HZ] [--block N] [--mono]\n"
           "Runs the compressor engine alone over the built-in bass line and prints a short report.\n"
           "\n"
           "options:\n"
           "  --weight W   weight, 0 to 100 (default 60)\n"
           "  --rate HZ    sample rate, 8000 to 768000 (default 48000)\n"
           "  --block N    block size, 1 to 65536 (default 512)\n"
           "  --mono       one channel (default: stereo)\n"
           "  --help       show this text\n";
}

/** The options, or the exit code when the program should end at once. */
std::optional<int> parseOptions (int argc, char** argv, Options& options)
{
    const std::vector<OptionSpec> specs {
        { "--weight", OptionSpec::Kind::number, 0.0, 100.0, {} },
        { "--rate", OptionSpec::Kind::number, lumo::CompressorEngine::minSampleRate, lumo::CompressorEngine::maxSampleRate, {} },
        { "--block", OptionSpec::Kind::wholeNumber, 1.0, 65536.0, {} },
        { "--mono", OptionSpec::Kind::flag, 0.0, 0.0, {} },
    };

    const auto parsed = lumo::tools::parseArguments (std::vector<std::string> (argv + 1, argv + argc), specs, false);

    if (parsed.help)
    {
        std::printf ("%s", usageText());
        return 0;
    }

    if (! parsed.error.empty())
        return lumo::tools::reportUsageError (programName, parsed.error);

    options.weight = parsed.number ("--weight").value_or (options.weight);
    options.sampleRate = parsed.number ("--rate").value_or (options.sampleRate);
    // The spec has already held the value to a whole number from 1 to 65536, so the cast is exact
    // and main's loop, which steps by it, moves forward.
    options.blockSize = static_cast<int> (parsed.number ("--block").value_or (options.blockSize));
    options.channels = parsed.has ("--mono") ? 1 : 2;
    return std::nullopt;
}

// Pools the samples of all channels into one mean. No offset is added for sines, so a full-scale
// sine reads about -3.01 dB. The 1e-30 keeps silent or empty audio at -300 dB instead of minus
// infinity.
double rmsDb (const std::vector<std::vector<float>>& audio)
{
    double sum = 0.0;
    std::size_t count = 0;

    for (const auto& channel : audio)
        for (float v : channel)
        {
            sum += static_cast<double> (v) * static_cast<double> (v);
            ++count;
        }

    return 10.0 * std::log10 (sum / static_cast<double> (std::max<std::size_t> (count, 1)) + 1e-30);
}

double peakDb (const std::vector<std::vector<float>>& audio)
{
    float peak = 0.0f;

    for (const auto& channel : audio)
        for (float v : channel)
            peak = std::max (peak, std::abs (v));

    // The same small term is added to an amplitude here, not a power, so silence reads -600 dB.
    return 20.0 * std::log10 (static_cast<double> (peak) + 1e-30);
}
} // namespace

int main (int argc, char** argv)
{
    Options options;

    // Tests whether a code is present, not its value: --help returns 0 and still ends the program.
    if (const auto exitCode = parseOptions (argc, argv, options))
        return *exitCode;

    // Kept unchanged so that the report can measure it beside the output; the engine is given the
    // copy.
    const auto input = lumo::demo::DemoBassLine::render (options.sampleRate, options.channels);
    auto output = input;

    lumo::CompressorEngine engine;
    engine.seedNoise (0x4C756D6F44656D6Full);
    engine.setWeight (options.weight);
    engine.prepare (options.sampleRate);
    engine.finishWeightRamp();

    // An int is wide enough: 20 s at 768000 Hz is 15360000 samples per channel.
    const auto length = static_cast<int> (output[0].size());
    std::vector<float*> pointers (output.size());
    float grMax = 0.0f;
    std::vector<double> periodsMs;

    // Started after the rendering and the engine's set-up, so the reported speed covers only the
    // block loop, with its bookkeeping.
    const auto started = std::chrono::steady_clock::now();

    for (int start = 0; start < length; start += options.blockSize)
    {
        // The last block takes what is left: 960000 samples in blocks of 65536 make 14 full blocks
        // and one of 42496.
        const int count = std::min (options.blockSize, length - start);

        for (std::size_t c = 0; c < output.size(); ++c)
            pointers[c] = output[c].data() + start;

        engine.process (pointers.data(), static_cast<int> (pointers.size()), count);
        grMax = std::max (grMax, engine.takeGainReductionPeakDb());
        // One reading per block, so the median below weighs blocks, not notes: 1875 readings with
        // the default options.
        periodsMs.push_back (engine.periodSamples() / engine.sampleRate() * 1000.0);
    }

    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const double audioSeconds = length / engine.sampleRate();

    // Puts the middle value in place without a full sort; with an even count it is the upper of
    // the two middle ones, such as index 8 of 16. The list is not empty, since even 160000 samples
    // at 8000 Hz make 3 blocks of the largest size.
    std::nth_element (periodsMs.begin(), periodsMs.begin() + static_cast<long> (periodsMs.size() / 2), periodsMs.end());
    const double medianPeriodMs = periodsMs[periodsMs.size() / 2];
    const auto part = engine.partValues();

    std::printf ("Lumo engine demo: %.1f s of synthesized bass, %d channel(s) at %.0f Hz, weight %.1f\n",
                 audioSeconds, options.channels, engine.sampleRate(), engine.targetWeight());
    std::printf ("  latency              %d samples (%.2f ms)\n", engine.latencySamples(), engine.latencySamples() / engine.sampleRate() * 1000.0);
    std::printf ("  input   RMS / peak   %7.2f dBFS / %6.2f dBFS\n", rmsDb (input), peakDb (input));
    std::printf ("  output  RMS / peak   %7.2f dBFS / %6.2f dBFS\n", rmsDb (output), peakDb (output));
    std::printf ("  gain reduction       max %.2f dB, mean %.2f dB\n", static_cast<double> (grMax),
                 engine.gainReductionSumDb() / static_cast<double> (std::max<std::int64_t> (1, engine.samplesProcessed())));
    std::printf ("  notes detected       %d\n", engine.noteCount());
    std::printf ("  median period        %.2f ms (%.1f Hz)\n", medianPeriodMs, 1000.0 / medianPeriodMs);
    std::printf ("  learned part         %.2f dB over %.2f s, loudness match %+.2f dB\n", part.levelDb, part.seconds, part.matchDb);
    std::printf ("  drive / trim         %.2f dB / %+.2f dB\n", engine.driveDb(), engine.trimDb());
    // The lower bound keeps the division finite if the clock shows no time passed.
    std::printf ("  speed                %.0fx real time\n", audioSeconds / std::max (seconds, 1e-9));
    return 0;
}
