/*
 * Paints a state lamp and a value bar, and reports their changes to screen readers. The setters
 * store what they are given, after clamping values and positions, and ask for a repaint; painting
 * then works from the stored fields alone. Where a change is spoken, the description is rewritten
 * before the event goes out, so that a reader asking for it gets the new text. Art is tried first,
 * and its draw call returns whether it succeeded, which decides if the vector shapes are needed.
 */
#include "qk/controls/Lamp.h"

#include "qk/controls/Palette.h"

namespace qk
{

namespace
{
    // The handler is null while the component has no window, so a change made then updates the
    // description without an event.
    void notifyValueChanged (juce::Component& component)
    {
        if (auto* handler = component.getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
    }

    float artScaleFor (juce::Graphics& g, const FaceArt* art)
    {
        return art != nullptr ? art->imageScale (g) : 1.0f;
    }

    /** The bezel art stretched over the bounds, else a dark rounded box unless panel art carries the background. */
    void paintReadoutBackground (juce::Graphics& g, const FaceArt* art, juce::Rectangle<float> bounds,
                                 float scale, float corner)
    {
        if (art != nullptr && art->bezel != nullptr && bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f
            && art->bezel->drawInto (g, bounds, scale, juce::RectanglePlacement::stretchToFit))
            return;

        // Also reached when a bezel exists but did not draw: the panel behind then shows through
        // instead of a dark box.
        if (art != nullptr && art->panel != nullptr)
            return;

        g.setColour (palette::ink.darker (0.4f));
        g.fillRoundedRectangle (bounds, corner);
        g.setColour (palette::rule);
        // The half-pixel inset keeps the 1-pixel stroke inside the bounds: at width 100 the
        // outline runs from 0.5 to 99.5 and covers 0 to 100.
        g.drawRoundedRectangle (bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                                juce::jmax (0.0f, bounds.getWidth() - 1.0f),
                                juce::jmax (0.0f, bounds.getHeight() - 1.0f), corner, 1.0f);
    }
} // namespace

//==============================================================================
Lamp::Lamp (const juce::String& title)
{
    setTitle (title);
    // Matches the text that setState (0) builds, so a first call with the off state returns early.
    setDescription (title + ": off");
    setInterceptsMouseClicks (false, false);
}

void Lamp::setState (int newState, const juce::String& stateText)
{
    const auto spoken = getTitle() + ": " + (stateText.isNotEmpty() ? stateText : juce::String ("off"));

    // Both are compared because the text can change while the state stays the same, and that still
    // has to be announced.
    if (newState == state && spoken == getDescription())
        return;

    state = newState;
    setDescription (spoken);
    notifyValueChanged (*this);
    repaint();
}

void Lamp::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    // Negative states share the last look with 3 and above, so cell stays within 0..3 and can
    // index the four colours below.
    const auto cell = (state >= 0 && state <= 2) ? state : 3;

    if (faceArt != nullptr && faceArt->lamp != nullptr)
    {
        const auto cells = faceArt->description.frameCount ("lamp", 3);

        // A shorter strip repeats its last cell: with 3 cells, look 3 is drawn from cell 2.
        if (faceArt->lamp->drawFrame (g, bounds, artScaleFor (g, faceArt), juce::jmin (cells - 1, cell), cells))
            return;
    }

    const juce::Colour colours[] = { palette::rule, palette::warn, palette::good, palette::accent };
    const auto colour = colours[cell];

    // Sizes follow the shorter side, so the lamp stays round in an oblong component. With d = 50
    // the circle is inset by 6 on each side and is 38 across.
    const auto d = juce::jmin (bounds.getWidth(), bounds.getHeight());
    const auto lampCircle = juce::Rectangle<float> (d, d).withCentre (bounds.getCentre()).reduced (0.12f * d);

    g.setColour (colour);
    g.fillEllipse (lampCircle);

    if (state != 0)
    {
        g.setColour (colour.withAlpha (0.25f));
        g.fillEllipse (lampCircle.expanded (0.14f * d));
    }

    g.setColour (palette::ink.withAlpha (0.6f));
    g.drawEllipse (lampCircle, juce::jmax (1.0f, 0.06f * d));
}

std::unique_ptr<juce::AccessibilityHandler> Lamp::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::staticText);
}

//==============================================================================
Lane::Lane (const juce::String& title)
    : fillColour (palette::accent)
{
    setTitle (title);
    setInterceptsMouseClicks (true, false);
}

void Lane::setValue (float newValue, const juce::String& valueText)
{
    const auto clamped = juce::jlimit (0.0f, 1.0f, newValue);

    // An ignored change is not stored, so slow drift still gets through: from 0.5, a call with
    // 0.501 is dropped, but a later 0.503 is compared with 0.5 and drawn.
    if (std::abs (clamped - value) < 0.002f && valueText.isEmpty())
        return;

    value = clamped;

    // Without a text the bar moves silently and the description keeps the previous text.
    if (valueText.isNotEmpty())
    {
        setDescription (getTitle() + ": " + valueText);
        notifyValueChanged (*this);
    }

    repaint();
}

void Lane::setMarker (int index, float position, juce::Colour colour)
{
    if (index < 0 || index >= static_cast<int> (markers.size()))
        return;

    markers[static_cast<size_t> (index)] = { juce::jlimit (0.0f, 1.0f, position), colour, true };
    repaint();
}

void Lane::clearMarkers()
{
    markers.fill ({});
    repaint();
}

void Lane::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    paintReadoutBackground (g, faceArt, bounds, artScaleFor (g, faceArt), 3.0f);

    // The inset comes from the height on all four sides: a bar 20 high has 4.4 around it and a
    // fill 11.2 high.
    const auto inset = 0.22f * bounds.getHeight();
    const auto innerWidth = juce::jmax (0.0f, bounds.getWidth() - 2.0f * inset);
    const auto innerHeight = juce::jmax (0.0f, bounds.getHeight() - 2.0f * inset);

    if (innerWidth <= 0.0f || innerHeight <= 0.0f)
        return;

    const auto left = bounds.getX() + inset;
    const auto top = bounds.getY() + inset;

    g.setColour (fillColour);

    if (bipolar)
    {
        const auto centre = left + innerWidth * 0.5f;
        // Signed distance from the centre. With innerWidth 200, value 0.25 gives -50, so the bar
        // starts 50 left of the centre; 0.75 gives +50 and it starts at the centre.
        const auto offset = (value - 0.5f) * innerWidth;
        g.fillRect (juce::jmin (centre + offset, centre), top, std::abs (offset), innerHeight);
    }
    else
    {
        g.fillRect (left, top, juce::jmax (0.0f, value * innerWidth), innerHeight);
    }

    // Markers come after the fill so that they stay visible on top of it. Their positions use the
    // inner width, like the value, but they span the full height.
    for (auto& marker : markers)
    {
        if (! marker.visible)
            continue;

        g.setColour (marker.colour);
        g.fillRect (left + marker.position * innerWidth - 1.0f, bounds.getY(), 2.0f, bounds.getHeight());
    }
}

std::unique_ptr<juce::AccessibilityHandler> Lane::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::staticText);
}

} // namespace qk
