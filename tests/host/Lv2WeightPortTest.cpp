// The built LV2 plug-in loaded through lilv, as jalv and Ardour load it: the Weight's control
// port sets the plug-in's parameter, a restored state keeps its Weight until the host writes
// the port, and the editor writes the port when the Weight moves. The plug-in's own value is
// read back with a patch:Get, which it answers.

// GoogleTest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "VirtualDisplay.h"

#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wcast-qual"
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#pragma GCC diagnostic pop

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h> // last: it defines macros (Bool) that the LV2 headers use as names

namespace
{

constexpr double sampleRate = 48000.0;
constexpr std::uint32_t blockSize = 256;
constexpr std::size_t atomCapacity = 16384;

/** Lumo's LV2 instance with every port connected to buffers of the test's own. */
class Lv2WeightPortTest : public ::testing::Test
{
public:
    /** A virtual display for the editor, there before the plug-in's first instance, which
        opens JUCE's connection to the display named then. */
    static void SetUpTestSuite()
    {
        displayServer = new lumo::test::Child;
        displayName = lumo::test::startVirtualDisplay (*displayServer);
        if (! displayName)
            return;
        setenv ("DISPLAY", displayName->c_str(), 1);

        // A desktop's window manager creates the atoms a window's properties are named by; JUCE
        // only looks them up, and on a bare server would set properties named by none. The
        // connection stays open: a server with no clients left resets, and its atoms go.
        windowManager = XOpenDisplay (displayName->c_str());
        if (windowManager != nullptr)
            for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                                      "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
                                      "_NET_WM_STATE_HIDDEN", "_NET_WM_ALLOWED_ACTIONS", "_NET_FRAME_EXTENTS", "_MOTIF_WM_HINTS" })
                XInternAtom (windowManager, name, False);
    }

    static void TearDownTestSuite()
    {
        if (windowManager != nullptr)
            XCloseDisplay (windowManager);
        delete displayServer;
    }

    static inline lumo::test::Child* displayServer = nullptr;
    static inline Display* windowManager = nullptr;
    static inline std::optional<std::string> displayName;

    void SetUp() override
    {
        world = lilv_world_new();
        const auto bundleUri = "file://" + std::string (LUMO_LV2_BUNDLE) + "/";
        LilvNode* bundle = lilv_new_uri (world, bundleUri.c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);

        LilvNode* uri = lilv_new_uri (world, LUMO_LV2_URI);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        ASSERT_NE (plugin, nullptr);

        LilvNode* symbol = lilv_new_string (world, "weight");
        const LilvPort* port = lilv_plugin_get_port_by_symbol (plugin, symbol);
        lilv_node_free (symbol);
        ASSERT_NE (port, nullptr) << "no control port \"weight\"";
        weightPort = lilv_port_get_index (plugin, port);

        instantiate();
    }

    void TearDown() override
    {
        release();
        lilv_world_free (world);
    }

    /** A new instance, as a host makes one when it loads a project, the port at its default. */
    void instantiate()
    {
        release();
        weight = 30.0f;
        instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());
        ASSERT_NE (instance, nullptr);
        connectPorts();
        lilv_instance_activate (instance);
    }

    void release()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
            instance = nullptr;
        }
    }

    /** One block of silence; with `askForWeight`, a patch:Get for the plug-in's properties goes
        with it. Returns the Weight of each patch:Set the plug-in wrote. */
    std::vector<float> run (bool askForWeight = false)
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<std::uint8_t*> (atomIn.data()), atomCapacity);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        if (askForWeight)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, urid (LV2_PATCH__Get));
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);

        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (atomOut.data());
        out->atom.size = static_cast<std::uint32_t> (atomCapacity - sizeof (LV2_Atom));
        out->atom.type = urid (LV2_ATOM__Chunk);

        lilv_instance_run (instance, blockSize);

        std::vector<float> reported;
        LV2_ATOM_SEQUENCE_FOREACH (out, event)
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != urid (LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, urid (LV2_PATCH__property), &property, urid (LV2_PATCH__value), &value, 0);
            if (property != nullptr && reinterpret_cast<const LV2_Atom_URID*> (property)->body == urid (LUMO_LV2_URI ":weight")
                && value != nullptr && value->type == urid (LV2_ATOM__Float))
                reported.push_back (reinterpret_cast<const LV2_Atom_Float*> (value)->body);
        }
        return reported;
    }

    /** The plug-in's own Weight, as it answers a patch:Get. */
    std::optional<float> pluginWeight()
    {
        const auto reported = run (true);
        if (reported.size() != 1)
            return std::nullopt;
        return reported.front();
    }

    /** Restores a state holding the plug-in's saved data at `weight`, and, when given, the
        Weight's port value, through lilv as hosts restore one. */
    void restore (float restoredWeight, std::optional<float> portValue)
    {
        const auto text = "<STATE noiseSeed=\"42\"><PARAM id=\"weight\" value=\"" + std::to_string (restoredWeight) + "\"/></STATE>";
        std::string ttl = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                          "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                          "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                          "<urn:lumo:test> a pset:Preset ; lv2:appliesTo <" LUMO_LV2_URI "> ;\n";
        if (portValue)
            ttl += "  lv2:port [ lv2:symbol \"weight\" ; pset:value " + std::to_string (*portValue) + " ] ;\n";
        ttl += "  state:state [ <" LUMO_LV2_URI ":StateString> \"" + juceBase64State (text) + "\" ] .\n";

        LilvState* state = lilv_state_new_from_string (world, &map, ttl.c_str());
        ASSERT_NE (state, nullptr);
        lilv_state_restore (state, instance, setPortValue, this, 0, features.data());
        lilv_state_free (state);
    }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::uint32_t weightPort = 0;
    float weight = 30.0f; // the host's value on the Weight's port

    LV2_URID urid (const char* uri) { return mapUri (this, uri); }
    LV2_URID_Map& uridMap() { return map; }

