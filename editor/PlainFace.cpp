// The plain face, shown when the art is incomplete: a teal knob, a gain-reduction lamp and a
// still wave under the knob.

#include "LumoEditor.h"

#include "qk/controls/Palette.h"

#include <cmath>

// Draws the wave, lamp and knob as vector shapes and drives the lamp from the processor's meter.
// advancePlain() reads the block counter and the gain reduction from atomics, smooths the reading
// into plainGr and hands the lamp a level from 0 to 1. Lamp::setLevel() stores that level and asks
// for a repaint, and Lamp::paint() derives its glow and colours from it. The wave and the knob
// keep no state between paints: their geometry follows from waveArea and from the slider
// arguments.
const juce::Colour LumoEditor::TealLook::tealDark { 0xff17494b };
const juce::Colour LumoEditor::TealLook::tealMid { 0xff1f8a8a };
const juce::Colour LumoEditor::TealLook::tealLight { 0xff8ff5ea };

namespace
{
// Unchanged ticks 1 to 5 still show the last reading; from the 6th on, 0.2 s at 30 ticks a second,
// the lamp fades.
constexpr int lampStaleTicks = 6;
constexpr float plainTickSeconds = 1.0f / 30.0f;
const juce::PathStrokeType::JointStyle joints = juce::PathStrokeType::curved;
const juce::PathStrokeType::EndCapStyle ends = juce::PathStrokeType::rounded;
} // namespace

//==============================================================================
void LumoEditor::paintPlain (juce::Graphics& g)
{
    const auto area = waveArea.toFloat();

    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;

    juce::Path wave;

    for (int i = 0; i <= 96; ++i)
    {
        const auto f = static_cast<float> (i) / 96.0f;
        // 9.424778 is 3 pi, one and a half sine periods, so the wave starts and ends on the middle
        // line; the minus sign makes it rise first.
        const juce::Point<float> p (area.getX() + f * area.getWidth(),
                                    area.getY() + area.getHeight() / 2.0f - 0.36f * area.getHeight() * std::sin (9.424778f * f));

        if (i == 0)
            wave.startNewSubPath (p);
        else
            wave.lineTo (p);
    }

    // At a height of 100 the teal stroke is 16 wide and the dark one below it 28.8, which leaves a
    // dark rim of 6.4 on either side. The dark stroke must come first.
    const auto t = juce::jmax (0.16f * area.getHeight(), 4.0f);
    g.setColour (TealLook::tealDark);
    g.strokePath (wave, { 1.8f * t, joints, ends });
    g.setColour (TealLook::tealMid);
    g.strokePath (wave, { t, joints, ends });
}

void LumoEditor::advancePlain()
{
    // The two relaxed loads are not tied together, so count and reduction may stem from different
    // blocks; here they only feed a display.
    const auto count = lumoProcessor.meterBlockCount.load (std::memory_order_relaxed);
    float target = 0.0f;

    // An unchanged count means no new block was counted since the last tick, so the meter value
    // may be left over from stopped audio.
    if (count == lastBlockCount)
    {
        ++plainStaleTicks;

        if (plainStaleTicks < lampStaleTicks)
            target = lumoProcessor.meterGainReductionDb.load (std::memory_order_relaxed);
    }
    else
    {
        plainStaleTicks = 0;
        target = lumoProcessor.meterGainReductionDb.load (std::memory_order_relaxed);
    }

    lastBlockCount = count;

    plainGr = follow (plainGr, target, plainTickSeconds, target > plainGr ? 0.03f : 0.25f);
    // The clamp comes before the power, since a negative base would give NaN. The exponent lifts
    // small reductions: 3 dB gives about 0.38, 6 dB about 0.62, 12 dB or more gives 1.
    lamp.setLevel (std::pow (juce::jlimit (0.0f, 1.0f, plainGr / 12.0f), 0.7f));
}

//==============================================================================
LumoEditor::Lamp::Lamp() = default;

