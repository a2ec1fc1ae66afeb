/*
 * Drives a LumoProcessor as a host would and checks what the host can observe: latency, accepted
 * layouts, meters, parameter range, bypass and destruction from another thread. Most tests prepare
 * the processor, run a tone or a hand-made block, then read the atomic meters or the output
 * buffer. The destruction test instead builds its own processor and runs the message loop itself,
 * so that a parameter timer callback can overlap with the deletion. The last test demands that
 * processing neither allocates nor locks, even with a restored state waiting.
 */
#include "ProcessorFixture.h"
#include "JuceAssertions.h"
#include "RealtimeGuard.h"

#include <array>
#include <atomic>
#include <limits>
#include <thread>

namespace lumo::test
{
namespace
{

    class ProcessorTest : public ProcessorFixture
    {
    };

    TEST_F (ProcessorTest, ReportsLatencyOfSixMillisecondsAtEveryRate)
    {
        EXPECT_EQ (processor->getLatencySamples(), 265) << "before the first prepareToPlay";

        struct Case
        {
            double sampleRate;
            int latency;
        };
        // Six milliseconds are rounded to whole samples: 44100 Hz gives 264.6, so 265. The first
        // rate comes back at the end to show that the latency also shrinks again after 96000 Hz.
        for (const auto [sampleRate, latency] : std::array<Case, 4> { { { 44100.0, 265 }, { 48000.0, 288 }, { 96000.0, 576 }, { 44100.0, 265 } } })
        {
            prepare (sampleRate);
            EXPECT_EQ (processor->getLatencySamples(), latency) << sampleRate;
        }
    }

    TEST_F (ProcessorTest, AcceptsOnlyMatchingMonoOrStereoLayouts)
    {
        using Set = juce::AudioChannelSet;
        struct Case
        {
            Set input, output;
            bool accepted;
        };
        // Equal input and output are not enough: the disabled pair and the 5.1 pair match but are
        // still refused.
        const std::array<Case, 8> cases { {
            { Set::mono(), Set::mono(), true },
            { Set::stereo(), Set::stereo(), true },
            { Set::mono(), Set::stereo(), false },
            { Set::stereo(), Set::mono(), false },
            { Set::disabled(), Set::disabled(), false },
            { Set::disabled(), Set::stereo(), false },
            { Set::stereo(), Set::disabled(), false },
            { Set::create5point1(), Set::create5point1(), false },
        } };

        for (const auto& c : cases)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (c.input);
            layout.outputBuses.add (c.output);
            EXPECT_EQ (processor->checkBusesLayoutSupported (layout), c.accepted)
                << c.input.getDescription() << " -> " << c.output.getDescription();
        }
    }

    TEST_F (ProcessorTest, EmptyBlockCountsButLeavesThePeak)
    {
        prepare (48000.0);
        processTone (48000.0, 0.5, 0.9);
        // The reduction must be above zero first, or the zero expected after the empty block would
        // prove nothing.
        ASSERT_GT (processor->meterGainReductionDb.load(), 0.0f);

        // A planted value that the empty block must leave alone.
        processor->meterOutputPeak = 0.25f;
        const auto blocksBefore = processor->meterBlockCount.load();

        juce::AudioBuffer<float> empty (2, 0);
        juce::MidiBuffer midi;
        processor->processBlock (empty, midi);

        EXPECT_EQ (processor->meterBlockCount.load(), blocksBefore + 1);
        EXPECT_EQ (processor->meterGainReductionDb.load(), 0.0f);
        EXPECT_EQ (processor->meterOutputPeak.load(), 0.25f);
    }