private:
    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& uris = static_cast<Lv2WeightPortTest*> (handle)->uris;
        return uris.emplace (uri, static_cast<LV2_URID> (uris.size() + 1)).first->second;
    }

    static const char* unmapUri (LV2_URID_Unmap_Handle handle, LV2_URID id)
    {
        for (const auto& [uri, value] : static_cast<Lv2WeightPortTest*> (handle)->uris)
            if (value == id)
                return uri.c_str();
        return nullptr;
    }

    static void setPortValue (const char* symbol, void* self, const void* value, std::uint32_t size, std::uint32_t type)
    {
        auto& test = *static_cast<Lv2WeightPortTest*> (self);
        if (std::string (symbol) == "weight" && size == sizeof (float) && type == test.urid (LV2_ATOM__Float))
            test.weight = *static_cast<const float*> (value);
    }

    /** The plug-in's binary state ("VC2!", the text's length, the text) in JUCE's base64 form,
        as the LV2 wrapper keeps it in its state string. */
    static std::string juceBase64State (const std::string& text)
    {
        std::vector<std::uint8_t> bytes { 'V', 'C', '2', '!' };
        const auto length = static_cast<std::uint32_t> (text.size());
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back (static_cast<std::uint8_t> (length >> shift));
        bytes.insert (bytes.end(), text.begin(), text.end());
        bytes.push_back (0);

        // JUCE's MemoryBlock::toBase64Encoding: the size in decimal, a dot, then six bits per
        // character from JUCE's alphabet, least significant first.
        static constexpr char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
        std::string encoded = std::to_string (bytes.size()) + ".";
        const auto bits = bytes.size() * 8;
        for (std::size_t bit = 0; bit < bits; bit += 6)
        {
            int value = 0;
            for (int i = 0; i < 6 && bit + static_cast<std::size_t> (i) < bits; ++i)
                if ((bytes[(bit + static_cast<std::size_t> (i)) / 8] >> ((bit + static_cast<std::size_t> (i)) % 8)) & 1)
                    value |= 1 << i;
            encoded += alphabet[value];
        }
        return encoded;
    }

    void connectPorts()
    {
        LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
        const auto ports = lilv_plugin_get_num_ports (plugin);
        controls.assign (ports, 0.0f);
        audio.assign (ports, std::vector<float> (blockSize, 0.0f));

        for (std::uint32_t p = 0; p < ports; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
            void* data = &controls[p];
            if (lilv_port_is_a (plugin, port, audioClass))
                data = audio[p].data();
            else if (lilv_port_is_a (plugin, port, atomClass))
                data = lilv_port_is_a (plugin, port, inputClass) ? atomIn.data() : atomOut.data();
            else if (p == weightPort)
                data = &weight;
            else
            {
                LilvNode* defaultValue = nullptr;
                lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);
                controls[p] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
                lilv_node_free (defaultValue);
            }
            lilv_instance_connect_port (instance, p, data);
        }

        lilv_node_free (audioClass);
        lilv_node_free (atomClass);
        lilv_node_free (inputClass);
    }

    std::map<std::string, LV2_URID> uris;
    LV2_URID_Map map { this, mapUri };
    LV2_URID_Unmap unmap { this, unmapUri };
    std::int32_t maxBlock = static_cast<std::int32_t> (blockSize);
    std::int32_t minBlock = 1;
    std::array<LV2_Options_Option, 3> options { {
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (std::int32_t), urid (LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__minBlockLength), sizeof (std::int32_t), urid (LV2_ATOM__Int), &minBlock },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    } };
    LV2_Feature mapFeature { LV2_URID__map, &map };
    LV2_Feature unmapFeature { LV2_URID__unmap, &unmap };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options.data() };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::array<const LV2_Feature*, 5> features { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    LV2_Atom_Forge forge = [this] {
        LV2_Atom_Forge f;
        lv2_atom_forge_init (&f, &map);
        return f;
    }();
    std::vector<float> controls;
    std::vector<std::vector<float>> audio;
    alignas (8) std::array<std::uint64_t, atomCapacity / 8> atomIn {};
    alignas (8) std::array<std::uint64_t, atomCapacity / 8> atomOut {};
};

