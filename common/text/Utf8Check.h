#pragma once

namespace qk
{

/** True if the bytes up to `size` (or an earlier NUL) are well-formed UTF-8: no stray or
    truncated sequences, no overlong forms (an encoded NUL), no surrogates, nothing above
    U+10FFFF. JUCE's strings trust their UTF-8 and read past the end of anything else, and its
    own check lets overlong forms through, so text from outside (saved states, embedded
    description files) is checked with this before it reaches JUCE. Plain C++, no allocation;
    any thread. */
bool isWellFormedUtf8 (const char* text, int size) noexcept;

} // namespace qk
