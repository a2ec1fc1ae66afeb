/*
 * Supplies the colours, fonts and painting for stock JUCE widgets. Each paint method first tries a
 * piece of face art, and goes on to vector drawing when the art is null, the piece is missing or
 * its draw call returns false. The toggle falls back to the button background, which may itself
 * find button art, so a toggle can end up looking like an art button. The menu methods look for
 * the enclosing plug-in editor and use it as the menu's parent and as the limit for its height.
 */
#include "qk/controls/LookAndFeel.h"

#include "qk/art/GlyphText.h"
#include "qk/controls/Fonts.h"
#include "qk/controls/Palette.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qk
{

// These ids serve the drawing that is left to the JUCE base class, such as combo boxes, menus and
// button text. The button, toggle and knob painting below reads the palette directly, so changing
// an id here, or on a single component, does not recolour those shapes.
LookAndFeel::LookAndFeel()
{
    using namespace palette;
    const juce::Colour transparent (0x00000000);

    setColour (juce::ResizableWindow::backgroundColourId, ink);
    setColour (juce::Slider::rotarySliderFillColourId, accent);
    setColour (juce::Slider::rotarySliderOutlineColourId, umber);
    setColour (juce::Slider::thumbColourId, paper);
    setColour (juce::Slider::textBoxTextColourId, paper);
    setColour (juce::Slider::textBoxBackgroundColourId, transparent);
    setColour (juce::Slider::textBoxOutlineColourId, transparent);
    setColour (juce::Label::textColourId, paper);
    setColour (juce::TextButton::buttonColourId, inkRaised);
    setColour (juce::TextButton::buttonOnColourId, accent);
    setColour (juce::TextButton::textColourOffId, paper);
    setColour (juce::TextButton::textColourOnId, ink);
    setColour (juce::ToggleButton::textColourId, paper);
    setColour (juce::ToggleButton::tickColourId, accent);
    setColour (juce::ComboBox::backgroundColourId, inkRaised);
    setColour (juce::ComboBox::textColourId, paper);
    setColour (juce::ComboBox::outlineColourId, rule);
    setColour (juce::PopupMenu::backgroundColourId, inkRaised);
    setColour (juce::PopupMenu::textColourId, paper);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accent);
    setColour (juce::PopupMenu::highlightedTextColourId, ink);
}

// Without art this is the plain pixel scale of the context. The paint methods here call it only
// once they have found art; the fallback covers calls from derived classes.
float LookAndFeel::artScale (juce::Graphics& g) const
{
    return faceArt != nullptr ? faceArt->imageScale (g) : g.getInternalContext().getPhysicalPixelScaleFactor();
}

//==============================================================================
void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                        bool highlighted, bool down)
{
    const auto bounds = button.getLocalBounds().toFloat();
    const juce::Rectangle<float> r (bounds.getX() + 1.0f, bounds.getY() + 1.0f,
                                    juce::jmax (0.0f, bounds.getWidth() - 2.0f),
                                    juce::jmax (0.0f, bounds.getHeight() - 2.0f));

    if (faceArt != nullptr && faceArt->button != nullptr)
    {
        // Cells: 0 up, 1 down or on, 2 hover.
        const auto cells = faceArt->description.frameCount ("button", 2);
        // Pressed and switched on share a cell, and both take precedence over hover, so a lit
        // button does not change under the mouse.
        const auto on = down || button.getToggleState();
        auto index = on ? 1 : 0;

        if (cells > 2 && highlighted && ! on)
            index = 2;

        // The limit lets short strips work: with a single cell, index 1 becomes 0 and the button
        // looks the same in both states.
        if (faceArt->button->drawFrame (g, r, artScale (g), juce::jmin (cells - 1, index), cells))
            return;
    }

    // Unlike the art, the vector style tells pressed from on: the toggle state picks the base
    // colour, then pressing darkens it or, failing that, hover brightens it. The colour passed in
    // by the caller is not used.
    auto colour = button.getToggleState() ? palette::accent : palette::inkRaised;

    if (down)
        colour = colour.darker (0.2f);
    else if (highlighted)
        colour = colour.brighter (0.08f);

    g.setColour (colour);
    g.fillRoundedRectangle (r, 6.0f);
    g.setColour (palette::rule);
    g.drawRoundedRectangle (r, 6.0f, 1.0f);
}

void LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const auto r = button.getLocalBounds().toFloat();

    if (faceArt != nullptr && faceArt->toggle != nullptr)
    {
        const auto cells = faceArt->description.frameCount ("toggle", 2);
        const auto scale = artScale (g);

        // Two cells are used, off and on, even if the strip has more; hover is added as a tint
        // afterwards.
        if (faceArt->toggle->drawFrame (g, r, scale, juce::jmin (cells - 1, button.getToggleState() ? 1 : 0), cells))
        {
            if (highlighted && ! down)
            {
                g.setColour (palette::paper.withAlpha (0.08f));
                g.fillRoundedRectangle (r, 4.0f);
            }

            // With panel art the lettering is part of the panel.
            if (faceArt->panel == nullptr)
                drawGlyphText (g, *faceArt, button.getButtonText(),
                               { r.getX() + 2.0f, r.getY() + 0.3f * r.getHeight(),
                                 juce::jmax (0.0f, r.getWidth() - 4.0f), juce::jmax (0.0f, 0.4f * r.getHeight()) },
                               juce::Justification::centred, scale, palette::paper);

            return;
        }
    }

    // The colour argument is a filler, since drawButtonBackground ignores it. The caption is drawn
    // here because that method paints the background alone.
    drawButtonBackground (g, button, juce::Colours::transparentBlack, highlighted, down);
    g.setColour (button.getToggleState() ? palette::ink : palette::paper);
    g.setFont (plainFont (14.0f));
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
juce::Component* LookAndFeel::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    // A parent set explicitly by the caller wins over the search for an editor.
    if (auto* parent = options.getParentComponent())
        return parent;

    if (auto* target = options.getTargetComponent())
    {
        // The target is tested by itself first because findParentComponentOfClass starts at its
        // parent, and would miss a menu opened on the editor.
        if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (target))
            return editor;

        if (auto* editor = target->findParentComponentOfClass<juce::AudioProcessorEditor>())
            return editor;
    }

    return LookAndFeel_V4::getParentComponentForMenuOptions (options);
}

juce::PopupMenu::Options LookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    auto options = LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label);

    // When the whole list fits inside the editor, open it from its first item so it stays inside.
    if (auto* editor = box.findParentComponentOfClass<juce::AudioProcessorEditor>())
    {
        // Estimates the height of the open list, taking each row to be as tall as the box's label.
        // Ten items with a label 24 high give 240 + 8 = 248, plus the border at top and bottom. A
        // label not yet laid out counts as 1 pixel per row.
        const auto listHeight = box.getNumItems() * juce::jmax (1, label.getHeight())
                                + 8 + 2 * getPopupMenuBorderSizeWithOptions (options);

        // Keeps 32 pixels spare, so the 248 of that example needs an editor at least 280 high plus
        // the borders. Combo box item ids are non-zero, so 0 replaces the selected item's id with
        // no item, and the list is not shifted to bring the selection into view. Longer lists keep
        // the stock options.
        if (editor->getHeight() - 32 >= listHeight)
            return options.withItemThatMustBeVisible (0);
    }

    return options;
}

juce::Font LookAndFeel::getLabelFont (juce::Label& label)
{
    return label.getFont();
}

