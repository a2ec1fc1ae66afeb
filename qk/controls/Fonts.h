#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qk
{

/** The default typeface at this height, plain style. */
juce::Font plainFont (float height);

/** The default typeface at this height, bold style. */
juce::Font boldFont (float height);

} // namespace qk
