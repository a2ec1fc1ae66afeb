// libFuzzer target: see lumo::fuzz::stateInformation.
#include "FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    return lumo::fuzz::stateInformation (data, size);
}
