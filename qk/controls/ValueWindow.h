#pragma once

#include "qk/art/FaceArt.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qk
{

/** Shows one short text (a control's value) on the face's "bezel" art, lettered from its glyph
    sheet; without art, on a dark rounded box in the default typeface.

    Screen readers hear the title given at construction and, as the description,
    title + ": " + the spoken text. Message thread only.
*/
class ValueWindow : public juce::Component
{
public:
    explicit ValueWindow (const juce::String& title);

    /** Shows text; the spoken form is title + ": " + (spokenText, or text when that is empty).
        Does nothing when neither changes; otherwise notifies accessibility and repaints. */
    void setText (const juce::String& newText, const juce::String& spokenText = {});

    const juce::String& getText() const noexcept { return text; }

    /** Letters in the muted colour instead of paper. */
    void setDim (bool shouldBeDim);

    /** The art bundle, not owned; assigned directly by the owner. */
    FaceArt* faceArt = nullptr;

    /** Height of the lettering as a fraction of the window's height. */
    float textHeight = 0.62f;

    void paint (juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    juce::String text;
    bool dim = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueWindow)
};

//==============================================================================
/** A placeholder for a developer overlay: hidden, not accessible, takes no input, draws nothing. */
class DevReadout : public juce::Component
{
public:
    DevReadout();

    /** Always empty: the overlay shows nothing yet. */
    const juce::String& getText() const noexcept { return text; }

    void paint (juce::Graphics&) override;

private:
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DevReadout)
};

} // namespace qk
