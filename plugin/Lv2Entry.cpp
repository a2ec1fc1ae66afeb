// The LV2 entry points. JUCE's LV2 wrapper source is compiled with `lv2_descriptor` and
// `lv2ui_descriptor` renamed `juceLv2Descriptor` and `juceLv2UiDescriptor` (see CMakeLists.txt);
// Lumo exports both itself, with JUCE's descriptors inside. JUCE 7.0.5 offers a parameter to
// hosts only as a patch property, which Ardour 7 cannot show and jalv sets only with a UI open;
// Lumo gives the Weight a control input port instead (AmendLv2Description.cmake describes it,
// after JUCE's own ports), so every host reads, sets, automates and saves it as it does any
// plug-in control. The plug-in side applies a new port value to the parameter; the editor's side
// writes the port when the Weight changes in the editor, so the host's control follows it. The
// wrapper's own patch:Set reports are taken out of the output; a host's patch:Get is still
// answered. Everything else (instantiation, state, the editor, the description JUCE's helper
// writes through extension_data) is JUCE's. Lumo's instance holds JUCE's, so the state interface
// and the editor's instance access are handed JUCE's.
//
// Threads: instantiate, connect_port, cleanup and the state interface on the host's threads for
// them; run on the audio thread, which reads the atom input and the Weight port, sets the
// parameter as JUCE's wrapper does for a patch:Set, and edits the atom output in place. The UI's
// functions run on the host's UI thread.

#include "LumoProcessor.h"
#include "Lv2PatchReply.h"

#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

extern "C" const LV2_Descriptor* juceLv2Descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* juceLv2UiDescriptor (uint32_t index);

namespace
{
const LV2_Descriptor& juceDescriptor() { return *juceLv2Descriptor (0); }

const LV2_URID_Map* findUridMap (const LV2_Feature* const* features)
{
    for (auto* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, LV2_URID__map) == 0)
            return static_cast<const LV2_URID_Map*> ((*feature)->data);

    return nullptr;
}

struct ReportedParameter
{
    LV2_URID property;
    const juce::RangedAudioParameter* parameter;
};

// JUCE numbers its ports: audio inputs, audio outputs, the atom input and output, then latency,
// free-wheeling and enabled. The Weight's port comes after them.
constexpr uint32_t juceControlPortsAfterAudio = 5;

uint32_t atomInputPort (const juce::AudioProcessor& processor)
{
    return static_cast<uint32_t> (processor.getTotalNumInputChannels() + processor.getTotalNumOutputChannels());
}

uint32_t weightPortIndex (const juce::AudioProcessor& processor)
{
    return atomInputPort (processor) + juceControlPortsAfterAudio;
}

juce::RangedAudioParameter& weightParameter (LumoProcessor& processor)
{
    auto* weight = processor.getValueTreeState().getParameter ("weight");
    jassert (weight != nullptr);
    return *weight;
}

/** JUCE's instance, the Weight's control port, and what answering patch:Get needs: the two atom
        ports and, for each parameter, its property URID as JUCE's description names it. */
