#pragma once

#include "editor/VorlaEditor.h"
#include "processor/VorlaProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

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
} // namespace vorla::test