TEST_F (Lv2WeightPortTest, TheHostsPortValueBecomesTheWeightAndOnlyAGetIsAnswered)
{
    EXPECT_EQ (pluginWeight(), 30.0f) << "the port's default";

    weight = 60.0f;
    EXPECT_TRUE (run().empty()) << "the plug-in reports nothing it was not asked for";
    EXPECT_EQ (pluginWeight(), 60.0f);

    weight = 100.0f;
    run();
    weight = 0.0f;
    run();
    EXPECT_EQ (pluginWeight(), 0.0f) << "every change of the port, to the ends of the range";
}

TEST_F (Lv2WeightPortTest, ARestoredStateKeepsItsWeightUntilTheHostWritesThePort)
{
    struct Case
    {
        const char* what;
        std::optional<float> savedPortValue;
        float expected;
    };

    // A host restores a project's state into a new instance before its first block.
    for (const auto& c : { Case { "a state without the port's value (an older save)", std::nullopt, 70.0f },
                           Case { "a state with the port's value", 70.0f, 70.0f } })
    {
        instantiate();
        restore (70.0f, c.savedPortValue);
        EXPECT_EQ (pluginWeight(), c.expected) << c.what;

        weight = 45.0f;
        run();
        EXPECT_EQ (pluginWeight(), 45.0f) << c.what << ", then the host's own setting";
    }
}

/** The plug-in's editor, opened as a host opens it: in a window of the host's on a virtual
    display, with instance access, idled by the host. What it writes to the host is recorded. */
class OpenEditor
{
public:
    OpenEditor (Lv2WeightPortTest& testIn, const std::string& displayName) : test (testIn)
    {
        display = XOpenDisplay (displayName.c_str());
        if (display == nullptr)
            return;
        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 900, 700, 0, 0, 0);
        XMapWindow (display, parent);
        XSync (display, False);

