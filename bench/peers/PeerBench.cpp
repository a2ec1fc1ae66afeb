// lumo_peer_bench: Lumo against other compressors, timed in one process on the same audio.
//
//   lumo_peer_bench LUMO_BUNDLE_DIR [--rounds N] [--seconds S]
//
// Loads Lumo's built LV2 plug-in and the peers' (Debian's LSP, Calf and Zam compressors) through
// lilv, and Lumo's engine itself, and runs each on the built-in bass line at 48 kHz in blocks of
// 256 frames: Lumo at weights 30 and 100 (set on its control port "weight", as a host
// sets it), the peers at ratio 4 with a threshold of -24 dBFS, under the bass line's peaks. The
// subjects take turns, a stretch of the line each, round after round, so that whatever slows
// the machine falls on all of them alike; every run() (or process()) call is timed. Prints, per
// subject, ns per frame of the fastest and of the median round, then the ratios of Lumo's
// figures to the fastest stereo and the fastest mono peer's.
//
// Lumo's LV2 module picks its instruction set for the processor; its engine alone runs on each
// set the processor has, which gives the figures of processors with less (AVX2 on an AVX-512
// machine). Its LV2 is stereo only, so its mono figures come from the engine alone.
// Pin the process to one core (scripts/bench-peers.sh does).

#include "CompressorEngine.h"
#include "DemoBassLine.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE__)
    #include <xmmintrin.h>
#endif

namespace
{
// One rate serves everything here: the rendered line, the plug-ins' instantiation and their rate
// option, and the engines' prepare(). Changing it moves them all together.
constexpr double sampleRate = 48000.0;
// Also the length of every audio buffer connected to a port and of each engine's working block, so
// process() and run() must not be given more frames than this. The main loop moves through the
// line in whole multiples of it.
constexpr int blockSize = 256;
constexpr std::size_t atomCapacity = 16384; // bytes of each atom port's buffer
constexpr double peerRatio = 4.0;
constexpr double peerThresholdDb = -24.0;
constexpr const char* lumoUri = "https://fenwold.example/plugins/lumo";

using Clock = std::chrono::steady_clock;
using Audio = std::vector<std::vector<float>>;

//==============================================================================
// The host's side of urid:map, shared by every plug-in of the process.
struct UridMap
{
    // The two containers grow together: an id is the position of its URI in uris plus one. Entries
    // must never be removed or reordered, because plug-ins keep the ids they were given.
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;

    // Returns the same id for a repeated URI, else the next one. The append comes before the size
    // is read, so the first URI gets 1, the second 2, and 0, which LV2 reserves for failure, is
    // never handed out.
    LV2_URID map (const char* uri)
    {
        const auto found = ids.find (uri);

        if (found != ids.end())
            return found->second;

        uris.emplace_back (uri);
        return ids[uri] = static_cast<LV2_URID> (uris.size());
    }

    static LV2_URID mapCallback (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridMap*> (handle)->map (uri); }

    static const char* unmapCallback (LV2_URID_Unmap_Handle handle, LV2_URID id)
    {
        // Id 1 sits at index 0. Zero and ids not yet handed out give null.
        const auto& uris = static_cast<UridMap*> (handle)->uris;
        return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
    }
};

//==============================================================================
// Something that processes blocks: an LV2 instance or Lumo's engine.
struct Subject
{
    std::string name;
    int channels = 2;
    bool isPeer = false;
    bool isLumo = false;
    double weight = 0.0;
    // The closures set up in main hold raw pointers to an instance or engine, so the owner must
    // outlive the last call.
    std::function<void (const Audio& source, int position, int frames)> process;
    // One entry per timed round; the warm-up round adds none. A frame counts once however many
    // channels it has.
    std::vector<double> roundNsPerFrame;
};

//==============================================================================
class Lv2Plugin
{
public:
    // Only stores its arguments; load() does the work. From load() on, the plug-in holds addresses
    // of this object's members, so the object must stay where it is: main keeps each one behind a
    // unique_ptr. The world and the URID map must outlive it.
    Lv2Plugin (LilvWorld* worldToUse, const LilvPlugin* pluginToUse, UridMap& uridMap)
        : world (worldToUse), plugin (pluginToUse), urids (uridMap)
    {
    }

