// What hosts and plug-in validators do to a processor: many instances, every rate and block size,
// re-preparing mid-stream, oversized blocks, bypass switching, automation every block, and bad
// samples, rates and parameter values. Every audio call is checked for allocations and locks.

#include "HostSession.h"
#include "JuceAssertions.h"

#include <array>
#include <limits>
#include <thread>

namespace lumo::conformance
{
namespace
{

    int latencyFor (double rate) { return static_cast<int> (std::llround (0.006 * rate)); }

    TEST (ProcessorConformance, ManyInstancesComeAndGoAndRunSideBySide)
    {
        ASSERT_TRUE (test::realtimeHooksActive());

        // One after another, each prepared and run briefly, as a validator's scan does.
        std::mt19937 random (7);
        for (int i = 0; i < 48; ++i)
        {
            HostSession session (i % 2 == 0 ? 2 : 1);
            ASSERT_TRUE (session.layoutAccepted);
            session.prepare (hostSampleRates()[random() % hostSampleRates().size()], 256);
            for (int b = 0; b < 8; ++b)
                session.processBlock (static_cast<int> (random() % 700), b % 5 == 4);
            session.expectHealthy ("instance " + std::to_string (i));
        }

        // Many alive at once, each on its own audio thread, as a session with many tracks runs.
        constexpr int alive = 12;
        std::vector<std::unique_ptr<HostSession>> sessions;
        for (int i = 0; i < alive; ++i)
        {
            sessions.push_back (std::make_unique<HostSession> (1 + i % 2));
            sessions.back()->prepare (i % 3 == 0 ? 44100.0 : 48000.0 * (1 + i % 2), 512);
        }

        std::vector<std::thread> threads;
        for (int i = 0; i < alive; ++i)
            threads.emplace_back ([&session = *sessions[static_cast<std::size_t> (i)], i] {
                std::mt19937 blockRandom (static_cast<unsigned> (100 + i));
                for (int b = 0; b < 150; ++b)
                {
                    session.automate (static_cast<float> (blockRandom() % 1001) / 1000.0f);
                    session.processBlock (1 + static_cast<int> (blockRandom() % 1024), false);
                }
            });

        for (auto& thread : threads)
            thread.join();

        for (int i = 0; i < alive; ++i)
            sessions[static_cast<std::size_t> (i)]->expectHealthy ("concurrent instance " + std::to_string (i));
    }

    // Every rate, both layouts: blocks of every host size (larger than announced too), a new random
    // weight every block, bypass switched every few blocks, and a prepare at another rate halfway.
    TEST (ProcessorConformance, EveryRateLayoutAndBlockSizeStaysFiniteBoundedAndRealtimeSafe)
    {
        const auto& rates = hostSampleRates();
        const auto& sizes = hostBlockSizes();

        for (std::size_t r = 0; r < rates.size(); ++r)
            for (const int numChannels : { 1, 2 })
            {
                const auto rate = rates[r];
                const auto secondRate = rates[(r + 5) % rates.size()];
                const auto context = std::to_string (static_cast<int> (rate)) + " Hz then " + std::to_string (static_cast<int> (secondRate))
                                     + " Hz, " + std::to_string (numChannels) + " channel(s)";
                SCOPED_TRACE (context);

                std::mt19937 random (static_cast<unsigned> (r * 2 + static_cast<std::size_t> (numChannels)));
                HostSession session (numChannels);
                ASSERT_TRUE (session.layoutAccepted);
                session.prepare (rate, 512);
                EXPECT_EQ (session.processor->getLatencySamples(), latencyFor (rate));

                auto runFor = [&] (double seconds) {
                    const auto total = static_cast<std::int64_t> (seconds * session.effectiveRate());
                    const auto start = session.position;
                    bool bypassed = false;
                    int untilSwitch = 3;
                    std::size_t next = random() % sizes.size();

                    while (session.position - start < total)
                    {
                        if (--untilSwitch == 0)
                        {
                            bypassed = ! bypassed;
                            untilSwitch = 1 + static_cast<int> (random() % 6);
                        }

                        session.automate (static_cast<float> (random() % 1001) / 1000.0f);
                        // Walk through every size in turn, from a random start, so that each rate
                        // sees all of them.
                        session.processBlock (sizes[next], bypassed);
                        next = (next + 1) % sizes.size();
                    }
                };

                runFor (1.2);
                session.prepare (secondRate, 1024); // mid-stream, as a host changing its rate does
                EXPECT_EQ (session.processor->getLatencySamples(), latencyFor (secondRate));
                runFor (1.2);
                session.expectHealthy (context);
                EXPECT_GT (session.largestOutput, 0.01f) << "the signal comes through";
            }
    }

