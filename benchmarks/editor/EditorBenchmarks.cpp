// What an open editor's pictures cost, part by part. In silence the picture changes every 100 ms
// (the frame counter is in the static layer's key) and the haze picture stands still; while audio
// plays the haze picture changes on every 33 ms tick and the wobble's amplitude follows the swell
// meter on every frame step. Each benchmark takes its step on this thread as the message thread
// does (the tick, the display list), then makes the picture here too as the render thread would,
// so the time is that of both.

#include "editor/VorlaEditor.h"
#include "editor/painter/Glow.h"
#include "editor/painter/PictureRenderer.h"
#include "editor/painter/Upscaler.h"
#include "editor/painter/WindowPixels.h"
#include "processor/VorlaProcessor.h"
#include "support/EngineTestAccess.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <thread>
#include <vector>

struct VorlaEditorTestAccess
{
    static void tick (VorlaEditor& editor, double dt) { editor.tick (dt); }
    static vorla::ui::EditorContext& context (VorlaEditor& editor) { return editor.context; }
    static vorla::ui::EditorCanvas& canvas (VorlaEditor& editor) { return *editor.canvas; }
};

namespace vorla::ui
{
struct RenderThreadTestAccess
{
    // Once the thread's first picture is finished, keeps it from making another: it waits for that
    // one to be taken, which none is. Its requests are then this thread's to take.
    static void hold (RenderThread& thread)
    {
        while (! thread.holdsFinished())
            std::this_thread::yield();
    }

    static const PictureRequest* takeRequest (RenderThread& thread) { return thread.shared->requests.take(); }
};

struct EditorCanvasTestAccess
{
    static RenderThread& renderThread (EditorCanvas& canvas) { return canvas.renderThread; }
    static void setScale (EditorCanvas& canvas, float scale) { canvas.notePaintScale (scale); }
};
} // namespace vorla::ui

namespace
{
using vorla::ui::EditorCanvasTestAccess;
using vorla::ui::RenderThreadTestAccess;

struct OpenEditor
{
    explicit OpenEditor (float scale)
        : target (juce::Image::ARGB, juce::roundToInt (620 * scale), juce::roundToInt (400 * scale), true,
                  juce::SoftwareImageType())
    {
        RenderThreadTestAccess::hold (renderThread());
        EditorCanvasTestAccess::setScale (canvas(), scale);

        // Fonts, noise images and buffers are made once, outside the measurement.
        update();
        for (int i = 0; i < 8; ++i)
        {
            nextSeed();
            update();
        }
    }

    vorla::ui::EditorCanvas& canvas() { return VorlaEditorTestAccess::canvas (editor); }
    vorla::ui::RenderThread& renderThread() { return EditorCanvasTestAccess::renderThread (canvas()); }

    // The message thread's part of a change (the display list when the key changed), then the
    // render thread's: the picture, made into the buffer not shown.
    void update()
    {
        canvas().update (false);
        render();
    }

    // The render thread's part of whatever the message thread asked for last.
    void render()
    {
        if (const auto* request = RenderThreadTestAccess::takeRequest (renderThread()))
        {
            auto& next = pictures[made % 2];
            renderer.render (*request, next, made == 0 ? nullptr : &pictures[(made + 1) % 2]);
            ++made;
        }
    }

    void nextSeed()
    {
        auto& wobble = VorlaEditorTestAccess::context (editor).wobble;
        wobble.seed = wobble.seed % 7 + 1;
    }

    VorlaProcessor processor;
    VorlaEditor editor { processor };
    vorla::ui::PictureRenderer renderer;
    vorla::ui::Picture pictures[2];
    size_t made = 0;
    juce::Image target;
};

// Frame after frame, the wobble seed advancing too when asked.
void frames (benchmark::State& state, bool newSeeds)
{
    OpenEditor open ((float) state.range (0));
    auto& context = VorlaEditorTestAccess::context (open.editor);

    for (auto _ : state)
    {
        ++context.frame;
        if (newSeeds)
            open.nextSeed();
        open.update();
    }
}

// A frame step: the display list recorded, the static layer (frame, title, 19 controls, wobble,
// glow) drawn again where it changed, the composite.
void frameStep (benchmark::State& state)
{
    frames (state, false);
}

// The same on a frame whose wobble seed advanced too (every fifth frame): the displacement
// changes everywhere.
void frameStepWithNewSeed (benchmark::State& state)
{
    frames (state, true);
}

// The message thread's part of a frame step alone: the display list recorded again.
void frameStepOnTheMessageThread (benchmark::State& state)
{
    OpenEditor open (1.0f);
    auto& context = VorlaEditorTestAccess::context (open.editor);

    for (auto _ : state)
    {
        ++context.frame;
        open.canvas().update (false);
    }
}

// A frame whose only change is the wobble's amplitude, as the swell meter moves it while audio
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
        open.update();
    }
}

