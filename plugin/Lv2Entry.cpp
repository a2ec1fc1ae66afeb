// The LV2 entry points. JUCE's LV2 wrapper source is compiled with `lv2_descriptor` and
// `lv2ui_descriptor` renamed `juceLv2Descriptor` and `juceLv2UiDescriptor` (see CMakeLists.txt);
// Lumo exports both itself, with JUCE's descriptors inside, so that the plug-in answers a host's
// patch:Get with the values of its parameters. Everything else (instantiation, ports, state, the
// editor, the description JUCE's helper writes through extension_data) is JUCE's. Lumo's instance
// holds JUCE's, so the state interface and the editor's instance access are handed JUCE's.
//
// Threads: instantiate, connect_port, cleanup and the state interface on the host's threads for
// them; run on the audio thread, which here only reads the atom input, reads parameter values
// (atomics) and appends to the atom output in place.

#include "LumoProcessor.h"
#include "Lv2PatchReply.h"

#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <cstring>
#include <memory>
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

/** JUCE's instance and what answering patch:Get needs: the two atom ports and, for each
        parameter, its property URID as JUCE's description names it. */
class Instance
{
public:
    Instance (LV2_Handle juceHandle, const LumoProcessor& processor, const LV2_URID_Map& map)
        : juce (juceHandle),
          urids (lumo::Lv2PatchUrids::map (map, JucePlugin_LV2URI)),
          // JUCE numbers the ports: audio inputs, audio outputs, then the atom input and output.
          controlPort (static_cast<uint32_t> (processor.getTotalNumInputChannels() + processor.getTotalNumOutputChannels())),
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

        juceDescriptor().run (juce, numSamples);

        // The wrapper writes its own events at frame 0 and Lumo sends no MIDI, so the replies
        // go at frame 0 too, after them.
        if (asked && notify != nullptr)
            for (const auto& entry : reported)
                appendPatchSet (*notify, capacity, 0, urids, entry.property,
                                entry.parameter->convertFrom0to1 (entry.parameter->getValue()));
    }

    LV2_Handle juce;

private:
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
        const LV2_Feature* const* features) { return juceStateInterface().restore (juceHandle (instance), retrieve, handle, flags, features); }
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

/** The editor reaches the processor through instance access: it is given JUCE's instance. */
LV2UI_Handle instantiateUi (const LV2UI_Descriptor* descriptor, const char* pluginUri, const char* bundlePath,
                            LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                            const LV2_Feature* const* features)
{
    std::vector<LV2_Feature> juceFeatures;
    std::vector<const LV2_Feature*> juceFeatureList;

    for (auto* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        juceFeatures.push_back (**feature);

    for (auto& feature : juceFeatures)
    {
        if (std::strcmp (feature.URI, LV2_INSTANCE_ACCESS_URI) == 0 && feature.data != nullptr)
            feature.data = juceHandle (feature.data);
        juceFeatureList.push_back (&feature);
    }

    juceFeatureList.push_back (nullptr);
    return juceUiDescriptor().instantiate (descriptor, pluginUri, bundlePath, write, controller, widget,
                                           juceFeatureList.data());
}
}

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    static const LV2_Descriptor descriptor = makeDescriptor();
    return index == 0 ? &descriptor : nullptr;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    static const LV2UI_Descriptor descriptor = [] {
        auto juce = juceUiDescriptor();
        juce.instantiate = instantiateUi;
        return juce;
    }();
    return index == 0 ? &descriptor : nullptr;
}