class Instance
{
public:
    Instance (LV2_Handle juceHandle, LumoProcessor& processor, const LV2_URID_Map& map)
        : juce (juceHandle),
          weight (weightParameter (processor)),
          weightPort (weightPortIndex (processor)),
          urids (lumo::Lv2PatchUrids::map (map, JucePlugin_LV2URI)),
          controlPort (atomInputPort (processor)),
          notifyPort (controlPort + 1)
    {
        for (auto* parameter : processor.getParameters())
            if (const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter))
            {
                const auto uri = juce::String (JucePlugin_LV2URI) + ":"
                                 + juce::URL::addEscapeChars (ranged->getParameterID(), true);
                reported.push_back ({ map.map (map.handle, uri.toRawUTF8()), ranged });
                properties.push_back (reported.back().property);
            }
    }

    void connect (uint32_t port, void* data)
    {
        if (port == weightPort)
        {
            hostWeight = static_cast<const float*> (data);
            return;
        }

        if (port == controlPort)
            control = static_cast<const LV2_Atom_Sequence*> (data);
        else if (port == notifyPort)
            notify = static_cast<LV2_Atom_Sequence*> (data);

        juceDescriptor().connect_port (juce, port, data);
    }

    void run (uint32_t numSamples) noexcept
    {
        const bool asked = control != nullptr
                           && asksForPropertyValues (*control, urids, properties.data(), static_cast<int> (properties.size()));
        const auto capacity = notify != nullptr ? notify->atom.size : 0u;

        applyHostWeight();
        juceDescriptor().run (juce, numSamples);

        if (notify == nullptr)
            return;

        removePatchSets (*notify, urids, properties.data(), static_cast<int> (properties.size()));

        // The wrapper writes its own events at frame 0 and Lumo sends no MIDI, so the replies
        // go at frame 0 too, after them.
        if (asked)
            for (const auto& entry : reported)
                appendPatchSet (*notify, capacity, 0, urids, entry.property,
                                entry.parameter->convertFrom0to1 (entry.parameter->getValue()));
    }

    /** A restored state brings its own Weight. The port's value at the time of the restore is
        not a change; only a value the host writes after it (its saved port value, or a setting
        of its own) moves the Weight. A host that saved no port value leaves the restored Weight
        in force. State interface's thread. */
    void stateRestored() noexcept
    {
        portAtRestore.store (hostWeight != nullptr ? *hostWeight : weightValue(), std::memory_order_relaxed);
        restoredSinceRun.store (true, std::memory_order_release);
    }

    float weightValue() const noexcept { return weight.convertFrom0to1 (weight.getValue()); }

    /** The editor's side is about to write `value` to the Weight's port. Until the port shows
        it, the port's values are the editor's own earlier ones coming back, not the host's. */
    void expectEcho (float value) noexcept
    {
        hostSetWeight.store (noEcho, std::memory_order_release);
        editorEcho.store (value, std::memory_order_release);
    }

    /** Gives up waiting for an echo of `value` (the host did not take the write). */
    void forgetEcho (float value) noexcept
    {
        editorEcho.compare_exchange_strong (value, noEcho, std::memory_order_acq_rel);
    }

    bool awaitsEcho() const noexcept { return ! std::isnan (editorEcho.load (std::memory_order_acquire)); }

    /** The last Weight the plug-in took from its port: the host's own, not to be written back. */
    float lastHostSetWeight() const noexcept { return hostSetWeight.load (std::memory_order_acquire); }

    LV2_Handle juce;
    juce::RangedAudioParameter& weight;
    const uint32_t weightPort;

private:
    /** A new value on the Weight's port becomes the parameter's value, as JUCE's wrapper does
        with a host's patch:Set. The first block takes the host's initial value (jalv -c). */
    void applyHostWeight() noexcept
    {
        if (hostWeight == nullptr)
            return;

        const float value = *hostWeight;

        if (restoredSinceRun.exchange (false, std::memory_order_acq_rel))
            lastHostWeight = portAtRestore.load (std::memory_order_relaxed);

        if (! std::isfinite (value))
            return;

        auto echo = editorEcho.load (std::memory_order_acquire);

        if (value == echo)
        {
            editorEcho.compare_exchange_strong (echo, noEcho, std::memory_order_acq_rel);
            lastHostWeight = value;
            return;
        }

        if (value == lastHostWeight)
            return;

        lastHostWeight = value;

        if (! std::isnan (echo))
            return; // an earlier value the editor wrote, coming back

        hostSetWeight.store (value, std::memory_order_release);

        if (const auto normalised = weight.convertTo0to1 (value); normalised != weight.getValue())
            weight.setValueNotifyingHost (normalised);
    }

    static constexpr float noEcho = std::numeric_limits<float>::quiet_NaN(); // also "no value yet"

    const float* hostWeight = nullptr;
    float lastHostWeight = noEcho; // audio thread only
    std::atomic<bool> restoredSinceRun { false };
    std::atomic<float> portAtRestore { noEcho };
    std::atomic<float> editorEcho { noEcho };    // written by the editor's side, cleared by either
    std::atomic<float> hostSetWeight { noEcho }; // the last value taken from the port
    const lumo::Lv2PatchUrids urids;
    const uint32_t controlPort, notifyPort;
    std::vector<ReportedParameter> reported;
    std::vector<LV2_URID> properties;
    const LV2_Atom_Sequence* control = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
};