// The message thread's paint of a whole picture at the physical scale: the composite (above
// scale 2 the stretched picture) drawn into the window's pixels.
void paintWhole (benchmark::State& state)
{
    const float scale = (float) state.range (0);
    VorlaProcessor processor;
    VorlaEditor editor { processor };
    auto& canvas = VorlaEditorTestAccess::canvas (editor);
    EditorCanvasTestAccess::setScale (canvas, scale);
    canvas.update (false);
    while (EditorCanvasTestAccess::renderThread (canvas).take() == nullptr || canvas.composite().getWidth() != juce::roundToInt (620 * std::min (scale, 2.0f)))
        std::this_thread::yield();

    juce::Image target (juce::Image::ARGB, juce::roundToInt (620 * scale), juce::roundToInt (400 * scale), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (scale));
        canvas.paint (g);
    }
}

// One 33 ms tick with the meters moving as while audio plays, and its picture: the haze picture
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
        open.render();
    }
}

// One re-render of the haze picture (inputs moving, as with a sounding tail), in a build's lanes.
void hazeUpdates (benchmark::State& state, vorla::EngineBuild build)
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

    vorla::ui::HazeMotion motion;
    vorla::ui::HazeField field;
    field.useBuild (build);
    for (auto _ : state)
    {
        motion.update (haze, 0.033f);
        field.render (motion.frame());
    }
}

void hazeUpdate (benchmark::State& state)
{
    hazeUpdates (state, vorla::machineBuild());
}

// The same in the plain build's four lanes, as a processor without AVX2 runs it.
void hazeUpdatePlain (benchmark::State& state)
{
    hazeUpdates (state, vorla::EngineBuild::plain);
}

// The wobble noise of one seed over the whole canvas at scale 2, as a new seed needs it: the
// planes of red, green and alpha that the displacement reads.
void wobbleNoise (benchmark::State& state)
{
    const vorla::ui::TurbulenceNoise noise (3);
    std::vector<uint8_t> planes (3 * 1240 * 800);
    for (auto _ : state)
        vorla::ui::renderFractalNoisePlanes (noise, { 0, 0, 1240, 800 }, 2.0f, 620.0f, 400.0f, 0.03f,
                                             { planes.data(), planes.data() + 1240 * 800, planes.data() + 2 * 1240 * 800, 1240 });
    benchmark::DoNotOptimize (planes.data());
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

BENCHMARK (frameStep)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (frameStepWithNewSeed)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (frameStepOnTheMessageThread)->Unit (benchmark::kMillisecond);
BENCHMARK (wobbleAmplitude)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (paintWhole)->Arg (1)->Arg (2)->Arg (3)->Arg (4)->Unit (benchmark::kMillisecond);
BENCHMARK (playingTick)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (hazeUpdate)->Unit (benchmark::kMillisecond);
BENCHMARK (hazeUpdatePlain)->Unit (benchmark::kMillisecond);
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
    upscaler.setGeometry (1240, 800, { 0.0f, 0.0f, 620.0f, 400.0f }, vorla::ui::edgeStrips (1240, 800), physicalScale);
    auto stretched = vorla::ui::windowpixels::plainImage (upscaler.getWidth(), upscaler.getHeight());
    vorla::ui::DirtyTiles changed;
    for (auto _ : state)
    {
        changed.reset (1240, 800, 16);
        changed.markAll();
        upscaler.prepare (changed);
        upscaler.update (composite, stretched);
    }
}
BENCHMARK (upscaleWhole)->Arg (3)->Arg (4)->Unit (benchmark::kMillisecond);
