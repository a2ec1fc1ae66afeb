#pragma once

#include "LoudnessMeter.h"
#include "RenderOptions.h"

#include "PartValues.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace lumo::render
{

/** How one piece of audio goes through the processor. */
struct RenderSettings
{
    std::optional<double> weight; // overrides the state's weight
    std::optional<juce::MemoryBlock> state;
    std::optional<std::uint64_t> seed; // overrides the state's seed; neither: defaultSeed
    bool raw = false;
    bool learn = true;
    bool bypass = false;
    int blockSize = 512;
};

/** What the report says about one rendered piece. */
struct RenderReport
{
    std::string input, output;
    double sampleRate = 0.0;
    int numChannels = 0;
    std::int64_t numSamples = 0;
    int latencySamples = 0;
    double weight = 0.0;
    std::uint64_t seed = 0;
    Loudness in, out;
    double grMaxDb = 0.0;
    std::optional<double> grMeanDb; // none when nothing was processed
    int notes = 0;
    std::optional<double> medianPeriodMs; // none when no note was tracked
    PartValues part;
    double learnedSeconds = 0.0;     // audio the learning pass went through (0: none)
    double outputPeakDb = 0.0;       // sample peak of the output before it is stored
    std::int64_t clippedSamples = 0; // samples beyond full scale in integer output
    double speedXRealtime = 0.0;     // audio seconds per second of the whole job
};

struct RenderResult
{
    juce::AudioBuffer<float> output;
    juce::MemoryBlock state; // the processor's state after the run
    RenderReport report;
};

/** Runs a fresh LumoProcessor over `input` (one or two channels) in blocks of the given size,
    after a learning pass over the input's first seconds unless `settings.learn` is off, and
    measures input and output. `progress` is advanced by the work done (see workUnits()), for a
    progress display on another thread. Safe to call from several threads at once, each with
    its own input. */
RenderResult renderAudio (const juce::AudioBuffer<float>& input, double sampleRate,
                          const RenderSettings& settings, std::atomic<std::int64_t>* progress = nullptr);

/** How many units of work renderAudio() counts for `numSamples` of input: the learning pass (at
    most the whole input; what it leaves out is counted when it stops), the rendered pass and
    the loudness analysis of input and output. */
std::int64_t workUnits (std::int64_t numSamples, const RenderSettings& settings);

/** Samples beyond full scale (|x| > 1) and the sample peak in dBFS. */
std::int64_t countClippedSamples (const juce::AudioBuffer<float>& audio, double& peakDb);

/** Reads a whole WAV, AIFF or FLAC file of one or two channels; a streamed WAV (its length
    unknown to its header) is read to its end. On failure, `error` says why in one line. */
bool readAudioFile (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate,
                    std::string& error);

/** The checks of readAudioFile() without reading the audio; gives the length in samples and the
    channel count. */
bool probeAudioFile (const juce::File& file, std::int64_t& numSamples, int& numChannels, std::string& error);
bool probeAudioFile (const juce::File& file, std::string& error);

/** Writes `audio` in the format the file's extension names, through a temporary file in the same
    folder that is renamed into place only when complete. */
bool writeAudioFileAtomically (const juce::File& file, const juce::AudioBuffer<float>& audio,
                               double sampleRate, SampleFormat format, std::string& error);

/** Writes bytes through a temporary file renamed into place. */
bool writeBytesAtomically (const juce::File& file, const juce::MemoryBlock& bytes, std::string& error);

/** Checks that the output may be written (not a link, folder or device) and that its extension
    names a format that can hold `format`. */
bool checkOutputFormat (const juce::File& file, SampleFormat format, std::string& error);

/** About how many bytes an output of this length takes, for the free-space check. */
std::uint64_t outputBytes (std::int64_t numSamples, int numChannels, SampleFormat format);

/** True when the bytes are a saved Lumo state. */
bool isLumoState (const juce::MemoryBlock& bytes);

} // namespace lumo::render
