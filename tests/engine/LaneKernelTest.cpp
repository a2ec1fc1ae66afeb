/*
 * Holds the vector kernels of the available instruction sets to two standards: accuracy against a
 * slower reference (the scalar Saturator, long-double Newton solves, or the standard exp and log)
 * and, for the solver, the residues and the whole engine, identical bits from set to set. Inputs
 * come from fixed seeds or plain formulas, so separate runs can be compared index by index. The
 * residue test also hands a solution on from chunk to chunk, so its chunks must run in order. One
 * further test feeds a guess that has to be reported as unsettled.
 */
#include "EngineTestSignals.h"
#include "GainStage.h"
#include "lanes/SaturatorLanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

using namespace lumo;
using namespace lumo::test;

namespace
{
// Stricter than ==, as it tells 0.0 from -0.0, and it lets two NaNs of equal bits pass.
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }

// Random saturator solves over the range the engine meets: driven samples up to +-40,
// reductions from none to the 35 dB ceiling, guesses from the small-signal line or close to
// the solution, as the engine starts them.
struct Solves
{
    // The generator is seeded with a constant, so two objects of the same count hold the same
    // problems. The comparison of one run with another, index by index, depends on it.
    explicit Solves (int count)
    {
        const auto n = static_cast<std::size_t> (count);

        for (auto* v : { &input, &guess, &b, &y, &f, &slope, &bSlope })
            v->resize (n);

        // Resized apart from the others because its elements are bytes, not doubles, and it cannot
        // join the list of pointers above.
        converged.resize (n);
        std::mt19937_64 random (7);
        std::uniform_real_distribution<double> unit (0.0, 1.0);

        for (std::size_t k = 0; k < n; ++k)
        {
            input[k] = 80.0 * (unit (random) - 0.5);
            // Every seventh sample has no reduction at all. The others run from 0 dB, where b is
            // 0, to 35 dB, where b = 10^1.75 - 1, about 55.2.
            b[k] = k % 7 == 0 ? 0.0 : std::pow (10.0, 35.0 * unit (random) / 20.0) - 1.0;
            // Without reduction the solution is the input itself, so no Saturator is built for b =
            // 0. Otherwise the guess lies within 0.005 of the scalar solution.
            const double nearby = b[k] > 0.0 ? Saturator (b[k]).output (input[k]) + 0.01 * (unit (random) - 0.5) : input[k];
            // Even samples start from the line x / (1 + b), odd ones from the nearby guess, so
            // both kinds of start are mixed within a lane group.
            guess[k] = k % 2 == 0 ? input[k] / (1.0 + b[k]) : nearby;
        }
    }

    // Solves all samples in one call and leaves the results in this object's own vectors.
    // expectedSteps may change how the kernel gets there but not the bits it returns, which the
    // test below checks by using 1 for the reference and 2 for the rest.
    void solveWith (LaneInstructionSet set, int expectedSteps)
    {
        laneKernels (set).solveSaturator ({ input.data(), guess.data(), b.data(), static_cast<int> (input.size()), y.data(), f.data(),
                                            slope.data(), bSlope.data(), converged.data(), expectedSteps });
    }

    std::vector<double> input, guess, b, y, f, slope, bSlope;
    std::vector<std::uint8_t> converged;
};
} // namespace

