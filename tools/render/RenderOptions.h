#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumo::render
{

/** How the output samples are stored. */
enum class SampleFormat
{
    int16,
    int24,
    float32
};

/** Everything the command line asks for. */
struct RenderOptions
{
    std::vector<std::string> inputs;
    std::string output; // single-file form: IN OUT
    std::string outDir; // several inputs, or the demo
    std::optional<double> weight;
    bool raw = false;  // keep the host-style delayed output
    bool learn = true; // learning pass before the rendered pass
    bool bypass = false;
    bool force = false; // allow overwriting an input, or an existing state file
    bool json = false;
    std::string stateFile;
    std::string saveStateFile;
    SampleFormat sampleFormat = SampleFormat::int24;
    int blockSize = 512;
    int jobs = 0;                      // 0: one per core
    std::optional<std::uint64_t> seed; // the noise seed; default: the state's, else defaultSeed

    bool isDemo() const { return inputs.empty(); }
};

struct ParseResult
{
    std::optional<RenderOptions> options; // empty on error or after --help
    std::string error;                    // one line, empty if none
    bool helpRequested = false;
};

ParseResult parseCommandLine (const std::vector<std::string>& arguments);

/** The text printed by --help. */
const char* usageText();

static constexpr const char* defaultDemoDir = "lumo-demo";

/** The noise seed of a render given neither --seed nor a state that carries one, so that the same
    command gives the same output every time. */
static constexpr std::uint64_t defaultSeed = 1;

static constexpr const char* programName = "lumo-render";

} // namespace lumo::render
