/*
 * Paints a short text over bezel art or a drawn box and keeps the text's spoken form in the
 * component's description. setText() and setDim() store the new state and ask for a repaint only
 * when something changed; paint() reads that state together with the art.
 */
#include "qk/controls/ValueWindow.h"

#include "qk/art/GlyphText.h"
#include "qk/controls/Palette.h"

namespace qk
{

ValueWindow::ValueWindow (const juce::String& title)
{
    setTitle (title);
    setInterceptsMouseClicks (true, false);
}

void ValueWindow::setText (const juce::String& newText, const juce::String& spokenText)
{
    const auto spoken = getTitle() + ": " + (spokenText.isNotEmpty() ? spokenText : newText);

    // The description already holds the last spoken form, so it doubles as the record to compare
    // with, and a new spokenText alone still goes through. Title "Gain" and text "3 dB" give
    // "Gain: 3 dB".
    if (newText == text && spoken == getDescription())
        return;

    text = newText;
    setDescription (spoken);

    // The description is set before this event, so a screen reader that answers it by asking again
    // gets the new words.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);

    repaint();
}

void ValueWindow::setDim (bool shouldBeDim)
{
    if (dim == shouldBeDim)
        return;

    dim = shouldBeDim;
    repaint();
}

void ValueWindow::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto scale = faceArt != nullptr ? faceArt->imageScale (g) : 1.0f;

    const auto hasBezel = faceArt != nullptr && faceArt->bezel != nullptr
                          && bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f
                          && faceArt->bezel->imageFor (scale).isValid();

    if (hasBezel)
    {
        faceArt->bezel->drawInto (g, bounds, scale, juce::RectanglePlacement::stretchToFit);
    }
    else if (faceArt == nullptr || faceArt->panel == nullptr)
    {
        // Reached only without panel art; a face with a panel but no usable bezel gets lettering
        // alone.
        g.setColour (palette::ink.darker (0.4f));
        g.fillRoundedRectangle (bounds, 4.0f);
        g.setColour (palette::rule);
        // Moved in by half a pixel, the one-pixel outline stays inside the bounds.
        g.drawRoundedRectangle (bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                                juce::jmax (0.0f, bounds.getWidth() - 1.0f),
                                juce::jmax (0.0f, bounds.getHeight() - 1.0f), 4.0f, 1.0f);
    }

    if (text.isEmpty())
        return;

    // Six percent is left free on either side and the height is centred: a window 50 high at 0.62
    // letters from 9.5 to 40.5.
    const juce::Rectangle<float> lettering (bounds.getX() + 0.06f * bounds.getWidth(),
                                            bounds.getY() + (1.0f - textHeight) * bounds.getHeight() * 0.5f,
                                            juce::jmax (0.0f, 0.88f * bounds.getWidth()),
                                            juce::jmax (0.0f, textHeight * bounds.getHeight()));
    const FaceArt noArt;

    drawGlyphText (g, faceArt != nullptr ? *faceArt : noArt, text, lettering, juce::Justification::centred,
                   scale, dim ? palette::muted : palette::paper);
}

std::unique_ptr<juce::AccessibilityHandler> ValueWindow::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::staticText);
}

//==============================================================================
DevReadout::DevReadout()
{
    setInterceptsMouseClicks (false, false);
    setAccessible (false);
    setVisible (false);
}

void DevReadout::paint (juce::Graphics&) {}

} // namespace qk
