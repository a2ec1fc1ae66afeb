#include "SaturatorLanes.h"

#include "LaneMath.h"
#include "SaturatorShape.h"

#include <cmath>

namespace lumo
{

namespace
{
    using namespace saturator;

    // |y'' / (2 y')| of the element's equation is at most 0.36 k (2 / (3 sqrt 3)) / 2 < 0.139 k,
    // so the error left after a Newton step of size d is below about 0.139 k d^2; twice that
    // for margin.
    constexpr double quadraticErrorFactor = 0.28;

    // The residue's quotient needs far less: F (x, y) = x y - integral (y) - x^2 / (2 (1 + b)) is
    // stationary in y at the solution (dF/dy = -G (y), G (y) = y + k (tanh (0.6 y + 0.15) - c) - x),
    // so from the Newton step d = G / G' at a point y0, F (y0) + G (y0) d / 2 is F at the solution
    // up to M s^3 / 6 + M^2 s^4 / (8 G'), where s is the distance to the solution and
    // M = max |G''| = 0.72 k max |h (1 - h^2)| < 0.278 k. With G' >= 1 and s <= 1.12 |d| while
    // M |s| <= 0.2, that is below 0.08 k |d|^3. A quotient lane stops at the first point where
    // that bound is within residueTruncation |x - p| / 2, so that the two solves together move
    // the residue by at most residueTruncation; it then needs no evaluation at the refined point
    // at all. At that point M |s| < 0.31 k^(2/3) (6.25 residueTruncation |x - p|)^(1/3), below
    // 0.12 for the largest k (94, at 35 dB of reduction) and |x - p| (11 500) the engine can
    // produce.
    // The residue reaches the output through the 10 Hz high-pass (the sum of the magnitudes of
    // its impulse response is below 2) and the output gain (trim and match, below 15 dB: a
    // factor of 5.7), so the truncation moves an output sample by less than 12 times
    // residueTruncation: 1.2e-9, far inside the single-precision output's own rounding.
    constexpr double cubicErrorFactor = 0.08;
    constexpr double residueTruncation = 1e-10;
    constexpr double nearlyEqualInputs = 1e-6;

    // The largest |a| for which e^a comes from expm1Small() rather than exp().
    constexpr double expSmallArgument = 1.0 / 32.0;

    // Everything below works on vectors V of W doubles and is compiled once per instruction set.
    template <typename V>
    struct Lanes
    {
        using M = lanes::MaskOf<V>;
        static constexpr int width = static_cast<int> (sizeof (V) / sizeof (double));

        // Loads `count` (1 to width) values, the other lanes 0.
        static LUMO_LANE_INLINE V load (const double* p, int count) noexcept { return lanes::loadPartial<V> (p, count); }
        static LUMO_LANE_INLINE void store (double* p, int count, V v) noexcept { lanes::storePartial<V> (p, count, v); }

        static LUMO_LANE_INLINE bool anySet (M m) noexcept
        {
            std::int64_t any = 0;

            for (int i = 0; i < width; ++i)
                any |= m[i];

            return any != 0;
        }

        static LUMO_LANE_INLINE bool anyPositive (V v) noexcept { return lanes::anyPositive<V> (v); }

        // exp (-2 |u|), the one transcendental behind both tanh u and ln cosh u.
        static LUMO_LANE_INLINE V expMinusTwiceAbs (V u) noexcept
        {
            const V a = -2.0 * lanes::abs<V> (u);
            return lanes::exp<V> (lanes::select<V> (a < -700.0, V {} - 700.0, a));
        }

        struct Group
        {
            V x, y, b, k, derivativeScale, errorFactor;
            M active;
        };

        static LUMO_LANE_INLINE Group startGroup (const SaturatorBatch& s, int first, int count) noexcept
        {
            Group g;
            g.b = load (s.b + first, count);
            g.k = g.b * (1.0 / (inputScale * oneMinusBiasTanhSquared));
            g.derivativeScale = g.b * (1.0 / oneMinusBiasTanhSquared);
            g.errorFactor = quadraticErrorFactor * g.k;
            g.x = load (s.input + first, count);
            g.y = load (s.guess + first, count);
            g.active = M {} - 1;
            return g;
        }

        // One Newton step of the lanes still active. With q = 1 + e, e = exp (-2 |u|), the
        // scalar step's tanh and derivative, h = sign (u) (1 - e) / q and 1 - h^2 = 4 e / q^2,
        // are folded into a single division.
        static LUMO_LANE_INLINE void newtonStep (Group& g) noexcept
        {
            const V u = inputScale * g.y + bias;
            const V e = expMinusTwiceAbs (u);
            const V q = 1.0 + e;
            const V signedOneMinusE = lanes::copySign<V> (1.0 - e, u);
            const V numerator = (g.k * (signedOneMinusE - biasTanh * q) + (g.y - g.x) * q) * q;
            const V delta = numerator / (q * q + 4.0 * g.derivativeScale * e);
            const V next = g.y - delta;
            g.y = lanes::select<V> (g.active, next, g.y);

            const V stepSize = lanes::abs<V> (delta);
            const V errorLeft = g.errorFactor * delta * delta;
            const V measure = lanes::select<V> (stepSize < errorLeft, stepSize, errorLeft);
            g.active = g.active & (measure > (lanes::abs<V> (next) + 1.0) * newtonTolerance);
        }

