#include "Scene.h"

#include "DrawingKit.h"
#include "Lettering.h"

namespace lumo::artgen
{

using juce::Colour;
using juce::Graphics;
using juce::Path;
using juce::Rectangle;
using namespace drawing;

//==============================================================================
Scene::Scene (const Layout& l) : layout (l) {}

void Scene::drawPanel (Graphics& g, float pixelScale) const
{
    // Everything but the hippo's upper body, which the hippo layer always draws over the panel
    // however far it settles or bounces: below the seat line the hippo is as the amp layers
    // have it. The seat line is rounded to a pixel row of the panel.
    const float seat = std::floor (layout.seatY() * pixelScale) / pixelScale;
    drawAmpStage (g, 30, seat);

    drawLamp (g);
    drawTape (g);
    drawBadge (g);
    drawKnobBody (g);
    drawKnobCap (g);
}

void Scene::drawAmpStage (Graphics& g, int stage, float hippoFromY) const
{
    const float crush = crushOf (stage);
    drawRoom (g);
    drawFloor (g, crush);
    drawAmp (g, stage);
    drawGrille (g, stage, 0);

    Graphics::ScopedSaveState state (g);
    if (hippoFromY > 0.0f)
    {
        Path below;
        below.addRectangle (0.0f, hippoFromY, 560.0f, 418.0f - hippoFromY);
        g.reduceClipRegion (below);
    }
    drawHippo (g, 30, stage, true);
}

//==============================================================================
std::vector<uint8_t> Scene::orderMap (int pair) const
{
    constexpr int w = 560, h = 418;
    std::vector<uint8_t> map ((size_t) (w * h));

    const auto face = layout.rect ("face");
    const P seat { 262.0f, layout.seatY() + 6.0f };
    const P eyes = layout.rect ("blink").getCentre();
    const int seed = 101 + pair * 17;

    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            const P p { (float) x + 0.5f, (float) y + 0.5f };
            float order;

            if (face.contains (p) && p.y < layout.seatY())
            {
                // Over the face: from the eyes outward.
                order = p.getDistanceFrom (eyes) / 95.0f;
            }
            else
            {
                // Over the amp: from the seat downward and outward, faster straight down.
                const P d = p - seat;
                order = std::sqrt (d.x * d.x * 0.55f + d.y * d.y * 1.6f) / 260.0f;
            }

            // Cracks: coarse structure plus fine grain, so a stage change crumbles.
            const float coarse = valueNoise (p.x, p.y, 22.0f, seed) - 0.5f;
            const float fine = valueNoise (p.x, p.y, 5.0f, seed + 1) - 0.5f;
            const float grain = hashNoise (x, y, seed + 2) - 0.5f;
            order += 0.22f * coarse + 0.12f * fine + 0.08f * grain;

            map[(size_t) (y * w + x)] = (uint8_t) juce::jlimit (4, 245, juce::roundToInt (4.0f + 241.0f * order));
        }
    }
    return map;
}

} // namespace lumo::artgen
