#include "CompressorEngine.h"
#include "lanes/EngineLanes.h"
#include "EngineTestSignals.h"
#include "GainComputer.h"
#include "lanes/LaneMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace lumo;
using namespace lumo::test;

namespace
{
// Peaks and envelopes over the range the detectors meet, from silence to far beyond full
// scale after the drive, with the thresholds of the floor (-50 dB) and of the reduction law
// (-12 dB) and its ceiling (+34.67 dB) among them; an odd count, so that every width has a
// partial vector at the end.
std::vector<double> detectorValues()
{
    std::vector<double> values { 0.0, 1e-300, 1e-12, 1e-9, 0.001, 0.0031622776601683794, 0.00316, 0.25, 0.2511886431509580, 0.5, 1.0, 54.0, 10000.0 };

    for (double db = -130.0; db <= 80.0; db += 0.37)
        values.push_back (std::pow (10.0, db / 20.0));

    return values;
}

struct Levels
{
    explicit Levels (const std::vector<double>& values)
        : input (values), target (values.size()), peakDb (values.size()), lookAheadTarget (values.size()), mainDb (values.size()),
          lookAheadDb (values.size())
    {
    }

    void computeWith (LaneInstructionSet set)
    {
        const int count = static_cast<int> (input.size());
        engineLaneKernels (set).detectorLevels ({ input.data(), input.data(), input.data(), input.data(), count, target.data(), peakDb.data(),
                                                  lookAheadTarget.data(), mainDb.data(), lookAheadDb.data() });
    }

    std::vector<double> input, target, peakDb, lookAheadTarget, mainDb, lookAheadDb;
};

bool sameBits (const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (double)) == 0;
}
} // namespace

TEST (DetectorLevels, CloseToTheExactLevelsAndTargetsOnEveryInstructionSet)
{
    const auto values = detectorValues();
    Levels baseline (values);
    baseline.computeWith (LaneInstructionSet::baseline);

    for (const auto set : availableLaneSets())
    {
        SCOPED_TRACE (laneInstructionSetName (set));
        Levels levels (values);
        levels.computeWith (set);

        for (std::size_t i = 0; i < values.size(); ++i)
        {
            const double exactDb = GainComputer::exactPeakDb (values[i]);
            EXPECT_NEAR (levels.peakDb[i], exactDb, 1e-11) << values[i];
            EXPECT_NEAR (levels.mainDb[i], std::max (exactDb, GainComputer::levelFloorDb), 1e-11) << values[i];
            EXPECT_NEAR (levels.target[i], GainComputer::reductionTarget (values[i]), 1e-11) << values[i];
            EXPECT_EQ (levels.lookAheadTarget[i], levels.target[i]);
            EXPECT_EQ (levels.lookAheadDb[i], levels.mainDb[i]);
        }

        // Every instruction set gives the same bits.
        for (const auto member : { &Levels::target, &Levels::peakDb, &Levels::mainDb })
            EXPECT_TRUE (sameBits (levels.*member, baseline.*member));
    }
}

