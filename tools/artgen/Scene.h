#pragma once

#include "Layout.h"

#include <cstdint>
#include <vector>

namespace lumo::artgen
{

/** Draws Lumo's picture in design pixels (560 x 418, y down). Every piece of the face is a part
    of this one drawing: a layer is the drawing cropped to the layer's rectangle, so layers drawn
    in place join without seams. A weight stage is a parameter of each drawing, never a copy.

    All drawing calls paint into whatever transform the caller has set up (design pixels to
    image pixels); none of them clears or fills outside the parts it owns. A Scene holds no
    state of its own beyond the layout, so its const calls may run on any thread, each with
    its own Graphics. */
class Scene
{
public:
    explicit Scene (const Layout& layout);

    /** The scene at weight 30 under the hippo's seat line: room, floor, amp with its knob, lamp,
        tape and badge, and the hippo's trousered seat, leg and foot over the amp's top. The upper
        body is left to the hippo layer, so that no edge of it shows when the hippo settles or
        bounces. pixelScale is the number of image pixels per design pixel. */
    void drawPanel (juce::Graphics& g, float pixelScale) const;

    /** Everything behind and below the seat line at a stage: room, floor, amp, grille at rest
        and the hippo's seat, leg and foot. Opaque over the whole amp rectangle. The hippo is
        drawn from hippoFromY down (design pixels), or whole when it is 0. */
    void drawAmpStage (juce::Graphics& g, int stage, float hippoFromY = 0.0f) const;

    /** The grille cloth of a stage; frame 0 is the cloth at rest, 1..4 pump outward. */
    void drawGrille (juce::Graphics& g, int stage, int frame) const;

    /** The hippo alone (no room), with the face of a stage; the seat and foot below the seat
        line are drawn for the given amp stage. */
    void drawHippo (juce::Graphics& g, int faceStage, int ampStage, bool buttonOn) const;

    void drawKnobBody (juce::Graphics& g) const;
    void drawKnobCap (juce::Graphics& g) const;
    void drawLamp (juce::Graphics& g) const;
    void drawLampLit (juce::Graphics& g) const;
    void drawLampRays (juce::Graphics& g) const;
    void drawTape (juce::Graphics& g) const;
    void drawBadge (juce::Graphics& g) const;
    void drawButton (juce::Graphics& g) const;
    void drawButtonGone (juce::Graphics& g) const;
    void drawSpark (juce::Graphics& g) const;
    void drawStreaks (juce::Graphics& g) const;
    void drawBlink (juce::Graphics& g) const;
    void drawWobble (juce::Graphics& g, bool left) const;
    void drawFallen (juce::Graphics& g) const;
    void drawDust (juce::Graphics& g, int index) const;

    /** The grey dissolve order between stage pair (pair, pair + 1), 560 x 418 bytes, row by row.
        Dark values change first: the crush spreads from the hippo's seat down through the amp,
        and over the face from the eyes outward, broken up by fine noise. */
    std::vector<uint8_t> orderMap (int pair) const;

private:
    void drawRoom (juce::Graphics& g) const;
    void drawFloor (juce::Graphics& g, float crush) const;
    void drawAmp (juce::Graphics& g, int stage) const;
    void drawAmpFace (juce::Graphics& g, int stage) const;
    void drawHippoBody (juce::Graphics& g, float crush, bool buttonOn) const;
    void drawHead (juce::Graphics& g, int faceStage) const;
    void drawOpenEye (juce::Graphics& g, juce::Rectangle<float> eye, float lookX) const;
    void drawShutEye (juce::Graphics& g, juce::Rectangle<float> eye, float smile) const;
    void drawCornerCap (juce::Graphics& g, juce::Point<float> corner, float size, bool mirrored) const;

    const Layout& layout;
};

} // namespace lumo::artgen