        // The module lilv loaded, and its editor's entry point.
        module = dlopen ((std::string (LUMO_LV2_BUNDLE) + "/libLumo.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (module == nullptr)
            return;
        const auto entry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (module, "lv2ui_descriptor"));
        descriptor = entry != nullptr ? entry (0) : nullptr;
        if (descriptor == nullptr)
            return;

        mapFeature = { LV2_URID__map, &test.uridMap() };
        parentFeature = { LV2_UI__parent, reinterpret_cast<void*> (parent) };
        instanceFeature = { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (test.instance) };
        idleFeature = { LV2_UI__idleInterface, nullptr };
        const LV2_Feature* features[] = { &mapFeature, &parentFeature, &instanceFeature, &idleFeature, nullptr };

        LV2UI_Widget widget = nullptr;
        ui = descriptor->instantiate (descriptor, LUMO_LV2_URI, LUMO_LV2_BUNDLE, record, this, &widget, features);
        idleInterface = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    }

    ~OpenEditor()
    {
        if (ui != nullptr)
            descriptor->cleanup (ui);
        if (module != nullptr)
            dlclose (module);
        if (display != nullptr)
        {
            XDestroyWindow (display, parent);
            XCloseDisplay (display);
        }
    }

    bool isOpen() const { return ui != nullptr && idleInterface != nullptr; }

    /** What a host tells an open UI of a control port's new value. */
    void portChanged (std::uint32_t port, float value) { descriptor->port_event (ui, port, sizeof (float), 0, &value); }

    /** A few of the host's idle calls; returns the Weights the editor wrote meanwhile. */
    std::vector<float> idle()
    {
        written.clear();
        for (int i = 0; i < 5; ++i)
        {
            idleInterface->idle (ui);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return written;
    }

private:
    static void record (LV2UI_Controller controller, std::uint32_t port, std::uint32_t size, std::uint32_t protocol, const void* buffer)
    {
        auto& self = *static_cast<OpenEditor*> (const_cast<void*> (controller));
        if (port == self.test.weightPort && protocol == 0 && size == sizeof (float))
            self.written.push_back (*static_cast<const float*> (buffer));
    }

    Lv2WeightPortTest& test;
    Display* display = nullptr;
    Window parent = 0;
    void* module = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle ui = nullptr;
    const LV2UI_Idle_Interface* idleInterface = nullptr;
    LV2_Feature mapFeature {}, parentFeature {}, instanceFeature {}, idleFeature {};
    std::vector<float> written;
};

TEST_F (Lv2WeightPortTest, TheEditorWritesThePortWhenTheWeightMovesAndItsWritesComingBackDoNotPullItBack)
{
    ASSERT_TRUE (displayName.has_value()) << "Xvfb did not start";
    run();
    OpenEditor editor (*this, *displayName);
    ASSERT_TRUE (editor.isOpen());
    editor.portChanged (weightPort, weight);
    EXPECT_TRUE (editor.idle().empty()) << "the port already holds the Weight";

    // The Weight moves other than through the port (here by restores, as the knob would move
    // it): the editor writes each new value. The host passes them to the port a block or more
    // later; an earlier one arriving after a later was written must not pull the Weight back.
    restore (71.0f, std::nullopt);
    EXPECT_EQ (editor.idle(), std::vector<float> { 71.0f });
    restore (72.0f, std::nullopt);
    EXPECT_EQ (editor.idle(), std::vector<float> { 72.0f });
    weight = 71.0f;
    EXPECT_EQ (pluginWeight(), 72.0f) << "the editor's earlier value coming back";
    weight = 72.0f;
    EXPECT_EQ (pluginWeight(), 72.0f);

    // Then the host's own setting takes effect, and the editor does not write it back.
    weight = 40.0f;
    EXPECT_EQ (pluginWeight(), 40.0f);
    EXPECT_TRUE (editor.idle().empty());
    editor.portChanged (weightPort, weight);
    EXPECT_TRUE (editor.idle().empty());
}

} // namespace