LV2_Handle instantiate (const LV2_Descriptor* descriptor, double sampleRate, const char* bundlePath,
                        const LV2_Feature* const* features)
{
    const auto* map = findUridMap (features);
    const auto handle = juceDescriptor().instantiate (descriptor, sampleRate, bundlePath, features);
    auto* processor = LumoProcessor::takeConstructedOnThisThread();

    if (handle == nullptr || map == nullptr || processor == nullptr)
    {
        if (handle != nullptr)
            juceDescriptor().cleanup (handle);
        return nullptr;
    }

    return new Instance (handle, *processor, *map);
}

LV2_Handle juceHandle (LV2_Handle instance) { return static_cast<Instance*> (instance)->juce; }

const LV2_State_Interface& juceStateInterface()
{
    return *static_cast<const LV2_State_Interface*> (juceDescriptor().extension_data (LV2_STATE__interface));
}

const LV2_State_Interface stateInterface {
    [] (LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags,
        const LV2_Feature* const* features) { return juceStateInterface().save (juceHandle (instance), store, handle, flags, features); },
    [] (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t flags,
        const LV2_Feature* const* features) {
        const auto status = juceStateInterface().restore (juceHandle (instance), retrieve, handle, flags, features);
        static_cast<Instance*> (instance)->stateRestored();
        return status;
    }
};

LV2_Descriptor makeDescriptor()
{
    auto descriptor = juceDescriptor();
    descriptor.instantiate = instantiate;
    descriptor.connect_port = [] (LV2_Handle instance, uint32_t port, void* data) { static_cast<Instance*> (instance)->connect (port, data); };
    descriptor.activate = [] (LV2_Handle instance) {
        if (juceDescriptor().activate != nullptr)
            juceDescriptor().activate (static_cast<Instance*> (instance)->juce);
    };
    descriptor.run = [] (LV2_Handle instance, uint32_t numSamples) { static_cast<Instance*> (instance)->run (numSamples); };
    descriptor.deactivate = [] (LV2_Handle instance) {
        if (juceDescriptor().deactivate != nullptr)
            juceDescriptor().deactivate (static_cast<Instance*> (instance)->juce);
    };
    descriptor.cleanup = [] (LV2_Handle instance) {
        std::unique_ptr<Instance> owned (static_cast<Instance*> (instance));
        juceDescriptor().cleanup (owned->juce);
    };
    descriptor.extension_data = [] (const char* uri) -> const void* {
        if (std::strcmp (uri, LV2_STATE__interface) == 0)
            return &stateInterface;
        return juceDescriptor().extension_data (uri);
    };
    return descriptor;
}

const LV2UI_Descriptor& juceUiDescriptor() { return *juceLv2UiDescriptor (0); }

/** While the editor is open, writes the Weight's port whenever the Weight differs from what the
    host last had on it (the knob turned, a state restored), so the host's own control, its
    automation and the port value it saves follow the editor. The plug-in is told of each write,
    so that the values coming back on the port (the host passes them on a block or more later)
    do not pull the Weight back to where the knob was. UI thread. */
class WeightPortWriter
{
public:
    WeightPortWriter (Instance& pluginIn, LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn)
        : plugin (pluginIn), write (writeIn), controller (controllerIn)
    {
    }

    ~WeightPortWriter() { plugin.forgetEcho (onPort); }

    void hostSet (float value) noexcept { onPort = value; }

    /** Called at each UI idle: a Weight that moved, other than by the host through the port,
        is written to the port. */
    void update()
    {
        const auto now = juce::Time::getMillisecondCounter();
        const auto value = plugin.weightValue();

        if (value != seen)
        {
            seen = value;

            if (value != onPort && value != plugin.lastHostSetWeight())
            {
                onPort = value;
                wroteAt = now;
                plugin.expectEcho (value);
                write (controller, plugin.weightPort, sizeof (float), 0, &value);
                return;
            }
        }

        if (plugin.awaitsEcho() && now - wroteAt > echoPatienceMs)
            plugin.forgetEcho (onPort);
    }

    Instance& plugin;

private:
    static constexpr juce::uint32 echoPatienceMs = 500;

