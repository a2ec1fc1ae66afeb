// Paint of the art face at 840 x 627 (display scale 1 and 2) and one dissolve-mask rebuild.
// Targets: a full paint within 8 ms at scale 1, a mask rebuild within 1 ms.
//
// Uses the embedded art when the build has it, else a generated set of the same picture sizes.

#include "LumoTestArt.h"

#include "LumoEditor.h"
#include "LumoProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
struct BenchFace
{
    BenchFace()
    {
        if (LumoEditor::embeddedArt().resourceCount > 0)
        {
            editor = std::make_unique<LumoEditor> (processor);
        }
        else
        {
            generated = std::make_unique<lumo::test::LumoTestArt> (lumo::test::TestArtOptions{{}, true, {}});
            editor = std::make_unique<LumoEditor> (processor, generated->source());
        }

        editor->setSize (840, 627);
    }

    ~BenchFace() { editor.reset(); }

    LumoProcessor processor;
    std::unique_ptr<lumo::test::LumoTestArt> generated;
    std::unique_ptr<LumoEditor> editor;
};

void paintFace (benchmark::State& state, float stagePos)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    BenchFace face;

    if (!face.editor->hasFullArt())
    {
        state.SkipWithError ("the art face needs complete art");
        return;
    }

    const auto scale = static_cast<float> (state.range (0));
    LumoEditor::FaceState frame;
    frame.stagePos = stagePos;
    frame.weightShown = 30.0f + (stagePos - 2.0f) * 17.0f;
    frame.lampGlow = 0.6f;
    face.editor->showFaceState (frame);

    juce::Image image (juce::Image::ARGB, juce::roundToInt (840.0f * scale), juce::roundToInt (627.0f * scale), true);

    // The first paint decodes the pictures; time the paints after it.
    auto paintOnce = [&]
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        face.editor->paintEntireComponent (g, true);
    };

    paintOnce();

    for (auto _ : state)
    {
        paintOnce();
        benchmark::DoNotOptimize (image.getPixelData());
    }

    state.SetLabel (face.editor->getStage().blend > 0.0f ? "mid-dissolve" : "settled");
}

// Every placement new, as on the first paint after a resize: nothing comes from device copies.
void BM_PaintFaceAfterResize (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    BenchFace face;

    if (!face.editor->hasFullArt())
    {
        state.SkipWithError ("the art face needs complete art");
        return;
    }

    juce::Image image (juce::Image::ARGB, 842, 627, true);
    int width = 840;

    for (auto _ : state)
    {
        width = width == 840 ? 842 : 840;
        face.editor->setSize (width, 627);
        juce::Graphics g (image);
        face.editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}

void BM_PaintSettledFace (benchmark::State& state) { paintFace (state, 2.0f); }
void BM_PaintDissolvingFace (benchmark::State& state) { paintFace (state, 3.5f); }

void BM_RebuildDissolveMasks (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    BenchFace face;

    if (!face.editor->hasFullArt())
    {
        state.SkipWithError ("the art face needs complete art");
        return;
    }

    float blend = 0.0f;

    for (auto _ : state)
    {
        // A new blend every time, so the masks really are rebuilt.
        blend = blend >= 0.99f ? 0.01f : blend + 0.01f;
        face.editor->buildDissolveMasks (3, blend);
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK (BM_PaintFaceAfterResize)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PaintSettledFace)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PaintDissolvingFace)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RebuildDissolveMasks)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
