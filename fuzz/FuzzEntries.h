#pragma once

#include <cstddef>
#include <cstdint>

/** One entry per fuzz target: each takes one input of outside bytes, runs it through the code
    that reads such bytes, checks what must hold whatever the bytes are, and aborts when it does
    not. The libFuzzer targets call them, and the conformance suite replays the seed corpus and
    the kept crash inputs through them. Message thread only; not thread-safe. */
namespace lumo::fuzz
{

/** A saved state into a fresh prepared processor: restore, process, save, restore the save. */
int stateInformation (const std::uint8_t* data, std::size_t size);

/** Two face description documents (split at the first NUL byte) and every reader over them,
    plus one dotted path taken from the bytes after a second NUL. */
int faceDescription (const std::uint8_t* data, std::size_t size);

/** An embedded resource identifier taken apart. */
int artResourceName (const std::uint8_t* data, std::size_t size);

/** Picture bytes as one variant of a piece (the first byte picks the scale), decoded and drawn. */
int artPiece (const std::uint8_t* data, std::size_t size);

/** Audio file bytes (the first byte picks WAV, AIFF or FLAC) read the way lumo-render reads its
    input, and a short piece of what was read rendered. */
int audioFile (const std::uint8_t* data, std::size_t size);

} // namespace lumo::fuzz