    const LV2UI_Write_Function write;
    const LV2UI_Controller controller;
    float onPort = std::numeric_limits<float>::quiet_NaN(); // as the host last had it
    float seen = std::numeric_limits<float>::quiet_NaN();   // the Weight at the last idle
    juce::uint32 wroteAt = 0;
};

/** The port writers of the open editors, by JUCE's UI handle. */
class WeightPortWriters
{
public:
    void add (LV2UI_Handle ui, std::unique_ptr<WeightPortWriter> writer)
    {
        const std::scoped_lock lock (mutex);
        writers[ui] = std::move (writer);
    }

    void remove (LV2UI_Handle ui)
    {
        const std::scoped_lock lock (mutex);
        writers.erase (ui);
    }

    template <typename Function>
    void with (LV2UI_Handle ui, Function&& function)
    {
        const std::scoped_lock lock (mutex);
        if (const auto found = writers.find (ui); found != writers.end())
            function (*found->second);
    }

private:
    std::mutex mutex;
    std::map<LV2UI_Handle, std::unique_ptr<WeightPortWriter>> writers;
};

WeightPortWriters& weightPortWriters()
{
    static WeightPortWriters writers;
    return writers;
}

/** The editor reaches the processor through instance access: it is given JUCE's instance. */
LV2UI_Handle instantiateUi (const LV2UI_Descriptor* descriptor, const char* pluginUri, const char* bundlePath,
                            LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                            const LV2_Feature* const* features)
{
    std::vector<LV2_Feature> juceFeatures;
    std::vector<const LV2_Feature*> juceFeatureList;
    Instance* plugin = nullptr;

    for (auto* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        juceFeatures.push_back (**feature);

    for (auto& feature : juceFeatures)
    {
        if (std::strcmp (feature.URI, LV2_INSTANCE_ACCESS_URI) == 0 && feature.data != nullptr)
        {
            plugin = static_cast<Instance*> (feature.data);
            feature.data = juceHandle (feature.data);
        }
        juceFeatureList.push_back (&feature);
    }

    juceFeatureList.push_back (nullptr);
    const auto ui = juceUiDescriptor().instantiate (descriptor, pluginUri, bundlePath, write, controller, widget,
                                                    juceFeatureList.data());

    if (ui != nullptr && plugin != nullptr && write != nullptr)
        weightPortWriters().add (ui, std::make_unique<WeightPortWriter> (*plugin, write, controller));

    return ui;
}

const LV2UI_Idle_Interface& juceIdleInterface()
{
    return *static_cast<const LV2UI_Idle_Interface*> (juceUiDescriptor().extension_data (LV2_UI__idleInterface));
}

const LV2UI_Idle_Interface idleInterface {
    [] (LV2UI_Handle ui) {
        const auto result = juceIdleInterface().idle (ui);
        weightPortWriters().with (ui, [] (WeightPortWriter& writer) { writer.update(); });
        return result;
    }
};

LV2UI_Descriptor makeUiDescriptor()
{
    auto descriptor = juceUiDescriptor();
    descriptor.instantiate = instantiateUi;
    descriptor.cleanup = [] (LV2UI_Handle ui) {
        weightPortWriters().remove (ui);
        juceUiDescriptor().cleanup (ui);
    };
    descriptor.port_event = [] (LV2UI_Handle ui, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
        if (format == 0 && size == sizeof (float))
            weightPortWriters().with (ui, [&] (WeightPortWriter& writer) {
                if (port == writer.plugin.weightPort)
                    writer.hostSet (*static_cast<const float*> (buffer));
            });
        if (juceUiDescriptor().port_event != nullptr)
            juceUiDescriptor().port_event (ui, port, size, format, buffer);
    };
    descriptor.extension_data = [] (const char* uri) -> const void* {
        if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
            return &idleInterface;
        return juceUiDescriptor().extension_data (uri);
    };
    return descriptor;
}
}

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    static const LV2_Descriptor descriptor = makeDescriptor();
    return index == 0 ? &descriptor : nullptr;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    static const LV2UI_Descriptor descriptor = makeUiDescriptor();
    return index == 0 ? &descriptor : nullptr;
}