// The main detector's levels taken from the echo of the look-ahead ones where its peaks and
// envelopes repeat them `lag` samples later: the bits of computing them, on every instruction
// set, for runs of many lengths that go round the rings many times (so that the entries past
// either end of a ring are read), with some values that do not repeat.
TEST (DetectorLevels, TheEchoGivesTheBitsOfComputingOnEveryInstructionSet)
{
    const auto values = detectorValues();
    constexpr int length = 6000;

    for (const int lag : { 48, 288 })
    {
        // Look-ahead peaks and envelopes; the main ones repeat them `lag` samples later, except
        // at every 97th sample (and before the first repeat).
        std::vector<double> peakL (length), envelopeL (length), peakD (length), envelopeD (length);

        for (int k = 0; k < length; ++k)
        {
            const auto i = static_cast<std::size_t> (k);
            peakL[i] = values[i % values.size()];
            envelopeL[i] = values[(i * 7 + 3) % values.size()];
        }

        for (int k = 0; k < length; ++k)
        {
            const auto i = static_cast<std::size_t> (k);
            const bool repeats = k >= lag && k % 97 != 0;
            peakD[i] = repeats ? peakL[i - static_cast<std::size_t> (lag)] : values[(i * 3 + 1) % values.size()];
            envelopeD[i] = repeats ? envelopeL[i - static_cast<std::size_t> (lag)] : values[(i * 5 + 2) % values.size()];
        }

        for (const auto set : availableLaneSets())
        {
            SCOPED_TRACE (std::string (laneInstructionSetName (set)) + " lag " + std::to_string (lag));
            std::vector<double> expectedTarget (length), expectedMainDb (length), target (length), mainDb (length), scratch (length * 3);
            const auto& kernels = engineLaneKernels (set);
            kernels.detectorLevels ({ peakD.data(), peakL.data(), envelopeD.data(), envelopeL.data(), length, expectedTarget.data(), scratch.data(),
                                      scratch.data() + length, expectedMainDb.data(), scratch.data() + 2 * length });

            const int size = lag + 16;
            std::vector<std::vector<double>> rings (4, std::vector<double> (static_cast<std::size_t> (size + 24), std::nan ("")));
            DetectorLevelEcho echo { rings[0].data(), rings[1].data(), rings[2].data(), rings[3].data(), size, lag, 0 };
            const int runs[] { 128, 1, 7, 64, 13, 128, 9, 100, 3 };

            for (int first = 0, turn = 0; first < length; ++turn)
            {
                const int count = std::min (runs[turn % 9], length - first);
                const auto at = static_cast<std::size_t> (first);
                kernels.detectorLevels ({ peakD.data() + at, peakL.data() + at, envelopeD.data() + at, envelopeL.data() + at, count, target.data() + at,
                                          scratch.data() + at, scratch.data() + length + at, mainDb.data() + at, scratch.data() + 2 * length + at, &echo });
                echo.position = (echo.position + count) % size;
                first += count;
            }

            EXPECT_TRUE (sameBits (target, expectedTarget));
            EXPECT_TRUE (sameBits (mainDb, expectedMainDb));
        }
    }
}

// The output with the noise floor, in vector lanes, against the scalar formula: the same bits on
// every instruction set, for runs of every length up to a chunk (partial vectors at the end),
// from stream positions near the wrap of the 64-bit counter.
TEST (OutputLanes, TheScalarFormulasBitsOnEveryInstructionSet)
{
    constexpr int length = 131;
    std::vector<double> z (length), gain (length);

    for (int k = 0; k < length; ++k)
    {
        z[static_cast<std::size_t> (k)] = k % 11 == 0 ? 0.0 : 3.7 * std::sin (0.37 * k) * std::pow (10.0, -(k % 9));
        gain[static_cast<std::size_t> (k)] = 0.1 + 0.001 * k;
    }

    const float amplitude = static_cast<float> (std::pow (10.0, -4.8) * std::sqrt (3.0));

    for (const auto set : availableLaneSets())
        for (const std::uint64_t start : { std::uint64_t { 0 }, std::uint64_t { 0x0123456789abcdefull }, ~std::uint64_t { 0 } - 5 * noiseIncrement })
            for (const int count : { 1, 3, 8, 9, 64, 127, length })
            {
                SCOPED_TRACE (std::string (laneInstructionSetName (set)) + " count " + std::to_string (count));
                std::vector<float> out (static_cast<std::size_t> (count));
                engineLaneKernels (set).output ({ z.data(), gain.data(), count, start, amplitude, out.data() });

                for (int k = 0; k < count; ++k)
                {
                    const auto i = static_cast<std::size_t> (k);
                    const float expected = noiseAt (start + static_cast<std::uint64_t> (k) * noiseIncrement, amplitude) + static_cast<float> (z[i] * gain[i]);
                    ASSERT_EQ (std::memcmp (&out[i], &expected, sizeof expected), 0) << "sample " << k;
                }
            }
}

