/*
 * Binds a rotary slider to a host parameter and switches it between a plain and an art-drawn look.
 * setArt() makes the switch, reading the angles from the face description and finishing with a new
 * layout. Mouse events from the slider and its children reach the knob through a listener, and
 * together with the slider's value changes they drive the value window.
 */
#include "qk/controls/Knob.h"

#include "qk/controls/Fonts.h"

#include <tuple>

namespace qk
{

namespace
{
    constexpr int textBoxWidth = 72;
    constexpr int textBoxHeight = 18;
    constexpr int captionHeight = 18;
} // namespace

Knob::Knob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& caption)
{
    auto* parameter = state.getParameter (parameterId);
    if (parameter != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterId, slider);

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    showTextBox();
    slider.setTitle (caption);
    slider.setDescription (caption);
    addAndMakeVisible (slider);

    // JUCE reports -1 for a parameter that belongs to no processor yet, so no index is recorded
    // then.
    if (parameter != nullptr && parameter->getParameterIndex() >= 0)
        getProperties().set ("qkControlParameterIndex", parameter->getParameterIndex());

    label.setText (caption, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (plainFont (14.0f));
    label.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (label);

    valueWindow.setTitle (caption);
    // The window lies over the dial, so it must not take the mouse away from the slider when it
    // appears.
    valueWindow.setInterceptsMouseClicks (false, false);
    valueWindow.setVisible (false);
    addChildComponent (valueWindow);

    // Hovering the dial or its text box counts as hovering the knob.
    slider.addMouseListener (this, true);
    slider.onValueChange = [this] { updateValueWindow(); };
}

Knob::~Knob()
{
    // The slider is a member and outlives this body, so it has to drop its pointer to the knob
    // here.
    slider.removeMouseListener (this);
}

void Knob::showTextBox()
{
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, textBoxWidth, textBoxHeight);
}

bool Knob::hasKnobArt() const
{
    if (faceArt == nullptr)
        return false;

    const auto artName = slider.getProperties().getWithDefault ("qkKnobArt", "knob").toString();
    return faceArt->find (artName) != nullptr;
}

void Knob::setArt (FaceArt* art, const juce::String& artName)
{
    faceArt = art;
    slider.getProperties().set ("qkKnobArt", artName);
    valueWindow.faceArt = art;
    valueWindow.repaint();

    if (hasKnobArt())
    {
        label.setVisible (faceArt->panel == nullptr);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // Only arms the window; it appears on the next mouseEnter().
        valueWindowActive = valueWindowWanted;

        auto current = slider.getRotaryParameters();
        auto start = current.startAngleRadians;
        auto end = juce::jmax (start, current.endAngleRadians);
        // The slider's present angles serve as the fallback, so a description without knob angles
        // keeps them.
        std::tie (start, end) = faceArt->description.knobAngles ({ start, end });

        // Rotary sliders want non-negative angles: -150..150 degrees becomes 210..510.
        constexpr float twoPi = 6.2831855f;

        // Adding whole turns to both ends keeps the sweep: -2.618 to 2.618 radians becomes 3.665
        // to 8.901.
        while (start < 0.0f)
        {
            start += twoPi;
            end += twoPi;
        }

        // Equal angles leave no sweep, so the slider keeps its earlier range.
        if (start < end)
            slider.setRotaryParameters (start, end, true);
    }
    else
    {
        label.setVisible (true);
        showTextBox();
        valueWindowActive = false;
        valueWindow.setVisible (false);
    }

    resized();
    repaint();
}

// setArt() decides the caption's visibility itself, so a choice made here lasts until the next
// setArt().
void Knob::setLabelVisible (bool visible)
{
    label.setVisible (visible);
    resized();
}

void Knob::setValueWindowEnabled (bool enabled)
{
    valueWindowWanted = enabled;
    // The wish is stored separately, so permission given in plain mode takes effect once setArt()
    // finds the piece.
    valueWindowActive = enabled && hasKnobArt();

    if (! valueWindowActive)
        valueWindow.setVisible (false);
}

void Knob::updateValueWindow()
{
    if (! valueWindowActive)
        return;

    valueWindow.setText (slider.getTextFromValue (slider.getValue()));
}

void Knob::mouseEnter (const juce::MouseEvent&)
{
    if (! valueWindowActive)
        return;

    // Value changes are ignored while the window is inactive, so its text may be stale until
    // refreshed here.
    updateValueWindow();
    valueWindow.setVisible (true);
}

void Knob::mouseExit (const juce::MouseEvent&)
{
    // Leaving the slider for another part of the knob also sends an exit; the check covers
    // children and drags, so the window stays up for both.
    if (! isMouseOverOrDragging (true))
        valueWindow.setVisible (false);
}

void Knob::resized()
{
    auto bounds = getLocalBounds();

    // A hidden caption gives its strip to the dial; a knob under 18 high gives the caption
    // everything.
    if (label.isVisible())
        label.setBounds (bounds.removeFromTop (juce::jmin (captionHeight, bounds.getHeight())));

    slider.setBounds (bounds);

    const auto x = static_cast<float> (bounds.getX());
    const auto y = static_cast<float> (bounds.getY());
    const auto w = static_cast<float> (bounds.getWidth());
    const auto h = static_cast<float> (bounds.getHeight());

    // For a slider of 100 by 100 at (0, 18) the window is 62 by 24 at (19, 78): centred across,
    // and 22% of the height below the middle.
    valueWindow.setBounds (juce::roundToInt (x + (w - 0.62f * w) * 0.5f),
                           juce::roundToInt (y + (h - 0.24f * h) * 0.5f + 0.22f * h),
                           juce::roundToInt (0.62f * w),
                           juce::roundToInt (0.24f * h));
}

} // namespace qk
