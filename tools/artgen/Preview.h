#pragma once

#include "Catalogue.h"

#include <map>

namespace lumo::artgen
{

/** One frame of the face for a preview: the values the editor's paint reads. */
struct FaceFrame
{
    float weight = 30.0f;  // weight shown on the knob
    float stagePos = 2.0f; // 0..6 on the stage scale
    float sag = 0.0f;      // design pixels the hippo's top has come down
    int pumpFrame = 0;     // 0: no pump layer
    float lampGlow = 0.0f;
    float flicker = 0.0f;
    float blink = 0.0f;
    float wobbleShift[2] { 0.0f, 0.0f };
    float buttonAge = -1.0f;
    float dustAge[7] { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };

    /** A settled face at a weight: its stage, its sag, nothing moving. */
    static FaceFrame settled (float weight);
};

/** Composes the generated pieces into the whole face by the editor's paint order, with the
    stage dissolve through the order maps, so the art can be checked before the editor exists. */
class Compositor
{
public:
    Compositor (const std::vector<Piece>& pieces, const Layout& layout);

    /** The face at a resolution (1..3), design size times scale. */
    juce::Image compose (const FaceFrame& frame, int scale);

    /** Every piece at a resolution over a checkerboard, labelled. */
    juce::Image contactSheet (int scale);

private:
    const juce::Image& image (const juce::String& name, int scale);
    void drawLayer (juce::Graphics& g, const juce::String& name, const juce::AffineTransform& pose,
                    const juce::String& rectKey, float opacity, int scale);
    void drawDissolve (juce::Graphics& g, int index, float blend, const std::function<void (int)>& drawStage);
    void buildMasks (int index, float blend);
    void clipToMask (juce::Graphics& g, const juce::Image& mask);
    juce::AffineTransform seatTransform (float sag) const;

    const std::vector<Piece>& pieces;
    const Layout& layout;
    std::map<juce::String, juce::Image> cache;
    juce::AffineTransform face;
    juce::Image fromMask, toMask;
};

} // namespace lumo::artgen