// The gain law's trim in vector lanes against the engine's scalar gain law, for part levels
// across and beyond the table's rows (and exactly on them) at several weights.
TEST (GainLawLanes, TheScalarGainLawsBitsOnEveryInstructionSet)
{
    std::vector<double> levels { -80.0, -36.0, -35.999, -30.0, -29.5, -24.0, -18.0, -17.25, -12.0, -6.000001, -6.0, 0.0, 6.0 };

    for (double level = -40.0; level < -2.0; level += 0.173)
        levels.push_back (level);

    const int count = static_cast<int> (levels.size());

    for (const auto set : availableLaneSets())
        for (const double weight : { 0.0, 30.0, 47.3, 100.0 })
        {
            SCOPED_TRACE (std::string (laneInstructionSetName (set)) + " weight " + std::to_string (weight));
            const auto column = CompressorEngine::makeUpColumn (weight);
            const double drive = CompressorEngine::gainLawFor (weight, -18.0).driveDb;
            std::vector<double> trim (levels.size());
            engineLaneKernels (set).gainLaw ({ &column, drive, levels.data(), count, trim.data() });

            for (std::size_t i = 0; i < levels.size(); ++i)
                EXPECT_EQ (trim[i], CompressorEngine::gainLawFor (weight, levels[i]).trimDb) << levels[i];
        }
}

// The gain stage's gains in vector lanes against the scalar formula, with and without reduction
// in a run, and which kinds of reduction it holds: any at all, and reductions small enough for
// the saturator's closed form (5e-6 dB is, 1e-5 dB is not; 1e-300 dB has a gain of 1, b = 0,
// and counts as none).
TEST (ReductionGainLanes, TheScalarFormulasBitsOnEveryInstructionSet)
{
    const std::vector<std::vector<double>> runs {
        { 0.0, 1e-300, 0.001, 0.75, 3.0, 6.0, 12.5, 20.0, 34.99, 35.0, 0.0, 0.0, 17.0 },
        { 0.0, 5e-6, 1e-7, 0.0, 5e-6, 1e-300, 2e-6, 0.0, 5e-6, 3e-6, 1e-5, 0.0, 4e-6 },
        { 1e-300, 0.0, 0.0, 0.0, 1e-300, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 5e-6 },
    };

    for (const auto& reductions : runs)
        for (const auto set : availableLaneSets())
            for (const int count : { 1, 2, 5, 9, 13 })
            {
                SCOPED_TRACE (std::string (laneInstructionSetName (set)) + " count " + std::to_string (count) + " run from " + std::to_string (reductions[1]));
                std::vector<double> gain (reductions.size()), reduction (reductions.size());
                const auto kinds = engineLaneKernels (set).reductionGains (reductions.data(), count, gain.data(), reduction.data());
                EXPECT_EQ (kinds.any, std::any_of (reduction.begin(), reduction.begin() + count, [] (double b) { return b > 0.0; }));
                EXPECT_EQ (kinds.anySmall, std::any_of (reduction.begin(), reduction.begin() + count, [] (double b) { return b > 0.0 && b <= SaturatorChunk::smallReduction; }));
                EXPECT_EQ (kinds.allSmall, std::all_of (reduction.begin(), reduction.begin() + count, [] (double b) { return b <= SaturatorChunk::smallReduction; }));

                for (int k = 0; k < count; ++k)
                {
                    const auto i = static_cast<std::size_t> (k);
                    const double expected = reductions[i] > 0.0 ? lanes::expScalar (-reductions[i] * 0.11512925464970228420) : 1.0;
                    EXPECT_EQ (gain[i], expected) << reductions[i];
                    EXPECT_EQ (reduction[i], 1.0 / expected - 1.0) << reductions[i];
                }
            }
}