        static LUMO_LANE_INLINE void finishGroup (const SaturatorBatch& s, const Group& g, int first, int count) noexcept
        {
            const V y = g.y;
            const V u = inputScale * y + bias;
            const V e = expMinusTwiceAbs (u);
            const V logCoshY = lanes::abs<V> (u) + lanes::log1pUnit<V> (e) - ln2;
            const V integral = g.k * ((logCoshY - biasLogCosh) / inputScale - biasTanh * y) + y * y / 2.0;

            store (s.y + first, count, y);
            store (s.antiderivative + first, count, g.x * y - integral - g.x * g.x / (2.0 * (1.0 + g.b)));

            if (s.slope != nullptr)
            {
                // slope = 1 / (1 + ds (1 - h^2)) and -(h - c) / (0.6 (1 - c^2)) times it, with
                // h = sign (u) (1 - e) / q, over one division.
                const V q = 1.0 + e;
                const V inverse = 1.0 / (q * q + 4.0 * g.derivativeScale * e);
                const V signedOneMinusE = lanes::copySign<V> (1.0 - e, u);
                store (s.slope + first, count, q * q * inverse);
                store (s.reductionSlope + first, count, -(signedOneMinusE - biasTanh * q) * q * inverse * (1.0 / (inputScale * oneMinusBiasTanhSquared)));
            }

            if (s.exponential != nullptr)
                store (s.exponential + first, count, e);

            for (int i = 0; i < count; ++i)
                s.converged[first + i] = g.active[i] == 0 ? 1 : 0;
        }

        // The Newton iterations of the residue kernel. Each evaluation at y gives e, the step
        // d = G / G' and what the antiderivative needs; a lane stops at the first point where its
        // rule holds and keeps that point's values. Midpoint lanes, whose residue is y itself,
        // stop once the error left after the step, 0.28 k d^2, is within the batch solver's
        // tolerance; quotient lanes once the cubic bound 0.08 k |d|^3 is within their limit. Each
        // lane has one rule, the other's factor being 0. A lane that has stopped stays at its
        // point, where each further evaluation gives the same values again: those are kept
        // without a select.
        struct Iteration
        {
            V x, y, k;
            V cubicFactor, squareFactor, bound;         // a lane goes on while d^2 (c |d| + s) > bound
            V active;                                   // 1 while the lane iterates, else 0
            V e {}, numerator {}, inverse {}, delta {}; // at the last point evaluated
        };

        // `limit` is the quotient rule's, or negative for the midpoint rule. The midpoint rule's
        // error left, 0.28 k d^2, is compared with 1e-13 rather than (|y| + 1) 1e-13, which
        // never stops a lane earlier.
        static LUMO_LANE_INLINE Iteration startIteration (V x, V guess, V b, V limit) noexcept
        {
            Iteration it;
            it.x = x;
            it.y = guess;
            it.k = b * (1.0 / (inputScale * oneMinusBiasTanhSquared));
            const auto quotient = limit >= 0.0;
            it.cubicFactor = lanes::select<V> (quotient, cubicErrorFactor * it.k, V {});
            const auto midpoint = limit < 0.0;
            it.squareFactor = lanes::select<V> (midpoint, quadraticErrorFactor * it.k, V {});
            it.bound = lanes::select<V> (midpoint, V {} + newtonTolerance, limit);
            it.active = V {} + 1.0;
            it.inverse = V {} + 1.0;
            return it;
        }

        // The step d = G / G' at y, with q = 1 + e, e = exp (-2 |u|).
        static LUMO_LANE_INLINE V stepAt (const Iteration& it, V u, V e, V& numerator, V& inverse) noexcept
        {
            const V q = 1.0 + e;
            const V signedOneMinusE = lanes::copySign<V> (1.0 - e, u);
            numerator = (it.k * (signedOneMinusE - biasTanh * q) + (it.y - it.x) * q) * q;
            inverse = 1.0 / (q * q + (4.0 * inputScale) * it.k * e);
            return numerator * inverse;
        }

        // The first step of two groups from their starts, Halley's on a rough exp, side by side
        // in single precision at twice the lanes per vector, towards the point that the first
        // exact evaluation refines. The start and the input stay in double precision and only the
        // step is rounded to single, so its error is a few units of 1e-7 of its own size: from the
        // small-signal line most lanes land close enough for a single exact evaluation, as with
        // the step in double precision. Where a start lands farther off, the lane takes another
        // exact evaluation, as the stopping rules decide: the accuracy of the solve does not
        // depend on this step. A lane's step depends on its own values alone, so every vector
        // width gives the same bits.
        static LUMO_LANE_INLINE void roughStepPair (Iteration& first, Iteration& second) noexcept
        {
            using F = typename lanes::SingleOf<V>::Wide;
            const F k = lanes::toSingles<V> (first.k, second.k);
            const F step = singleHalleyStep<F> (lanes::toSingles<V> (first.y, second.y), lanes::toSingles<V> (first.y - first.x, second.y - second.x), k);
            first.y = first.y - lanes::toDoubles<V, 0> (step);
            second.y = second.y - lanes::toDoubles<V, 1> (step);
        }

