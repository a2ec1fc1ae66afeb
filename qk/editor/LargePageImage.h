#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qk
{

/** A software image whose pixels lie on large memory pages where the system offers them
    (transparent huge pages on Linux), else an ordinary software image.

    A face at display scale 2 reads several pictures of megabytes each, row by row, on every
    frame: on small pages nearly every row is a page of its own, and the lookups of those pages
    (costly under a virtual machine) took more time than the copying. The image behaves as any
    juce::Image of the software renderer: it can be drawn into, drawn and read.

    Any thread; the image itself is as thread-safe as any juce::Image. */
juce::Image makeLargePageImage (juce::Image::PixelFormat format, int width, int height, bool clearImage);

/** Whether the image's pixels come from the large-page allocation (images smaller than a large
    page, and systems without such pages, get ordinary ones). */
bool hasLargePageAllocation (const juce::Image& image);

/** The smallest picture, in bytes, that is given large pages. */
constexpr size_t largePageBytes = size_t (2) << 20;

} // namespace qk
