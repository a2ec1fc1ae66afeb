// The face's costs as a user's machine pays them, for a window of 840 x 627 (face scale 1.5):
// - BM_AnimationSecondWithDemo/S: one second of animation at 60 Hz with the repaints it asks
//   for, at display scale S, while the demo bass line plays through the processor (audio time
//   not counted). "core%" is the share of one core the ticks and paints take. Targets: 8 % at
//   scale 1, 20 % at scale 2; at rest (BM_AnimationSecondAtRest) no repaint and nearly no CPU.
// - BM_PaintSettledFace/S, BM_PaintDissolvingFace/S: a paint of the whole window after the
//   first, settled and mid-dissolve. Target: 8 ms at scale 2.
// - BM_PaintFaceAfterResize: the first paint after a resize, at scale 1. Target: 16 ms.
// - one tick at rest and during a stage glide, and one dissolve-mask rebuild.
//
// The targets are for the build as it ships: Release without assertions (the "bench" preset).
// Run it pinned to one core (taskset -c N). Uses the embedded art when the build has it, else a
// generated set of the same picture sizes.

#include "LumoTestArt.h"

#include "DemoBassLine.h"
#include "LumoEditor.h"
#include "LumoProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <memory>
#include <vector>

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
            generated = std::make_unique<lumo::test::LumoTestArt> (lumo::test::TestArtOptions { {}, true, {} });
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

    if (! face.editor->hasFullArt())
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
    auto paintOnce = [&] {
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

    if (! face.editor->hasFullArt())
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

    if (! face.editor->hasFullArt())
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
//==============================================================================
constexpr float tickSeconds = 1.0f / 60.0f;

void setWeight (LumoProcessor& processor, float weight)
{
    auto* parameter = processor.getValueTreeState().getParameter ("weight");
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (weight));
}

void BM_TickAtRest (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    BenchFace face;

    for (int i = 0; i < 120; ++i)
        face.editor->advanceFace (tickSeconds);

    for (auto _ : state)
        face.editor->advanceFace (tickSeconds);

    state.SetLabel (face.editor->getLastRepaintArea().isEmpty() ? "no repaint" : "repaints");
}

// The weight swings between 0 and 100 before a glide settles, so every tick moves the stage.
void BM_TickDuringGlide (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    BenchFace face;
    int ticks = 0;
    bool up = true;

    for (auto _ : state)
    {
        if (ticks++ % 40 == 0)
        {
            state.PauseTiming();
            setWeight (face.processor, up ? 100.0f : 0.0f);
            up = ! up;
            state.ResumeTiming();
        }

        face.editor->advanceFace (tickSeconds);
    }
}

/** The demo bass line through the processor in 512-sample blocks at 48 kHz, looped. */
struct DemoAudio
{
    explicit DemoAudio (LumoProcessor& p)
        : processor (p), line (lumo::demo::DemoBassLine::render (48000.0, 2)), buffer (2, 512)
    {
        processor.setPlayConfigDetails (2, 2, 48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
    }

    void playUntil (double seconds)
    {
        const auto length = static_cast<juce::int64> (line.front().size());

        while (static_cast<double> (played) < seconds * 48000.0)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, line[static_cast<size_t> (ch)][static_cast<size_t> ((played + i) % length)]);

            processor.processBlock (buffer, midi);
            played += 512;
        }
    }

    LumoProcessor& processor;
    std::vector<std::vector<float>> line;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::int64 played = 0;
};

// One second of animation: 60 ticks, each followed by a paint of the area it asked for, as a
// window's peer at that display scale would paint it. Only the ticks and the paints are timed.
void animateSeconds (benchmark::State& state, bool playing)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    BenchFace face;
    setWeight (face.processor, 60.0f);
    DemoAudio audio (face.processor);
    const auto scale = playing ? static_cast<float> (state.range (0)) : 1.0f;
    juce::Image window (juce::Image::ARGB, juce::roundToInt (840.0f * scale), juce::roundToInt (627.0f * scale), true);

    auto paint = [&] (juce::Rectangle<int> area) {
        juce::Graphics g (window);
        g.addTransform (juce::AffineTransform::scale (scale));

        if (! area.isEmpty())
            g.reduceClipRegion (area);

        face.editor->paintEntireComponent (g, true);
    };

    paint ({});

    // Two seconds before timing: the glide to the weight is over, and with the demo the music
    // has got going.
    double clock = 0.0, busy = 0.0, totalBusy = 0.0;

    for (int frame = 0; frame < 120; ++frame)
    {
        clock += 1.0 / 60.0;

        if (playing)
            audio.playUntil (clock);

        face.editor->advanceFace (tickSeconds);
    }

    paint ({});

    int repaints = 0;
    juce::int64 repaintedPixels = 0;

    for (auto _ : state)
    {
        for (int frame = 0; frame < 60; ++frame)
        {
            clock += 1.0 / 60.0;

            if (playing)
                audio.playUntil (clock);

            const auto start = std::chrono::steady_clock::now();
            face.editor->advanceFace (tickSeconds);
            const auto area = face.editor->getLastRepaintArea();

            if (! area.isEmpty())
            {
                paint (area);
                ++repaints;
                repaintedPixels += area.getWidth() * area.getHeight();
            }

            busy += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        }

        state.SetIterationTime (busy);
        totalBusy += busy;
        busy = 0.0;
        benchmark::DoNotOptimize (window.getPixelData());
    }

    const auto seconds = static_cast<double> (state.iterations());
    state.counters["core%"] = 100.0 * totalBusy / seconds;
    state.counters["repaints/s"] = static_cast<double> (repaints) / seconds;
    // In device pixels, which is what a repaint costs.
    state.counters["pixels/repaint"] = repaints > 0 ? static_cast<double> (repaintedPixels) * scale * scale / repaints : 0.0;
}

void BM_AnimationSecondWithDemo (benchmark::State& state) { animateSeconds (state, true); }
void BM_AnimationSecondAtRest (benchmark::State& state) { animateSeconds (state, false); }
} // namespace

BENCHMARK (BM_TickAtRest)->Unit (benchmark::kNanosecond);
BENCHMARK (BM_TickDuringGlide)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_AnimationSecondWithDemo)->Arg (1)->Arg (2)->UseManualTime()->Iterations (20)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_AnimationSecondAtRest)->UseManualTime()->Iterations (20)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PaintFaceAfterResize)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PaintSettledFace)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PaintDissolvingFace)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RebuildDissolveMasks)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    // Say which build is measured: the targets are for Release without assertions.
#if LUMO_BENCH_ASSERTIONS
    benchmark::AddCustomContext ("lumo_build", "LUMO_ASSERTIONS=ON: not the build the targets are for (use the bench preset)");
#else
    benchmark::AddCustomContext ("lumo_build", "Release, assertions off (as it ships)");
#endif
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
