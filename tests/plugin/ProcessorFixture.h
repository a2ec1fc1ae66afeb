/*
 * Gives each test a fresh processor and the steps a host would take with it: choose a layout and
 * rate, move the weight, run audio through. A test calls prepare before processTone, which sizes
 * its buffer by the channels of the current layout.
 */
#pragma once

#include "LumoProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace lumo::test
{

/** A processor with JUCE's message machinery running, prepared for a layout and a rate. */
class ProcessorFixture : public ::testing::Test
{
protected:
    void SetUp() override { processor = std::make_unique<LumoProcessor>(); }

    void prepare (double sampleRate, int numChannels = 2, int blockSize = 512)
    {
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        // A refused layout ends prepare here with a fatal failure, before the rate is set.
        ASSERT_TRUE (processor->setBusesLayout (layout));
        // prepareToPlay does not store the rate and block size in the JUCE base class, so they are
        // set first.
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
    }

    void setWeight (float weight)
    {
        auto* parameter = processor->getValueTreeState().getParameter ("weight");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (weight));
    }

    /** A 55 Hz tone at `amplitude`, the same on every channel. */
    static void fillTone (juce::AudioBuffer<float>& buffer, double sampleRate, double amplitude, int startSample)
    {
        // The phase comes from the absolute sample index, so the tone runs on unbroken from block
        // to block.
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, static_cast<float> (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * (startSample + i) / sampleRate)));
    }

    /** Processes `seconds` of the tone in blocks of 512. */
    void processTone (double sampleRate, double seconds, double amplitude = 0.3)
    {
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;
        const auto total = static_cast<int> (seconds * sampleRate);

        // The last block is always full, so the length rounds up: 0.5 s at 48000 Hz is 24000
        // samples, run as 47 blocks or 24064 samples.
        for (int done = 0; done < total; done += buffer.getNumSamples())
        {
            fillTone (buffer, sampleRate, amplitude, done);
            processor->processBlock (buffer, midi);
        }
    }

    // Declared before the processor so that it is destroyed after it; the processor needs JUCE
    // running until it is gone.
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<LumoProcessor> processor;
};

} // namespace lumo::test