    // load() can fail after instantiating but before activating, so the two steps are undone
    // separately: deactivation only where activation happened, then the release of the instance.
    // This has to run before the world is freed.
    ~Lv2Plugin()
    {
        if (active)
            lilv_instance_deactivate (instance);

        if (instance != nullptr)
            lilv_instance_free (instance);
    }

    /** Instantiates and activates; control inputs at their defaults except `controls` (by
            symbol). False, with a message, where the plug-in does not load or lacks a port. */
    bool load (const std::map<std::string, float>& controls, std::string& error)
    {
        // The map passes as an opaque handle, and the static callbacks cast it back. All instances
        // share one map, so a URI has the same id in each of them.
        mapFeature.handle = &urids;
        mapFeature.map = UridMap::mapCallback;
        unmapFeature.handle = &urids;
        unmapFeature.unmap = UridMap::unmapCallback;

        const LV2_URID intType = urids.map (LV2_ATOM__Int);
        const LV2_URID floatType = urids.map (LV2_ATOM__Float);
        // Each entry points at a member, not at a local, so the values remain readable after
        // load() returns. The entry with key 0 and a null value ends the array, as LV2 requires.
        options = {
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (std::int32_t), intType, &minBlock },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (std::int32_t), intType, &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (std::int32_t), intType, &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), floatType, &rateAsFloat },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };

        // Takes the address of the options array, so that array must be complete by now and must
        // not be resized later.
        features = { { LV2_URID__map, &mapFeature },
                     { LV2_URID__unmap, &unmapFeature },
                     { LV2_OPTIONS__options, options.data() },
                     { LV2_BUF_SIZE__boundedBlockLength, nullptr } };
        featurePointers.clear();

        // Pointers are taken only once the features vector is filled; appending to it afterwards
        // could move its elements and leave them stale. The null pushed after the loop ends the
        // list for the plug-in.
        for (auto& f : features)
            featurePointers.push_back (&f);

        featurePointers.push_back (nullptr);

        instance = lilv_plugin_instantiate (plugin, sampleRate, featurePointers.data());

        if (instance == nullptr)
        {
            error = "does not instantiate";
            return false;
        }

        // Has to come before both checks below: it fills the list of control symbols and the audio
        // port lists that they examine.
        connectPorts (controls);

        for (const auto& [symbol, value] : controls)
            if (! hasControl (symbol))
            {
                error = "has no control port \"" + symbol + "\"";
                return false;
            }

        // Also rejects a plug-in without audio outputs. Four inputs and two outputs pass, the
        // extra two being side chains; one input and two outputs fail, because run() fills one
        // input buffer per output channel.
        if (audioOut.empty() || audioIn.size() < audioOut.size())
        {
            error = "has fewer audio inputs than outputs";
            return false;
        }

        // Activation waits until every check has passed, so a rejected plug-in is freed without a
        // deactivate call.
        lilv_instance_activate (instance);
        active = true;
        return true;
    }

    /** The channels of the main bus; audio inputs beyond the outputs' count are side chains,
            left silent. */
    int channels() const noexcept { return static_cast<int> (audioOut.size()); }

    /** One block: copies the source in, runs, leaves the result in the output buffers. */
    void run (const Audio& source, int position, int frames)
    {
        // The channel index is held to the source's last channel, so a mono source would feed both
        // inputs of a stereo plug-in. The caller must make sure that position + frames stays
        // within the source.
        for (std::size_t c = 0; c < audioOut.size(); ++c)
            std::copy_n (source[std::min (c, source.size() - 1)].begin() + position, frames, inBuffers[c].begin());

        // Needed before each run, not just once: the plug-in replaces the header of an atom output
        // with the size of what it wrote, and the next run must see the full capacity again.
        prepareAtomPorts();
        lilv_instance_run (instance, static_cast<std::uint32_t> (frames));
    }

    // Holds the latest block only; the next run() overwrites it.
    const float* output (int channel) const { return outBuffers[static_cast<std::size_t> (channel)].data(); }

