/*
 * Builds the ordered list of pieces, checks it against a separate list of names, and turns one
 * piece into an image. makeCatalogue() records callbacks instead of drawing, and those callbacks
 * hold the Scene by reference, so the Scene must outlive the pieces. catalogueMismatch() then
 * compares names and resolutions in both directions. renderPiece() runs either a piece's raster
 * callback or its draw callback, the latter under a transform that maps the piece's rectangle onto
 * the image.
 */
#include "Catalogue.h"

#include <LumoArtPieces.h>

#include <algorithm>

#include "Logo.h"
#include "Palette.h"

namespace lumo::artgen
{

std::vector<Piece> makeCatalogue (const Scene& scene, const Layout& layout)
{
    std::vector<Piece> pieces;
    // Leaves oneXOnly and opaque false and raster empty; a caller that needs an opaque piece sets
    // the flag through pieces.back() straight after adding it.
    const auto add = [&pieces] (juce::String name, juce::String rectKey, PngFormat format,
                                std::function<void (juce::Graphics&, float)> draw) {
        pieces.push_back ({ std::move (name), std::move (rectKey), format, false, false, std::move (draw), {} });
    };
    // Uses the name as the layout key too, and drops the pixel scale, so the drawing depends on
    // the transform alone for its resolution.
    const auto simple = [&add] (const juce::String& name, std::function<void (juce::Graphics&)> draw) {
        add (name, name, PngFormat::rgba, [draw] (juce::Graphics& g, float) { draw (g); });
    };

    add ("panel", "content", PngFormat::rgb, [&scene] (juce::Graphics& g, float s) { scene.drawPanel (g, s); });
    pieces.back().opaque = true;

    // One map for each pair of neighbouring stages: pair 0 is order0_15, pair 5 is order82_100.
    // Seven weights give six pairs, and pair + 1 stays inside the array.
    for (int pair = 0; pair < 6; ++pair)
    {
        const auto name = "order" + juce::String (stageWeights[pair]) + "_" + juce::String (stageWeights[pair + 1]);
        Piece order { name, "content", PngFormat::grey, true, true, {}, {} };
        order.raster = [&scene, pair] {
            // Must hold 560 * 418 = 234080 values, row after row: x = 2, y = 1 reads index 562.
            const auto bytes = scene.orderMap (pair);
            juce::Image image (juce::Image::RGB, 560, 418, false);
            juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < 418; ++y)
                for (int x = 0; x < 560; ++x)
                {
                    const auto v = bytes[(size_t) (y * 560 + x)];
                    data.setPixelColour (x, y, juce::Colour (v, v, v));
                }
            return image;
        };
        pieces.push_back (std::move (order));
    }

    simple ("hippo", [&scene] (juce::Graphics& g) { scene.drawHippo (g, 30, 30, true); });

    // Opaque pieces are rendered into an RGB image even though their storage format here is rgba.
    for (int stage : stageWeights)
        if (stage != 30)
        {
            add ("amp" + juce::String (stage), "amp", PngFormat::rgba,
                 [&scene, stage] (juce::Graphics& g, float) { scene.drawAmpStage (g, stage); });
            pieces.back().opaque = true;
        }

    // Stage 30 has no face piece because "hippo" above makes the same drawHippo() call, cropped to
    // its own rectangle.
    for (int stage : stageWeights)
        if (stage != 30)
            add ("face" + juce::String (stage), "face", PngFormat::rgba,
                 [&scene, stage] (juce::Graphics& g, float) { scene.drawHippo (g, stage, 30, true); });

    // The four frames of a stage share one rectangle: grille15_1 to grille15_4 all use the key
    // "grille15".
    for (int stage : stageWeights)
        for (int frame = 1; frame <= 4; ++frame)
            add ("grille" + juce::String (stage) + "_" + juce::String (frame), "grille" + juce::String (stage), PngFormat::rgba,
                 [&scene, stage, frame] (juce::Graphics& g, float) { scene.drawGrille (g, stage, frame); });

