// lumo-face: paints the real LumoEditor of a real LumoProcessor into a PNG file, headless, for
// documentation and for checking the art at any window size and display scale.

#include "FaceOptions.h"

#include "LumoEditor.h"
#include "LumoProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <memory>
#include <vector>

namespace
{
constexpr double largestPixelCount = 120.0e6;

/** The embedded art without one piece the art face needs, so that the editor shows the plain face. */
struct IncompleteArt
{
    IncompleteArt()
    {
        full = LumoEditor::embeddedArt();

        for (int i = 0; i < full.resourceCount; ++i)
            if (!juce::String (full.resourceNames[i]).startsWith ("order0_15"))
                names.push_back (full.resourceNames[i]);

        source = {names.data(), static_cast<int> (names.size()), full.findResource};
    }

    qk::ArtSource full;
    std::vector<const char*> names;
    qk::ArtSource source;
};

int run (const lumo::face::FaceOptions& options)
{
    const auto pixels = static_cast<double> (options.width) * options.scale * static_cast<double> (options.height) * options.scale;

    if (pixels > largestPixelCount)
    {
        std::cerr << "lumo-face: the picture would be too large; lower --size or --scale\n";
        return 2;
    }

    LumoProcessor processor;

    if (auto* weight = processor.getValueTreeState().getParameter ("weight"))
        weight->setValueNotifyingHost (weight->convertTo0to1 (options.weight));

    IncompleteArt incomplete;
    auto editor = options.plain ? std::make_unique<LumoEditor> (processor, incomplete.source)
                                : std::make_unique<LumoEditor> (processor);
    editor->setSize (options.width, options.height);

    if (options.stagePos && editor->hasFullArt())
    {
        auto state = editor->getShownState();
        state.stagePos = *options.stagePos;
        editor->showFaceState (state);
    }

    juce::Image image (juce::Image::ARGB, juce::roundToInt (static_cast<float> (options.width) * options.scale),
                       juce::roundToInt (static_cast<float> (options.height) * options.scale), true);
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (options.scale));
        editor->paintEntireComponent (g, true);
    }

    const auto artFace = editor->hasFullArt();
    editor.reset();

    // Written beside the target first and moved over it, so a failed run leaves no half file.
    juce::TemporaryFile temporary (options.out);
    {
        auto stream = temporary.getFile().createOutputStream();

        if (stream == nullptr || !juce::PNGImageFormat().writeImageToStream (image, *stream))
        {
            std::cerr << "lumo-face: cannot write " << options.out.getFullPathName() << "\n";
            return 1;
        }
    }

    if (!temporary.overwriteTargetFileWithTemporary())
    {
        std::cerr << "lumo-face: cannot write " << options.out.getFullPathName() << "\n";
        return 1;
    }

    std::cout << options.out.getFullPathName() << ": " << image.getWidth() << " x " << image.getHeight()
              << (artFace ? ", art face" : ", plain face") << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = lumo::face::parseFaceOptions (args);

    if (parsed.help)
    {
        std::cout << lumo::face::faceUsage();
        return 0;
    }

    if (!parsed.options)
    {
        std::cerr << "lumo-face: " << parsed.error << "\n"
                  << lumo::face::faceUsage();
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    return run (*parsed.options);
}