    // Bypassed blocks are the input delayed by exactly the latency, whatever the processed blocks
    // before them did; processed blocks after a bypass carry on from the same delay line, so quiet
    // audio at weight 0 comes out as the delayed input (times the small trim) with no gap or repeat.
    TEST (ProcessorConformance, BypassSwitchingKeepsAudioContinuousAndAligned)
    {
        for (const double rate : { 44100.0, 96000.0 })
            for (const int numChannels : { 1, 2 })
            {
                SCOPED_TRACE (std::to_string (static_cast<int> (rate)) + " Hz, " + std::to_string (numChannels) + " channel(s)");
                HostSession session (numChannels);
                session.automate (0.0f);
                session.prepare (rate, 256);
                const int latency = session.processor->getLatencySamples();

                // A quiet line that never reaches the compressor's threshold, with a 2 kHz partial so
                // that a shift of a single sample would show.
                auto quiet = [rate] (std::int64_t n, int channel) {
                    const double t = static_cast<double> (n) / rate, twoPi = 2.0 * 3.14159265358979323846;
                    return static_cast<float> ((channel == 0 ? 0.01 : 0.008) * (std::sin (twoPi * 55.0 * t) + 0.5 * std::sin (twoPi * 110.0 * t) + 0.4 * std::sin (twoPi * 2000.0 * t)));
                };

                std::vector<std::vector<float>> in (static_cast<std::size_t> (numChannels)), out (static_cast<std::size_t> (numChannels));
                std::vector<bool> wasBypassed;
                std::mt19937 random (static_cast<unsigned> (rate) + static_cast<unsigned> (numChannels));
                std::array<std::vector<float>, 2> block;
                bool bypassed = false;

                while (in[0].size() < static_cast<std::size_t> (rate * 1.5))
                {
                    if (random() % 3 == 0)
                        bypassed = ! bypassed;

                    const int size = static_cast<int> (random() % 1500);
                    std::array<const float*, 2> pointers {};
                    for (int c = 0; c < numChannels; ++c)
                    {
                        auto& samples = block[static_cast<std::size_t> (c)];
                        samples.resize (static_cast<std::size_t> (size));
                        for (int i = 0; i < size; ++i)
                            samples[static_cast<std::size_t> (i)] = quiet (static_cast<std::int64_t> (in[0].size()) + i, c);
                        pointers[static_cast<std::size_t> (c)] = samples.data();
                    }

                    session.processBlock (size, bypassed, pointers.data());

                    for (int c = 0; c < numChannels; ++c)
                        for (int i = 0; i < size; ++i)
                        {
                            in[static_cast<std::size_t> (c)].push_back (session.lastInput().getSample (c, i));
                            out[static_cast<std::size_t> (c)].push_back (session.lastOutput().getSample (c, i));
                        }
                    for (int i = 0; i < size; ++i)
                        wasBypassed.push_back (bypassed);
                }

                session.expectHealthy ("bypass switching");

                float worstBypassed = 0.0f, worstProcessed = 0.0f;
                for (int c = 0; c < numChannels; ++c)
                    for (std::size_t n = static_cast<std::size_t> (latency); n < in[0].size(); ++n)
                    {
                        const auto difference = std::abs (out[static_cast<std::size_t> (c)][n] - in[static_cast<std::size_t> (c)][n - static_cast<std::size_t> (latency)]);
                        if (wasBypassed[n])
                            worstBypassed = std::max (worstBypassed, difference);
                        else
                            worstProcessed = std::max (worstProcessed, difference);
                    }

                EXPECT_EQ (worstBypassed, 0.0f) << "bypassed audio is the input delayed by " << latency << " samples";
                // The trim (+0.07 dB), the noise floor and the slowly adapting match move it by under
                // 2 % of the signal's peak; a gap or a repeat of one sample moves the 2 kHz partial alone
                // by about 0.001 at 44.1 kHz.
                EXPECT_LT (worstProcessed, 0.0004f) << "processed audio follows the same delay line";
            }
    }

