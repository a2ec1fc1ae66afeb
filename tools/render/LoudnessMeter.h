#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace lumo::render
{

/** Loudness figures of one signal, after ITU-R BS.1770 / EBU R 128. */
struct Loudness
{
    double integratedLufs = 0.0; // -inf for silence
    double rangeLu = 0.0;        // NaN for silence
    double truePeakDb = 0.0;     // -inf for silence
};

/** Measures a whole buffer (one or two channels) with libebur128. `progress`, if given, is
    advanced by `unitsPerSample` for every sample measured, for a progress display on another
    thread. */
Loudness measureLoudness (const juce::AudioBuffer<float>& audio, double sampleRate,
                          std::atomic<std::int64_t>* progress = nullptr, int unitsPerSample = 1);

} // namespace lumo::render
