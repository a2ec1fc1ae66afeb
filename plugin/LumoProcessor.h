#pragma once

#include "CompressorEngine.h"
#include "PartHandOver.h"
#include "PartReport.h"
#include "PartValues.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <optional>

/** Lumo's audio processor: one `weight` parameter, one compressor engine, a saved state that
    carries the instance's noise seed and the learned part values, and five meter values for the
    editor.

    Threads:
    - audio thread: processBlock() and processBlockBypassed(); they never allocate, lock or throw;
    - host's state thread: getStateInformation() and setStateInformation();
    - prepareToPlay() while audio is stopped;
    - message thread: the editor, which reads the meter values and the raw weight value, and the
      parameter state's timer; in a plug-in on Linux it is a thread of JUCE's own beside the host's,
      so the destructor holds it still while the parameter state goes.
    Only lock-free values pass between them: the meter atomics, the noise seed, the raw parameter
    value, the restored part values (a sequence-locked hand-over) and the part report.
*/
class LumoProcessor final : public juce::AudioProcessor
{
public:
    LumoProcessor();
    ~LumoProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** The parameter state; the editor attaches its knob to "weight" through it. */
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return parameters; }

    /** The raw (0 to 100) value of `weight`; read it with a relaxed load from any thread. */
    const std::atomic<float>* getWeightValue() const noexcept { return weightValue; }

    /** The instance's noise seed. Any thread. */
    std::uint64_t getNoiseSeed() const noexcept { return noiseSeed.load(); }

    /** The part values as last learned or restored, each read whole. Any thread. */
    lumo::PartValues getPartReport() const noexcept;

    /** The engine, for offline tools that run the processor on their own thread. Only valid to
        call while no other thread is processing. */
    const lumo::CompressorEngine& getEngine() const noexcept { return engine; }

    /** Parses the saved text form of a noise seed: 1 to 20 decimal digits, no sign, at most
        2^64 - 1, surrounding spaces allowed. Anything else gives no value. */
    static std::optional<std::uint64_t> parseNoiseSeed (const juce::String& text);

    /** The processor most recently constructed on the calling thread and not yet taken or
        destroyed, handed out once: the LV2 entry finds with it the processor that JUCE's wrapper
        has just created inside its instantiate. */
    static LumoProcessor* takeConstructedOnThisThread() noexcept;

    static constexpr int initialLatencySamples = 265; // round (0.006 * 44100)
    static constexpr double defaultPartLevelDb = -18.0;

    //==============================================================================
    // Meter values. Written by the audio thread only; the editor reads them on its timer and
    // takes meterOutputPeak by exchanging it with 0. Relaxed order is enough.
    std::atomic<float> meterGainReductionDb { 0.0f };
    std::atomic<float> meterPeriodMs { 20.0f };
    std::atomic<std::int32_t> meterBlockCount { 0 };
    std::atomic<float> meterOutputPeak { 0.0f };
    std::atomic<std::int32_t> meterNoteCount { 0 };

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    std::uint64_t readOrCreateNoiseSeed();
    void applyPendingPart() noexcept;

    // Held by the destructor while the members from `parameters` on are destroyed; released last.
    std::optional<juce::MessageManagerLock> teardownLock;

    juce::AudioProcessorValueTreeState parameters;
    std::atomic<float>* weightValue = nullptr;

    std::atomic<std::uint64_t> noiseSeed { 0 };
    std::uint64_t appliedNoiseSeed = 0; // audio side only

    lumo::CompressorEngine engine;

    // Written by the audio thread after each block and by a restore; read by a save.
    lumo::PartReport partReport;
    lumo::PartHandOver partPending;
    std::atomic<bool> weightRestorePending { false }; // the weight was restored: jump to it, no ramp
    std::atomic<bool> restoreInProgress { false };    // a restore is replacing the parameter state

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumoProcessor)
};
