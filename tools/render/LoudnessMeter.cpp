/*
 * Turns a buffer of separate channels into integrated loudness, loudness range and true peak. The
 * samples are interleaved and fed through one libebur128 state in order, and the three figures are
 * queried only after the last frame. A figure that cannot be had keeps its value for silence.
 */
#include "LoudnessMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace lumo::render
{

Loudness measureLoudness (const juce::AudioBuffer<float>& audio, double sampleRate, std::atomic<std::int64_t>* progress, int unitsPerSample)
{
    constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
    // These silence values are what an empty buffer or a failed library set-up returns.
    Loudness result { minusInfinity, std::numeric_limits<double>::quiet_NaN(), minusInfinity };

    const auto numChannels = static_cast<unsigned> (audio.getNumChannels());
    const auto rate = static_cast<unsigned long> (std::lround (sampleRate));

    if (numChannels == 0 || audio.getNumSamples() == 0)
        return result;

    // The lambda adapts the deleter, since ebur128_destroy() wants the address of the pointer.
    const std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> state (
        ebur128_init (numChannels, rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK),
        [] (ebur128_state* s) { ebur128_destroy (&s); });

    if (state == nullptr)
        return result;

    // libebur128 takes interleaved frames; feed it a second at a time.
    const int chunk = static_cast<int> (std::max (1ul, rate));
    std::vector<float> interleaved (static_cast<std::size_t> (chunk) * numChannels);

    for (int start = 0; start < audio.getNumSamples(); start += chunk)
    {
        // The last piece may be shorter; only count frames of the buffer are then filled and
        // passed on, so stale samples behind them are not measured.
        const int count = std::min (chunk, audio.getNumSamples() - start);

        for (unsigned channel = 0; channel < numChannels; ++channel)
        {
            const float* source = audio.getReadPointer (static_cast<int> (channel), start);
            // In stereo, sample 3 of channel 1 lands at index 3 * 2 + 1 = 7.
            for (int i = 0; i < count; ++i)
                interleaved[static_cast<std::size_t> (i) * numChannels + channel] = source[i];
        }

        ebur128_add_frames_float (state.get(), interleaved.data(), static_cast<std::size_t> (count));

        if (progress != nullptr)
            progress->fetch_add (static_cast<std::int64_t> (count) * unitsPerSample, std::memory_order_relaxed);
    }

    double value = 0.0;

    if (ebur128_loudness_global (state.get(), &value) == EBUR128_SUCCESS)
        result.integratedLufs = value;

    // Silence has no loudness and so no loudness range either (libebur128 answers 0).
    if (std::isfinite (result.integratedLufs) && ebur128_loudness_range (state.get(), &value) == EBUR128_SUCCESS)
        result.rangeLu = value;
    else
        result.rangeLu = std::numeric_limits<double>::quiet_NaN();

    double peak = 0.0;

    // The loudest channel decides.
    for (unsigned channel = 0; channel < numChannels; ++channel)
        if (ebur128_true_peak (state.get(), channel, &value) == EBUR128_SUCCESS)
            peak = std::max (peak, value);

    // The peak is linear, so 0.5 becomes about -6.02 dB; zero is kept away from the logarithm.
    result.truePeakDb = peak > 0.0 ? 20.0 * std::log10 (peak) : minusInfinity;
    return result;
}

} // namespace lumo::render
