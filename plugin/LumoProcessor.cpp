#include "LumoProcessor.h"

#include "LumoEditor.h"
#include "SavedStateScreen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

namespace
{
const juce::Identifier stateType { "STATE" };
const juce::Identifier noiseSeedKey { "noiseSeed" };
constexpr const char* partLevelKey = "partLevelDb";
constexpr const char* partSecondsKey = "partSeconds";
constexpr const char* partMatchKey = "partMatchDb";
// Where the learner and the loudness match stand: their running values, space-separated, each
// written so that it reads back to the bit.
constexpr const char* partProgressKey = "partProgress";
constexpr const char* weightId = "weight";

/** Equal as saved and read back: the text form of a double may not round-trip to the bit. */
bool nearlyEqual (double a, double b)
{
    return std::abs (a - b) <= 1.0e-12 * std::max (1.0, std::max (std::abs (a), std::abs (b)));
}

juce::String progressText (const lumo::PartProgress& progress)
{
    juce::StringArray values;
    for (const auto v : progress.toArray())
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%.17g", v);
        values.add (text);
    }
    return values.joinIntoString (" ");
}

/** The progress a text of exactly its values holds, or nothing (the engine screens the values). */
std::optional<lumo::PartProgress> progressFromText (const juce::String& text)
{
    const auto tokens = juce::StringArray::fromTokens (text, " ", "");
    std::array<double, lumo::PartProgress::size> values {};

    if (static_cast<std::size_t> (tokens.size()) != values.size())
        return std::nullopt;

    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const auto token = tokens[static_cast<int> (i)].toStdString();
        char* end = nullptr;
        values[i] = std::strtod (token.c_str(), &end);
        if (token.empty() || end != token.c_str() + token.size())
            return std::nullopt;
    }

    return lumo::PartProgress::fromArray (values);
}

bool samePart (const lumo::PartValues& a, const lumo::PartValues& b)
{
    return nearlyEqual (a.levelDb, b.levelDb) && nearlyEqual (a.seconds, b.seconds) && nearlyEqual (a.matchDb, b.matchDb);
}

// The limits the engine applies to restored part values; applied on reading as well so
// that a save straight after a restore writes back only what the engine will use.
constexpr double minPartLevelDb = -80.0, maxPartLevelDb = 6.0;
constexpr double maxPartSeconds = 10.0;
constexpr double maxPartMatchDb = 10.0;

thread_local LumoProcessor* constructedOnThisThread = nullptr;
}

//==============================================================================
LumoProcessor::LumoProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, stateType, createParameterLayout())
{
    weightValue = parameters.getRawParameterValue (weightId);
    jassert (weightValue != nullptr);
    noiseSeed.store (readOrCreateNoiseSeed());
    setLatencySamples (initialLatencySamples);
    constructedOnThisThread = this;
}

LumoProcessor::~LumoProcessor()
{
    if (constructedOnThisThread == this)
        constructedOnThisThread = nullptr;

    // The parameter state flushes values into its tree from a timer on the message thread, and
    // stopping a timer does not wait for a callback that is running. In a plug-in on Linux that
    // thread is JUCE's own, beside the host's, and JUCE's LV2 wrapper deletes the processor on the
    // host's thread without a lock: the state could be freed under a running callback. The lock
    // keeps the message thread between messages until the members are gone. Tools and tests (no
    // wrapper) drive their processor themselves and run no message loop to take it from.
    if (wrapperType != wrapperType_Undefined && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        teardownLock.emplace();
}

LumoProcessor* LumoProcessor::takeConstructedOnThisThread() noexcept
{
    return std::exchange (constructedOnThisThread, nullptr);
}

juce::AudioProcessorValueTreeState::ParameterLayout LumoProcessor::createParameterLayout()
{
    constexpr float minWeight = 0.0f, maxWeight = 100.0f, weightStep = 0.1f, defaultWeight = 30.0f;

    // Linear 0 to 100 in steps of 0.1. Hosts may automate with anything: values beyond 0..1
    // are clamped as usual, and a NaN leaves the weight where it is (JUCE's default mapping would
    // pass it through into the parameter).
    auto weightParameter = std::make_shared<std::atomic<const juce::AudioParameterFloat*>> (nullptr);

    juce::NormalisableRange<float> range (
        minWeight, maxWeight,
        [weightParameter] (float start, float end, float proportion) {
            if (std::isnan (proportion))
            {
                const auto* parameter = weightParameter->load();
                return parameter != nullptr ? parameter->get() : defaultWeight;
            }
            return start + (end - start) * std::clamp (proportion, 0.0f, 1.0f);
        },
        [] (float start, float end, float value) {
            return std::isnan (value) ? value : std::clamp ((value - start) / (end - start), 0.0f, 1.0f);
        });
    range.interval = weightStep;

    auto weight = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { weightId, 1 }, "Weight", range, defaultWeight);
    weightParameter->store (weight.get());

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::move (weight));
    return layout;
}