private:
    // Walks the ports by index and gives each one memory owned by this object, sorted by the
    // port's class. Control inputs named in `controls` take the given value, the other controls
    // their default. The instance must exist already.
    void connectPorts (const std::map<std::string, float>& controls)
    {
        LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);

        const auto ports = lilv_plugin_get_num_ports (plugin);
        // Sized for all ports before the loop, one slot per port index, because the plug-in keeps
        // the address of its slot. Resizing either vector after this would break those
        // connections.
        controlValues.assign (ports, 0.0f);
        atomBuffers.resize (ports);

        for (std::uint32_t p = 0; p < ports; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
            const bool isInput = lilv_port_is_a (plugin, port, inputClass);
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));

            if (lilv_port_is_a (plugin, port, audioClass))
            {
                // The buffer list and the port list of a direction grow in step, so index c means
                // the same channel in both. The reconnection below and run() depend on that.
                auto& buffers = isInput ? inBuffers : outBuffers;
                buffers.emplace_back (static_cast<std::size_t> (blockSize), 0.0f);
                (isInput ? audioIn : audioOut).push_back (p);
                lilv_instance_connect_port (instance, p, buffers.back().data());
            }
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                // Stays null where the port declares no default, and the control then starts at 0.
                // Otherwise the node belongs to the caller, hence the free below.
                LilvNode* defaultValue = nullptr;
                lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);
                controlValues[p] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
                lilv_node_free (defaultValue);

                // Only inputs take an override and have their symbol recorded. A name that matches
                // nothing, or only an output, stays unrecorded, and load() reports it as a missing
                // control port.
                if (const auto found = controls.find (symbol); isInput && found != controls.end())
                {
                    controlValues[p] = found->second;
                    controlSymbols.push_back (symbol);
                }

                lilv_instance_connect_port (instance, p, &controlValues[p]);
            }
            else
            {
                // Atom ports, and anything else, get a buffer of their own.
                atomBuffers[p].assign (atomCapacity / sizeof (std::uint64_t), 0);

                // Only real atom ports are listed for preparation before each block. A port of
                // another kind keeps its zeroed buffer just so that it is connected to something.
                if (lilv_port_is_a (plugin, port, atomClass))
                    (isInput ? atomIn : atomOut).push_back (p);

                lilv_instance_connect_port (instance, p, atomBuffers[p].data());
            }
        }

        // Connected before the buffers moved: connect again now that they stay put.
        for (std::size_t c = 0; c < audioIn.size(); ++c)
            lilv_instance_connect_port (instance, audioIn[c], inBuffers[c].data());

        for (std::size_t c = 0; c < audioOut.size(); ++c)
            lilv_instance_connect_port (instance, audioOut[c], outBuffers[c].data());

        lilv_node_free (audioClass);
        lilv_node_free (controlClass);
        lilv_node_free (atomClass);
        lilv_node_free (inputClass);
    }

    bool hasControl (const std::string& symbol) const
    {
        return std::find (controlSymbols.begin(), controlSymbols.end(), symbol) != controlSymbols.end();
    }

    // Input sequences empty, outputs with their capacity.
    void prepareAtomPorts()
    {
        const LV2_URID sequenceType = urids.map (LV2_ATOM__Sequence);

        for (const auto p : atomIn)
        {
            auto* buffer = reinterpret_cast<std::uint8_t*> (atomBuffers[p].data());
            // The forge writes the header of an empty sequence, with time stamps in frames, at the
            // start of the buffer. Popping the frame closes the sequence with no events in it.
            LV2_Atom_Forge forge;
            lv2_atom_forge_init (&forge, &mapFeature);
            lv2_atom_forge_set_buffer (&forge, buffer, atomCapacity);
            LV2_Atom_Forge_Frame sequenceFrame;
            lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
            lv2_atom_forge_pop (&forge, &sequenceFrame);
            reinterpret_cast<LV2_Atom*> (buffer)->type = sequenceType;
        }

        for (const auto p : atomOut)
        {
            auto* atom = reinterpret_cast<LV2_Atom*> (atomBuffers[p].data());
            // An atom's size leaves out its own header: with 8 bytes of header, 16384 bytes of
            // buffer are announced as 16376. The Chunk type marks the space as unwritten, which is
            // how LV2 hosts present an output buffer.
            atom->size = static_cast<std::uint32_t> (atomCapacity - sizeof (LV2_Atom));
            atom->type = urids.map (LV2_ATOM__Chunk);
        }
    }

    LilvWorld* world;
    const LilvPlugin* plugin;
    UridMap& urids;
    LilvInstance* instance = nullptr;
    bool active = false;

    // Everything from here to the pointer list is handed to the plug-in by address in load(),
    // which is why these are members and not locals.
    LV2_URID_Map mapFeature {};
    LV2_URID_Unmap unmapFeature {};
    std::int32_t minBlock = 1;
    std::int32_t maxBlock = blockSize;
    float rateAsFloat = static_cast<float> (sampleRate);
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featurePointers;

    std::vector<std::uint32_t> audioIn, audioOut, atomIn, atomOut;
    std::vector<std::vector<float>> inBuffers, outBuffers;
    std::vector<float> controlValues;
    std::vector<std::string> controlSymbols;
    // Held as 64-bit words, 2048 per port, so that the start of each buffer has the 8-byte
    // alignment atoms need.
    std::vector<std::vector<std::uint64_t>> atomBuffers;
};

