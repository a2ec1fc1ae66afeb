#pragma once

#include "qk/controls/ValueWindow.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qk
{

/** The library's rotary control for one host parameter: a slider bound to the parameter, a
    caption above it and a value window shown while the mouse is over the knob.

    Plain mode (after construction): caption on top, the slider's own text box below the dial,
    the dial drawn by the slider's look-and-feel. Art mode (after setArt with art holding the
    knob's piece): the look-and-feel draws the dial from that piece, the text box goes, the
    caption hides when the face has panel art, the rotary range comes from the face description,
    and the value window shows on hover.

    The knob carries "qkControlParameterIndex" (the parameter's index) for the editor to tell the
    host which parameter a control belongs to. Message thread only.
*/
class Knob : public juce::Component
{
public:
    Knob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& caption);
    ~Knob() override;

    /** Art mode when art holds a present piece named artName; plain mode otherwise. The art is not
        owned and must outlive the knob (or be replaced first). */
    void setArt (FaceArt* art, const juce::String& artName);

    /** Shows or hides the caption and lays out again. */
    void setLabelVisible (bool visible);

    /** The owner's permission for the hover value window (on by default). */
    void setValueWindowEnabled (bool enabled);

    /** Refreshes the value window from the slider's current value text. */
    void updateValueWindow();

    /** Whether the face art holds a present piece named by the slider's "qkKnobArt" (default "knob"). */
    bool hasKnobArt() const;

    bool isValueWindowActive() const noexcept { return valueWindowActive; }
    const ValueWindow& getValueWindow() const noexcept { return valueWindow; }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void resized() override;

    juce::Slider slider;
    juce::Label label;

private:
    void showTextBox();

    ValueWindow valueWindow { "Value" };
    FaceArt* faceArt = nullptr;
    bool valueWindowActive = false;
    bool valueWindowWanted = true;

    // Declared last: destroyed first, before the slider it refers to. Null for a parameter id
    // the state does not know (JUCE's attachment would assert on it).
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

} // namespace qk
