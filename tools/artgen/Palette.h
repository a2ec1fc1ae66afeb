/*
 * Defines one set of named juce::Colour constants as 0xAARRGGBB values, every one fully opaque
 * (alpha ff). Being inline, each constant has a single definition however many source files
 * include the header.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace lumo::artgen::palette
{

// A limited palette: blue room, green amp, red trousers, grey hippo, warm wood.
inline const juce::Colour ink { 0xff26202c }; // outlines
// The four blues get darker in each channel from wall through wallShade and wallSide to skirting,
// so a changed wall colour needs the others moved with it.
inline const juce::Colour wall { 0xff5b87c5 };
inline const juce::Colour wallShade { 0xff4a73b3 };
inline const juce::Colour wallSide { 0xff3f649f };
inline const juce::Colour skirting { 0xff35558c };
inline const juce::Colour plank { 0xffc48c57 };
inline const juce::Colour plankAlt { 0xffb67f4b };
inline const juce::Colour plankLine { 0xff7b4f2d };
// The amp greens keep an order of light in every channel: ampTop, then ampFront, ampSide and
// ampDark.
inline const juce::Colour ampFront { 0xff4f9d4b };
inline const juce::Colour ampSide { 0xff3b7a3a };
inline const juce::Colour ampTop { 0xff6fb865 };
inline const juce::Colour ampDark { 0xff2b5a2c };
inline const juce::Colour cloth { 0xff2e3a34 };
inline const juce::Colour clothWeave { 0xff44564b };
inline const juce::Colour metal { 0xffc3c7cf };
inline const juce::Colour metalDark { 0xff7d838f };
inline const juce::Colour skin { 0xff9093aa };
inline const juce::Colour skinLight { 0xffaeb2c6 };
inline const juce::Colour skinShade { 0xff74778f };
inline const juce::Colour pink { 0xffe99aa7 };
inline const juce::Colour trousers { 0xffd63b31 };
inline const juce::Colour trousersShade { 0xffa7261f };
inline const juce::Colour trousersLight { 0xffee6454 };
inline const juce::Colour cream { 0xfff4d67e };
inline const juce::Colour tape { 0xffefe1b4 };
inline const juce::Colour knobBlack { 0xff1c1c21 };
inline const juce::Colour lampRed { 0xffff5236 };
inline const juce::Colour dust { 0xffeadcc0 };

} // namespace lumo::artgen::palette