//==============================================================================
struct Peer
{
    const char* name;
    const char* uri;
    // Port symbol to value, in whatever unit that plug-in's port takes.
    std::map<std::string, float> controls;
};

// Amplitude, not power: 0 dB gives 1, and -24 dB gives about 0.063.
float dbToLinear (double db) { return static_cast<float> (std::pow (10.0, db / 20.0)); }

// The same threshold goes out in two units: the LSP and Calf ports get a linear amplitude, the Zam
// ports the decibel figure itself. A new entry must use its own plug-in's symbols and unit, or its
// figures are not comparable.
std::vector<Peer> peers()
{
    const float threshold = dbToLinear (peerThresholdDb);
    const auto ratio = static_cast<float> (peerRatio);
    return {
        { "LSP Compressor Stereo", "http://lsp-plug.in/plugins/lv2/compressor_stereo", { { "cr", ratio }, { "al", threshold } } },
        { "LSP Compressor Mono", "http://lsp-plug.in/plugins/lv2/compressor_mono", { { "cr", ratio }, { "al", threshold } } },
        { "Calf Compressor", "http://calf.sourceforge.net/plugins/Compressor", { { "ratio", ratio }, { "threshold", threshold } } },
        { "ZamCompX2", "urn:zamaudio:ZamCompX2", { { "rat", ratio }, { "thr", static_cast<float> (peerThresholdDb) } } },
        { "ZamComp", "urn:zamaudio:ZamComp", { { "rat", ratio }, { "thr", static_cast<float> (peerThresholdDb) } } },
    };
}

std::string processorName()
{
    std::ifstream cpuinfo ("/proc/cpuinfo");
    std::string line;

    // Takes the first matching line, that of the first logical processor, and skips the colon and
    // the space after it to reach the name.
    while (std::getline (cpuinfo, line))
        if (line.rfind ("model name", 0) == 0)
            return line.substr (line.find (':') + 2);

    return "unknown processor";
}

// Sorts its own copy, so the rounds stay in order for the caller. An even count averages the
// middle two: 1, 2, 3 and 10 give 2.5. An empty list gives 0.
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]));
}

double fastest (const std::vector<double>& values) { return values.empty() ? 0.0 : *std::min_element (values.begin(), values.end()); }