    simple ("knobBody", [&scene] (juce::Graphics& g) { scene.drawKnobBody (g); });
    simple ("knob", [&scene] (juce::Graphics& g) { scene.drawKnobCap (g); });
    simple ("lamp", [&scene] (juce::Graphics& g) { scene.drawLamp (g); });
    simple ("lampLit", [&scene] (juce::Graphics& g) { scene.drawLampLit (g); });
    simple ("lampRays", [&scene] (juce::Graphics& g) { scene.drawLampRays (g); });
    simple ("badge", [&scene] (juce::Graphics& g) { scene.drawBadge (g); });
    simple ("tape", [&scene] (juce::Graphics& g) { scene.drawTape (g); });
    simple ("button", [&scene] (juce::Graphics& g) { scene.drawButton (g); });
    simple ("buttonGone", [&scene] (juce::Graphics& g) { scene.drawButtonGone (g); });
    simple ("spark", [&scene] (juce::Graphics& g) { scene.drawSpark (g); });
    simple ("streaks", [&scene] (juce::Graphics& g) { scene.drawStreaks (g); });
    simple ("blink", [&scene] (juce::Graphics& g) { scene.drawBlink (g); });
    simple ("wobbleL", [&scene] (juce::Graphics& g) { scene.drawWobble (g, true); });
    simple ("wobbleR", [&scene] (juce::Graphics& g) { scene.drawWobble (g, false); });
    simple ("fallen", [&scene] (juce::Graphics& g) { scene.drawFallen (g); });

    for (int i = 0; i < 7; ++i)
        simple ("dust" + juce::String (i), [&scene, i] (juce::Graphics& g) { scene.drawDust (g, i); });

    // The rectangle is copied into the callback, so no reference to the layout is kept.
    const auto logoArea = layout.rect ("logo");
    add ("logo", "logo", PngFormat::rgba, [logoArea] (juce::Graphics& g, float) { qk::art::drawMakerLogo (g, logoArea); });

    return pieces;
}

juce::String catalogueMismatch (const std::vector<Piece>& pieces)
{
    juce::StringArray problems;

    // The first pass finds listed pieces that are missing or differ in oneXOnly; the second finds
    // drawn pieces that the list lacks.
    for (const auto& listed : LumoArtPieces::all)
    {
        const auto drawn = std::find_if (pieces.begin(), pieces.end(), [&] (const Piece& p) { return p.name == listed.name; });

        if (drawn == pieces.end())
            problems.add (juce::String (listed.name) + " is listed but not drawn");
        else if (drawn->oneXOnly != listed.oneXOnly)
            problems.add (juce::String (listed.name) + " is stored at other resolutions than listed");
    }

    for (const auto& piece : pieces)
        if (std::none_of (std::begin (LumoArtPieces::all), std::end (LumoArtPieces::all),
                          [&] (const LumoArtPieces::Piece& listed) { return piece.name == listed.name; }))
            problems.add (piece.name + " is drawn but not listed");

    return problems.joinIntoString ("; ");
}

juce::Rectangle<int> pixelSize (juce::Rectangle<float> rect, int scale)
{
    return { 0, 0, juce::roundToInt (rect.getWidth() * (float) scale), juce::roundToInt (rect.getHeight() * (float) scale) };
}

juce::Image renderPiece (const Piece& piece, const Layout& layout, int scale)
{
    // Raster pieces have a fixed size, so this comes before the layout lookup and ignores the
    // scale.
    if (piece.raster)
        return piece.raster();

    const auto rect = layout.rect (piece.rectKey);
    const auto size = pixelSize (rect, scale);
    // A missing layout key gives an empty rectangle and so a null image. Returning here also keeps
    // the divisions below away from a zero width or height.
    if (size.isEmpty())
        return {};

    juce::Image image (piece.opaque ? juce::Image::RGB : juce::Image::ARGB, size.getWidth(), size.getHeight(), true);
    juce::Graphics g (image);
    if (piece.opaque)
        g.fillAll (palette::skirting);

    // Design pixels to image pixels: the piece's rectangle fills the image exactly.
    const float sx = (float) size.getWidth() / rect.getWidth();
    const float sy = (float) size.getHeight() / rect.getHeight();
    // Moves first, then scales: with x = 100, width 50 and scale 2, design x 100 lands on pixel 0
    // and 150 on pixel 100. In the other order the offset would stay unscaled.
    g.addTransform (juce::AffineTransform::translation (-rect.getX(), -rect.getY()).scaled (sx, sy));
    piece.draw (g, (float) scale);
    return image;
}

} // namespace lumo::artgen
