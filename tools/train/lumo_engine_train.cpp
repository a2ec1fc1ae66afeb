// lumo-engine-train: the workload behind the engine's profile-guided build.
//
//   lumo-engine-train
//
// Runs the compressor engine over the built-in bass line the way a host does, on every
// instruction set of the engine: mono and stereo, at the weights users pick, in host-sized
// blocks, with weight changes, a bypass, a re-learned louder part, odd block sizes and other
// sample rates in smaller measure. Built with an instrumented engine (scripts/pgo-train.sh), it
// records the branch and call counts that the release build of the engine is optimised with.
//
// It trains every instruction set this processor runs and names the ones it lacks on a line
// "lacking: SET ..." of its output; scripts/pgo-train.sh keeps their earlier counts. Lacking a set
// is never an error: the build ignores counts that no longer fit a function.

#include "CompressorEngine.h"
#include "DemoBassLine.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#if defined(__SSE__)
    #include <xmmintrin.h>
#endif

namespace
{
using Audio = std::vector<std::vector<float>>;

// What a host does to one engine: a weight, then blocks of `blockSizes` in turn.
struct Session
{
    double sampleRate = 48000.0;
    int channels = 2;
    double weight = 60.0;
    std::vector<int> blockSizes { 256 };
    double seconds = lumo::demo::DemoBassLine::lengthSeconds;
    double weightChangeEverySeconds = 0.0; // 0: the weight stays
    double bypassFromSeconds = -1.0;       // a second of processDelayOnly() from here
    double louderFromSeconds = -1.0;       // from here on the line is 12 dB louder (a new part)
};

struct Totals
{
    double seconds = 0.0;
    std::int32_t notes = 0;
};

void run (const Session& session, lumo::LaneInstructionSet set, Totals& totals)
{
    Audio source = lumo::demo::DemoBassLine::render (session.sampleRate, session.channels);
    const auto length = static_cast<int> (std::min<double> (static_cast<double> (source[0].size()), session.seconds * session.sampleRate));

    if (session.louderFromSeconds >= 0.0)
        for (auto& channel : source)
            for (auto i = static_cast<std::size_t> (session.louderFromSeconds * session.sampleRate); i < channel.size(); ++i)
                channel[i] *= 3.98f;

    lumo::CompressorEngine engine;
    engine.setLaneInstructionSet (set);
    engine.seedNoise (1234);
    engine.setWeight (session.weight);
    engine.prepare (session.sampleRate);
    engine.finishWeightRamp();

    Audio block (static_cast<std::size_t> (session.channels));
    std::vector<float*> pointers;
    const int largestBlock = *std::max_element (session.blockSizes.begin(), session.blockSizes.end());

    for (auto& channel : block)
    {
        channel.resize (static_cast<std::size_t> (largestBlock));
        pointers.push_back (channel.data());
    }

    const auto bypassStart = static_cast<int> (session.bypassFromSeconds * session.sampleRate);
    const auto bypassEnd = bypassStart + static_cast<int> (session.sampleRate);
    const auto weightChangeEvery = static_cast<int> (session.weightChangeEverySeconds * session.sampleRate);
    int nextWeightChange = weightChangeEvery > 0 ? weightChangeEvery : length;
    std::size_t turn = 0;

    for (int position = 0; position < length;)
    {
        const int count = std::min (session.blockSizes[turn++ % session.blockSizes.size()], length - position);

        for (std::size_t c = 0; c < block.size(); ++c)
            std::copy_n (source[c].begin() + position, count, block[c].begin());

        if (position >= nextWeightChange)
        {
            engine.setWeight (engine.targetWeight() >= 50.0 ? engine.targetWeight() - 45.0 : engine.targetWeight() + 45.0);
            nextWeightChange += weightChangeEvery;
        }

        if (session.bypassFromSeconds >= 0.0 && position >= bypassStart && position < bypassEnd)
            engine.processDelayOnly (pointers.data(), session.channels, count);
        else
            engine.process (pointers.data(), session.channels, count);

        position += count;
    }

    totals.seconds += static_cast<double> (length) / session.sampleRate;
    totals.notes += engine.noteCount();
}

std::vector<Session> sessions()
{
    std::vector<Session> list;

    // The bulk: the whole line at the weights users pick, in the usual host block.
    for (int channels : { 1, 2 })
        for (double weight : { 100.0, 60.0, 30.0, 0.0 })
        {
            Session s;
            s.channels = channels;
            s.weight = weight;
            list.push_back (s);
        }

    // Less common: a moving knob with a bypass, odd block sizes, a new louder part, other rates.
    for (int channels : { 1, 2 })
    {
        Session moving;
        moving.channels = channels;
        moving.weightChangeEverySeconds = 0.5;
        moving.bypassFromSeconds = 6.0;
        moving.blockSizes = { 256, 37, 512, 1, 128, 1000 };
        list.push_back (moving);

        Session louder;
        louder.channels = channels;
        louder.weight = 80.0;
        louder.louderFromSeconds = 4.0;
        louder.blockSizes = { 64, 480 };
        list.push_back (louder);

        for (double rate : { 44100.0, 96000.0 })
        {
            Session other;
            other.channels = channels;
            other.sampleRate = rate;
            other.seconds = 5.0;
            other.blockSizes = { 512 };
            list.push_back (other);
        }
    }

    return list;
}
} // namespace

int main (int argc, char**)
{
    if (argc > 1)
    {
        std::fprintf (stderr, "Usage: lumo-engine-train\n");
        return 2;
    }

#if defined(__SSE__)
    _mm_setcsr (_mm_getcsr() | 0x8040); // denormals flushed, as in the plug-in
#endif

    std::string lacking;
    Totals totals;

    for (auto set : { lumo::LaneInstructionSet::baseline, lumo::LaneInstructionSet::avx2, lumo::LaneInstructionSet::avx512 })
    {
        if (! lumo::laneInstructionSetAvailable (set))
        {
            lacking += std::string (" ") + lumo::laneInstructionSetName (set);
            continue;
        }

        for (const auto& session : sessions())
            run (session, set, totals);

        std::printf ("%s: done\n", lumo::laneInstructionSetName (set));
    }

    std::printf ("trained on %.0f s of audio (%d notes)\n", totals.seconds, static_cast<int> (totals.notes));

    if (! lacking.empty())
        std::printf ("lacking:%s\n", lacking.c_str());

    return 0;
}