TEST (LaneKernels, SaturatorSolvesMatchTheScalarSolverOnEveryInstructionSet)
{
    // Being odd, it leaves a remainder for lanes of any even width, so the tail of the arrays is
    // exercised too.
    constexpr int n = 203; // not a multiple of the lane width
    Solves first (n);
    first.solveWith (LaneInstructionSet::baseline, 1);

    for (const auto set : availableLaneSets())
    {
        Solves solves (n);
        solves.solveWith (set, 2);

        for (int i = 0; i < n; ++i)
        {
            const auto k = static_cast<std::size_t> (i);
            // Checked before the values, since an unsettled solve has no result worth comparing.
            ASSERT_TRUE (solves.converged[k]) << i;

            // The same bits whatever the instruction set or the steps taken before testing.
            ASSERT_TRUE (sameBits (solves.y[k], first.y[k])) << i;
            ASSERT_TRUE (sameBits (solves.f[k], first.f[k])) << i;

            if (solves.b[k] > 0.0)
            {
                const Saturator saturator (solves.b[k]);
                const double y = saturator.output (solves.input[k]);
                // The added 1 makes the bound absolute near zero, where a purely relative one
                // would shrink to nothing. The antiderivative below is scaled by x * y instead,
                // the size of its leading term.
                EXPECT_NEAR (solves.y[k], y, 1e-12 * (std::abs (y) + 1.0)) << i;
                EXPECT_NEAR (solves.f[k], saturator.antiderivativeAt (solves.input[k], y), 1e-12 * (std::abs (solves.input[k] * y) + 1.0)) << i;

                // The slopes, against central differences.
                const double h = 1e-5;
                // With h = 1e-5 the truncation of the difference is of order h squared, 1e-10, and
                // rounding in y divided by h is of a similar order, so 1e-6 leaves room for both.
                EXPECT_NEAR (solves.slope[k], (saturator.output (solves.input[k] + h) - saturator.output (solves.input[k] - h)) / (2 * h), 1e-6) << i;
                // The step grows with b, from 1e-6 near zero to about 5.6e-5 at b = 55, to keep
                // the difference clear of rounding at large reductions.
                const double bStep = 1e-6 * (1.0 + solves.b[k]);
                const double dyDb = (Saturator (solves.b[k] + bStep).output (solves.input[k]) - Saturator (solves.b[k] - bStep).output (solves.input[k])) / (2 * bStep);
                EXPECT_NEAR (solves.bSlope[k], dyDb, 1e-5 * (std::abs (dyDb) + 1.0)) << i;
            }
            else
            {
                // With no reduction the curve is the identity, so equality is exact and no
                // tolerance is given.
                EXPECT_EQ (solves.y[k], solves.input[k]) << i;
            }
        }
    }
}

namespace
{
// The residue of one sample from long-double Newton solves, as the scalar definition has it.
long double solveLong (long double x, long double b)
{
    // Solves y + k * (tanh (0.6 y + 0.15) - c) = x for y. Subtracting c makes the curve pass
    // through the origin despite the 0.15 offset.
    const long double c = std::tanh (0.15L);
    // Chosen so that the slope dx/dy at y = 0 is exactly 1 + b. For b = 2, c is about 0.1489 and k
    // about 3.41, and 0.6 * k * (1 - c * c) gives back 2.
    const long double k = b / (0.6L * (1.0L - c * c));
    // The tangent at the origin gives the start, which is close for small signals and only a first
    // guess once tanh saturates.
    long double y = x / (1.0L + b);

    for (int i = 0; i < 100; ++i)
    {
        const long double h = std::tanh (0.6L * y + 0.15L);
        // The divisor is the slope of the left side. It is at least 1 for b >= 0, so the step
        // never divides by zero and the root is unique.
        const long double d = (y + k * (h - c) - x) / (1.0L + 0.6L * k * (1.0L - h * h));
        y -= d;

        // The bound is near the resolution of an 80-bit long double. Where it cannot be met, the
        // loop still ends after 100 steps.
        if (std::abs (d) < 1e-19L * (1.0L + std::abs (y)))
            break;
    }

    return y;
}

// Integrates y over x by parts: the integral of y dx is x * y less the integral of x dy, and the
// latter has a closed form because x is an explicit function of y. The last term takes off the
// linear part x / (1 + b), which leaves the antiderivative of the residue alone.
long double antiderivativeLong (long double x, long double b)
{
    const long double c = std::tanh (0.15L);
    const long double k = b / (0.6L * (1.0L - c * c));
    const long double y = solveLong (x, b);
    // Written with |u| so that no cosh is formed that could overflow for large u. At u = 0 it
    // gives log 2 - log 2 = 0.
    const auto logCosh = [] (long double u) { return std::abs (u) + std::log1p (std::exp (-2.0L * std::abs (u))) - std::log (2.0L); };
    const long double integral = k * ((logCosh (0.6L * y + 0.15L) - logCosh (0.15L)) / 0.6L - c * y) + y * y / 2.0L;
    return x * y - integral - x * x / (2.0L * (1.0L + b));
}

// The mean of y(x) - x / (1 + b) over the interval from p to x, with the current sample's b used
// at both ends.
double residueLong (double x, double p, double b)
{
    // The negated comparison also catches a NaN. Without reduction y equals x, and so the residue
    // is zero.
    if (! (b > 0.0))
        return 0.0;

    const auto xl = static_cast<long double> (x), pl = static_cast<long double> (p), bl = static_cast<long double> (b);

    // For nearly equal samples the quotient would divide the rounding of two almost identical
    // antiderivatives by a tiny step. The value at the midpoint replaces it, with an error of
    // second order in the step.
    if (std::abs (x - p) < 1e-6)
    {
        const long double m = (xl + pl) / 2.0L;
        return static_cast<double> (solveLong (m, bl) - m / (1.0L + bl));
    }

    return static_cast<double> ((antiderivativeLong (xl, bl) - antiderivativeLong (pl, bl)) / (xl - pl));
}
} // namespace