//==============================================================================
std::optional<std::uint64_t> LumoProcessor::parseNoiseSeed (const juce::String& text)
{
    const auto digits = text.trim();

    if (digits.isEmpty() || digits.length() > 20 || ! digits.containsOnly ("0123456789"))
        return std::nullopt;

    std::uint64_t value = 0;

    for (auto character : digits)
    {
        const auto digit = static_cast<std::uint64_t> (character - '0');

        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10u)
            return std::nullopt;

        value = value * 10u + digit;
    }

    return value;
}

std::uint64_t LumoProcessor::readOrCreateNoiseSeed()
{
    const auto& stored = parameters.state.getProperty (noiseSeedKey);

    if (stored.isString())
        if (const auto seed = parseNoiseSeed (stored.toString()))
            return *seed;

    auto& random = juce::Random::getSystemRandom();
    const auto upper = static_cast<std::uint32_t> (random.nextInt());
    const auto lower = static_cast<std::uint32_t> (random.nextInt());
    const auto seed = (static_cast<std::uint64_t> (upper) << 32) | lower;

    parameters.state.setProperty (noiseSeedKey, juce::String (seed), nullptr);
    return seed;
}

//==============================================================================
const juce::String LumoProcessor::getName() const { return "Lumo"; }

void LumoProcessor::prepareToPlay (double sampleRate, int /*maximumExpectedSamplesPerBlock*/)
{
    appliedNoiseSeed = noiseSeed.load();
    engine.seedNoise (appliedNoiseSeed);
    engine.setWeight (static_cast<double> (weightValue->load (std::memory_order_relaxed)));
    engine.prepare (sampleRate);
    engine.finishWeightRamp();
    applyPendingPart();
    setLatencySamples (engine.latencySamples());
}

void LumoProcessor::releaseResources() {}

void LumoProcessor::applyPendingPart() noexcept
{
    // A restored weight belongs with the restored part values: it takes effect at once, as if
    // the state had been there from the start, rather than as a change (which would ramp and
    // start the loudness match afresh). The jump comes first, so that a restored match replaces
    // whatever the jump did to the match.
    if (weightRestorePending.exchange (false, std::memory_order_acquire))
    {
        if (const auto restoredWeight = static_cast<double> (weightValue->load (std::memory_order_relaxed));
            restoredWeight != engine.targetWeight())
        {
            engine.setWeight (restoredWeight);
            engine.finishWeightRamp();
        }
    }

    lumo::PartValues restored;

    if (partPending.tryTake (restored))
        engine.restorePart (restored.levelDb, restored.seconds, restored.matchDb,
                            restored.hasProgress ? &restored.progress : nullptr);
}

lumo::PartValues LumoProcessor::getPartReport() const noexcept { return partReport.load(); }

void LumoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();
    const auto numInputs = getTotalNumInputChannels();
    const auto numOutputs = getTotalNumOutputChannels();

    for (auto channel = numInputs; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, numSamples);

    // While a state is being restored the parameter may already hold the restored weight before
    // the restored set is published; it must reach the engine with that set, not as a change.
    const bool restoring = restoreInProgress.load (std::memory_order_acquire);

    if (! restoring)
        applyPendingPart();

    if (const auto seed = noiseSeed.load (std::memory_order_relaxed); seed != appliedNoiseSeed)
    {
        appliedNoiseSeed = seed;
        engine.seedNoise (appliedNoiseSeed);
    }

    if (! restoring)
        engine.setWeight (static_cast<double> (weightValue->load (std::memory_order_relaxed)));

    engine.process (buffer.getArrayOfWritePointers(),
                    std::min ({ numInputs, numOutputs, buffer.getNumChannels() }),
                    numSamples);

    // While a restored set waits, the report keeps showing it, so that a save in between
    // writes back what was loaded rather than what it is about to replace.
    if (! partPending.hasPending())
        partReport.tryStore (engine.partValues());

    meterGainReductionDb.store (engine.takeGainReductionPeakDb(), std::memory_order_relaxed);
    meterPeriodMs.store (static_cast<float> (engine.periodSamples() / engine.sampleRate() * 1000.0),
                         std::memory_order_relaxed);
    meterNoteCount.store (engine.noteCount(), std::memory_order_relaxed);

    float peak = 0.0f;

    if (! buffer.hasBeenCleared())
        for (auto channel = 0; channel < std::min (numOutputs, buffer.getNumChannels()); ++channel)
            peak = std::max (peak, buffer.getMagnitude (channel, 0, numSamples));

    if (peak > meterOutputPeak.load (std::memory_order_relaxed))
        meterOutputPeak.store (peak, std::memory_order_relaxed);

    meterBlockCount.fetch_add (1, std::memory_order_relaxed);
}

void LumoProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, numSamples);

    auto mainOutput = getBusBuffer (buffer, false, 0);
    engine.processDelayOnly (mainOutput.getArrayOfWritePointers(), mainOutput.getNumChannels(), numSamples);

    meterGainReductionDb.store (0.0f, std::memory_order_relaxed);
    meterBlockCount.fetch_add (1, std::memory_order_relaxed);
}

//==============================================================================
double LumoProcessor::getTailLengthSeconds() const { return 0.0; }
bool LumoProcessor::acceptsMidi() const { return false; }
bool LumoProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* LumoProcessor::createEditor()
{
    return new LumoEditor (*this);
}

bool LumoProcessor::hasEditor() const { return true; }

int LumoProcessor::getNumPrograms() { return 1; }
int LumoProcessor::getCurrentProgram() { return 0; }
void LumoProcessor::setCurrentProgram (int) {}
// One program, named so that hosts (and the VST3 program list) show it by name.
const juce::String LumoProcessor::getProgramName (int) { return "Default"; }
void LumoProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void LumoProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto xml = parameters.copyState().createXml();

    if (xml == nullptr)
        return;

    const auto report = getPartReport();

    if (report.seconds > 0.0)
    {
        xml->setAttribute (partLevelKey, report.levelDb);
        xml->setAttribute (partSecondsKey, report.seconds);
        xml->setAttribute (partMatchKey, report.matchDb);

        if (report.hasProgress)
            xml->setAttribute (partProgressKey, progressText (report.progress));
    }

    copyXmlToBinary (*xml, destData);
}

void LumoProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = lumo::SavedStateScreen::readStateXml (data, sizeInBytes, stateType.toString());

    if (xml == nullptr)
        return;

    restoreInProgress.store (true, std::memory_order_release);
    std::optional<lumo::PartValues> restored, restoredReport;

    const auto seconds = xml->getDoubleAttribute (partSecondsKey, 0.0);
    const auto levelDb = xml->getDoubleAttribute (partLevelKey, defaultPartLevelDb);

    // Non-finite level or seconds mean no usable part; a non-finite match keeps the current one.
    if (std::isfinite (seconds) && seconds > 0.0 && std::isfinite (levelDb))
    {
        const auto matchDb = xml->getDoubleAttribute (partMatchKey, 0.0);
        const bool matchUsable = std::isfinite (matchDb);

        const auto progress = matchUsable ? progressFromText (xml->getStringAttribute (partProgressKey)) : std::nullopt;
        const lumo::PartValues part { std::clamp (levelDb, minPartLevelDb, maxPartLevelDb),
                                      std::min (seconds, maxPartSeconds),
                                      matchUsable ? std::clamp (matchDb, -maxPartMatchDb, maxPartMatchDb)
                                                  : std::numeric_limits<double>::quiet_NaN(),
                                      progress.has_value(),
                                      progress.value_or (lumo::PartProgress {}) };
        const auto current = getPartReport();
        const lumo::PartValues reported { part.levelDb, part.seconds, matchUsable ? part.matchDb : current.matchDb,
                                          matchUsable ? part.hasProgress : current.hasProgress,
                                          matchUsable ? part.progress : current.progress };

        // Restoring the values already in force (a host's save and restore round trip) must not
        // restart the learners, or the sound would change.
        if (! samePart (reported, getPartReport()))
        {
            restored = part;
            restoredReport = reported;
        }
    }

    xml->removeAttribute (partLevelKey);
    xml->removeAttribute (partSecondsKey);
    xml->removeAttribute (partMatchKey);
    xml->removeAttribute (partProgressKey);

    lumo::SavedStateScreen::screenParameterValues (*xml, parameters);
    parameters.replaceState (juce::ValueTree::fromXml (*xml));
    noiseSeed.exchange (readOrCreateNoiseSeed());

    if (restored)
    {
        partPending.publish (*restored);
        partReport.store (*restoredReport);
    }

    weightRestorePending.store (true, std::memory_order_release);
    restoreInProgress.store (false, std::memory_order_release);
}

//==============================================================================
bool LumoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new LumoProcessor();
}