// The largest difference between two weights' outputs of Lumo's LV2 over the first seconds
// of the line: no more than the noise floor's means that the weight set on its control port
// never arrived.
float weightEffect (Lv2Plugin& light, Lv2Plugin& heavy, const Audio& source, int position)
{
    // 192000 frames in blocks of 256, exactly 750 blocks. The source must hold that many frames
    // from `position` on.
    constexpr int blocks = static_cast<int> (4.0 * sampleRate) / blockSize;
    float largest = 0.0f;

    for (int b = 0; b < blocks; ++b)
    {
        // Both instances run the same block before any comparison, since each keeps only its
        // latest output. This also advances the state of both by four seconds ahead of the timed
        // rounds.
        light.run (source, position + b * blockSize, blockSize);
        heavy.run (source, position + b * blockSize, blockSize);

        for (int c = 0; c < light.channels(); ++c)
            for (int i = 0; i < blockSize; ++i)
                largest = std::max (largest, std::abs (light.output (c)[i] - heavy.output (c)[i]));
    }

    return largest;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: lumo_peer_bench LUMO_BUNDLE_DIR [--rounds N] [--seconds S]\n");
        return 2;
    }

    const std::string bundle = argv[1];
    int rounds = 9;
    double seconds = 8.0;

    // Options come in pairs of name and value. At least two rounds are run, and the seconds are
    // kept between 1 and the length of the line.
    for (int i = 2; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--rounds") == 0)
            rounds = std::max (2, std::atoi (argv[i + 1]));
        else if (std::strcmp (argv[i], "--seconds") == 0)
            seconds = std::clamp (std::atof (argv[i + 1]), 1.0, lumo::demo::DemoBassLine::lengthSeconds);
    }

#if defined(__SSE__)
    // The setting belongs to the thread, and every subject is called from this one.
    _mm_setcsr (_mm_getcsr() | 0x8040); // denormals flushed to zero, as hosts run plug-ins
