#pragma once

#include <juce_graphics/juce_graphics.h>

namespace lumo::artgen
{

/** Hand-lettered capitals drawn as pen strokes, centred in the box; unknown characters leave a
    gap. Only the letters the face needs are drawn: W E I G H T L U M O. */
void drawLettering (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box,
                    float penWidth, juce::Colour colour);

} // namespace lumo::artgen
