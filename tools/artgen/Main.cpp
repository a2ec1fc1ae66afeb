// lumo-artgen: draws every piece of Lumo's face from the vector drawing in this folder and
// writes them as name@1x.png, name@2x.png and name@3x.png (the order maps at 1x only).
//
//   lumo-artgen --out DIR [--layout art.json]       write the face's PNG files into DIR
//   lumo-artgen --preview DIR [--layout art.json]   write contact sheets and composed scenes
//
// Output is deterministic: the same drawing and layout give byte-identical files.

#include "Catalogue.h"
#include "Preview.h"

#include <iostream>

#ifndef LUMO_ART_LAYOUT
    #define LUMO_ART_LAYOUT "art/art.json"
#endif

namespace
{
using namespace lumo::artgen;

const char* const usageText = "Usage: lumo-artgen --out DIR [--layout FILE]      draw every art piece into DIR\n"
                              "  or:  lumo-artgen --preview DIR [--layout FILE]  contact sheets and composed faces in DIR\n";

int usage()
{
    std::cerr << usageText << "Run 'lumo-artgen --help' to see the options.\n";
    return 2;
}

bool save (const juce::Image& image, PngFormat format, const juce::File& file)
{
    if (writePng (image, format, file))
        return true;
    std::cerr << "lumo-artgen: cannot write " << file.getFullPathName() << "\n";
    return false;
}

int writeArt (const std::vector<Piece>& pieces, const Layout& layout, const juce::File& dir)
{
    int files = 0;
    for (const auto& piece : pieces)
    {
        for (int scale = 1; scale <= (piece.oneXOnly ? 1 : 3); ++scale)
        {
            if (! save (renderPiece (piece, layout, scale), piece.format, dir.getChildFile (fileNameOf (piece, scale))))
                return 1;
            ++files;
        }
    }
    std::cout << "lumo-artgen: wrote " << files << " files to " << dir.getFullPathName() << "\n";
    return 0;
}

int writePreview (const std::vector<Piece>& pieces, const Layout& layout, const juce::File& dir)
{
    std::cout << "lumo-artgen: drawing a contact sheet of all " << pieces.size()
              << " pieces and the composed face at every stage, in motion and mid-dissolve, at @1x and @3x, into "
              << dir.getFullPathName() << " ..." << std::endl;
    Compositor compositor (pieces, layout);

    // Settled faces at every stage, then faces in motion and mid-dissolve.
    std::vector<std::pair<juce::String, FaceFrame>> frames;
    for (int w : stageWeights)
        frames.emplace_back ("scene-w" + juce::String (w).paddedLeft ('0', 3), FaceFrame::settled ((float) w));

    auto busy = [] (float weight) {
        auto f = FaceFrame::settled (weight);
        f.pumpFrame = 4;
        f.lampGlow = 0.9f;
        f.flicker = 0.6f;
        f.sag += 3.5f;
        f.wobbleShift[0] = -2.0f;
        f.wobbleShift[1] = 2.0f;
        f.buttonAge = 0.12f;
        for (int i = 0; i < 7; ++i)
            f.dustAge[i] = 0.12f + 0.05f * (float) i;
        return f;
    };
    frames.emplace_back ("live-w015", busy (15.0f));
    frames.emplace_back ("live-w100", busy (100.0f));

    auto blinking = FaceFrame::settled (15.0f);
    blinking.blink = 0.6f;
    frames.emplace_back ("blink-w015", blinking);
    auto shut = FaceFrame::settled (30.0f);
    shut.blink = 1.0f;
    frames.emplace_back ("blink-w030", shut);

    for (float pos : { 1.5f, 3.5f, 5.4f, 5.8f })
    {
        auto f = FaceFrame::settled (0.0f);
        f.stagePos = pos;
        f.weight = 80.0f;
        frames.emplace_back ("dissolve-p" + juce::String (pos, 1), f);
    }

    for (int scale : { 1, 3 })
    {
        const auto suffix = "@" + juce::String (scale) + "x.png";
        if (! save (compositor.contactSheet (scale), PngFormat::rgb, dir.getChildFile ("sheet" + suffix)))
            return 1;
        for (const auto& [name, frame] : frames)
            if (! save (compositor.compose (frame, scale), PngFormat::rgb, dir.getChildFile (name + suffix)))
                return 1;
    }
    std::cout << "lumo-artgen: previews in " << dir.getFullPathName() << "\n";
    return 0;
}
}

int main (int argc, char* argv[])
{
    // Drawing creates JUCE's singletons (its run loop among them); the initialiser deletes them
    // again before the program ends, as JUCE requires.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::String out, preview, layoutPath (LUMO_ART_LAYOUT);
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h")
        {
            std::cout << usageText;
            return 0;
        }
        if (arg == "--out" && hasValue)
            out = argv[++i];
        else if (arg == "--preview" && hasValue)
            preview = argv[++i];
        else if (arg == "--layout" && hasValue)
            layoutPath = argv[++i];
        else
            return usage();
    }
    if (out.isEmpty() == preview.isEmpty())
        return usage();

    const juce::File layoutFile = juce::File::getCurrentWorkingDirectory().getChildFile (layoutPath);
    const Layout layout (layoutFile.loadFileAsString());
    if (! layout.valid())
    {
        std::cerr << "lumo-artgen: no layout in " << layoutFile.getFullPathName() << "\n";
        return 1;
    }

    const juce::File dir = juce::File::getCurrentWorkingDirectory().getChildFile (out.isNotEmpty() ? out : preview);
    if (! dir.createDirectory())
    {
        std::cerr << "lumo-artgen: cannot create " << dir.getFullPathName() << "\n";
        return 1;
    }

    const Scene scene (layout);
    const auto pieces = makeCatalogue (scene, layout);

    // The drawing and the list of pieces (art/pieces.txt) must name the same pieces.
    if (const auto mismatch = catalogueMismatch (pieces); mismatch.isNotEmpty())
    {
        std::cerr << "lumo-artgen: the drawing and art/pieces.txt differ: " << mismatch << "\n";
        return 1;
    }
    return out.isNotEmpty() ? writeArt (pieces, layout, dir) : writePreview (pieces, layout, dir);
}
