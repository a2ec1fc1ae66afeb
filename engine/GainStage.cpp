/*
 * Solves y + k (tanh (inputScale y + bias) - biasTanh) = x for y by Newton's method, for one value
 * or several side by side, and integrates the resulting curve in closed form.
 */
#include "GainStage.h"

#include "SaturatorShape.h"

#include <cmath>

namespace lumo
{

using namespace saturator;

// derivativeScale equals k inputScale, the factor the chain rule gives in the Newton divisor.
Saturator::Saturator (double reduction) noexcept
    : b (reduction),
      k (reduction / (inputScale * oneMinusBiasTanhSquared)),
      derivativeScale (reduction / oneMinusBiasTanhSquared)
{
}

double Saturator::output (double x) const noexcept
{
    double y = x / (1.0 + b);

    for (int step = 0; step < maxNewtonSteps; ++step)
    {
        const double h = std::tanh (inputScale * y + bias);
        const double delta = (k * (h - biasTanh) + y - x) / (1.0 + derivativeScale * (1.0 - h * h));
        y = y - delta;

        // Relative for large y, absolute near zero, where a purely relative test might never pass.
        if (std::abs (delta) <= (std::abs (y) + 1.0) * newtonTolerance)
            break;
    }

    return y;
}

void Saturator::solve (const double* x, double* y, int count) const noexcept
{
    // Bounds count: at most maxLanes.
    bool active[maxLanes] {};

    for (int i = 0; i < count; ++i)
    {
        y[i] = x[i] / (1.0 + b);
        active[i] = true;
    }

    for (int step = 0; step < maxNewtonSteps; ++step)
    {
        bool anyActive = false;

        for (int i = 0; i < count; ++i)
        {
            // A converged lane stays frozen, so it takes the same steps as in output().
            if (! active[i])
                continue;

            const double h = std::tanh (inputScale * y[i] + bias);
            const double delta = (k * (h - biasTanh) + y[i] - x[i]) / (1.0 + derivativeScale * (1.0 - h * h));
            y[i] = y[i] - delta;
            active[i] = std::abs (delta) > (std::abs (y[i]) + 1.0) * newtonTolerance;
            anyActive = anyActive || active[i];
        }

        if (! anyActive)
            break;
    }
}

// y must already solve the equation for x. Integration by parts turns the integral of x over y
// into that of y over x; the last term removes the linear part x / (1 + b).
double Saturator::antiderivativeAt (double x, double y) const noexcept
{
    const double integral = k * ((logCosh (inputScale * y + bias) - biasLogCosh) / inputScale - biasTanh * y) + y * y / 2.0;
    return x * y - integral - x * x / (2.0 * (1.0 + b));
}

} // namespace lumo