TEST (LaneKernels, SaturatorResiduesMatchExactSolvesOnEveryInstructionSet)
{
    // Chunks as the engine hands them over, in sequence so that each starts from the solution
    // the one before left: driven samples and reductions of a kind, and the chunk length.
    struct Case
    {
        const char* name;
        std::function<double (int)> driven;
        std::function<double (int)> reduction;
        int chunkLength;
    };

    // Drawn once, before any run, because the lambdas below are called again for each instruction
    // set and must return the same sequence each time.
    std::mt19937_64 random (11);
    std::vector<double> jumps (512), jumpReductions (512);

    for (std::size_t i = 0; i < jumps.size(); ++i)
    {
        jumps[i] = 80.0 * (std::uniform_real_distribution<double> (0.0, 1.0) (random) - 0.5);
        jumpReductions[i] = i % 5 == 0 ? 0.0 : std::pow (10.0, 35.0 * std::uniform_real_distribution<double> (0.0, 1.0) (random) / 20.0) - 1.0;
    }

    // In the threshold case the samples drift by different rates. From k = 1 to 2 the step is
    // 0.4e-6, below the 1e-6 limit of the midpoint rule, while from k = 2 to 3 it is 3.7e-6, above
    // it.
    const Case cases[] = {
        { "driven bass note, reduction rising", [] (int k) { return 20.0 * std::sin (0.0072 * k) + 3.0 * std::sin (0.0216 * k); }, [] (int k) { return 2.0 + 0.05 * k; }, 64 },
        { "full-scale jumps, some lanes without reduction", [&] (int k) { return jumps[static_cast<std::size_t> (k)]; }, [&] (int k) { return jumpReductions[static_cast<std::size_t> (k)]; }, 64 },
        { "steps around the midpoint threshold", [] (int k) { return 0.3 + (k % 3 == 0 ? 1.5e-6 : 0.4e-6) * k; }, [] (int) { return 12.0; }, 64 },
        { "near silence at the ceiling", [] (int k) { return 1e-9 * std::sin (0.01 * k); }, [] (int) { return 55.0; }, 64 },
        { "short chunks", [] (int k) { return 12.0 * std::sin (0.05 * k); }, [] (int k) { return 6.0 + std::sin (0.01 * k); }, 13 },
        // Reductions small enough for the closed form, alone and beside solved ones, on either
        // side of the bound, also where a sample follows one without reduction.
        { "small reductions decaying through the bound", [] (int k) { return 2.0 * std::sin (0.0072 * k) + 0.3 * std::sin (0.0216 * k); },
          [] (int k) { return k % 7 == 3 ? 0.0 : 4e-6 * std::exp (-0.01 * k); }, 64 },
        { "small reductions only, large inputs and near-equal ones", [] (int k) { return k % 4 == 1 ? 5000.0 * std::sin (0.2 * (k - 1)) + 3e-7 : 5000.0 * std::sin (0.2 * k); },
          [] (int k) { return 1e-6 * (k % 3) / 2.0; }, 64 },
        { "small reductions beside the ceiling", [&] (int k) { return jumps[static_cast<std::size_t> (k)]; },
          [&] (int k) { return k % 3 == 0 ? jumpReductions[static_cast<std::size_t> (k)] : 1e-6 * (k % 5) / 4.0; }, 64 },
    };

    // The engine's choice of kernel for a chunk.
    const auto residuesOf = [] (LaneInstructionSet set, SaturatorChunk chunk) {
        // Zero counts as small here but not for anySmall. A chunk of zeros alone therefore sets
        // allSmall and still goes to the plain kernel, while one tiny positive b sends the whole
        // chunk to the other.
        const auto small = [] (double b) { return b <= SaturatorChunk::smallReduction; };
        const bool anySmall = std::any_of (chunk.b, chunk.b + chunk.count, [&] (double b) { return b > 0.0 && small (b); });
        chunk.allSmall = std::all_of (chunk.b, chunk.b + chunk.count, small);
        return (anySmall ? laneKernels (set).saturatorResiduesWithSmall : laneKernels (set).saturatorResidues) (chunk);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        constexpr int total = 512;
        std::vector<std::vector<double>> residuesOfSets;

        // Every instruction set, and the first one again in chunks of another length.
        auto runs = availableLaneSets();
        // The repeated run shares its set with run 0, so a difference between the two can only
        // come from where the chunks are cut.
        runs.push_back (runs.front());

        for (std::size_t run = 0; run < runs.size(); ++run)
        {
            const auto set = runs[run];
            const int chunkLength = run + 1 < runs.size() ? c.chunkLength : 29;
            std::vector<double> residues (total);
            // Fresh for each run and kept across its chunks. Together with previous it links one
            // call to the next, so resetting it inside the chunk loop would lose the solution that
            // each chunk starts from.
            SaturatorSolution last;
            SaturatorLaneSet atDriven, atPrevious;
            double previous = 0.0;
            std::vector<double> x (total), b (total), gain (total);
            int unsettled = 0;

            for (int k = 0; k < total; ++k)
            {
                x[static_cast<std::size_t> (k)] = c.driven (k);
                b[static_cast<std::size_t> (k)] = c.reduction (k);
                gain[static_cast<std::size_t> (k)] = 1.0 / (1.0 + c.reduction (k));
            }

            for (int first = 0; first < total; first += chunkLength)
            {
                // The last chunk may be short: 512 samples in chunks of 29 make 17 full ones and a
                // rest of 19.
                const int count = std::min (chunkLength, total - first);
                const auto at = static_cast<std::size_t> (first);
                const bool settled = residuesOf (set, { x.data() + at, previous, b.data() + at, gain.data() + at, count, &last, residues.data() + at, &atDriven, &atPrevious });
                int unsettledHere = 0;

                for (int i = 0; i < count; ++i)
                {
                    const auto k = at + static_cast<std::size_t> (i);
                    // The first sample of a run follows silence, in step with previous, which
                    // starts at 0.
                    const double p = k == 0 ? 0.0 : x[k - 1];
                    const double kFactor = b[k] / (0.6 * (1.0 - std::tanh (0.15) * std::tanh (0.15)));
                    // Within the solves' truncation (1e-10 for the quotient, far less for the
                    // midpoint) and the rounding of F, which the quotient magnifies by 1 / (x - p).
                    const double distance = std::abs (x[k] - p);
                    // An example from the threshold case: x near 0.3, b = 12 and a step of 3.7e-6
                    // give kFactor about 20.5 and a last term of about 1.5e-9, which outweighs the
                    // fixed 1e-10.
                    double tolerance = distance < 1e-6 ? 1e-12 : 1e-10 + 1e-12 + 2e-16 * (1.0 + std::abs (x[k]) + kFactor) * (1.0 + std::abs (x[k])) / distance;

                    // The closed form's second-order term.
                    if (b[k] <= SaturatorChunk::smallReduction)
                        tolerance += b[k] * b[k] * (2.0 + std::max (std::abs (x[k]), std::abs (p)));

                    if (settled || atDriven.converged[i]) // the flags are written only when some sample did not settle
                    {
                        ASSERT_NEAR (residues[k], residueLong (x[k], p, b[k]), tolerance) << "sample " << k;
                    }
                    else
                    {
                        ++unsettledHere;
                    }
                }

                // Tests the false result in particular: a chunk reported as unsettled must have at
                // least one sample whose flag is clear.
                EXPECT_EQ (settled, unsettledHere == 0);
                unsettled += unsettledHere;

                previous = x[at + static_cast<std::size_t> (count) - 1];
            }

            // Every solve settles, even across jumps of the reduction from none to the ceiling,
            // where the start from the sample before is held within bounds of the solution.
            EXPECT_EQ (unsettled, 0);
            residuesOfSets.push_back (residues);
        }

        for (std::size_t s = 1; s < residuesOfSets.size(); ++s)
            for (int k = 0; k < total; ++k)
                ASSERT_TRUE (sameBits (residuesOfSets[s][static_cast<std::size_t> (k)], residuesOfSets[0][static_cast<std::size_t> (k)])) << "run " << s << ", sample " << k;
    }
}

