/*
 * Offers a parameter or list choice as a drop-down box or as a set of radio buttons, drawn from
 * filmstrips where the face has them. The button group works in both directions through one
 * parameter attachment: a click writes the choice's index to the parameter, and a parameter change
 * switches the buttons silently, so the two do not trigger each other. The art and word setters
 * just store values and repaint; missing pieces and failed draws are handled at paint time.
 */
#include "qk/controls/Selector.h"

#include "qk/art/GlyphText.h"
#include "qk/controls/Palette.h"

namespace qk
{

namespace
{
    float artScaleFor (juce::Graphics& g, const FaceArt* art)
    {
        return art != nullptr ? art->imageScale (g) : 1.0f;
    }
} // namespace

//==============================================================================
Selector::Selector (const juce::String& title, int clickStepsToUse)
    : juce::ComboBox (juce::String()),
      clickSteps (clickStepsToUse)
{
    setTitle (title);
    setDescription (title);
}

void Selector::setArt (FaceArt* art, const juce::String& newArtName)
{
    faceArt = art;
    artName = newArtName;
    // The box's text sits in a child label that paints over the strip, so it is made transparent
    // when the strip shows the choice. This is decided once per call and replaces a text colour
    // set earlier.
    setColour (juce::ComboBox::textColourId, hasArt() ? juce::Colour (0x00000000) : palette::paper);
    repaint();
}

// Painting and setArt both depend on this check; paint uses the result of find without testing it
// again.
bool Selector::hasArt() const
{
    return faceArt != nullptr && faceArt->find (artName) != nullptr;
}

void Selector::mouseDown (const juce::MouseEvent& e)
{
    const auto items = getNumItems();

    // An empty box takes the stock path, which also keeps the modulo below from dividing by zero.
    if (clickSteps == 1 && items > 0)
    {
        // With 5 items, index 4 steps to (4 + 1) % 5 = 0, so the last item wraps to the first. The
        // notification is synchronous: listeners have run before this method returns. Skipping the
        // base class keeps the list closed.
        if (! e.mods.isRightButtonDown())
        {
            // Nothing selected (-1) steps to the first item.
            setSelectedItemIndex ((getSelectedItemIndex() + 1) % items, juce::sendNotificationSync);
            return;
        }

        // The combo box ignores right clicks; here a right click is the way to the list, so it
        // is handed on as a plain press.
        const auto plainPress = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)
                                    .withFlags (e.mods.getRawFlags() & juce::ModifierKeys::allKeyboardModifiers);
        // Position, times and click count are copied from the real event and keyboard modifiers
        // survive; the mouse button is what changes. The final false marks the press as not
        // dragged.
        juce::ComboBox::mouseDown (juce::MouseEvent (e.source, e.position, plainPress, e.pressure, e.orientation,
                                                     e.rotation, e.tiltX, e.tiltY, e.eventComponent,
                                                     e.originalComponent, e.eventTime, e.mouseDownPosition,
                                                     e.mouseDownTime, e.getNumberOfClicks(), false));
        return;
    }

    juce::ComboBox::mouseDown (e);
}

void Selector::paint (juce::Graphics& g)
{
    if (hasArt())
    {
        const auto cells = faceArt->description.frameCount (artName, juce::jmax (1, getNumItems()));
        // With nothing selected the index is -1, so the first cell is shown. Below, an index past
        // the end of a short strip uses the last cell: item 5 on a 4-cell strip shows cell 3.
        const auto cell = juce::jmax (0, getSelectedItemIndex());

        if (faceArt->find (artName)->drawFrame (g, getLocalBounds().toFloat(), artScaleFor (g, faceArt),
                                                juce::jmin (cells - 1, cell), cells))
            return;
    }

    juce::ComboBox::paint (g);
}

//==============================================================================
ArtButton::ArtButton (const juce::String& name)
    : juce::TextButton (name)
{
    setTitle (name);
    setDescription (name);
}

// Stores the numbers unchecked; paintButton ignores the word when index is negative or count is
// not positive.
void ArtButton::setWord (int index, int count)
{
    wordIndex = index;
    wordCount = count;
    repaint();
}

void ArtButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (faceArt == nullptr || faceArt->button == nullptr)
    {
        juce::TextButton::paintButton (g, highlighted, down);
        return;
    }

    const auto bounds = getLocalBounds().toFloat();
    const auto scale = faceArt->imageScale (g);

    // Cells: 0 up, 1 down or on, 2 hover (when the strip has it).
    const auto cells = faceArt->description.frameCount ("button", 2);
    const auto on = down || getToggleState();
    auto cell = on ? 1 : 0;

    if (cells > 2 && highlighted && ! on)
        cell = 2;

    // Art that does not decode falls back to the plain button.
    if (! faceArt->button->drawFrame (g, bounds, scale, juce::jmin (cells - 1, cell), cells))
    {
        juce::TextButton::paintButton (g, highlighted, down);
        return;
    }

    // The caption is lettered when no word is set, the face has no "words" piece, or its cell does
    // not draw.
    if (wordIndex >= 0 && wordCount > 0)
        if (auto* words = faceArt->find ("words"))
            if (words->drawFrame (g, bounds, scale, wordIndex, wordCount))
                return;

    // Letters fill a centred box of 80% of the width and 40% of the height: on a 100 by 50 button,
    // 80 by 20 at (10, 15). The colour follows the toggle state alone, so a press that has not yet
    // switched the button keeps the light text.
    drawGlyphText (g, *faceArt, getButtonText(),
                   { bounds.getX() + 0.1f * bounds.getWidth(), bounds.getY() + 0.3f * bounds.getHeight(),
                     juce::jmax (0.0f, 0.8f * bounds.getWidth()), juce::jmax (0.0f, 0.4f * bounds.getHeight()) },
                   juce::Justification::centred, scale, getToggleState() ? palette::ink : palette::paper);
}

//==============================================================================
std::atomic<int> ButtonGroup::nextRadioGroupId { 0x9B00 };

// Builds the buttons first, then the attachment whose callback walks over them, and last asks for
// the current value.
ButtonGroup::ButtonGroup (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                          const juce::String& title)
{
    setTitle (title);
    setDescription (title);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    parameter = state.getParameter (parameterId);

    // Leaves no buttons, no attachment and a group id of 0; the other methods cope with an empty
    // button list.
    if (parameter == nullptr)
        return;

    // The index is negative for a parameter that belongs to no processor; the property is then
    // left unset.
    if (parameter->getParameterIndex() >= 0)
        getProperties().set ("qkControlParameterIndex", parameter->getParameterIndex());

    const auto choices = parameter->getAllValueStrings();
    radioGroupId = nextRadioGroupId++;

    for (int i = 0; i < choices.size(); ++i)
    {
        auto* button = buttons.add (new ArtButton (choices[i]));
        button->setButtonText (choices[i]);
        button->setTitle (choices[i]);
        button->setDescription (title + ": " + choices[i]);
        button->setClickingTogglesState (true);
        button->setRadioGroupId (radioGroupId, juce::dontSendNotification);

        int edges = 0;

        if (i < choices.size() - 1)
            edges |= juce::Button::ConnectedOnRight;

        if (i > 0)
            edges |= juce::Button::ConnectedOnLeft;

        button->setConnectedEdges (edges);
        // Turning one radio button on can also send a click to the one it turns off, so the toggle
        // test lets just the newly chosen button write. The value is the index i, unnormalised,
        // the same scale as the callback below receives.
        button->onClick = [this, i, button] {
            if (attachment != nullptr && button->getToggleState())
                attachment->setValueAsCompleteGesture (static_cast<float> (i));
        };

        addAndMakeVisible (button);
    }

    attachment = std::make_unique<juce::ParameterAttachment> (
        *parameter,
        [this] (float newValue) {
            const auto chosen = juce::roundToInt (newValue);

            // Exactly the button at the rounded value is on. Sending no notification keeps a host
            // change from running onClick and being written back as a new gesture.
            for (int j = 0; j < buttons.size(); ++j)
                buttons.getUnchecked (j)->setToggleState (j == chosen, juce::dontSendNotification);
        },
        state.undoManager);

    // Without this the buttons would stay off until the parameter next changed.
    attachment->sendInitialUpdate();
}

void ButtonGroup::setVertical (bool shouldBeVertical)
{
    // The bounds have not changed, so JUCE would not call resized by itself.
    vertical = shouldBeVertical;
    resized();
}

void ButtonGroup::setArt (FaceArt* art)
{
    for (auto* button : buttons)
    {
        button->faceArt = art;
        button->repaint();
    }
}

void ButtonGroup::setGroupHelpText (const juce::String& text)
{
    setHelpText (text);

    for (auto* button : buttons)
        button->setHelpText (text);
}

void ButtonGroup::resized()
{
    if (buttons.isEmpty())
        return;

    const auto stackVertically = vertical || getHeight() > getWidth();
    auto remaining = getLocalBounds();

    for (int i = 0; i < buttons.size(); ++i)
    {
        // Dividing what is left by the buttons still to place spreads the rounding, so the last
        // one ends at the edge: a width of 100 for three buttons gives 33, 33 and 34.
        const auto buttonsLeft = buttons.size() - i;

        if (stackVertically)
            buttons.getUnchecked (i)->setBounds (remaining.removeFromTop (remaining.getHeight() / buttonsLeft));
        else
            buttons.getUnchecked (i)->setBounds (remaining.removeFromLeft (remaining.getWidth() / buttonsLeft));
    }
}

} // namespace qk
