/*
 * Reads and edits LV2 atom sequences in place, without allocating, so that a host's patch:Get can
 * be answered with one patch:Set per property. URIs are first mapped to integer URIDs, and every
 * later test compares those integers. In a block, the input is searched for a request, matching
 * patch:Set events are then taken out of the output, and the replies are appended last. Removal
 * has to come before appending, because it would strip the replies as well. The output's atom.size
 * is the only record of where its events end, so both editing steps keep it up to date.
 */
#include "Lv2PatchReply.h"

// The LV2 headers' inline helpers cast between byte and atom pointers and end argument lists with 0.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"
#include <lv2/atom/util.h>
#pragma GCC diagnostic pop
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cstring>

namespace lumo
{

// Calls the host's map function once per URI, so the result is meant to be made at set-up and
// kept, leaving only integer comparisons for the audio thread.
Lv2PatchUrids Lv2PatchUrids::map (const LV2_URID_Map& map, const char* pluginUri)
{
    const auto urid = [&map] (const char* uri) { return map.map (map.handle, uri); };

    Lv2PatchUrids urids;
    urids.atomObject = urid (LV2_ATOM__Object);
    urids.atomBlank = urid (LV2_ATOM__Blank);
    urids.atomUrid = urid (LV2_ATOM__URID);
    urids.atomFloat = urid (LV2_ATOM__Float);
    urids.patchGet = urid (LV2_PATCH__Get);
    urids.patchSet = urid (LV2_PATCH__Set);
    urids.patchSubject = urid (LV2_PATCH__subject);
    urids.patchProperty = urid (LV2_PATCH__property);
    urids.patchValue = urid (LV2_PATCH__value);
    urids.plugin = urid (pluginUri);
    return urids;
}

namespace
{
    // Type and size are checked before the body is read, so an atom of another type, or one too
    // short to hold a URID, simply doesn't match.
    bool isUrid (const LV2_Atom* atom, const Lv2PatchUrids& urids, LV2_URID expected) noexcept
    {
        return atom->type == urids.atomUrid && atom->size >= sizeof (LV2_URID)
               && reinterpret_cast<const LV2_Atom_URID*> (atom)->body == expected;
    }

    // A null property stands for a request that names none and so matches all of them. A property
    // that is present but isn't a URID matches nothing.
    bool asksForOneOf (const LV2_Atom* property, const Lv2PatchUrids& urids,
                       const LV2_URID* properties, int numProperties) noexcept
    {
        if (property == nullptr)
            return true;

        for (int i = 0; i < numProperties; ++i)
            if (isUrid (property, urids, properties[i]))
                return true;

        return false;
    }

    // One patch:Set event as it lies in a sequence: the object with its two properties, the
    // URID and the float each padded to 8 bytes.
    struct PatchSetEvent
    {
        LV2_Atom_Event event;
        LV2_Atom_Object_Body object;
        LV2_Atom_Property_Body property;
        LV2_URID propertyValue;
        std::uint32_t propertyPadding;
        LV2_Atom_Property_Body value;
        float valueValue;
        std::uint32_t valuePadding;
    };

    // 16 bytes of event header, 8 of object body, then twice 16 of property header and 8 of padded
    // value: 16 + 8 + 24 + 24 = 72.
    static_assert (sizeof (PatchSetEvent) == 72, "a patch:Set event is 72 bytes in a sequence");
}

bool asksForPropertyValues (const LV2_Atom_Sequence& input, const Lv2PatchUrids& urids,
                            const LV2_URID* properties, int numProperties) noexcept
{
    LV2_ATOM_SEQUENCE_FOREACH (&input, event)
    {
        if (event->body.type != urids.atomObject && event->body.type != urids.atomBlank)
            continue;

        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

        if (object->body.otype != urids.patchGet)
            continue;

        // Both must start null: the lookup leaves a pointer untouched when its key is absent, and
        // null is what marks absence below.
        const LV2_Atom* subject = nullptr;
        const LV2_Atom* property = nullptr;
        lv2_atom_object_get (object, urids.patchSubject, &subject, urids.patchProperty, &property, 0);

        // A Get without a subject is taken as addressed to this plug-in; one naming another
        // subject is passed over and the search goes on.
        if ((subject == nullptr || isUrid (subject, urids, urids.plugin))
            && asksForOneOf (property, urids, properties, numProperties))
            return true;
    }

    return false;
}

void removePatchSets (LV2_Atom_Sequence& output, const Lv2PatchUrids& urids, const LV2_URID* properties,
                      int numProperties) noexcept
{
    auto* const body = reinterpret_cast<char*> (&output.body);
    char* const end = body + output.atom.size;
    // Write position, which trails the read position once an event is dropped. It starts after the
    // 8-byte sequence body header, which therefore stays even if every event goes.
    char* kept = body + sizeof (LV2_Atom_Sequence_Body);

    for (char* next = kept; next + sizeof (LV2_Atom_Event) <= end;)
    {
        const auto* event = reinterpret_cast<const LV2_Atom_Event*> (next);
        // Events start on 8-byte boundaries, so a 3-byte body takes 16 + 3 = 19, padded to 24. The
        // clamp keeps a last event without full padding from reaching past the end.
        const auto size = std::min (static_cast<std::size_t> (lv2_atom_pad_size (
                                        static_cast<std::uint32_t> (sizeof (LV2_Atom_Event)) + event->body.size)),
                                    static_cast<std::size_t> (end - next));
        bool drop = false;

        if (event->body.type == urids.atomObject || event->body.type == urids.atomBlank)
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

            if (object->body.otype == urids.patchSet)
            {
                const LV2_Atom* property = nullptr;
                lv2_atom_object_get (object, urids.patchProperty, &property, 0);
                // The null test matters here: asksForOneOf would count a Set without a property as
                // a match, and it would be dropped.
                drop = property != nullptr && asksForOneOf (property, urids, properties, numProperties);
            }
        }

        if (! drop)
        {
            if (kept != next)
                std::memmove (kept, next, size);
            kept += size;
        }

        next += size;
    }

    output.atom.size = static_cast<std::uint32_t> (kept - body);
}

bool appendPatchSet (LV2_Atom_Sequence& output, std::uint32_t capacity, std::int64_t frame,
                     const Lv2PatchUrids& urids, LV2_URID property, float value) noexcept
{
    // Counts the 8-byte atom header, which atom.size leaves out. An empty sequence has size 8, so
    // 16 bytes are used and a reply needs a capacity of at least 88. The 64-bit sum can't wrap.
    const auto used = static_cast<std::uint64_t> (sizeof (LV2_Atom)) + output.atom.size;

    if (used + sizeof (PatchSetEvent) > capacity)
        return false;

    // Zeroing also clears the object id, the property contexts and the padding, which are not set
    // below.
    PatchSetEvent message {};
    message.event.time.frames = frame;
    message.event.body.type = urids.atomObject;
    // The atom's size excludes the event header: 72 - 16 = 56.
    message.event.body.size = static_cast<std::uint32_t> (sizeof (PatchSetEvent) - sizeof (LV2_Atom_Event));
    message.object.otype = urids.patchSet;
    message.property.key = urids.patchProperty;
    message.property.value = { sizeof (LV2_URID), urids.atomUrid };
    message.propertyValue = property;
    message.value.key = urids.patchValue;
    message.value.value = { sizeof (float), urids.atomFloat };
    message.valueValue = value;

    std::memcpy (reinterpret_cast<char*> (&output) + used, &message, sizeof (message));
    output.atom.size += static_cast<std::uint32_t> (sizeof (message));
    return true;
}

} // namespace lumo