    TEST_F (ProcessorTest, ProcessedBlocksPublishTheMeters)
    {
        prepare (44100.0);
        EXPECT_EQ (processor->meterPeriodMs.load(), 20.0f);

        setWeight (80.0f);
        processTone (44100.0, 1.0, 0.5);

        EXPECT_GT (processor->meterGainReductionDb.load(), 1.0f);
        // One cycle of 55 Hz lasts about 18.18 ms. The tolerance of 0.2 excludes the 20 ms
        // reported before any audio, so the period must really have been measured.
        EXPECT_NEAR (processor->meterPeriodMs.load(), 1000.0f / 55.0f, 0.2f);
        EXPECT_GT (processor->meterOutputPeak.load(), 0.05f);
        // 44100 samples fill 86 blocks and part of another, so 87 are counted; adding 511 before
        // dividing rounds up.
        EXPECT_EQ (processor->meterBlockCount.load(), (44100 + 511) / 512);
    }

    // Hosts may automate with anything: out-of-range values are clamped and a NaN changes nothing.
    // JUCE's range asserts on each such value (a host's fault that it copes with); nothing else may.
    TEST_F (ProcessorTest, WildAutomationKeepsTheWeightInRange)
    {
        const lumo::test::JuceAssertionCapture assertions;
        constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
        struct Case
        {
            float normalised;
            float weight;
        };
        const std::array<Case, 7> cases { { { nan, 40.0f }, { inf, 100.0f }, { -inf, 0.0f }, { 1.7f, 100.0f }, { -0.3f, 0.0f }, { 0.625f, 62.5f }, { 0.5f, 50.0f } } };

        auto* weight = processor->getValueTreeState().getParameter ("weight");
        // 0.12345 maps to 12.345, which snaps to 12.3.
        EXPECT_FLOAT_EQ (weight->convertFrom0to1 (0.12345f), 12.3f) << "0 to 100 in steps of 0.1";
        EXPECT_FLOAT_EQ (weight->getDefaultValue(), 0.3f);

        for (const auto& c : cases)
        {
            // Each case starts from 40, which differs from the default of 30, so a NaN that reset
            // the parameter would be noticed.
            setWeight (40.0f);
            weight->setValueNotifyingHost (c.normalised);
            EXPECT_FLOAT_EQ (processor->getWeightValue()->load(), c.weight) << c.normalised;
            EXPECT_TRUE (std::isfinite (weight->getValue())) << c.normalised;
        }

        for (const auto& message : assertions.messagesNotFrom ({ "juce_NormalisableRange.h" }))
            ADD_FAILURE() << message;
    }

    TEST_F (ProcessorTest, BypassDelaysByExactlyTheLatency)
    {
        for (const int numChannels : { 1, 2 })
        {
            // A new processor for each channel count, as the fixture builds only one per test.
            SetUp();
            prepare (48000.0, numChannels, 100);
            processTone (48000.0, 0.2, 0.9); // the bypassed path must not depend on what came before
            processor->releaseResources();
            prepare (48000.0, numChannels, 100);

            // At 48000 Hz this is 288 samples, so the impulse at sample 3 comes out at 291, in the
            // third block. The delay therefore has to carry over between blocks.
            const auto latency = processor->getLatencySamples();
            const int blockSize = 100, numBlocks = 5;
            juce::MidiBuffer midi;
            std::vector<float> out;

            for (int block = 0; block < numBlocks; ++block)
            {
                juce::AudioBuffer<float> buffer (numChannels, blockSize);
                buffer.clear();
                // The channels get different levels, 0.5 and 0.75, so that a mix-up between them
                // shows in the last channel, the one that is collected.
                if (block == 0)
                    for (int channel = 0; channel < numChannels; ++channel)
                        buffer.setSample (channel, 3, 0.5f + 0.25f * static_cast<float> (channel));

                processor->processBlockBypassed (buffer, midi);
                EXPECT_EQ (processor->meterGainReductionDb.load(), 0.0f);

                for (int i = 0; i < blockSize; ++i)
                    out.push_back (buffer.getSample (numChannels - 1, i));
            }

            const float expected = 0.5f + 0.25f * static_cast<float> (numChannels - 1);
            // The comparison is exact: bypass may delay a sample but not alter it, and everything
            // around the impulse must be zero, with nothing left of the earlier tone.
            for (int i = 0; i < static_cast<int> (out.size()); ++i)
                ASSERT_EQ (out[static_cast<std::size_t> (i)], i == 3 + latency ? expected : 0.0f) << "sample " << i << ", " << numChannels << " channels";
        }
    }