//==============================================================================
void LookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                    float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // Read on each paint, so a changed property takes effect at the next repaint. A margin larger
    // than half the size gives an empty area, not a negative one.
    const auto margin = static_cast<float> (slider.getProperties().getWithDefault ("qkKnobMargin", 6));
    const juce::Rectangle<float> area (static_cast<float> (x) + margin, static_cast<float> (y) + margin,
                                       juce::jmax (0.0f, static_cast<float> (width) - 2.0f * margin),
                                       juce::jmax (0.0f, static_cast<float> (height) - 2.0f * margin));
    // Linear between the two end angles, in radians clockwise from the top. With 1.2 pi and 2.8
    // pi, position 0.5 gives 2 pi, which points straight up.
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    if (faceArt != nullptr)
    {
        const auto artName = slider.getProperties().getWithDefault ("qkKnobArt", "knob").toString();

        if (auto* piece = faceArt->find (artName))
        {
            // The raw entry is looked up, without a default count, because its absence has a
            // meaning: a piece with no frame count, or a count below 2, is a single image to be
            // rotated, and one with 2 or more is a filmstrip.
            const auto frames = faceArt->description.lookup ("frames." + artName);
            const auto cells = frames.isVoid() ? 0 : juce::jmax (1, static_cast<int> (frames));
            juce::Rectangle<float> drawn;
            bool didDraw = false;

            if (cells >= 2)
            {
                // Rounding over cells - 1 makes the ends of the travel land exactly on the first
                // and last frames. With 61 cells, position 0.5 gives frame 30 and 1.0 gives frame
                // 60.
                const auto index = juce::roundToInt (static_cast<float> (cells - 1) * sliderPos);
                drawn = area;
                didDraw = piece->drawFrame (g, area, artScale (g), index, cells);
            }
            else
            {
                // A centred square keeps the pivot in the middle of the dial. An area of 80 by 60
                // gives a side of 60, moved right by 10.
                const auto side = juce::jmin (area.getWidth(), area.getHeight());
                drawn = { area.getX() + (area.getWidth() - side) * 0.5f,
                          area.getY() + (area.getHeight() - side) * 0.5f, side, side };
                didDraw = piece->drawRotated (g, drawn, artScale (g), angle);
            }

            if (didDraw)
            {
                // The art has no disabled look of its own here, so a translucent layer dims the
                // rectangle that was drawn.
                if (! slider.isEnabled())
                {
                    g.setColour (palette::ink.withAlpha (0.55f));
                    g.fillRect (drawn);
                }

                return;
            }
        }
    }

    drawVectorKnob (g, area, sliderPos, rotaryStartAngle, rotaryEndAngle, slider.isEnabled());
}

void LookAndFeel::drawVectorKnob (juce::Graphics& g, juce::Rectangle<float> area, float sliderPos,
                                  float startAngle, float endAngle, bool enabled)
{
    const auto cx = area.getCentreX();
    const auto cy = area.getCentreY();
    const auto radius = juce::jmin (area.getWidth(), area.getHeight()) * 0.5f;
    const auto angle = startAngle + sliderPos * (endAngle - startAngle);

    // The arc's centre line is pulled in by half the stroke so that its outer edge meets the
    // radius. With radius 50 the track is 7 wide and arcRadius is 46.5. Small knobs keep a track
    // of 3.
    const auto track = juce::jmax (3.0f, 0.14f * radius);
    const auto arcRadius = radius - track * 0.5f;
    const juce::PathStrokeType stroke (track, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path background;
    background.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour (enabled ? palette::umber : palette::rule);
    g.strokePath (background, stroke);

    // At 0 the value arc has no length, so it is skipped and the track stays plain.
    if (sliderPos > 0.0f)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, startAngle, angle, true);
        g.setColour (enabled ? palette::accent : palette::muted);
        g.strokePath (value, stroke);
    }

    // Leaves a gap inside the track: for radius 50 the body radius is 46.5 - 9.8 = 36.7, while the
    // inner edge of the track is at 43.
    const auto bodyRadius = arcRadius - 1.4f * track;
    g.setColour (palette::inkRaised);
    g.fillEllipse (cx - bodyRadius, cy - bodyRadius, 2.0f * bodyRadius, 2.0f * bodyRadius);
    g.setColour (palette::rule);
    g.drawEllipse (cx - bodyRadius, cy - bodyRadius, 2.0f * bodyRadius, 2.0f * bodyRadius, 1.5f);

    const auto pointerWidth = juce::jmax (3.0f, 0.12f * bodyRadius);
    juce::Path pointer;
    // Built around the origin pointing up, from 4 pixels inside the body's rim towards the centre.
    // With body radius 36.7 it runs from y = -32.7 to about -16.2.
    pointer.addRoundedRectangle (-pointerWidth * 0.5f, 4.0f - bodyRadius, pointerWidth, 0.45f * bodyRadius,
                                 pointerWidth * 0.5f);
    // Rotation has to come before the move to the centre; the other way round, the pointer would
    // swing about the component's origin.
    pointer.applyTransform (juce::AffineTransform::rotation (angle).translated (cx, cy));
    g.setColour (palette::paper);
    g.fillPath (pointer);
}

juce::Label* LookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // Starting from the base class's label keeps its set-up and changes just the font and
    // alignment. The caller takes ownership of the returned label.
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    label->setFont (plainFont (14.0f));
    label->setJustificationType (juce::Justification::centred);
    return label;
}

} // namespace qk
