#pragma once

#include "LumoProcessor.h"
#include "RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace lumo::conformance
{

/** What the suite has done, summed over the whole run and printed at its end. */
struct Tally
{
    std::atomic<std::int64_t> instances { 0 }, blocks { 0 }, samples { 0 };
    std::atomic<float> largestOutput { 0.0f }; // over sessions fed in-range input

    void noteRate (double rate)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (std::isnan (rate))
            sawNaNRate = true; // a NaN has no place in an ordered set
        else
            rates.insert (rate);
    }

    void noteBlockSize (int size)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        blockSizes.insert (size);
    }

    void noteOutput (float magnitude)
    {
        auto seen = largestOutput.load();
        while (magnitude > seen && ! largestOutput.compare_exchange_weak (seen, magnitude)) {}
    }

    std::string summary() const;

    static Tally& get()
    {
        static Tally tally;
        return tally;
    }

private:
    mutable std::mutex mutex;
    std::set<double> rates;
    bool sawNaNRate = false;
    std::set<int> blockSizes;
};

/** A bass-like test signal: plucked notes on a walking line, a little second harmonic, and a
    level that changes from phrase to phrase. Deterministic for a given start sample and rate. */
inline float bassSample (std::int64_t n, double rate, int channel)
{
    static constexpr double notesHz[] = { 41.2, 55.0, 61.7, 49.0, 73.4, 36.7, 82.4, 46.2 };
    const double t = static_cast<double> (n) / rate;
    const auto note = static_cast<std::int64_t> (t / 0.35);
    const double inNote = t - static_cast<double> (note) * 0.35;
    const double hz = notesHz[note % 8];
    const double level = (note / 8) % 3 == 0 ? 0.9 : ((note / 8) % 3 == 1 ? 0.25 : 0.05);
    const double phase = 2.0 * 3.14159265358979323846 * hz * inNote;
    const double v = level * std::exp (-inNote / 0.25) * (std::sin (phase) + 0.3 * std::sin (2.0 * phase));
    return static_cast<float> (channel == 0 ? v : 0.8 * v);
}

/** Drives one LumoProcessor the way a host does: a layout, a rate, blocks of any size, and
    real-time checks on every audio call. The calling thread is the audio thread. */
class HostSession
{
public:
    static constexpr int largestBlock = 8192;

    explicit HostSession (int numChannelsToUse, std::unique_ptr<LumoProcessor> existing = nullptr)
        : processor (existing != nullptr ? std::move (existing) : std::make_unique<LumoProcessor>()),
          numChannels (numChannelsToUse),
          input (numChannelsToUse, largestBlock),
          output (numChannelsToUse, largestBlock)
    {
        Tally::get().instances += 1;
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        layoutAccepted = processor->setBusesLayout (layout);
    }

    /** prepareToPlay as a host does it, announcing `announcedBlock` samples per block. */
    void prepare (double rate, int announcedBlock = 512)
    {
        sampleRate = rate;
        processor->setRateAndBufferSizeDetails (rate, announcedBlock);
        processor->prepareToPlay (rate, announcedBlock);
        Tally::get().noteRate (rate);
    }

    /** Sets the weight as a host's automation does (the format wrappers pass the host's
        normalised value on this way). */
    void automate (float normalised) { processor->getValueTreeState().getParameter ("weight")->setValueNotifyingHost (normalised); }

    /** Processes `size` samples of the test signal (or of `source` when given), processed or
        bypassed, inside a real-time guard; the block's output stays in output(). */
    void processBlock (int size, bool bypassed, const float* const* source = nullptr)
    {
        size = std::clamp (size, 0, largestBlock);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            for (int i = 0; i < size; ++i)
                input.setSample (channel, i, source != nullptr ? source[channel][i] : bassSample (position + i, effectiveRate(), channel));
            output.copyFrom (channel, 0, input, channel, 0, size);
        }

        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), numChannels, size);

        std::size_t allocations = 0, locks = 0;
        {
            test::RealtimeGuard guard;
            if (bypassed)
                processor->processBlockBypassed (block, midi);
            else
                processor->processBlock (block, midi);
            allocations = guard.allocations();
            locks = guard.locks();
        }

        if ((allocations != 0 || locks != 0) && firstRealtimeFault.empty())
            firstRealtimeFault = "block " + std::to_string (blocksDone) + " (" + std::to_string (size) + " samples, "
                                 + (bypassed ? "bypassed" : "processed") + "): " + std::to_string (allocations)
                                 + " allocations, " + std::to_string (locks) + " locks";

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < size; ++i)
            {
                const auto y = output.getSample (channel, i);
                if (! std::isfinite (y) && firstNonFinite.empty())
                    firstNonFinite = "block " + std::to_string (blocksDone) + ", sample " + std::to_string (i);
                largestOutput = std::max (largestOutput, std::abs (y));
            }

        position += size;
        blocksDone += 1;
        Tally::get().blocks += 1;
        Tally::get().samples += size;
        Tally::get().noteBlockSize (size);
    }

    /** Fails the test if any audio call so far allocated, locked or produced a non-finite or
        unbounded sample. */
    void expectHealthy (const std::string& context, float bound = outputBound) const
    {
        EXPECT_TRUE (firstRealtimeFault.empty()) << context << ": " << firstRealtimeFault;
        EXPECT_TRUE (firstNonFinite.empty()) << context << ": non-finite output at " << firstNonFinite;
        EXPECT_LE (largestOutput, bound) << context;

        if (bound == outputBound)
            Tally::get().noteOutput (largestOutput); // in-range input only
    }

    /** The input of the last block, as it went in. */
    const juce::AudioBuffer<float>& lastInput() const noexcept { return input; }
    const juce::AudioBuffer<float>& lastOutput() const noexcept { return output; }

    juce::MemoryBlock saveState() const
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    }

    void restoreState (const juce::MemoryBlock& block)
    {
        processor->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    }

    /** The signal's time base follows the rate the engine really runs at (absurd rates are
        clamped or replaced by the engine). */
    double effectiveRate() const noexcept { return processor->getEngine().sampleRate(); }

    // Input of at most full scale comes out below +18 dBFS whatever the weight, the learned
    // level and the loudness match do (their corrections are bounded).
    static constexpr float outputBound = 8.0f;

    std::unique_ptr<LumoProcessor> processor;
    const int numChannels;
    bool layoutAccepted = false;
    double sampleRate = 0.0;
    std::int64_t position = 0, blocksDone = 0;
    float largestOutput = 0.0f;

private:
    juce::AudioBuffer<float> input, output;
    juce::MidiBuffer midi;
    std::string firstRealtimeFault, firstNonFinite;
};

/** Block sizes a host may use: none, one, odd, powers of two and up to the largest. */
inline const std::vector<int>& hostBlockSizes()
{
    static const std::vector<int> sizes { 0, 1, 2, 3, 5, 17, 31, 64, 100, 127, 128, 441, 480, 511, 512, 513,
                                          1000, 1024, 1031, 2048, 3001, 4096, 4097, 8191, 8192 };
    return sizes;
}

inline const std::vector<double>& hostSampleRates()
{
    static const std::vector<double> rates { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0,
                                             88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0 };
    return rates;
}

} // namespace lumo::conformance
