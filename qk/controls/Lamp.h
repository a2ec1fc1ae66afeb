#pragma once

#include "qk/art/FaceArt.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace qk
{

/** A round lamp with four looks: off and three lit states. Drawn from the face's "lamp"
    filmstrip (cell per state), or as a vector circle with a halo when lit.

    Screen readers hear the title and, as the description, title + ": " + the state text
    ("off" unless given). Message thread only.
*/
class Lamp : public juce::Component
{
public:
    explicit Lamp (const juce::String& title);

    /** 0 is off; 1, 2 and higher are lit. Does nothing when neither state nor spoken text changes. */
    void setState (int newState, const juce::String& stateText = {});

    int getState() const noexcept { return state; }

    /** The art bundle, not owned; assigned directly by the owner. */
    FaceArt* faceArt = nullptr;

    void paint (juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    int state = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Lamp)
};

//==============================================================================
/** A horizontal bar showing a value from 0 to 1, growing from the left or (bipolar) from the
    centre, with up to four thin markers, on the face's "bezel" art or a dark box.

    Screen readers hear the title and, as the description, title + ": " + the last value text.
    Message thread only.
*/
class Lane : public juce::Component
{
public:
    explicit Lane (const juce::String& title);

    /** Clamps to 0..1. A change below 0.002 without a text is ignored; a text updates the description. */
    void setValue (float newValue, const juce::String& valueText = {});

    float getValue() const noexcept { return value; }

    /** Shows marker index (0..3; others ignored) at position (clamped to 0..1) in colour. */
    void setMarker (int index, float position, juce::Colour colour);

    /** Hides all four markers. */
    void clearMarkers();

    /** The art bundle, not owned; assigned directly by the owner. */
    FaceArt* faceArt = nullptr;

    /** The bar grows from the centre: 0.5 shows no bar. */
    bool bipolar = false;

    juce::Colour fillColour;

    void paint (juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    struct Marker
    {
        float position = 0.0f;
        juce::Colour colour;
        bool visible = false;
    };

    float value = 0.0f;
    std::array<Marker, 4> markers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Lane)
};

} // namespace qk
