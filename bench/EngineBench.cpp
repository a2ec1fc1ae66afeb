// CompressorEngine::process on the built-in bass line at 48 kHz, in host-sized blocks.
//
// Reports ns per sample frame and the real-time factor (how many times faster than real time one
// core runs the engine). Weight 0 barely reduces; weight 100 reduces hard, so the gain stage's
// saturator solve runs on most samples. saturatorResidueLanes times the saturator's residue
// kernel alone, solveSaturatorLanes its batch solver. processBassLinePerSample runs the
// per-sample engine, the definition the engine is checked against, on the same audio.
//
// On a shared or virtual machine single runs swing by tens of per cent; repeated runs
// (--benchmark_repetitions=9) also print each row's minimum, the figure least disturbed by other
// work.

#include "CompressorEngine.h"
#include "DemoBassLine.h"
#include "PerSampleEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#if defined(__SSE__)
    #include <xmmintrin.h>
#endif

namespace
{
constexpr double sampleRate = 48000.0;

const std::vector<std::vector<float>>& bassLine (int channels)
{
    static const auto mono = lumo::demo::DemoBassLine::render (sampleRate, 1);
    static const auto stereo = lumo::demo::DemoBassLine::render (sampleRate, 2);
    return channels == 1 ? mono : stereo;
}

// The plug-in processes with denormals flushed to zero; so does the benchmark.
void flushDenormals()
{
#if defined(__SSE__)
    _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
}

template <typename Engine>
void processBassLine (benchmark::State& state)
{
    flushDenormals();
    const double weight = static_cast<double> (state.range (0));
    const int channels = static_cast<int> (state.range (1));
    const int blockSize = static_cast<int> (state.range (2));
    const auto& source = bassLine (channels);
    const auto length = static_cast<int> (source[0].size());

    Engine engine;

    if constexpr (std::is_same_v<Engine, lumo::CompressorEngine>)
    {
        // Optional fourth argument: the instruction set (0 baseline, 1 AVX2, 2 AVX-512).
        const auto set = state.range (3) < 0 ? lumo::bestLaneInstructionSet() : static_cast<lumo::LaneInstructionSet> (state.range (3));

        if (! lumo::laneInstructionSetAvailable (set))
        {
            state.SkipWithError ("instruction set not available");
            return;
        }

        engine.setLaneInstructionSet (set);
        state.SetLabel (lumo::laneInstructionSetName (set));
    }

    engine.seedNoise (1234);
    engine.setWeight (weight);
    engine.prepare (sampleRate);
    engine.finishWeightRamp();

    std::vector<std::vector<float>> block (static_cast<std::size_t> (channels), std::vector<float> (static_cast<std::size_t> (blockSize)));
    std::vector<float*> pointers;

    for (auto& channel : block)
        pointers.push_back (channel.data());

    int position = 0;
    std::int64_t frames = 0;
    const auto started = std::chrono::steady_clock::now();

    for (auto _ : state)
    {
        const int count = std::min (blockSize, length - position);

        for (std::size_t c = 0; c < block.size(); ++c)
            std::copy_n (source[c].begin() + position, count, block[c].begin());

        engine.process (pointers.data(), channels, count);
        benchmark::DoNotOptimize (block[0][0]);
        frames += count;
        position = position + count >= length ? 0 : position + count;
    }

    // ns_per_frame: time per sample frame (all channels); x_realtime: audio seconds processed
    // per second of one core.
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    state.SetItemsProcessed (frames);
    state.counters["ns_per_frame"] = seconds * 1e9 / static_cast<double> (std::max<std::int64_t> (frames, 1));
    state.counters["x_realtime"] = static_cast<double> (frames) / sampleRate / seconds;
}

// The saturator's vector solves alone, 64 at a time from the small-signal line as the
// engine starts its solves at the driven samples: ns per solve.
void solveSaturatorLanes (benchmark::State& state)
{
    const auto set = static_cast<lumo::LaneInstructionSet> (state.range (0));

    if (! lumo::laneInstructionSetAvailable (set))
    {
        state.SkipWithError ("instruction set not available");
        return;
    }

    const auto& source = bassLine (1)[0];
    constexpr int lanes = 64;
    const int batches = static_cast<int> (source.size()) / lanes;
    std::vector<double> input (source.size()), guess (source.size()), b (source.size());

    for (std::size_t i = 0; i < source.size(); ++i)
    {
        b[i] = 8.0 + 4.0 * std::sin (static_cast<double> (i) * 0.0003);
        input[i] = 22.39 * source[i];
        guess[i] = input[i] / (1.0 + b[i]);
    }

    double y[lanes], f[lanes], slope[lanes], bSlope[lanes];
    std::uint8_t converged[lanes];
    const auto& kernels = lumo::laneKernels (set);
    int batch = 0;
    std::int64_t solves = 0;

    for (auto _ : state)
    {
        const auto offset = static_cast<std::size_t> (batch * lanes);
        kernels.solveSaturator ({ input.data() + offset, guess.data() + offset, b.data() + offset, lanes, y, f, slope, bSlope, converged, 2 });
        benchmark::DoNotOptimize (f[0]);
        batch = batch + 1 == batches ? 0 : batch + 1;
        solves += lanes;
    }

    state.SetItemsProcessed (solves);
}

// The gain stage's residue kernel alone, as the engine runs it on one channel at weight 100:
// chunks of driven samples of the bass line in sequence, as long as the engine's, each
// solving at x and at p and forming the anti-aliased residues. ns per sample.
void saturatorResidueLanes (benchmark::State& state)
{
    flushDenormals();
    const auto set = static_cast<lumo::LaneInstructionSet> (state.range (0));

    if (! lumo::laneInstructionSetAvailable (set))
    {
        state.SkipWithError ("instruction set not available");
        return;
    }

    const auto& source = bassLine (1)[0];
    constexpr int chunk = lumo::SaturatorLaneSet::capacity;
    const int chunks = static_cast<int> (source.size()) / chunk;
    std::vector<double> driven (source.size()), b (source.size()), gain (source.size());

    for (std::size_t i = 0; i < source.size(); ++i)
    {
        b[i] = 8.0 + 4.0 * std::sin (static_cast<double> (i) * 0.0003);
        gain[i] = 1.0 / (1.0 + b[i]);
        driven[i] = 22.39 * source[i];
    }

    double residue[chunk];
    static lumo::SaturatorLaneSet atDriven, atPrevious;
    lumo::SaturatorSolution last;
    const auto& kernels = lumo::laneKernels (set);
    int index = 0;
    std::int64_t samples = 0;

    for (auto _ : state)
    {
        const auto offset = static_cast<std::size_t> (index * chunk);
        const double previous = offset == 0 ? 0.0 : driven[offset - 1];
        kernels.saturatorResidues ({ driven.data() + offset, previous, b.data() + offset, gain.data() + offset, chunk, &last, residue, &atDriven, &atPrevious });
        benchmark::DoNotOptimize (residue[0]);
        index = index + 1 == chunks ? 0 : index + 1;
        samples += chunk;
    }

    state.SetItemsProcessed (samples);
}
double minimum (const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element (values.begin(), values.end());
}
} // namespace

