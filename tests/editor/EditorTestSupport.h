#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace lumo::test
{

/** The component painted whole into an image at a display scale (physical pixels per unit). */
inline juce::Image paintComponent (juce::Component& component, float displayScale = 1.0f)
{
    juce::Image image (juce::Image::ARGB,
                       juce::roundToInt (static_cast<float> (component.getWidth()) * displayScale),
                       juce::roundToInt (static_cast<float> (component.getHeight()) * displayScale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (displayScale));
    component.paintEntireComponent (g, true);
    return image;
}

/** Whether two colours match within a tolerance per channel. */
inline bool sameColour (juce::Colour a, juce::Colour b, int tolerance = 4)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

inline juce::String describe (juce::Colour c)
{
    return c.toDisplayString (true);
}

} // namespace lumo::test