        // One Halley step in single precision, from y, y - x and k rounded to single. With
        // G = N / q, G' = D / q^2 and G'' = -4.8 ds s e / q^3 (s = sign (u) (1 - e)), the step
        // 2 G G' / (2 G'^2 - G G'') is N q D / (D^2 + 2.4 ds s e N). Where G G'' would take more
        // than half of 2 G'^2 the denominator is held at that half, short of the pole. e^-80
        // keeps every product in the normal range; for a start it is as good as 0.
        template <typename F>
        static LUMO_LANE_INLINE F singleHalleyStep (F y, F yMinusX, F k) noexcept
        {
            const F u = static_cast<float> (inputScale) * y + static_cast<float> (bias);
            const F a = -2.0f * lanes::abs<F> (u);
            const F e = lanes::expRoughSingle<F> (lanes::select<F> (a < -80.0f, F {} - 80.0f, a));
            const F q = 1.0f + e;
            const F signedOneMinusE = lanes::copySign<F> (1.0f - e, u);
            const F n = k * (signedOneMinusE - static_cast<float> (biasTanh) * q) + yMinusX * q;
            const F d = q * q + static_cast<float> (4.0 * inputScale) * k * e;
            const F dd = d * d;
            const F full = dd + static_cast<float> (2.4 * inputScale) * k * signedOneMinusE * e * n;
            const F halfOfD2 = 0.5f * dd;
            const F denominator = lanes::select<F> (full < halfOfD2, halfOfD2, full);
            return n * q * d / denominator;
        }

        static LUMO_LANE_INLINE void evaluate (Iteration& it) noexcept
        {
            const V u = inputScale * it.y + bias;
            evaluateWith (it, u, expMinusTwiceAbs (u));
        }

        // evaluate() where e = exp (-2 |u|) at the lanes' point is known.
        static LUMO_LANE_INLINE void evaluateWith (Iteration& it, V u, V e) noexcept
        {
            V numerator, inverse;
            const V delta = stepAt (it, u, e, numerator, inverse);
            it.e = e;
            it.numerator = numerator;
            it.inverse = inverse;
            it.delta = delta;

            const V stepSize = lanes::abs<V> (delta);
            const V excess = (delta * delta) * (it.cubicFactor * stepSize + it.squareFactor) - it.bound;
            it.active = lanes::select<V> (excess > 0.0, it.active, V {});
            it.y = lanes::select<V> (it.active > 0.0, it.y - delta, it.y);
        }

        // Several groups side by side, until none of their lanes is active.
        template <typename... Its>
        static LUMO_LANE_INLINE void iterate (int expectedSteps, Its&... its) noexcept
        {
            for (int step = 0; step < maxNewtonSteps; ++step)
            {
                (evaluate (its), ...);

                if (step + 1 >= expectedSteps && ! anyPositive ((its.active + ...)))
                    break;
            }
        }

        // evaluate() that leaves the lanes which have stopped as they are, rather than giving
        // them their values again, which an exp other than evaluate()'s gave.
        static LUMO_LANE_INLINE void evaluateActive (Iteration& it) noexcept
        {
            const Iteration before = it;
            evaluate (it);
            const auto moving = before.active > 0.0;
            it.e = lanes::select<V> (moving, it.e, before.e);
            it.numerator = lanes::select<V> (moving, it.numerator, before.numerator);
            it.inverse = lanes::select<V> (moving, it.inverse, before.inverse);
            it.delta = lanes::select<V> (moving, it.delta, before.delta);
        }

        // iterate() where each group's e holds exp (-2 |u|) at its starting point.
        template <typename... Its>
        static LUMO_LANE_INLINE void iterateFromKnownExp (Its&... its) noexcept
        {
            (evaluateWith (its, inputScale * its.y + bias, its.e), ...);

            for (int step = 1; step < maxNewtonSteps && anyPositive ((its.active + ...)); ++step)
                (evaluateActive (its), ...);
        }

        // Two groups at a time, so that the latency of one group's steps hides behind the
        // other's. Most solves take the expected number of steps: those run without a
        // data-dependent branch.
        static LUMO_LANE_INLINE void solvePair (const SaturatorBatch& s, int first, int count) noexcept
        {
            const int countA = count < width ? count : width;
            const int countB = count - countA;
            Group a = startGroup (s, first, countA);
            Group b = startGroup (s, first + width, countB);

            for (int step = 0; step < maxNewtonSteps; ++step)
            {
                newtonStep (a);
                newtonStep (b);

                if (step + 1 >= s.expectedSteps && ! anySet (a.active | b.active))
                    break;
            }

            finishGroup (s, a, first, countA);

            if (countB > 0)
                finishGroup (s, b, first + width, countB);
        }

