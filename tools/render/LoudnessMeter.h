#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace lumo::render
{

/** Loudness figures of one signal, after ITU-R BS.1770 / EBU R 128. */
struct Loudness
{
    double integratedLufs = 0.0;  // -inf for silence
    double rangeLu = 0.0;
    double truePeakDb = 0.0;      // -inf for silence
};

/** Measures a whole buffer (one or two channels) with libebur128. */
Loudness measureLoudness (const juce::AudioBuffer<float>& audio, double sampleRate);

} // namespace lumo::render