// Argument: instruction set (0 baseline, 1 AVX2, 2 AVX-512).
BENCHMARK (solveSaturatorLanes)->ArgName ("set")->Arg (0)->Arg (1)->Arg (2);
BENCHMARK (saturatorResidueLanes)->ArgName ("set")->Arg (0)->Arg (1)->Arg (2);

// Arguments: weight, channels, block size, and for the engine the instruction set (-1: the best
// this processor runs).
BENCHMARK_TEMPLATE (processBassLine, lumo::CompressorEngine)
    ->Name ("processBassLine")
    ->ArgNames ({ "weight", "channels", "block", "set" })
    ->Args ({ 0, 1, 256, -1 })
    ->Args ({ 0, 2, 256, -1 })
    ->Args ({ 100, 1, 256, -1 })
    ->Args ({ 100, 2, 256, -1 })
    ->Args ({ 100, 1, 512, -1 })
    ->Args ({ 100, 2, 512, -1 })
    ->Args ({ 100, 2, 256, 0 })
    ->Args ({ 100, 1, 256, 1 })
    ->Args ({ 100, 2, 256, 1 })
    ->ComputeStatistics ("min", minimum)
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_TEMPLATE (processBassLine, lumo::PerSampleEngine)
    ->Name ("processBassLinePerSample")
    ->ArgNames ({ "weight", "channels", "block" })
    ->Args ({ 0, 1, 256 })
    ->Args ({ 0, 2, 256 })
    ->Args ({ 100, 1, 256 })
    ->Args ({ 100, 2, 256 })
    ->ComputeStatistics ("min", minimum)
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
