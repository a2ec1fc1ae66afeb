// libFuzzer target: see lumo::fuzz::faceDescription.
#include "FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    return lumo::fuzz::faceDescription (data, size);
}