        static LUMO_LANE_INLINE void solveAll (const SaturatorBatch& s) noexcept
        {
            for (int first = 0; first < s.count; first += 2 * width)
                solvePair (s, first, s.count - first < 2 * width ? s.count - first : 2 * width);
        }

        static LUMO_LANE_INLINE void expAll (const double* x, double* y, int count) noexcept
        {
            for (int first = 0; first < count; first += width)
            {
                const int n = count - first < width ? count - first : width;
                store (y + first, n, lanes::exp<V> (load (x + first, n)));
            }
        }

        static LUMO_LANE_INLINE void logAll (const double* x, double* y, int count) noexcept
        {
            for (int first = 0; first < count; first += width)
            {
                const int n = count - first < width ? count - first : width;
                V v = load (x + first, n);
                v = lanes::select<V> (v > 0.0, v, V {} + 1.0); // unused lanes, and x <= 0
                store (y + first, n, lanes::log<V> (v));
            }
        }
    };

    template <typename V>
    struct Residues
    {
        using L = Lanes<V>;
        using Iteration = typename L::Iteration;
        static constexpr int width = L::width;

        // Four groups of lanes solve side by side (g0 to g3 below), so that the latency of one
        // group's chain of exp, division and selects hides behind the others' work.
        static constexpr int groups = 4;

        // How many of the n samples from a solve's first fall in group g.
        static LUMO_LANE_INLINE int countOf (int n, int g) noexcept
        {
            const int left = n - g * width;
            return left < 0 ? 0 : (left < width ? left : width);
        }

        // array[at - 1 ...]: count values from the one before `at`, which is `first` for at = 0.
        // Loaded from the arrays themselves rather than from a shifted copy: a load straddling
        // two recent stores waits until both have left the store buffer.
        static LUMO_LANE_INLINE V shifted (const double* array, double first, int at, int count) noexcept
        {
            if (at > 0)
                return L::load (array + at - 1, count);

            V v {};
            v[0] = first;

            for (int i = 1; i < count; ++i)
                v[i] = array[i - 1];

            return v;
        }

        // Lanes whose reduction takes the closed form (b = 0 gives the same bits either way).
        static LUMO_LANE_INLINE lanes::MaskOf<V> smallIn (V b) noexcept { return b <= SaturatorChunk::smallReduction; }

        // The inputs of the solves at x: x itself, or the midpoint of p and x.
        static LUMO_LANE_INLINE void storeInputs (const SaturatorChunk& c, int at, int count) noexcept
        {
            const V xv = L::load (c.driven + at, count);
            const V pv = shifted (c.driven, c.previous, at, count);
            const auto midpoint = lanes::abs<V> (xv - pv) < nearlyEqualInputs;
            L::store (c.atDriven->input + at, count, lanes::select<V> (midpoint, (xv + pv) / 2.0, xv));
        }

        // atDriven for the lanes with a small reduction, which are not solved: the solution is
        // taken as the input itself, exact at b = 0, with the slopes there, so that the solves at
        // p that start from it begin close by. At b = 0 these are the values a solve gives.
        static LUMO_LANE_INLINE void storeSmallAtDriven (const SaturatorChunk& c, int at, int count) noexcept
        {
            auto& d = *c.atDriven;
            const V bv = L::load (c.b + at, count);
            const auto small = smallIn (bv);
            const V input = L::load (d.input + at, count);
            const V k = bv * (1.0 / (inputScale * oneMinusBiasTanhSquared));
            const V u = inputScale * input + bias;
            const V e = L::expMinusTwiceAbs (u);
            const V q = 1.0 + e;
            const V inverse = 1.0 / (q * q + (4.0 * inputScale) * k * e);
            const V signedOneMinusE = lanes::copySign<V> (1.0 - e, u);
            const auto keep = [&](double* array, V value) __attribute__ ((always_inline))
            {
                L::store (array + at, count, lanes::select<V> (small, value, L::load (array + at, count)));
            };
            keep (d.y, input);
            keep (d.evaluatedAt, input);
            keep (d.slope, q * q * inverse);
            keep (d.reductionSlope, -(signedOneMinusE - biasTanh * q) * q * inverse * (1.0 / (inputScale * oneMinusBiasTanhSquared)));
            keep (d.exponential, e);
            keep (d.unsettled, V {});
        }

