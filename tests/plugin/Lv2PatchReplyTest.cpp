/*
 * Checks how LV2 atom sequences are read and edited: recognising a patch Get, appending a patch
 * Set, and taking Sets out again. The fixture plays the host, with one URID map behind both the
 * forge and the code under test, so their numbers agree. Messages are forged into the fixture's
 * single buffer, and the append and remove tests then edit those bytes in place. A new message
 * overwrites the last one, so a reference to an earlier message shows the new contents.
 */
#include "Lv2PatchReply.h"
#include "RealtimeGuard.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshorten-64-to-32"
#pragma GCC diagnostic ignored "-Wcast-qual"
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#pragma GCC diagnostic pop
#include <lv2/patch/patch.h>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace lumo::test
{
namespace
{

    constexpr const char* pluginUri = "https://fenwold.example/plugins/lumo";
    constexpr const char* weightUri = "https://fenwold.example/plugins/lumo:weight";

    /** A host's side of the atom ports: a URID map and sequences written with LV2's forge. */
    class Lv2PatchReplyTest : public ::testing::Test
    {
    protected:
        Lv2PatchReplyTest()
        {
            // Initialising the forge already maps URIs through mapUri, so uris and map must be
            // constructed by now; as members they are.
            lv2_atom_forge_init (&forge, &map);
            urids = Lv2PatchUrids::map (map, pluginUri);
        }

        LV2_URID urid (const std::string& uri) { return mapUri (this, uri.c_str()); }

        /** A sequence holding one patch message: otype, and subject and property when given. */
        const LV2_Atom_Sequence& message (LV2_URID otype, LV2_URID subject, LV2_URID property)
        {
            // Setting the buffer rewinds the forge to its start. Without this a second message
            // would follow the first instead of replacing it.
            lv2_atom_forge_set_buffer (&forge, buffer.data(), buffer.size());
            LV2_Atom_Forge_Frame sequenceFrame, objectFrame;
            lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &objectFrame, 0, otype);
            // Zero is never a valid URID, so it can stand for a key that is left out of the
            // message.
            if (subject != 0)
            {
                lv2_atom_forge_key (&forge, urids.patchSubject);
                lv2_atom_forge_urid (&forge, subject);
            }
            if (property != 0)
            {
                lv2_atom_forge_key (&forge, urids.patchProperty);
                lv2_atom_forge_urid (&forge, property);
            }
            // Frames close innermost first, since the forge keeps them as a stack.
            lv2_atom_forge_pop (&forge, &objectFrame);
            lv2_atom_forge_pop (&forge, &sequenceFrame);
            return *reinterpret_cast<const LV2_Atom_Sequence*> (buffer.data());
        }

        static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
        {
            auto& uris = static_cast<Lv2PatchReplyTest*> (handle)->uris;
            // emplace keeps an existing entry, so a URI keeps its first number. The first URI gets
            // 1 and the second 2; asking for the first again offers 3 but returns 1. Starting at 1
            // leaves 0 free.
            return uris.emplace (uri, static_cast<LV2_URID> (uris.size() + 1)).first->second;
        }

        std::map<std::string, LV2_URID> uris;
        // The handle is the fixture's own address, which mapUri casts back to reach uris.
        LV2_URID_Map map { this, mapUri };
        LV2_Atom_Forge forge;
        Lv2PatchUrids urids;
        // Atoms are read through casts from these bytes and need 64-bit alignment.
        alignas (8) std::array<uint8_t, 256> buffer {};
    };

    TEST_F (Lv2PatchReplyTest, AnswersAGetAddressedToThePluginForAllOrOneOfItsProperties)
    {
        const auto weight = urid (weightUri);
        const std::array<LV2_URID, 1> properties { weight };
        const auto other = urid ("https://other.example/plugin");

        struct Case
        {
            const char* what;
            LV2_URID otype, subject, property;
            bool asks;
        };
        // An absent subject or property counts as a match, while one that is present must name the
        // plug-in or a listed property. A Set never asks, even for the weight.
        const Case cases[] = {
            { "Get, no subject, no property", urids.patchGet, 0, 0, true },
            { "Get of the weight", urids.patchGet, 0, weight, true },
            { "Get of the weight from the plug-in", urids.patchGet, urids.plugin, weight, true },
            { "Get of another property", urids.patchGet, 0, urid ("https://fenwold.example/plugins/lumo:other"), false },
            { "Get addressed to another plug-in", urids.patchGet, other, 0, false },
            { "Set of the weight", urids.patchSet, 0, weight, false },
        };

        for (const auto& c : cases)
        {
            const auto& sequence = message (c.otype, c.subject, c.property);
            RealtimeGuard guard;
            EXPECT_EQ (asksForPropertyValues (sequence, urids, properties.data(), 1), c.asks) << c.what;
            EXPECT_EQ (guard.allocations(), 0u) << c.what;
            EXPECT_EQ (guard.locks(), 0u) << c.what;
        }
    }

    TEST_F (Lv2PatchReplyTest, AppendsAPatchSetAfterWhatThePluginWroteWhileItFits)
    {
        // What the wrapper left: one event already in the sequence; the host gave 200 bytes.
        constexpr uint32_t capacity = 200;
        message (urids.patchSet, 0, urid ("https://fenwold.example/plugins/lumo:other"));
        auto& output = *reinterpret_cast<LV2_Atom_Sequence*> (buffer.data());
        // Mapped before the guard opens, because a URI seen for the first time adds a map node and
        // so allocates.
        const auto weight = urid (weightUri);

        {
            RealtimeGuard guard;
            EXPECT_TRUE (appendPatchSet (output, capacity, 0, urids, weight, 42.5f));
            EXPECT_EQ (guard.allocations(), 0u);
            EXPECT_EQ (guard.locks(), 0u);
        }

        int events = 0;
        const LV2_Atom_Event* last = nullptr;
        // The loop is bounded by the sequence's own size field, so the second event is seen only
        // if the append also enlarged that field.
        LV2_ATOM_SEQUENCE_FOREACH (&output, event)
        {
            ++events;
            last = event;
        }
        ASSERT_EQ (events, 2);

        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&last->body);
        ASSERT_EQ (last->body.type, urids.atomObject);
        EXPECT_EQ (object->body.otype, urids.patchSet);
        // The lookup fills in only the keys it finds, so null marks an absent one. The closing 0
        // ends its argument list.
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (object, urids.patchProperty, &property, urids.patchValue, &value, 0);
        ASSERT_NE (property, nullptr);
        ASSERT_NE (value, nullptr);
        ASSERT_EQ (property->type, urids.atomUrid);
        EXPECT_EQ (reinterpret_cast<const LV2_Atom_URID*> (property)->body, weight);
        ASSERT_EQ (value->type, urids.atomFloat);
        EXPECT_EQ (reinterpret_cast<const LV2_Atom_Float*> (value)->body, 42.5f);

        // A third no longer fits in 200 bytes: nothing is written.
        const auto size = output.atom.size;
        // The first event brings the sequence to 64 bytes, and a Set with a property and a float
        // takes at least 72 more. One append gives 136, which fits, but a second would need 208.
        EXPECT_FALSE (appendPatchSet (output, capacity, 0, urids, weight, 1.0f));
        EXPECT_EQ (output.atom.size, size);
    }

    TEST_F (Lv2PatchReplyTest, TakesOutThePatchSetsOfItsPropertiesAndKeepsTheRestInOrder)
    {
        const auto weight = urid (weightUri);
        const auto other = urid ("https://fenwold.example/plugins/lumo:other");
        const std::array<LV2_URID, 1> properties { weight };
        constexpr uint32_t capacity = 256;

        // The wrapper's output: Sets of the weight around a Set of another property.
        message (urids.patchSet, 0, weight);
        auto& output = *reinterpret_cast<LV2_Atom_Sequence*> (buffer.data());
        ASSERT_TRUE (appendPatchSet (output, capacity, 0, urids, other, 1.0f));
        // With this the unwanted Sets stand at both the front and the end, so removal has to close
        // a gap and also shorten the tail.
        ASSERT_TRUE (appendPatchSet (output, capacity, 3, urids, weight, 2.0f));

        {
            RealtimeGuard guard;
            removePatchSets (output, urids, properties.data(), 1);
            EXPECT_EQ (guard.allocations(), 0u);
            EXPECT_EQ (guard.locks(), 0u);
        }

        std::vector<LV2_URID> left;
        LV2_ATOM_SEQUENCE_FOREACH (&output, event)
        {
            const LV2_Atom* property = nullptr;
            lv2_atom_object_get (reinterpret_cast<const LV2_Atom_Object*> (&event->body), urids.patchProperty, &property, 0);
            ASSERT_NE (property, nullptr);
            left.push_back (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
        }
        EXPECT_EQ (left, std::vector<LV2_URID> { other });

        // With nothing of its own left, the sequence is empty, and a reply can follow.
        removePatchSets (output, urids, &other, 1);
        // An atom's size leaves out its own header, so an empty sequence still counts the 8 bytes
        // of its body's unit and padding.
        EXPECT_EQ (output.atom.size, sizeof (LV2_Atom_Sequence_Body));
        EXPECT_TRUE (appendPatchSet (output, capacity, 0, urids, weight, 42.0f));
    }

} // namespace
} // namespace lumo::test
