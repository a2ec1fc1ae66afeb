#pragma once

namespace lumo::reference
{

/** The gain stage's saturating element.

    The reduction works through a biased tanh: y solves y + k (tanh (0.6 y + 0.15) - c) = x,
    with c = tanh (0.15) and k = b / (0.6 (1 - c^2)). Small signals give y = x / (1 + b), the
    linear gain; large excursions are reduced less, and the bias makes the two polarities differ.
    The engine applies the element's deviation from that line with first-order antiderivative
    anti-aliasing, (F (x) - F (p)) / (x - p).
*/
struct Saturator
{
    /** Per-sample shape for a reduction b = 1/g - 1 > 0; shared by both channels. */
    explicit Saturator (double b) noexcept;

    /** Output y of the element for input x: Newton's method from the small-signal solution,
        until a step is below (|y| + 1) 1e-13, at most 12 steps. */
    double output (double x) const noexcept;

    /** Solves output() for up to maxLanes inputs at once: y[i] = output (x[i]), bit for bit.
        The independent Newton solves run interleaved, so that their latencies overlap. */
    void solve (const double* x, double* y, int count) const noexcept;

    /** Antiderivative in x of output (x) - x / (1 + b). */
    double antiderivative (double x) const noexcept { return antiderivativeAt (x, output (x)); }

    /** The antiderivative at x, given y = output (x). */
    double antiderivativeAt (double x, double y) const noexcept;

    static constexpr int maxLanes = 4;

    /** output (x) - x / (1 + b): the element's deviation from its small-signal line. */
    double deviation (double x) const noexcept { return output (x) - x / (1.0 + b); }

    double b, k, derivativeScale;
};

} // namespace lumo::reference
