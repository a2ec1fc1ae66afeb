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
    std::optional<double> weight;        // overrides the state's weight
    std::optional<juce::MemoryBlock> state;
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
    Loudness in, out;
    double grMaxDb = 0.0, grMeanDb = 0.0;
    int notes = 0;
    double medianPeriodMs = 0.0; // 0 when no note was tracked
    PartValues part;
    double speedXRealtime = 0.0;
};

struct RenderResult
{
    juce::AudioBuffer<float> output;
    juce::MemoryBlock state; // the processor's state after the run
    RenderReport report;
};

/** Runs a fresh LumoProcessor over `input` (one or two channels) in blocks of the given size.
    `progress` is advanced by the samples processed, for a progress display on another thread.
    Safe to call from several threads at once, each with its own input. */
RenderResult renderAudio (const juce::AudioBuffer<float>& input, double sampleRate,
                          const RenderSettings& settings, std::atomic<std::int64_t>* progress = nullptr);

/** How many samples renderAudio() processes for `numSamples` of input (for progress totals). */
std::int64_t samplesToProcess (std::int64_t numSamples, const RenderSettings& settings);

/** Reads a whole WAV, AIFF or FLAC file of one or two channels. On failure, `error` says why
    in one line. */
bool readAudioFile (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate,
                    std::string& error);

/** Opens a file's header only: the same checks as readAudioFile() without reading the audio. */
bool probeAudioFile (const juce::File& file, std::string& error);

/** Writes `audio` in the format the file's extension names, through a temporary file in the same
    folder that is renamed into place only when complete. */
bool writeAudioFileAtomically (const juce::File& file, const juce::AudioBuffer<float>& audio,
                               double sampleRate, SampleFormat format, std::string& error);

/** Writes bytes through a temporary file renamed into place. */
bool writeBytesAtomically (const juce::File& file, const juce::MemoryBlock& bytes, std::string& error);

/** Checks that the output is not a folder and that its extension names a format that can hold
    `format`. */
bool checkOutputFormat (const juce::File& file, SampleFormat format, std::string& error);

/** Makes Ctrl-C, a kill or a closed terminal delete every output still being written before the
    program ends, so that an interrupted run leaves no partial file. Call once, from main. */
void removeUnfinishedOutputsOnInterrupt();

} // namespace lumo::render
