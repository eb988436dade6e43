#pragma once

#include "editor/VorlaEditor.h"
#include "processor/VorlaProcessor.h"
#include "support/EngineTestAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>

struct VorlaEditorTestAccess
{
    static void tick (VorlaEditor& editor, double dt) { editor.tick (dt); }
    static vorla::ui::EditorContext& context (VorlaEditor& editor) { return editor.context; }
    static vorla::ui::EditorCanvas& canvas (VorlaEditor& editor) { return *editor.canvas; }
};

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

inline bool samePixels (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    if (da.width != db.width || da.height != db.height)
        return false;

    for (int y = 0; y < da.height; ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) da.width * 4) != 0)
            return false;

    return true;
}
} // namespace vorla::test
