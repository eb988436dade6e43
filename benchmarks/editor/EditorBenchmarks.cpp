// What an open editor costs on the message thread. In silence the canvas repaints every
// 100 ms (the frame counter is in the static layer's key), so one second costs about ten
// static-layer builds plus ten composites; the haze picture stands still.

#include "editor/VorlaEditor.h"
#include "processor/VorlaProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

struct VorlaEditorTestAccess
{
    static vorla::ui::EditorContext& context (VorlaEditor& editor) { return editor.context; }
    static vorla::ui::EditorCanvas& canvas (VorlaEditor& editor) { return *editor.canvas; }
};

namespace
{
struct OpenEditor
{
    explicit OpenEditor (float scale)
        : target (juce::Image::ARGB, juce::roundToInt (620 * scale), juce::roundToInt (400 * scale), true,
                  juce::SoftwareImageType()),
          scale (scale)
    {
        paint(); // fonts, noise images and buffers are made once, outside the measurement
        for (int i = 0; i < 8; ++i)
        {
            nextSeed();
            paint();
        }
    }

    void paint()
    {
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (scale));
        VorlaEditorTestAccess::canvas (editor).paint (g);
    }

    void nextSeed()
    {
        auto& wobble = VorlaEditorTestAccess::context (editor).wobble;
        wobble.seed = wobble.seed % 7 + 1;
    }

    VorlaProcessor processor;
    VorlaEditor editor { processor };
    juce::Image target;
    float scale;
};

// Paints frame after frame, the wobble seed advancing too when asked.
void paintFrames (benchmark::State& state, bool newSeeds)
{
    OpenEditor open ((float) state.range (0));
    auto& context = VorlaEditorTestAccess::context (open.editor);

    for (auto _ : state)
    {
        ++context.frame;
        if (newSeeds)
            open.nextSeed();
        open.paint();
    }
}

// A paint whose key changed: static layer (frame, title, 19 controls, wobble, glow) + composite.
void staticLayerAndComposite (benchmark::State& state)
{
    paintFrames (state, false);
}

// The same on a frame whose wobble seed advanced too (every fifth frame): the displacement
// changes everywhere.
void staticLayerWithNewSeed (benchmark::State& state)
{
    paintFrames (state, true);
}

// A paint with an unchanged key: backdrop, grain and static layer composed, then drawn.
void compositeOnly (benchmark::State& state)
{
    OpenEditor open ((float) state.range (0));

    for (auto _ : state)
        open.paint();
}

// One re-render of the haze picture (inputs moving, as with a sounding tail).
void hazeUpdate (benchmark::State& state)
{
    VorlaProcessor processor;
    vorla::ui::HazeState haze;
    for (const auto& entry : vorla::ui::hazeParamTable)
    {
        auto* parameter = processor.parameters.getParameter (entry.id);
        haze.current.*entry.field = parameter->getDefaultValue();
        haze.defaults.*entry.field = parameter->getDefaultValue();
    }
    haze.wetPeak = 1.0f;
    haze.swell = 0.5f;

    vorla::ui::HazeField field;
    for (auto _ : state)
        benchmark::DoNotOptimize (field.update (haze, 0.033f));
}

BENCHMARK (staticLayerAndComposite)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (staticLayerWithNewSeed)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (compositeOnly)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (hazeUpdate)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
