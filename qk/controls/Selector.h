#pragma once

#include "qk/art/FaceArt.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace qk
{

/** A combo box that can be drawn as a filmstrip (one cell per item, from the piece artName) and,
    with clickSteps 1, steps to the next item on a plain click instead of opening its list
    (a right click still opens it). Message thread only.
*/
class Selector : public juce::ComboBox
{
public:
    Selector (const juce::String& title, int clickSteps);

    /** Draws from art's piece artName when present (the box's own text then turns invisible). */
    void setArt (FaceArt* art, const juce::String& artName);

    /** Whether the face art holds a present piece named artName. */
    bool hasArt() const;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    FaceArt* faceArt = nullptr;
    juce::String artName { "selector" };
    int clickSteps;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Selector)
};

//==============================================================================
/** A text button drawn from the face's "button" filmstrip (cells: up, down or on, hover), with
    its caption lettered from the glyph sheet or taken from a cell of the "words" filmstrip.
    Without button art it is an ordinary text button. Message thread only.
*/
class ArtButton : public juce::TextButton
{
public:
    explicit ArtButton (const juce::String& name);

    /** Shows cell index of a "words" strip of count cells instead of lettering; -1 for none. */
    void setWord (int index, int count);

    /** The art bundle, not owned; assigned directly by the owner. */
    FaceArt* faceArt = nullptr;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    int wordIndex = -1;
    int wordCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ArtButton)
};

//==============================================================================
/** A row or column of radio ArtButtons, one per choice of a host parameter, kept in step with it.
    Clicking a button sets the parameter to its choice as one complete gesture.

    Each group takes its own radio group id from a process-wide counter starting at 39680. A group
    whose parameter id names no parameter is an empty component. Message thread only.
*/
class ButtonGroup : public juce::Component
{
public:
    ButtonGroup (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& title);

    /** Forces a vertical stack (otherwise vertical only when taller than wide). */
    void setVertical (bool shouldBeVertical);

    /** Gives every button this art (not owned) and repaints them. */
    void setArt (FaceArt* art);

    /** The same help text on the group and on every button. */
    void setGroupHelpText (const juce::String& text);

    int getNumButtons() const noexcept { return buttons.size(); }
    ArtButton* getButton (int index) const noexcept { return buttons[index]; }
    int getRadioGroupId() const noexcept { return radioGroupId; }

    void resized() override;

private:
    juce::RangedAudioParameter* parameter = nullptr;
    juce::OwnedArray<ArtButton> buttons;
    std::unique_ptr<juce::ParameterAttachment> attachment; // after the buttons: destroyed before them
    bool vertical = false;
    int radioGroupId = 0;

    static std::atomic<int> nextRadioGroupId;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ButtonGroup)
};

} // namespace qk
