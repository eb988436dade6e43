#pragma once

#include "editor/VorlaEditor.h"
#include "processor/VorlaProcessor.h"
#include "support/EngineTestAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstring>

struct VorlaEditorTestAccess
{
    static void tick (VorlaEditor& editor, double dt) { editor.tick (dt); }
    static void timerCallback (VorlaEditor& editor) { editor.timerCallback(); }
    static double& lastTimeMs (VorlaEditor& editor) { return editor.lastTimeMs; }
    static double frameClock (VorlaEditor& editor) { return editor.frameClock; }
    static vorla::ui::EditorContext& context (VorlaEditor& editor) { return editor.context; }
    static vorla::ui::EditorCanvas& canvas (VorlaEditor& editor) { return *editor.canvas; }
};

namespace vorla::ui
{
struct EditorCanvasTestAccess
{
    // Brings the picture up to date at a physical scale, as a paint or a tick does; true when it changed.
    static bool render (EditorCanvas& canvas, float scale) { return canvas.render (scale); }

    // The area (canvas units) the canvas asks the window to repaint after it.
    static juce::RectangleList<int> changedArea (EditorCanvas& canvas) { return canvas.changedArea(); }

    // The composite that a renderer and a compositor made afresh give for what the canvas shows now.
    static juce::Image freshComposite (EditorCanvas& canvas, float scale)
    {
        const int w = (int) std::nearbyint (620.0f * scale), h = (int) std::nearbyint (400.0f * scale);
        const float unitScale = (float) w / 620.0f;
        canvas.recordDisplayList (paletteFor (canvas.context->mode));

        LayerRenderer renderer;
        renderer.render (canvas.displayList, canvas.context->wobble, w, h, unitScale);
        Compositor compositor;
        compositor.setGeometry (w, h, unitScale, LayerRenderer::hazeCells (HazeField::cellColumns, HazeField::cellRows, 3.0f, w, h, unitScale));
        compositor.compose ({ paletteFor (canvas.context->mode).background, &canvas.context->haze.image, 3.0f,
                              canvas.context->wobble.seed, 0.08f },
                            renderer.staticLayer(), renderer.changed());
        return compositor.composite().createCopy();
    }
};
} // namespace vorla::ui

namespace vorla::test
{
inline void setParameter (VorlaProcessor& processor, const char* id, float normalised)
{
    processor.parameters.getParameter (id)->setValueNotifyingHost (normalised);
}

// Paints the canvas offscreen at a physical scale, as a display of that scale would.
inline juce::Image renderCanvas (vorla::ui::EditorCanvas& canvas, float scale)
{
    juce::Image out (juce::Image::ARGB, juce::roundToInt (620 * scale), juce::roundToInt (400 * scale), true,
                     juce::SoftwareImageType());
    juce::Graphics g (out);
    g.addTransform (juce::AffineTransform::scale (scale));
    canvas.paint (g);
    return out;
}

// Pictures of either pixel format compare as premultiplied ARGB (an RGB pixel is opaque).
inline bool samePixels (const juce::Image& a, const juce::Image& b)
{
    const auto argbA = a.convertedToFormat (juce::Image::ARGB), argbB = b.convertedToFormat (juce::Image::ARGB);
    const juce::Image::BitmapData da (argbA, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (argbB, juce::Image::BitmapData::readOnly);
    if (da.width != db.width || da.height != db.height)
        return false;

    for (int y = 0; y < da.height; ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) da.width * 4) != 0)
            return false;

    return true;
}
} // namespace vorla::test