void LumoEditor::Lamp::setLevel (float v)
{
    v = juce::jlimit (0.0f, 1.0f, v);

    // Compares with the last accepted level, so slow drift adds up until it shows. Exactly 0 is
    // let through however small the step, so the lamp can go fully dark. The negated comparison
    // also turns NaN away, which passes through jlimit.
    if (v == level || ! (std::abs (v - level) >= 0.004f || v == 0.0f))
        return;

    level = v;
    repaint();
}

void LumoEditor::Lamp::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto centre = bounds.getCentre();
    const auto e = juce::jmin (bounds.getWidth(), bounds.getHeight());
    const auto r = 0.18f * e;

    if (level > 0.0f)
    {
        // The glow reaches zero alpha at e / 2, the circle's own edge, so no rim shows.
        g.setGradientFill (juce::ColourGradient (TealLook::tealMid.withAlpha (0.55f * level), centre,
                                                 TealLook::tealMid.withAlpha (0.0f), centre.translated (e / 2.0f, 0.0f),
                                                 true));
        g.fillEllipse (bounds.getX() + (bounds.getWidth() - e) / 2.0f, bounds.getY() + (bounds.getHeight() - e) / 2.0f, e, e);
    }

    g.setColour (qk::palette::rule);
    g.fillEllipse (juce::Rectangle<float> (2.6f * r, 2.6f * r).withCentre (centre));

    const auto base = TealLook::tealDark.darker (0.6f).interpolatedWith (TealLook::tealLight, level);
    g.setGradientFill (juce::ColourGradient (base.brighter (0.25f), centre.translated (-0.4f * r, -0.5f * r),
                                             base.darker (0.35f), centre.translated (0.6f * r, 0.8f * r), true));
    g.fillEllipse (juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (centre));

    g.setColour (juce::Colours::white.withAlpha (0.18f + 0.3f * level));
    g.fillEllipse (centre.x - 0.35f * r - 0.275f * r, centre.y - 0.45f * r - 0.2f * r, 0.55f * r, 0.4f * r);
}

//==============================================================================
void LumoEditor::TealLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                             float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto w = static_cast<float> (juce::jmax (width - 12, 0));
    const auto h = static_cast<float> (juce::jmax (height - 12, 0));
    const auto radius = juce::jmin (w, h) / 2.0f;
    const juce::Point<float> centre (static_cast<float> (x) + 6.0f + w / 2.0f, static_cast<float> (y) + 6.0f + h / 2.0f);

    const auto t = juce::jmax (0.14f * radius, 3.0f);
    // The arc's centre line lies half a stroke inside, so the stroke's outer edge just meets
    // radius: with radius 50, t is 7 and a is 46.5.
    const auto a = radius - t / 2.0f;
    const auto enabled = slider.isEnabled();
    const juce::PathStrokeType stroke (t, joints, ends);

    juce::Path track;
    track.addCentredArc (centre.x, centre.y, a, a, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (enabled ? tealDark : qk::palette::rule);
    g.strokePath (track, stroke);

    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    if (sliderPos > 0.0f)
    {
        juce::Path value;
        value.addCentredArc (centre.x, centre.y, a, a, 0.0f, rotaryStartAngle, angle, true);
        g.setColour (enabled ? tealMid : qk::palette::muted);
        g.strokePath (value, stroke);
    }

    const auto b = a - 1.4f * t;
    const auto body = juce::Rectangle<float> (2.0f * b, 2.0f * b).withCentre (centre);
    g.setColour (qk::palette::inkRaised);
    g.fillEllipse (body);
    g.setColour (qk::palette::rule);
    g.drawEllipse (body, 1.5f);

    const auto p = juce::jmax (0.12f * b, 3.0f);
    juce::Path pointer;
    pointer.addRoundedRectangle (-p / 2.0f, 4.0f - b, p, 0.45f * b, p / 2.0f);
    g.setColour (qk::palette::paper);
    // The pointer is built upright around the origin, so it must be rotated before it is moved to
    // the centre. Angle 0 points up, as it does for the arcs.
    g.fillPath (pointer, juce::AffineTransform::rotation (angle).translated (centre));
}