        // The closed-form residue (see SaturatorChunk::smallReduction): -b (mean of T - mean of
        // the input) over [p, x], where the mean of tanh (0.6 y + 0.15) is
        // (ln cosh ux - ln cosh up) / (0.6 (x - p)), the logarithms' difference as in
        // finishResidues(); at the midpoint m, -b q (m). Needs storeSmallAtDriven()'s exponential.
        static LUMO_LANE_INLINE V smallResidue (const SaturatorChunk& c, int at, int count) noexcept
        {
            const auto& d = *c.atDriven;
            const V x = L::load (c.driven + at, count);
            const V p = shifted (c.driven, c.previous, at, count);
            const V bv = L::load (c.b + at, count);
            const V ex = L::load (d.exponential + at, count); // at x, or at the midpoint
            const V ux = inputScale * L::load (d.input + at, count) + bias;
            const V up = inputScale * p + bias;
            const V ep = L::expMinusTwiceAbs (up);
            const V s = (ex - ep) / (2.0 + ex + ep);
            const V s2 = s * s;
            const V twoS = s + s;
            const V logCoshDifference = (lanes::abs<V> (ux) - lanes::abs<V> (up)) + (twoS + twoS * (s2 * lanes::atanhSeriesTailWide<V> (s2)));
            const auto midpoint = lanes::abs<V> (x - p) < nearlyEqualInputs;
            const V numerator = lanes::select<V> (midpoint, lanes::copySign<V> (1.0 - ex, ux), logCoshDifference);
            const V denominator = lanes::select<V> (midpoint, 1.0 + ex, inputScale * (x - p));
            const V meanTanh = numerator / denominator;
            const V residue = -bv * ((meanTanh - biasTanh) * (1.0 / (inputScale * oneMinusBiasTanhSquared)) - (x + p) / 2.0);
            return lanes::select<V> (bv > 0.0, residue, V {});
        }

        // The solve at x, or at the midpoint of p and x where the two nearly coincide, from the
        // small-signal line.
        static LUMO_LANE_INLINE Iteration startAtDriven (const SaturatorChunk& c, int at, int count) noexcept
        {
            auto& d = *c.atDriven;
            const V xv = L::load (c.driven + at, count);
            const V pv = shifted (c.driven, c.previous, at, count);
            const V bv = L::load (c.b + at, count);
            const V gain = L::load (c.gain + at, count);
            const auto midpoint = lanes::abs<V> (xv - pv) < nearlyEqualInputs;
            const V input = lanes::select<V> (midpoint, (xv + pv) / 2.0, xv);
            L::store (d.input + at, count, input);
            // The rules from a comparison of their own rather than from the midpoint's mask,
            // which not every compiler can turn into a vector select.
            const V distance = lanes::abs<V> (xv - pv);
            const auto apart = distance >= nearlyEqualInputs;
            const V limit = lanes::select<V> (apart, (0.5 * residueTruncation) * distance, V {} - 1.0);
            return L::startIteration (input, input * gain, bv, limit);
        }

        // The solution y - d, the starting point of the next solves, with slopes from the last
        // evaluation's denominator; and what the residue needs of the last evaluation.
        static LUMO_LANE_INLINE void finishAtDriven (const SaturatorChunk& c, const Iteration& it, int at, int count) noexcept
        {
            auto& d = *c.atDriven;
            const V u = inputScale * it.y + bias;
            const V q = 1.0 + it.e;
            const V signedOneMinusE = lanes::copySign<V> (1.0 - it.e, u);
            L::store (d.y + at, count, it.y - it.delta);
            L::store (d.slope + at, count, q * q * it.inverse);
            L::store (d.reductionSlope + at, count, -(signedOneMinusE - biasTanh * q) * q * it.inverse * (1.0 / (inputScale * oneMinusBiasTanhSquared)));
            L::store (d.evaluatedAt + at, count, it.y);
            L::store (d.exponential + at, count, it.e);
            L::store (d.correction + at, count, 0.5 * it.numerator * it.delta);
            L::store (d.unsettled + at, count, it.active);
        }

        // The groups are separate variables rather than an array, so that they stay in
        // registers.
        static LUMO_LANE_INLINE void solveAtDriven (const SaturatorChunk& c, int first, int n) noexcept
        {
            Iteration g0 = startAtDriven (c, first, countOf (n, 0));
            Iteration g1 = startAtDriven (c, first + width, countOf (n, 1));
            Iteration g2 = startAtDriven (c, first + 2 * width, countOf (n, 2));
            Iteration g3 = startAtDriven (c, first + 3 * width, countOf (n, 3));
            L::roughStepPair (g0, g1);
            L::roughStepPair (g2, g3);
            L::iterate (1, g0, g1, g2, g3);
            finishAtDriven (c, g0, first, countOf (n, 0));

            if (countOf (n, 1) > 0)
                finishAtDriven (c, g1, first + width, countOf (n, 1));

            if (countOf (n, 2) > 0)
                finishAtDriven (c, g2, first + 2 * width, countOf (n, 2));

            if (countOf (n, 3) > 0)
                finishAtDriven (c, g3, first + 3 * width, countOf (n, 3));
        }

