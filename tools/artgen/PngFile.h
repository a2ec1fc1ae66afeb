#pragma once

#include <juce_graphics/juce_graphics.h>

namespace lumo::artgen
{

/** The channel layout a piece is stored in, always 8 bits per channel. */
enum class PngFormat
{
    grey, // one channel: the red channel of the image
    rgb,  // three channels, alpha dropped (the image is flattened first)
    rgba  // four channels, straight (not premultiplied) alpha
};

/** Writes an image as a PNG file in exactly the given channel layout.
    Returns false when the file cannot be written. Output is deterministic: no time stamps or
    text chunks are written. */
bool writePng (const juce::Image& image, PngFormat format, const juce::File& file);

} // namespace lumo::artgen