    // Non-finite input samples, and samples far beyond full scale, go in as silence: the output is
    // exactly what silence in their place gives, and the processor carries on normally. Denormals
    // keep the output finite.
    TEST (ProcessorConformance, BadSamplesGoInAsSilenceOrStayFinite)
    {
        constexpr float nan = std::numeric_limits<float>::quiet_NaN();
        constexpr float inf = std::numeric_limits<float>::infinity();

        struct Case
        {
            const char* name;
            float value;
            bool sameAsSilence;
        };

        const std::array<Case, 7> cases { {
            { "quiet NaN", nan, true },
            { "+Inf", inf, true },
            { "-Inf", -inf, true },
            { "signalling NaN", std::numeric_limits<float>::signaling_NaN(), true },
            { "+60 dBFS", 1000.0f, true },
            { "largest float", std::numeric_limits<float>::max(), true },
            { "denormal", std::numeric_limits<float>::denorm_min(), false },
        } };

        constexpr double rate = 48000.0;
        constexpr int blockSize = 480, numBlocks = 200, badFrom = 60, badTo = 64;

        auto run = [&] (const Case* bad, bool silence, std::vector<float>& result) {
            HostSession session (2);
            session.restoreState ([] {
                juce::MemoryBlock block;
                juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<STATE noiseSeed=\"77\"><PARAM id=\"weight\" value=\"60\"/></STATE>"), block);
                return block;
            }());
            session.prepare (rate, blockSize);

            std::array<std::vector<float>, 2> samples { std::vector<float> (blockSize), std::vector<float> (blockSize) };
            for (int b = 0; b < numBlocks; ++b)
            {
                std::array<const float*, 2> pointers { samples[0].data(), samples[1].data() };
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const auto n = static_cast<std::int64_t> (b) * blockSize + i;
                        const bool inBadStretch = b >= badFrom && b < badTo && (i % 7 == 0 || b == badFrom + 1);
                        float x = bassSample (n, rate, c);
                        if (inBadStretch)
                            x = silence ? 0.0f : bad->value;
                        samples[static_cast<std::size_t> (c)][static_cast<std::size_t> (i)] = x;
                    }