        // The solve at p from its guess. Where the residue is the midpoint's it is not needed:
        // those lanes stop at once.
        static LUMO_LANE_INLINE Iteration startAtPrevious (const SaturatorChunk& c, int at, int count) noexcept
        {
            const auto& d = *c.atDriven;
            const auto& last = *c.last;
            const V xv = L::load (c.driven + at, count);
            const V pv = shifted (c.driven, c.previous, at, count);
            const V bv = L::load (c.b + at, count);
            const V distance = lanes::abs<V> (xv - pv);
            const V limit = lanes::select<V> (distance < nearlyEqualInputs, V {} + HUGE_VAL, (0.5 * residueTruncation) * distance);

            // p is the previous sample's x, whose solution at the previous reduction is known
            // (for the chunk's first sample, from `last`): first-order steps in the input and the
            // reduction give a close start.
            const V y = shifted (d.y, last.y, at, count);
            const V from = shifted (d.input, last.input, at, count);
            const V slope = shifted (d.slope, last.slope, at, count);
            const V reductionSlope = shifted (d.reductionSlope, last.reductionSlope, at, count);
            const V db = bv - shifted (c.b, last.b, at, count);
            V guess = y + (pv - from) * slope + db * reductionSlope;

            if (at == 0 && ! last.valid)
                guess[0] = c.previous / (1.0 + c.b[0]);

            // After a large change of the reduction that start can be so far off that 12 steps do
            // not reach the solution: it is held within bounds of the solution. For p >= 0, y lies
            // in [max (p / (1 + b), p - k (1 - c)), p]: y >= 0, where tanh lies below its tangent
            // at 0.15 (it is concave there), below 1 and above c. For p < 0, y lies in
            // [p, min (0, p + k (1 + c))]: y <= 0, where tanh lies below c and above -1.
            const V k = bv * (1.0 / (inputScale * oneMinusBiasTanhSquared));
            const V line = pv * L::load (c.gain + at, count);
            const V saturatedBelow = pv - k * (1.0 - biasTanh);
            const V saturatedAbove = pv + k * (1.0 + biasTanh);
            const auto positive = pv >= 0.0;
            const V lowest = lanes::select<V> (positive, lanes::select<V> (line > saturatedBelow, line, saturatedBelow), pv);
            const V highest = lanes::select<V> (positive, pv, lanes::select<V> (saturatedAbove < 0.0, saturatedAbove, V {}));
            guess = lanes::select<V> (guess < lowest, lowest, guess);
            guess = lanes::select<V> (guess > highest, highest, guess);

            Iteration it = L::startIteration (pv, guess, bv, limit);

            // The start is mostly close to where the solve at x of the sample before last
            // evaluated e = exp (-2 |u|): there e = e0 exp (-2 (|u| - |u0|)), whose factor a short
            // series gives. Elsewhere (and after a reset, with no point kept) the full exp.
            const V u = inputScale * guess + bias;
            const V u0 = inputScale * shifted (d.evaluatedAt, last.evaluatedAt, at, count) + bias;
            const V e0 = shifted (d.exponential, last.exponential, at, count);
            const V a = -2.0 * (lanes::abs<V> (u) - lanes::abs<V> (u0));
            const auto near = lanes::abs<V> (a) <= expSmallArgument;
            const V nearFactor = lanes::expm1Small<V> (lanes::select<V> (near, a, V {}));
            it.e = e0 + e0 * nearFactor;

            if (L::anyPositive (lanes::select<V> (near, V {}, V {} + 1.0)))
                it.e = lanes::select<V> (near, it.e, L::expMinusTwiceAbs (u));

            return it;
        }

        // The residues from both solves; returns whether all of them settled.
        static LUMO_LANE_INLINE bool finishResidues (const SaturatorChunk& c, const Iteration& it, int at, int count) noexcept
        {
            const auto& d = *c.atDriven;
            auto& pr = *c.atPrevious;
            const V x = L::load (c.driven + at, count);
            const V p = it.x;
            const V bv = L::load (c.b + at, count);
            const V gain = L::load (c.gain + at, count);
            const V yx = L::load (d.evaluatedAt + at, count);
            const V ex = L::load (d.exponential + at, count);
            const V correctionX = L::load (d.correction + at, count);
            const V yp = it.y;
            const V ep = it.e;
            const V correctionP = 0.5 * it.numerator * it.delta;

            // F (x) - F (p) written in differences, so that its rounding shrinks with x - p:
            //   (x - p) ((yx + yp) / 2 - (x + p) / (2 (1 + b)))
            //   + dy ((x + p) / 2 + k c - (yx + yp) / 2) - k dL / 0.6 + Cx / qx^2 - Cp / qp^2,
            // at the last evaluated points yx and yp, with dy = yx - yp, q = 1 + e,
            // dL = ln cosh ux - ln cosh up = |ux| - |up| + ln (qx / qp), ln (qx / qp) = 2 atanh (s),
            // s = (ex - ep) / (2 + ex + ep) (|s| <= 1/3), and C the corrections G d / 2 times q^2.
            // One division serves s, both 1 / q^2 and the quotient.
            const V qx2 = (1.0 + ex) * (1.0 + ex);
            const V qp2 = (1.0 + ep) * (1.0 + ep);
            const V sum = 2.0 + ex + ep;
            const V difference = x - p;
            const V reciprocal = 1.0 / (sum * qx2 * qp2 * difference);
            const V overDifference = sum * qx2 * qp2 * reciprocal;
            const V s = (ex - ep) * (qx2 * qp2 * difference * reciprocal);
            const V s2 = s * s;
            const V twoS = s + s;
            // |s| is mostly far below its bound: then the short series does.
            const bool narrow = ! L::anyPositive (s2 - 0.0025);
            const V tail = narrow ? lanes::atanhSeriesTailNarrow<V> (s2) : lanes::atanhSeriesTailWide<V> (s2);
            const V logRatio = twoS + twoS * (s2 * tail);
            const V ux = inputScale * yx + bias;
            const V up = inputScale * yp + bias;
            const V dL = (lanes::abs<V> (ux) - lanes::abs<V> (up)) + logRatio;
            const V k = bv * (1.0 / (inputScale * oneMinusBiasTanhSquared));
            const V dy = yx - yp;
            const V meanY = (yx + yp) / 2.0;
            const V meanInput = (x + p) / 2.0;
            const V corrections = correctionX * (sum * qp2 * difference * reciprocal) - correctionP * (sum * qx2 * difference * reciprocal);
            const V bracket = (dy * ((meanInput + k * biasTanh) - meanY) - k * dL * (1.0 / inputScale)) + corrections;
            const V quotient = (meanY - meanInput * gain) + bracket * overDifference;

            const auto midpoint = lanes::abs<V> (x - p) < nearlyEqualInputs;
            const V deviation = L::load (d.y + at, count) - L::load (d.input + at, count) * gain;
            const V residue = lanes::select<V> (midpoint, deviation, quotient);
            L::store (c.residue + at, count, lanes::select<V> (bv > 0.0, residue, V {}));

            // A sample settled where its solve at x did and, unless its residue is the
            // midpoint's, its solve at p; without reduction it needs neither.
            const V unsettledAtPrevious = lanes::select<V> (midpoint, V {}, it.active);
            const V unsettled = lanes::select<V> (bv > 0.0, L::load (d.unsettled + at, count) + unsettledAtPrevious, V {});
            L::store (pr.unsettled + at, count, unsettled);
            return ! L::anyPositive (unsettled);
        }

