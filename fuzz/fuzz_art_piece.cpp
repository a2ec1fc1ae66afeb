// libFuzzer target: see lumo::fuzz::artPiece.
#include "FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    return lumo::fuzz::artPiece (data, size);
}