    // In a plug-in on Linux, JUCE's message thread runs beside the host's threads, and a host may
    // destroy the plug-in on one of its own (JUCE's LV2 wrapper then deletes it with no lock). The
    // parameter state's timer callback must never run on a destroyed processor: destruction waits
    // for it. The listener holds a timer callback in progress while the "host" destroys it.
    TEST_F (ProcessorTest, DestructionOnAHostThreadWaitsForTheParameterTimerCallback)
    {
        struct CallbackHolder final : juce::ValueTree::Listener
        {
            void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override
            {
                // The thread test comes first, so a change reported on another thread does not use
                // up the single entry. Only the first callback on the message thread is held.
                if (! juce::MessageManager::getInstance()->isThisTheMessageThread() || entered.exchange (true))
                    return;

                inCallback.signal();
                // The pause gives the host thread time to finish deleting, if nothing stops it.
                // The flag is read afterwards, so it is true only if the deletion did not wait.
                juce::Thread::sleep (200);
                destroyedDuringCallback = destroyed.load();
            }

            juce::WaitableEvent inCallback;
            std::atomic<bool> entered { false }, destroyed { false }, destroyedDuringCallback { false };
        } holder;

        // The AudioProcessor constructor takes this type in, so it is set just around the
        // construction and then put back for later processors.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        auto plugin = std::make_unique<LumoProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        plugin->getValueTreeState().state.addListener (&holder);
        plugin->getValueTreeState().getParameter ("weight")->setValueNotifyingHost (0.7f); // for the timer to flush

        // If the callback never comes, the processor is not deleted here, but destroyed is still
        // set so that the loop below ends and the expectations report it.
        std::thread host ([&] {
            if (holder.inCallback.wait (5000))
                plugin.reset();
            holder.destroyed = true;
        });

        // This is the message thread, so it must keep dispatching for the timer to fire at all;
        // joining the host thread at once would leave it waiting for the signal.
        for (const auto deadline = juce::Time::getMillisecondCounter() + 5000;
             ! holder.destroyed && juce::Time::getMillisecondCounter() < deadline;)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        // plugin is not atomic, so it is read only after the host thread has ended.
        host.join();
        EXPECT_TRUE (holder.entered) << "the parameter timer never flushed the weight";
        EXPECT_EQ (plugin, nullptr);
        EXPECT_FALSE (holder.destroyedDuringCallback);
    }

    TEST_F (ProcessorTest, ProcessingAllocatesAndLocksNothing)
    {
        // Without working hooks the counts would be zero whatever the processor did.
        ASSERT_TRUE (realtimeHooksActive());
        prepare (48000.0, 2, 512);
        processTone (48000.0, 0.1); // warm-up

        // A restore waiting to be applied and a weight change make the block do all it can.
        juce::MemoryBlock state;
        // The processor's own state is taken as a template, so only the three attributes below
        // differ from what it saved.
        processor->getStateInformation (state);
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
        xml->setAttribute ("partLevelDb", -12.0);
        xml->setAttribute ("partSeconds", 5.0);
        xml->setAttribute ("partMatchDb", 1.0);
        juce::AudioProcessor::copyXmlToBinary (*xml, state);
        processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        setWeight (75.0f);

        juce::AudioBuffer<float> buffer (2, 512);
        fillTone (buffer, 48000.0, 0.5, 0);
        juce::MidiBuffer midi;

        // Opened only once the buffer, state and weight are ready, as preparing them may allocate.
        // The bypassed block between two normal ones covers the switch in both directions.
        RealtimeGuard guard;
        processor->processBlock (buffer, midi);
        processor->processBlockBypassed (buffer, midi);
        processor->processBlock (buffer, midi);
        EXPECT_EQ (guard.allocations(), 0u);
        EXPECT_EQ (guard.locks(), 0u);
    }

} // namespace
} // namespace lumo::test