        // 1 in the lanes whose residue needs the solve at p, else 0.
        static LUMO_LANE_INLINE V needed (const Iteration& it) noexcept
        {
            return lanes::select<V> (it.bound < HUGE_VAL, V {} + 1.0, V {});
        }

        static LUMO_LANE_INLINE bool solveAtPrevious (const SaturatorChunk& c, int first, int n) noexcept
        {
            Iteration g0 = startAtPrevious (c, first, countOf (n, 0));
            Iteration g1 = startAtPrevious (c, first + width, countOf (n, 1));
            Iteration g2 = startAtPrevious (c, first + 2 * width, countOf (n, 2));
            Iteration g3 = startAtPrevious (c, first + 3 * width, countOf (n, 3));

            if (L::anyPositive (needed (g0) + needed (g1) + needed (g2) + needed (g3)))
                L::iterateFromKnownExp (g0, g1, g2, g3);

            bool allConverged = finishResidues (c, g0, first, countOf (n, 0));

            if (countOf (n, 1) > 0)
                allConverged = finishResidues (c, g1, first + width, countOf (n, 1)) && allConverged;

            if (countOf (n, 2) > 0)
                allConverged = finishResidues (c, g2, first + 2 * width, countOf (n, 2)) && allConverged;

            if (countOf (n, 3) > 0)
                allConverged = finishResidues (c, g3, first + 3 * width, countOf (n, 3)) && allConverged;

            return allConverged;
        }

        // The end of a chunk's residues: where some sample did not settle, which ones (only
        // then does the caller read them from atDriven); and the chunk's last solution at x, the
        // start of the next chunk's first solve at p.
        static LUMO_LANE_INLINE bool finishChunk (const SaturatorChunk& c, bool allConverged) noexcept
        {
            auto& atDriven = *c.atDriven;

            if (! allConverged)
                for (int k = 0; k < c.count; ++k)
                    atDriven.converged[k] = c.atPrevious->unsettled[k] > 0.0 ? 0 : 1;

            const int final = c.count - 1;
            *c.last = { true, atDriven.input[final], c.b[final], atDriven.y[final], atDriven.slope[final], atDriven.reductionSlope[final],
                        atDriven.evaluatedAt[final], atDriven.exponential[final] };
            return allConverged;
        }

        static LUMO_LANE_INLINE bool run (const SaturatorChunk& c) noexcept
        {
            const int count = c.count;
            const auto lengthAt = [count](int first) __attribute__ ((always_inline)) { return count - first < groups * width ? count - first : groups * width; };
            bool allConverged = true;

            // Each run of lanes' solves at p follow the solves at x of the run after it, while
            // the values they start from are still in the first-level cache, but no longer in
            // the store buffer, from which a load across two stores could not be served.
            for (int first = 0; first < count; first += groups * width)
            {
                solveAtDriven (c, first, lengthAt (first));

                if (first > 0)
                    allConverged = solveAtPrevious (c, first - groups * width, groups * width) && allConverged;
            }

            const int last = (count - 1) / (groups * width) * (groups * width);
            allConverged = solveAtPrevious (c, last, lengthAt (last)) && allConverged;
            return finishChunk (c, allConverged);
        }