TEST (LaneKernels, ReportsASolveThatDidNotSettle)
{
    // Far from the solution on the saturated side, Newton's method needs more than 12 steps.
    const double input[] { 26.601838442515664, 1.0 };
    // The second guess is the usual start, x / (1 + b) = 1/3, and does settle. The pair shows that
    // the flags are kept per sample and that one failure does not spoil its neighbour.
    const double guess[] { 6.8408773994491821, 1.0 / 3.0 };
    const double b[] { 36.691492405440307, 2.0 };
    double y[2], f[2];
    std::uint8_t converged[2];

    for (const auto set : availableLaneSets())
    {
        // Null is passed for both slopes, which this test does not need.
        laneKernels (set).solveSaturator ({ input, guess, b, 2, y, f, nullptr, nullptr, converged, 1 });
        EXPECT_EQ (converged[0], 0);
        EXPECT_EQ (converged[1], 1);
    }
}

TEST (LaneKernels, ExpAndLogAreWithinAFewUnitsInTheLastPlace)
{
    std::vector<double> x, expected, logInput, logExpected;

    // The range stays inside the normal doubles: exp overflows a little above 709 and becomes
    // subnormal a little below -708.
    for (double v = -700.0; v <= 700.0; v += 0.0137)
    {
        x.push_back (v);
        expected.push_back (std::exp (v));
    }

    // Multiplying instead of adding spreads the points evenly over the exponents, about 80,000 of
    // them across 600 decades.
    for (double v = 1e-300; v < 1e300; v *= 1.0173)
    {
        logInput.push_back (v);
        logExpected.push_back (std::log (v));
    }

    for (const auto set : availableLaneSets())
    {
        std::vector<double> y (x.size()), logY (logInput.size());
        laneKernels (set).exp (x.data(), y.data(), static_cast<int> (x.size()));
        laneKernels (set).log (logInput.data(), logY.data(), static_cast<int> (logInput.size()));

        // A relative bound of 4e-16 is just under twice the machine epsilon of a double.
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR (y[i], expected[i], 4e-16 * expected[i]) << x[i];

        // Near an argument of 1 the logarithm passes through zero, so the bound becomes absolute
        // wherever |log| is below 1.
        for (std::size_t i = 0; i < logInput.size(); ++i)
            ASSERT_NEAR (logY[i], logExpected[i], 4e-16 * std::max (1.0, std::abs (logExpected[i]))) << logInput[i];
    }
}

// The instruction set chooses both the vector kernels and the code of the serial passes.
TEST (LaneKernels, EngineOutputIsTheSameOnEveryInstructionSet)
{
    const auto sets = availableLaneSets();

    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        std::vector<Channels> outputs;

        for (const auto set : sets)
        {
            CompressorEngine engine;
            engine.setLaneInstructionSet (set);
            prepareEngine (engine, 48000.0, 100.0);
            // Made anew for each engine, because processing overwrites the buffer with the output.
            auto audio = bassBursts (48000.0, 48000, channels, 0.9);
            processInBlocks (engine, audio, 300);
            outputs.push_back (audio);
        }

        // Compares with the first set, so where only one is available there is nothing to compare.
        for (std::size_t s = 1; s < outputs.size(); ++s)
            for (std::size_t c = 0; c < outputs[0].size(); ++c)
                EXPECT_TRUE (std::memcmp (outputs[s][c].data(), outputs[0][c].data(), outputs[0][c].size() * sizeof (float)) == 0);
    }
}
