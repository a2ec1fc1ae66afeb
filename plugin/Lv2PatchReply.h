#pragma once

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cstdint>

namespace lumo
{

/** Patch messages on the LV2 plug-in's atom ports. JUCE 7.0.5's LV2 wrapper handles only
    patch:Set; a host that asks for a property's value with patch:Get is answered here. Hosts reach
    the Weight through its control port; the wrapper's own patch:Set reports of it are taken out
    of the output, since the description no longer declares the property.

    Both functions run on the audio thread: they read and write the port buffers in place, with no
    allocation, lock or system call. */
struct Lv2PatchUrids
{
    LV2_URID atomObject = 0, atomBlank = 0, atomUrid = 0, atomFloat = 0;
    LV2_URID patchGet = 0, patchSet = 0, patchSubject = 0, patchProperty = 0, patchValue = 0;
    LV2_URID plugin = 0; // the plug-in's own URI, a Get's subject when it names one

    static Lv2PatchUrids map (const LV2_URID_Map& map, const char* pluginUri);
};

/** True when the sequence holds a patch:Get addressed to the plug-in (no subject, or the
    plug-in's URI) that asks for all properties (no patch:property) or for one of `properties`. */
bool asksForPropertyValues (const LV2_Atom_Sequence& input, const Lv2PatchUrids& urids,
                            const LV2_URID* properties, int numProperties) noexcept;

/** Takes out of a sequence the plug-in wrote this block every patch:Set of one of `properties`,
    keeping the other events in their order. */
void removePatchSets (LV2_Atom_Sequence& output, const Lv2PatchUrids& urids, const LV2_URID* properties,
                      int numProperties) noexcept;

/** Appends a patch:Set of `property` to `value` at frame `frame` to an output sequence that
    already holds what the plug-in wrote this block. `capacity` is the buffer's size in bytes as
    the host gave it before the block (its atom size). Returns false, writing nothing, where the
    event does not fit. */
bool appendPatchSet (LV2_Atom_Sequence& output, std::uint32_t capacity, std::int64_t frame,
                     const Lv2PatchUrids& urids, LV2_URID property, float value) noexcept;

} // namespace lumo
