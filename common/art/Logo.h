#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qk::art
{

/** The maker's badge: a round seal with a reed over water, drawn into any square. Shared by
    every face of the library; drawn from this one description at every resolution. */
void drawMakerLogo (juce::Graphics& g, juce::Rectangle<float> area);

} // namespace qk::art
