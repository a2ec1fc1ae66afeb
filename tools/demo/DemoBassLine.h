#pragma once

#include <vector>

namespace lumo::demo
{

/** A deterministic synthesized bass line of about 20 s: plucked notes from E1 to A2 with varied
    loudness, a louder first part and a part about 10 dB quieter from 12 s on. The same bytes on
    every machine and every run. */
struct DemoBassLine
{
    static constexpr double lengthSeconds = 20.0;
    static constexpr double quietPartStartSeconds = 12.0;

    /** Renders the line at `sampleRate`; `numChannels` (1 or 2) channels of equal length. */
    static std::vector<std::vector<float>> render (double sampleRate, int numChannels);
};

} // namespace lumo::demo
