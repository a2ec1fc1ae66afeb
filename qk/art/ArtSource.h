#pragma once

#include <functional>

namespace qk
{

/** Where a face's art comes from: a table of embedded resource identifiers and the lookup from an
    identifier to its bytes.

    It matches the tables that juce_add_binary_data generates, so a face passes them straight in:

        qk::ArtSource { LumoArt::namedResourceList, LumoArt::namedResourceListSize,
                        LumoArt::getNamedResource }

    The address held in resourceNames is the source's identity: two sources over the same array are
    the same art. Passed by const reference; the library copies it nowhere.
*/
struct ArtSource
{
    /** The resource identifiers, each a NUL-terminated UTF-8 string ("amp472x_png", "art_json"). */
    const char* const* resourceNames = nullptr;

    /** How many identifiers resourceNames holds. */
    int resourceCount = 0;

    /** Returns the bytes of the named resource (or null) and sets the int to their count. */
    std::function<const char*(const char*, int&)> findResource;
};

} // namespace qk