                session.processBlock (blockSize, false, pointers.data());
                for (int i = 0; i < blockSize; ++i)
                    result.push_back (session.lastOutput().getSample (0, i));
            }
            return session.largestOutput;
        };

        std::vector<float> reference;
        run (nullptr, true, reference);

        for (const auto& c : cases)
        {
            std::vector<float> output;
            run (&c, false, output);
            ASSERT_EQ (output.size(), reference.size());

            std::size_t firstNonFinite = output.size();
            for (std::size_t i = 0; i < output.size() && firstNonFinite == output.size(); ++i)
                if (! std::isfinite (output[i]))
                    firstNonFinite = i;
            EXPECT_EQ (firstNonFinite, output.size()) << c.name << ": the output stays finite";

            if (c.sameAsSilence)
                EXPECT_TRUE (output == reference) << c.name << ": goes in exactly as silence would";
            else
            {
                // After the bad stretch and the release, the output is back to normal levels.
                float tail = 0.0f;
                for (std::size_t i = output.size() - 20 * blockSize; i < output.size(); ++i)
                    tail = std::max (tail, std::abs (output[i]));
                EXPECT_LE (tail, HostSession::outputBound) << c.name << ": recovers";
            }
        }
    }

    // Samples far beyond full scale (a broken plug-in upstream) must neither overflow the output nor
    // take over the learned part level: a burst of them is not a bass part. (Learned from such a
    // burst, a part level of about +39 dB would make every real block count as quiet, so that it was
    // never learned again, and the project would save it.)
    TEST (ProcessorConformance, ABurstOfAbsurdSamplesNeitherOverflowsNorTakesOverTheLearnedLevel)
    {
        for (const float absurd : { 1000.0f, std::numeric_limits<float>::max() })
        {
            auto run = [absurd] (bool withBurst) {
                HostSession session (2);
                session.prepare (48000.0, 480);
                std::array<std::vector<float>, 2> samples { std::vector<float> (480), std::vector<float> (480) };
                for (int b = 0; b < 600; ++b)
                {
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < 480; ++i)
                            samples[static_cast<std::size_t> (c)][static_cast<std::size_t> (i)] = (withBurst && b >= 60 && b < 64 && i % 7 == 0) ? absurd : bassSample (b * 480 + i, 48000.0, c);
                    std::array<const float*, 2> pointers { samples[0].data(), samples[1].data() };
                    session.processBlock (480, false, pointers.data());
                }
                session.expectHealthy ("after a burst of " + std::to_string (absurd), std::numeric_limits<float>::max());
                return session.processor->getPartReport().levelDb;
            };

            EXPECT_NEAR (run (true), run (false), 3.0) << absurd;
        }
    }

    // prepareToPlay with rates no real device has: the engine runs at the nearest rate it supports
    // (8 kHz to 768 kHz; anything not finite, zero or negative as 44.1 kHz) and reports that latency.
    TEST (ProcessorConformance, AbsurdSampleRatesAreClampedAndStillProcess)
    {
        struct Case
        {
            double rate;
            double runsAt;
        };

        const std::array<Case, 9> cases { {
            { 0.0, 44100.0 },
            { -48000.0, 44100.0 },
            { std::numeric_limits<double>::quiet_NaN(), 44100.0 },
            { std::numeric_limits<double>::infinity(), 44100.0 },
            { 1.0, 8000.0 },
            { 7999.9, 8000.0 },
            { 1.0e9, 768000.0 },
            { std::numeric_limits<double>::denorm_min(), 8000.0 },
            { 768000.0, 768000.0 },
        } };

        for (const auto& c : cases)
            for (const int numChannels : { 1, 2 })
            {
                HostSession session (numChannels);
                session.prepare (c.rate, 512);
                const auto context = "rate " + std::to_string (c.rate);
                EXPECT_EQ (session.processor->getLatencySamples(), latencyFor (c.runsAt)) << context;
                EXPECT_EQ (session.processor->getEngine().sampleRate(), c.runsAt) << context;

                for (int b = 0; b < 40; ++b)
                {
                    session.automate (static_cast<float> (b % 11) / 10.0f);
                    session.processBlock (hostBlockSizes()[static_cast<std::size_t> (b) % hostBlockSizes().size()], b % 7 == 3);
                }
                session.expectHealthy (context);
            }
    }

    // Host automation can deliver anything: NaN, infinities, values outside 0..1. The weight stays
    // in range, the audio stays finite, and a NaN leaves the last good weight in force.
    // JUCE's range asserts on each out-of-range value (a host's fault that it copes with); nothing
    // else may.
    TEST (ProcessorConformance, WildAutomationValuesKeepTheWeightInRange)
    {
        const lumo::test::JuceAssertionCapture assertions;
        constexpr float nan = std::numeric_limits<float>::quiet_NaN();
        constexpr float inf = std::numeric_limits<float>::infinity();

        struct Case
        {
            const char* name;
            float normalised;
            float expectedWeight; // NaN: the weight before it stays
        };

        const std::array<Case, 7> cases { {
            { "NaN", nan, nan },
            { "+Inf", inf, 100.0f },
            { "-Inf", -inf, 0.0f },
            { "above one", 1.7f, 100.0f },
            { "below zero", -0.3f, 0.0f },
            { "largest float", std::numeric_limits<float>::max(), 100.0f },
            { "in range", 0.625f, 62.5f },
        } };

        for (const auto& c : cases)
        {
            HostSession session (2);
            session.automate (0.4f);
            session.prepare (48000.0, 512);
            session.processBlock (512, false);
            session.automate (c.normalised);
            auto* weight = session.processor->getValueTreeState().getParameter ("weight");

            for (int b = 0; b < 100; ++b)
                session.processBlock (512, false);

            session.expectHealthy (c.name);
            const auto raw = session.processor->getWeightValue()->load();
            EXPECT_TRUE (std::isfinite (weight->getValue())) << c.name;
            EXPECT_GE (raw, 0.0f) << c.name;
            EXPECT_LE (raw, 100.0f) << c.name;

            if (std::isnan (c.expectedWeight))
                EXPECT_TRUE (std::isnan (raw) || raw == 40.0f) << c.name << ": " << raw;
            else
                EXPECT_FLOAT_EQ (raw, c.expectedWeight) << c.name;
        }

        for (const auto& message : assertions.messagesNotFrom ({ "juce_NormalisableRange.h" }))
            ADD_FAILURE() << message;
    }

} // namespace
} // namespace lumo::conformance
