#pragma once

#include <cmath>
#include <vector>

namespace lumo::test
{

inline std::vector<float> sine (double hz, double amplitude, double sampleRate, int numSamples, double phase = 0.0)
{
    std::vector<float> out (static_cast<std::size_t> (numSamples));

    for (int i = 0; i < numSamples; ++i)
        out[static_cast<std::size_t> (i)] = static_cast<float> (amplitude * std::sin (phase + 6.283185307179586 * hz * i / sampleRate));

    return out;
}

} // namespace lumo::test
