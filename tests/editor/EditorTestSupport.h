#pragma once

#include "editor/VorlaEditor.h"
#include "processor/VorlaProcessor.h"
#include "support/EngineTestAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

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
struct RenderThreadTestAccess
{
    // The haze picture as the render thread's last picture left it; read only while it renders nothing.
    static const juce::Image& hazePicture (RenderThread& thread) { return thread.shared->renderer.hazePicture(); }
};

struct EditorCanvasTestAccess
{
    // Has the canvas's render thread make its picture at a physical scale, as a paint at that
    // scale would, and shows it once it is finished (and any the render thread finished before
    // it); returns where the pictures shown changed (canvas units).
    static juce::RectangleList<int> showPicture (EditorCanvas& canvas, float scale)
    {
        requestScale (canvas, scale);

        juce::RectangleList<int> changed;
        for (;;)
        {
            if (const auto* picture = canvas.takePicture())
                changed.add (picture->changedArea);
            if (const auto* shown = canvas.renderThread.shown(); shown != nullptr && shown->request == canvas.lastRequest.serial)
                return changed;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }

    // Shows a picture the render thread finished, as the message thread does when told; false when none was.
    static bool takePicture (EditorCanvas& canvas) { return canvas.takePicture() != nullptr; }

    // The window's own pixels of the picture shown, which the window is given directly.
    static const juce::Image& windowPixels (EditorCanvas& canvas) { return canvas.renderThread.shown()->window; }

    // The count of pictures the canvas has asked its render thread for.
    static uint64_t requests (EditorCanvas& canvas) { return canvas.lastRequest.serial; }

    // Returns once the window system has read the pictures shown in the window.
    static void finishShowing (EditorCanvas& canvas)
    {
        if (canvas.presenter != nullptr)
            canvas.presenter->finishReading();
    }

    // Asks for a picture at a physical scale, as a paint at that scale does, without waiting for it.
    static void requestScale (EditorCanvas& canvas, float scale)
    {
        canvas.notePaintScale (scale);
        canvas.update (false);
    }

    // The haze picture of the picture shown.
    static const juce::Image& hazePicture (EditorCanvas& canvas) { return RenderThreadTestAccess::hazePicture (canvas.renderThread); }

    // The composite that a renderer made afresh gives for what the canvas shows now.
    static juce::Image freshComposite (EditorCanvas& canvas)
    {
        PictureRenderer renderer;
        Picture picture;
        renderer.render (canvas.lastRequest, picture, nullptr);
        return picture.composite;
    }
};
} // namespace vorla::ui

namespace vorla::test
{
inline void setParameter (VorlaProcessor& processor, const char* id, float normalised)
{
    processor.parameters.getParameter (id)->setValueNotifyingHost (normalised);
}

// Paints the canvas offscreen at a physical scale, as a display of that scale would, once its
// picture at that scale is finished.
inline juce::Image renderCanvas (vorla::ui::EditorCanvas& canvas, float scale)
{
    vorla::ui::EditorCanvasTestAccess::showPicture (canvas, scale);
    juce::Image out (juce::Image::ARGB, juce::roundToInt (620 * scale), juce::roundToInt (400 * scale), true,
                     juce::SoftwareImageType());
    juce::Graphics g (out);
    g.addTransform (juce::AffineTransform::scale (scale));
    canvas.paint (g);
    return out;
}

// The builds of the editor's pixel loops this machine runs (engine/blocks/Builds.h): the plain
// one, and the AVX2 one where the processor has it.
inline std::vector<EngineBuild> buildsHere()
{
    if (machineBuild() == EngineBuild::avx2)
        return { EngineBuild::plain, EngineBuild::avx2 };
    return { EngineBuild::plain };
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
