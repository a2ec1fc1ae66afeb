/*
 * Splits an identifier at its last underscore into base and extension, then peels a scale suffix
 * off the base.
 */
#include "qk/art/ArtResourceName.h"

namespace qk
{

namespace
{
    int scaleDigit (juce::juce_wchar c) noexcept
    {
        return (c >= '1' && c <= '3') ? static_cast<int> (c - '0') : 0;
    }
} // namespace

ArtResourceName parseArtResourceName (const juce::String& identifier)
{
    ArtResourceName result;

    const auto lastUnderscore = identifier.lastIndexOfChar ('_');

    // Index 0 would leave an empty base; -1 means there is no underscore.
    if (lastUnderscore <= 0)
        return result;

    result.extension = identifier.substring (lastUnderscore + 1).toLowerCase();
    auto base = identifier.substring (0, lastUnderscore);
    const auto length = base.length();

    // "amp472x_png" fails here because '7' precedes "2x"; the next branch leaves "amp47" at scale
    // 2.
    if (length >= 3 && base[length - 3] == '_' && scaleDigit (base[length - 2]) != 0 && base[length - 1] == 'x')
    {
        // "knob_2x"
        result.scale = scaleDigit (base[length - 2]);
        base = base.dropLastCharacters (3);
    }
    else if (length > 2 && scaleDigit (base[length - 2]) != 0 && base[length - 1] == 'x')
    {
        // "knob2x"; a base of two characters or fewer never loses its suffix.
        result.scale = scaleDigit (base[length - 2]);
        base = base.dropLastCharacters (2);
    }

    result.base = base;
    // "_2x_png" loses its whole base to the suffix and ends up invalid.
    result.valid = base.isNotEmpty();
    return result;
}

} // namespace qk