#endif

    const Audio stereo = lumo::demo::DemoBassLine::render (sampleRate, 2);
    const Audio mono = lumo::demo::DemoBassLine::render (sampleRate, 1);
    // Rounded down to whole blocks: 8 s is 384000 frames, exactly 1500 blocks, while 1 s is 48000
    // frames, which makes 187 blocks or 47872 frames. The second term keeps a stretch from
    // exceeding the line.
    const int stretch = std::min (static_cast<int> (seconds * sampleRate) / blockSize * blockSize,
                                  static_cast<int> (stereo[0].size()) / blockSize * blockSize);

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    // A bundle URI has to end in a slash, so one is added where the argument has none.
    LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, (bundle.back() == '/' ? bundle : bundle + "/").c_str());
    lilv_world_load_bundle (world, bundleUri);
    const LilvPlugins* all = lilv_world_get_all_plugins (world);
    // Declared before the instances so that it is destroyed after them; they hold its address.
    UridMap urids;

    // These vectors own what the subjects' closures point to. Growing them moves the unique_ptrs
    // but not the objects behind them, so raw pointers taken earlier stay valid.
    std::vector<std::unique_ptr<Lv2Plugin>> instances;
    std::vector<std::unique_ptr<lumo::CompressorEngine>> engines;
    std::vector<Subject> subjects;
    std::vector<std::unique_ptr<std::vector<float*>>> pointerSets;
    std::vector<std::unique_ptr<Audio>> engineBlocks;

    // The node is only a search key and is freed at once. The plug-in returned belongs to the
    // world, and is null where the URI is unknown.
    const auto findPlugin = [&] (const char* uri) -> const LilvPlugin* {
        LilvNode* node = lilv_new_uri (world, uri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (all, node);
        lilv_node_free (node);
        return plugin;
    };

    // Lumo's LV2, at both weights.
    const LilvPlugin* lumoPlugin = findPlugin (lumoUri);

    if (lumoPlugin == nullptr)
    {
        std::fprintf (stderr, "lumo_peer_bench: no Lumo LV2 plug-in in %s\n", bundle.c_str());
        return 1;
    }

    Lv2Plugin* lumoAt[2] {};

    for (int w = 0; w < 2; ++w)
    {
        const double weight = w == 0 ? 30.0 : 100.0;
        auto lumo = std::make_unique<Lv2Plugin> (world, lumoPlugin, urids);
        std::string error;

        // Without Lumo there is nothing to compare, so a failure here ends the program, whereas a
        // peer that fails is left out.
        if (! lumo->load ({ { "weight", static_cast<float> (weight) } }, error))
        {
            std::fprintf (stderr, "lumo_peer_bench: Lumo %s\n", error.c_str());
            return 1;
        }

        auto* raw = lumo.get();
        lumoAt[w] = raw;
        Subject s;
        // The set in the label is this program's own pick for the processor; the module is not
        // asked which one it uses.
        s.name = "Lumo LV2, weight " + std::to_string (static_cast<int> (weight)) + " (" + lumo::laneInstructionSetName (lumo::bestLaneInstructionSet()) + ")";
        s.channels = 2;
        s.isLumo = true;
        s.weight = weight;
        s.process = [raw] (const Audio& source, int position, int frames) { raw->run (source, position, frames); };
        subjects.push_back (std::move (s));
        instances.push_back (std::move (lumo));
    }

    // Whether the weight arrived: weights 30 and 100 must sound different after the first
    // blocks (the ramp and the learner's first block).
    const float effect = weightEffect (*lumoAt[0], *lumoAt[1], stereo, 0);

    // Lumo's engine alone, on each instruction set this processor runs (the best and AVX2 at
    // least), mono and stereo.
    std::vector<lumo::LaneInstructionSet> sets;

    // The search drops a duplicate: where AVX2 is itself the best set, the list has one entry;
    // with AVX-512 it has two, and without AVX2 just the best.
    for (const auto set : { lumo::LaneInstructionSet::avx2, lumo::bestLaneInstructionSet() })
        if (lumo::laneInstructionSetAvailable (set) && std::find (sets.begin(), sets.end(), set) == sets.end())
            sets.push_back (set);

    for (const auto set : sets)
        for (const int channels : { 2, 1 })
            for (const double weight : { 30.0, 100.0 })
            {
                // Every engine gets the same seed and the same sequence of calls, so the
                // configurations differ only in instruction set, channels and weight.
                auto engine = std::make_unique<lumo::CompressorEngine>();
                engine->setLaneInstructionSet (set);
                engine->seedNoise (1234);
                engine->setWeight (weight);
                engine->prepare (sampleRate);
                engine->finishWeightRamp();
                auto block = std::make_unique<Audio> (static_cast<std::size_t> (channels), std::vector<float> (blockSize));
                auto pointers = std::make_unique<std::vector<float*>>();

                for (auto& channel : *block)
                    pointers->push_back (channel.data());

                Subject s;
                s.name = std::string ("Lumo engine, weight ") + std::to_string (static_cast<int> (weight)) + " (" + lumo::laneInstructionSetName (set) + ")";
                s.channels = channels;
                s.isLumo = true;
                s.weight = weight;
                auto* e = engine.get();
                auto* b = block.get();
                auto* p = pointers.get();
                // The engine works in place, so each call first copies fresh input into the block.
                // That copy falls within the timed call, as does the input copy in
                // Lv2Plugin::run().
                s.process = [e, b, p, channels] (const Audio& source, int position, int frames) {
                    for (int c = 0; c < channels; ++c)
                        std::copy_n (source[static_cast<std::size_t> (c)].begin() + position, frames, (*b)[static_cast<std::size_t> (c)].begin());

                    e->process (p->data(), channels, frames);
                };
                subjects.push_back (std::move (s));
                engines.push_back (std::move (engine));
                engineBlocks.push_back (std::move (block));
                pointerSets.push_back (std::move (pointers));
            }

    // The peers.
    for (const auto& peer : peers())
    {
        const LilvPlugin* plugin = findPlugin (peer.uri);

        if (plugin == nullptr)
        {
            std::fprintf (stderr, "lumo_peer_bench: %s (%s) is not installed; left out\n", peer.name, peer.uri);
            continue;
        }

        auto instance = std::make_unique<Lv2Plugin> (world, plugin, urids);
        std::string error;

        if (! instance->load (peer.controls, error))
        {
            std::fprintf (stderr, "lumo_peer_bench: %s %s; left out\n", peer.name, error.c_str());
            continue;
        }

        Subject s;
        s.name = peer.name;
        // Known only after load(), which counts the audio outputs. It decides whether the subject
        // gets the mono or the stereo line, and which group it is compared in.
        s.channels = instance->channels();
        s.isPeer = true;
        auto* raw = instance.get();
        s.process = [raw] (const Audio& source, int position, int frames) { raw->run (source, position, frames); };
        subjects.push_back (std::move (s));
        instances.push_back (std::move (instance));
    }

    // Interleaved rounds: each subject a stretch of the line in turn; round 0 warms up.
    const int lineBlocks = static_cast<int> (stereo[0].size()) / blockSize;
    // Each subject has its own place in the line and keeps it between rounds. All start at 0 and
    // advance equally, so within one round they all cover the same stretch.
    std::vector<int> positions (subjects.size(), 0);

    for (int round = 0; round <= rounds; ++round)
        for (std::size_t i = 0; i < subjects.size(); ++i)
        {
            auto& s = subjects[i];
            const Audio& source = s.channels == 1 ? mono : stereo;
            Clock::duration spent {};

            for (int frames = 0; frames < stretch; frames += blockSize)
            {
                // The clock is read right around the call, so the position arithmetic and the loop
                // stay out of the sum.
                const auto started = Clock::now();
                s.process (source, positions[i], blockSize);
                spent += Clock::now() - started;
                // Moves on one block and wraps after the last whole one: from 256 to 512, and from
                // the final block back to 0. A tail shorter than a block is never played.
                positions[i] = (positions[i] / blockSize + 1) % lineBlocks * blockSize;
            }

            if (round > 0)
                s.roundNsPerFrame.push_back (std::chrono::duration<double, std::nano> (spent).count() / stretch);
        }

    // The table.
    std::printf ("processor: %s\n", processorName().c_str());
    std::printf ("%d rounds of %.1f s of the bass line per subject, 48 kHz, %d-frame blocks, interleaved; peers at ratio %.0f, threshold %.0f dBFS\n",
                 rounds, static_cast<double> (stretch) / sampleRate, blockSize, peerRatio, peerThresholdDb);
    std::printf ("Lumo's LV2 weight set on its control port: weights 30 and 100 %s (largest output difference %.3g)\n\n",
                 effect > 1e-3f ? "differ" : "DO NOT DIFFER: the weight did not arrive", static_cast<double> (effect));
    std::printf ("%-38s %8s %16s %16s\n", "subject", "channels", "ns/frame fastest", "ns/frame median");

    for (const auto& s : subjects)
        std::printf ("%-38s %8d %16.1f %16.1f\n", s.name.c_str(), s.channels, fastest (s.roundNsPerFrame), median (s.roundNsPerFrame));

    // Picks by fastest round, and the earlier subject wins a tie. The pointer stays valid because
    // no subject is added after this point.
    const auto fastestPeer = [&] (int channels) -> const Subject* {
        const Subject* best = nullptr;

        for (const auto& s : subjects)
            if (s.isPeer && s.channels == channels && (best == nullptr || fastest (s.roundNsPerFrame) < fastest (best->roundNsPerFrame)))
                best = &s;

        return best;
    };

    std::printf ("\nratios of Lumo to the fastest peer with as many channels (fastest rounds; medians in brackets):\n");

    for (const int channels : { 2, 1 })
    {
        const Subject* peer = fastestPeer (channels);

        if (peer == nullptr)
        {
            std::printf ("  no %s peer loaded\n", channels == 2 ? "stereo" : "mono");
            continue;
        }

        // Above 1 means that Lumo takes longer than the peer. The bracketed median ratio uses the
        // same peer, chosen by its fastest round, even if another peer has a lower median.
        for (const auto& s : subjects)
            if (s.isLumo && s.channels == channels)
                std::printf ("  %-38s / %-22s %5.2f (%5.2f)\n", s.name.c_str(), peer->name.c_str(), fastest (s.roundNsPerFrame) / fastest (peer->roundNsPerFrame),
                             median (s.roundNsPerFrame) / median (peer->roundNsPerFrame));
    }

    // The instances must go before the world their plug-ins belong to. The subjects' closures
    // point at freed objects from here on and must not be called again.
    instances.clear();
    lilv_node_free (bundleUri);
    lilv_world_free (world);
    return 0;
}
