// One build of the engine as a loadable module, for lumo_engine_ab: it renders the built-in bass
// line and runs the engine through it in blocks of 256 frames at 48 kHz, from wherever the last
// run stopped. Two builds loaded into one process take turns on the same audio, so that a busy
// machine slows both alike.
//
// The environment variable LUMO_AB_SET ("baseline", "avx2" or "avx512") forces the engine's
// instruction set, where the processor has it; otherwise the engine picks the best.
//
// Single-threaded: the driver calls both functions from its one thread.

#include "CompressorEngine.h"
#include "DemoBassLine.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <xmmintrin.h>

namespace
{
constexpr int blockSize = 256;
constexpr double sampleRate = 48000.0;

struct Session
{
    std::vector<std::vector<float>> source, block;
    std::unique_ptr<lumo::CompressorEngine> engine;
    int channels = 1;
    int position = 0;
    int length = 0; // the samples run through, a whole number of runs
};

Session session;
} // namespace

// Prepares an engine for `channels` (1 or 2) at `weight`, to run `blocks` blocks at a time
// through the longest stretch of the bass line that is a whole number of such runs; returns
// that number, so that run i always covers stretch i modulo it.
extern "C" __attribute__ ((visibility ("default"))) int lumoAbInit (int channels, double weight, int blocks)
{
    _mm_setcsr (_mm_getcsr() | 0x8040); // flush denormals, as a host does
    session.channels = std::clamp (channels, 1, 2);
    session.source = lumo::demo::DemoBassLine::render (sampleRate, session.channels);
    session.block.assign (static_cast<std::size_t> (session.channels), std::vector<float> (blockSize));
    session.engine = std::make_unique<lumo::CompressorEngine>();

    if (const char* forced = std::getenv ("LUMO_AB_SET"))
        for (const auto set : { lumo::LaneInstructionSet::baseline, lumo::LaneInstructionSet::avx2, lumo::LaneInstructionSet::avx512 })
            if (std::strcmp (forced, lumo::laneInstructionSetName (set)) == 0)
                session.engine->setLaneInstructionSet (set);

    session.engine->seedNoise (1234);
    session.engine->setWeight (weight);
    session.engine->prepare (sampleRate);
    session.engine->finishWeightRamp();
    session.position = 0;
    const int runs = std::max (1, static_cast<int> (session.source[0].size()) / (blockSize * std::max (1, blocks)));
    session.length = runs * blocks * blockSize;
    return runs;
}

// Processes `blocks` blocks of the bass line; returns the nanoseconds they took.
extern "C" __attribute__ ((visibility ("default"))) double lumoAbRun (int blocks)
{
    float* pointers[2] { session.block[0].data(), session.channels > 1 ? session.block[1].data() : nullptr };
    const auto started = std::chrono::steady_clock::now();

    for (int b = 0; b < blocks; ++b)
    {
        if (session.position + blockSize > session.length)
            session.position = 0;

        for (std::size_t c = 0; c < session.block.size(); ++c)
            std::copy_n (session.source[c].begin() + session.position, blockSize, session.block[c].begin());

        session.engine->process (pointers, session.channels, blockSize);
        session.position += blockSize;
    }

    return std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - started).count();
}