        // run() where some reductions are small: those samples take the closed form, and their
        // stand-in solutions at x are in place before the solves at p start from them. Where all
        // are small nothing is solved.
        static LUMO_LANE_INLINE bool runWithSmall (const SaturatorChunk& c) noexcept
        {
            const int count = c.count;
            auto& atPrevious = *c.atPrevious;

            if (! c.allSmall)
                for (int first = 0; first < count; first += groups * width)
                    solveAtDriven (c, first, count - first < groups * width ? count - first : groups * width);

            for (int at = 0; at < count; at += width)
            {
                const int n = countOf (count - at, 0);

                if (c.allSmall)
                    storeInputs (c, at, n);

                storeSmallAtDriven (c, at, n);
            }

            if (! c.allSmall)
                for (int first = 0; first < count; first += groups * width)
                    solveAtPrevious (c, first, count - first < groups * width ? count - first : groups * width);

            V unsettled {};

            for (int at = 0; at < count; at += width)
            {
                const int n = countOf (count - at, 0);
                const auto small = smallIn (L::load (c.b + at, n));
                const V smallOnes = smallResidue (c, at, n);
                L::store (c.residue + at, n, c.allSmall ? smallOnes : lanes::select<V> (small, smallOnes, L::load (c.residue + at, n)));
                const V left = c.allSmall ? V {} : lanes::select<V> (small, V {}, L::load (atPrevious.unsettled + at, n));
                L::store (atPrevious.unsettled + at, n, left);
                unsettled = unsettled + left;
            }

            return finishChunk (c, ! L::anyPositive (unsettled));
        }
    };

    template <typename V>
    LUMO_LANE_INLINE bool saturatorResidues (const SaturatorChunk& c) noexcept
    {
        return Residues<V>::run (c);
    }

    template <typename V>
    LUMO_LANE_INLINE bool saturatorResiduesWithSmall (const SaturatorChunk& c) noexcept
    {
        return Residues<V>::runWithSmall (c);
    }

    // The baseline works in the native width of SSE2: wider vectors would be split element by
    // element.
    using Lanes2 = Lanes<lanes::Double2>;
    using Lanes4 = Lanes<lanes::Double4>;
    using Lanes8 = Lanes<lanes::Double8>;

    void solveBaseline (const SaturatorBatch& s) noexcept { Lanes2::solveAll (s); }
    void expBaseline (const double* x, double* y, int count) noexcept { Lanes2::expAll (x, y, count); }
    void logBaseline (const double* x, double* y, int count) noexcept { Lanes2::logAll (x, y, count); }
    bool residuesBaseline (const SaturatorChunk& c) noexcept { return saturatorResidues<lanes::Double2> (c); }
    bool residuesWithSmallBaseline (const SaturatorChunk& c) noexcept { return saturatorResiduesWithSmall<lanes::Double2> (c); }

    LUMO_AVX2 void solveAvx2 (const SaturatorBatch& s) noexcept { Lanes4::solveAll (s); }
    LUMO_AVX2 void expAvx2 (const double* x, double* y, int count) noexcept { Lanes4::expAll (x, y, count); }
    LUMO_AVX2 void logAvx2 (const double* x, double* y, int count) noexcept { Lanes4::logAll (x, y, count); }
    LUMO_AVX2 bool residuesAvx2 (const SaturatorChunk& c) noexcept { return saturatorResidues<lanes::Double4> (c); }
    LUMO_AVX2 bool residuesWithSmallAvx2 (const SaturatorChunk& c) noexcept { return saturatorResiduesWithSmall<lanes::Double4> (c); }

    LUMO_AVX512 void solveAvx512 (const SaturatorBatch& s) noexcept { Lanes8::solveAll (s); }
    LUMO_AVX512 void expAvx512 (const double* x, double* y, int count) noexcept { Lanes8::expAll (x, y, count); }
    LUMO_AVX512 void logAvx512 (const double* x, double* y, int count) noexcept { Lanes8::logAll (x, y, count); }
    LUMO_AVX512 bool residuesAvx512 (const SaturatorChunk& c) noexcept { return saturatorResidues<lanes::Double8> (c); }
    LUMO_AVX512 bool residuesWithSmallAvx512 (const SaturatorChunk& c) noexcept { return saturatorResiduesWithSmall<lanes::Double8> (c); }

    constexpr LaneKernels baselineKernels { solveBaseline, expBaseline, logBaseline, residuesBaseline, residuesWithSmallBaseline };
    constexpr LaneKernels avx2Kernels { solveAvx2, expAvx2, logAvx2, residuesAvx2, residuesWithSmallAvx2 };
    constexpr LaneKernels avx512Kernels { solveAvx512, expAvx512, logAvx512, residuesAvx512, residuesWithSmallAvx512 };
} // namespace

const LaneKernels& laneKernels (LaneInstructionSet set) noexcept
{
    return kernelsFor (set, baselineKernels, avx2Kernels, avx512Kernels);
}

} // namespace lumo
