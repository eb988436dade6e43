// What an open editor costs on the message thread, part by part. In silence the canvas repaints
// every 100 ms (the frame counter is in the static layer's key) and the haze picture stands
// still; while audio plays the haze picture changes on every 33 ms tick and the wobble's
// amplitude follows the swell meter on every frame step.

#include "editor/VorlaEditor.h"
#include "editor/painter/Glow.h"
#include "editor/painter/Upscaler.h"
#include "processor/VorlaProcessor.h"
#include "support/EngineTestAccess.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <vector>

struct VorlaEditorTestAccess
{
    static void tick (VorlaEditor& editor, double dt) { editor.tick (dt); }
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

// A paint whose only change is the wobble's amplitude, as the swell meter moves it while audio
// plays: the whole static layer goes through the displacement again, then the composite.
void wobbleAmplitude (benchmark::State& state)
{
    OpenEditor open ((float) state.range (0));
    auto& wobble = VorlaEditorTestAccess::context (open.editor).wobble;
    const float amplitude = wobble.amplitude;
    int frames = 0;

    for (auto _ : state)
    {
        wobble.amplitude = amplitude + 0.1f * (float) (frames++ % 2);
        open.paint();
    }
}

// A paint with an unchanged key: backdrop, grain and static layer composed, then drawn.
void compositeOnly (benchmark::State& state)
{
    OpenEditor open ((float) state.range (0));

    for (auto _ : state)
        open.paint();
}

// One 33 ms tick and its paint with the meters moving as while audio plays: the haze picture
// changes on every tick, the frame counter and the swell on every third or fourth.
void playingTick (benchmark::State& state)
{
    OpenEditor open ((float) state.range (0));
    auto& meters = vorla::EngineTestAccess::meters (open.processor.engine);
    int ticks = 0;

    for (auto _ : state)
    {
        const float t = (float) ticks++;
        meters.swell = 0.5f + 0.45f * std::sin (0.05f * t);
        meters.inputPeak = 0.3f + 0.25f * std::sin (0.3f * t);
        meters.wetPeak = 0.5f + 0.3f * std::sin (0.07f * t);
        meters.breatheDepth = 0.5f + 0.4f * std::sin (0.11f * t);
        meters.burnActivity = 0.5f + 0.4f * std::cos (0.13f * t);
        VorlaEditorTestAccess::tick (open.editor, 33.0);
        open.paint();
    }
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

// The wobble noise of one seed over the whole canvas at scale 2, as a new seed needs it.
void wobbleNoise (benchmark::State& state)
{
    const vorla::ui::TurbulenceNoise noise (3);
    std::vector<uint32_t> pixels (1240 * 800);
    for (auto _ : state)
        vorla::ui::renderFractalNoise (noise, { 0, 0, 1240, 800 }, 2.0f, 620.0f, 400.0f, 0.03f, false, pixels.data(), 1240);
    benchmark::DoNotOptimize (pixels.data());
}

// The glow of a canvas-like mask (panels with soft edges and thin strokes) at the canvas's
// radius, made whole: the spread of the field, the strengths at scale 2, their blend.
struct WholeGlow
{
    WholeGlow()
    {
        for (int y = 0; y < vorla::ui::glow::fieldHeight; ++y)
            for (int x = 0; x < vorla::ui::glow::fieldWidth; ++x)
            {
                const int cx = x % 124, cy = y % 100;
                const bool panel = cx >= 12 && cx < 112 && cy >= 20 && cy < 80;
                const bool stroke = (cx == 6 || cy == 90) && (x + y) % 5 != 0;
                mask[(size_t) (y * vorla::ui::glow::fieldWidth + x)] = (uint8_t) (panel ? 255 : stroke ? 90 : 0);
            }
        spread();
        strengths();
    }

    void spread()
    {
        cells.reset (vorla::ui::glow::fieldWidth, vorla::ui::glow::fieldHeight, 8);
        cells.markAll();
        vorla::ui::glow::spreadAround (mask, field, 3.75f, 2.5f, cells, spreadScratch);
    }

    void strengths()
    {
        vorla::ui::glow::computeGlowStrengths (1240, 800, field, shadow, rim, scratch, nullptr, kept, nullptr);
    }

    void blend()
    {
        const juce::Image::BitmapData pixels (target, juce::Image::BitmapData::readWrite);
        vorla::ui::glow::blendGlow (pixels, kept, shadow.colour, rim.colour);
    }

    std::vector<uint8_t> mask = std::vector<uint8_t> ((size_t) vorla::ui::glow::fieldSize, 0);
    std::vector<float> field;
    vorla::ui::DirtyTiles cells;
    vorla::ui::glow::SpreadScratch spreadScratch;
    vorla::ui::glow::GlowScratch scratch;
    vorla::ui::glow::GlowStrengths kept;
    const vorla::ui::glow::GlowLayer shadow { juce::Colour (0x593b1f66), 1.0f, 2.0f, 0.9f, 0.0f };
    const vorla::ui::glow::GlowLayer rim { juce::Colour (0xfff0e3ff), 0.0f, 0.0f, 8.0f, 3.5f };
    juce::Image target { juce::Image::ARGB, 1240, 800, true, juce::SoftwareImageType() };
};

void glowSpread (benchmark::State& state)
{
    WholeGlow glow;
    for (auto _ : state)
        glow.spread();
}

void glowStrengths (benchmark::State& state)
{
    WholeGlow glow;
    for (auto _ : state)
        glow.strengths();
}

void glowBlend (benchmark::State& state)
{
    WholeGlow glow;
    for (auto _ : state)
        glow.blend();
}

BENCHMARK (staticLayerAndComposite)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (staticLayerWithNewSeed)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (wobbleAmplitude)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (compositeOnly)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (playingTick)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (hazeUpdate)->Unit (benchmark::kMillisecond);
BENCHMARK (wobbleNoise)->Unit (benchmark::kMillisecond);
BENCHMARK (glowSpread)->Unit (benchmark::kMillisecond);
BENCHMARK (glowStrengths)->Unit (benchmark::kMillisecond);
BENCHMARK (glowBlend)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The composite (1240 x 800) stretched whole to a window of a physical scale above 2: 3 (a
// 1860-wide window) and 4 (1240 wide on a display of scale 2), as after a tick that changed it all.
void upscaleWhole (benchmark::State& state)
{
    const float physicalScale = (float) state.range (0);
    // As the compositor keeps it: opaque RGB.
    const juce::Image composite (juce::Image::RGB, 1240, 800, true, juce::SoftwareImageType());
    juce::Random random (7);
    {
        const juce::Image::BitmapData pixels (composite, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < 800; ++y)
            for (int x = 0; x < 1240; ++x)
                pixels.setPixelColour (x, y, juce::Colour (0xff000000u | (uint32_t) random.nextInt (0x1000000)));
    }

    vorla::ui::Upscaler upscaler;
    const std::vector<vorla::ui::Upscaler::Strip> strips { { { 1239, 0, 1, 800 }, { 619, 0, 3, 400 } },
                                                           { { 0, 799, 1240, 1 }, { 0, 399, 622, 3 } } };
    upscaler.setGeometry (1240, 800, { 0.0f, 0.0f, 620.0f, 400.0f }, strips, physicalScale);
    vorla::ui::DirtyTiles changed;
    for (auto _ : state)
    {
        changed.reset (1240, 800, 16);
        changed.markAll();
        upscaler.update (composite, changed);
    }
}
BENCHMARK (upscaleWhole)->Arg (3)->Arg (4)->Unit (benchmark::kMillisecond);
