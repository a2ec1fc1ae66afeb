#pragma once

#include "qk/art/FaceArt.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qk
{

/** The library's look-and-feel: paints buttons, toggles and rotary sliders from the face's art
    (filmstrip cells of the editor's FaceArt) where it is present, and in the palette's vector
    style where it is not; keeps pop-up menus inside the plug-in editor.

    Slider properties read: "qkKnobArt" (the knob's piece name, "knob" when absent) and
    "qkKnobMargin" (margin around the dial in pixels, 6 when absent).

    Message thread only.
*/
class LookAndFeel : public juce::LookAndFeel_V4
{
public:
    LookAndFeel();

    /** The editor's art; null means vector drawing only. Assigned once by the owner, which keeps
        the FaceArt alive at least as long as this look-and-feel. */
    FaceArt* faceArt = nullptr;

    //==============================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options&) override;

    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;

    juce::Font getLabelFont (juce::Label&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

protected:
    /** The art scale for this context: its physical pixel scale times the face art's scale. */
    float artScale (juce::Graphics&) const;

private:
    void drawVectorKnob (juce::Graphics&, juce::Rectangle<float> area, float sliderPos,
                         float startAngle, float endAngle, bool enabled);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel)
};

} // namespace qk
