#pragma once

#include <cmath>

namespace lumo::engineConstants
{

// The engine frame's fixed values, shared by the fast engine and the per-sample engine.

inline constexpr double latencySeconds = 0.006; // the look-ahead delay
inline constexpr double rampSeconds = 0.03;     // a weight change ramps in over this long

// First-order high-passes, as pre-warped bilinear arguments pi f (the tangent takes them over fs).
inline constexpr double detectorHighPassTanScale = 282.7433388230814; // pi x 90 Hz: the detectors' input
inline constexpr double residueHighPassTanScale = 31.41592653589793;  // pi x 10 Hz: the saturator's residue

/** The reduction-depth term: the residue carries this much of 1 - g, a faint trace of the gain
    reduction itself. */
inline constexpr double reductionDepthTerm = 0.001;

/** Driven samples closer than this to the previous one take the saturator's deviation at their
    midpoint rather than the difference quotient of its antiderivative. */
inline constexpr double nearlyEqualInputs = 1e-6;

/** A weight change of this many units leaves the loudness match's evidence 1/e of its weight. */
inline constexpr double matchPriorWeightScale = 10.0;

/** Input beyond +48 dBFS, or not finite, can only come from a broken upstream plug-in; it enters
    the engine as silence so that it can neither overflow the output nor take over what the
    engine has learned. */
inline constexpr float maxInputMagnitude = 256.0f;

/** The input sample as the engine takes it in (NaN fails the comparison too). */
inline float finiteOrSilence (float x) noexcept { return std::abs (x) < maxInputMagnitude ? x : 0.0f; }

/** A delayed sample whose channels' squares sum to this or less (-200 dBFS) is digital silence.
    The loudness match does not count it, and the part learner's blocks do not begin on it, so
    that the length of a silence (a host's idle time, never the same twice) leaves no trace in
    what the engine does with the audio after it. */
inline constexpr double silentSumOfSquares = 1e-20;

inline bool isSilent (double sumOfSquares) noexcept { return sumOfSquares <= silentSumOfSquares; }

/** isSilent() of one delayed sample of `numChannels` channels (1 or 2). */
inline bool isSilentSample (const double* samples, int numChannels) noexcept
{
    return isSilent (numChannels == 1 ? samples[0] * samples[0] : samples[0] * samples[0] + samples[1] * samples[1]);
}

} // namespace lumo::engineConstants
