// lumo-demo: runs the compressor engine over the built-in bass line and prints a short report.
//
//   lumo-demo [--weight W] [--rate HZ] [--block N] [--mono]

#include "CompressorEngine.h"
#include "DemoBassLine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    struct Options
    {
        double weight = 60.0;
        double sampleRate = 48000.0;
        int blockSize = 512;
        int channels = 2;
    };

    void printUsage (std::FILE* to)
    {
        std::fprintf (to, "usage: lumo-demo [--weight W (0..100, default 60)] [--rate HZ (default 48000)] [--block N (default 512)] [--mono]\n");
    }

    bool parseNumber (const char* text, double& out)
    {
        char* end = nullptr;
        out = std::strtod (text, &end);
        return end != text && *end == '\0' && std::isfinite (out);
    }

    bool parseOptions (int argc, char** argv, Options& options)
    {
        for (int i = 1; i < argc; ++i)
        {
            const std::string arg = argv[i];
            double value = 0.0;

            if (arg == "--help" || arg == "-h")
            {
                printUsage (stdout);
                std::exit (0);
            }
            else if (arg == "--mono")
                options.channels = 1;
            else if ((arg == "--weight" || arg == "--rate" || arg == "--block") && i + 1 < argc && parseNumber (argv[i + 1], value))
            {
                ++i;
                if (arg == "--weight")
                    options.weight = value;
                else if (arg == "--rate")
                    options.sampleRate = value;
                else
                    options.blockSize = std::clamp (static_cast<int> (value), 1, 1 << 16);
            }
            else
            {
                std::fprintf (stderr, "lumo-demo: unknown or incomplete option '%s'\n", arg.c_str());
                printUsage (stderr);
                return false;
            }
        }

        return true;
    }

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

        return 20.0 * std::log10 (static_cast<double> (peak) + 1e-30);
    }
} // namespace

int main (int argc, char** argv)
{
    Options options;

    if (! parseOptions (argc, argv, options))
        return 2;

    const auto input = lumo::demo::DemoBassLine::render (options.sampleRate, options.channels);
    auto output = input;

    lumo::CompressorEngine engine;
    engine.seedNoise (0x4C756D6F44656D6Full);
    engine.setWeight (options.weight);
    engine.prepare (options.sampleRate);
    engine.finishWeightRamp();

    const auto length = static_cast<int> (output[0].size());
    std::vector<float*> pointers (output.size());
    float grMax = 0.0f;
    std::vector<double> periodsMs;

    const auto started = std::chrono::steady_clock::now();

    for (int start = 0; start < length; start += options.blockSize)
    {
        const int count = std::min (options.blockSize, length - start);

        for (std::size_t c = 0; c < output.size(); ++c)
            pointers[c] = output[c].data() + start;

        engine.process (pointers.data(), static_cast<int> (pointers.size()), count);
        grMax = std::max (grMax, engine.takeGainReductionPeakDb());
        periodsMs.push_back (engine.periodSamples() / engine.sampleRate() * 1000.0);
    }

    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const double audioSeconds = length / engine.sampleRate();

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
    std::printf ("  speed                %.0fx real time\n", audioSeconds / std::max (seconds, 1e-9));
    return 0;
}
