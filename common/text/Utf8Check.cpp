/*
 * Walks a byte buffer one UTF-8 sequence at a time and stops at the first malformed one; an empty
 * buffer passes.
 */
#include "common/text/Utf8Check.h"

namespace qk
{

bool isWellFormedUtf8 (const char* text, int size) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);

    for (int i = 0; i < size && bytes[i] != 0;)
    {
        const auto lead = bytes[i];
        const int extra = lead < 0x80 ? 0 : lead >= 0xc2 && lead <= 0xdf ? 1
                                        : lead >= 0xe0 && lead <= 0xef   ? 2
                                        : lead >= 0xf0 && lead <= 0xf4   ? 3
                                                                         : -1;

        // A three-byte lead at index 0 with size 2 gives 0 + 2 >= 2, so the continuation bytes are
        // not read past the end.
        if (extra < 0 || i + extra >= size)
            return false;

        for (int k = 1; k <= extra; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;

        const auto second = extra > 0 ? bytes[i + 1] : 0;

        // 0xe0 0x80 would be overlong, 0xed 0xa0 starts the surrogates at U+D800, and 0xf4 0x90
        // would be U+110000.
        if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second >= 0xa0) || (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second >= 0x90))
            return false;

        i += extra + 1;
    }

    return true;
}

} // namespace qk
