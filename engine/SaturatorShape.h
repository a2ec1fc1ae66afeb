#pragma once

#include <cmath>

namespace lumo::saturator
{

// The shape of the gain stage's element, y + k (tanh (0.6 y + 0.15) - c) = x, shared by the
// scalar solver and the vector lanes so that both start from the very same constants.
inline constexpr double inputScale = 0.6;
inline constexpr double bias = 0.15;
inline constexpr double ln2 = 0.69314718055994530942;
inline constexpr int maxNewtonSteps = 12;
inline constexpr double newtonTolerance = 1e-13;

/** Cancellation-free ln cosh u. */
inline double logCosh (double u) noexcept
{
    const double a = std::abs (u);
    return a + std::log1p (std::exp (-2.0 * a)) - ln2;
}

inline const double biasTanh = std::tanh (bias);
inline const double oneMinusBiasTanhSquared = 1.0 - biasTanh * biasTanh;
inline const double biasLogCosh = logCosh (bias);

} // namespace lumo::saturator
