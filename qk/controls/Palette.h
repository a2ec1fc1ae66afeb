#pragma once

#include <juce_graphics/juce_graphics.h>

/** The library's palette (opaque ARGB), shared by the editor base, the look-and-feel and the controls. */
namespace qk::palette
{
inline const juce::Colour ink { 0xff1f1d1b };       // background
inline const juce::Colour inkRaised { 0xff2a2724 }; // raised surfaces
inline const juce::Colour rule { 0xff4a453f };      // lines
inline const juce::Colour paper { 0xfff2e9dc };     // light text
inline const juce::Colour muted { 0xff9a918a };     // secondary text
inline const juce::Colour accent { 0xffff7a3d };    // focus and highlight
inline const juce::Colour umber { 0xff8a4a2a };     // about-panel bar
inline const juce::Colour good { 0xff7ed07e };
inline const juce::Colour warn { 0xffffc857 };
} // namespace qk::palette
