#pragma once

#include "editor/EditorContext.h"
#include "editor/Palette.h"
#include "editor/controls/BlendSlider.h"
#include "editor/controls/BypassButton.h"
#include "editor/controls/FeedSlider.h"
#include "editor/controls/IntervalStairs.h"
#include "editor/controls/ModeButtons.h"
#include "editor/controls/RangeSlider.h"
#include "editor/controls/SketchKnob.h"
#include "editor/painter/Compositor.h"
#include "editor/painter/DisplayList.h"
#include "editor/painter/LayerRenderer.h"
#include "editor/painter/Upscaler.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace vorla::ui
{
// The editor's one drawing surface: 620 x 400 units, scaled to the window by the editor. Paints
// everything itself at the screen's physical resolution (1x..2x), one way: when the key of
// animation and parameter values changes, the frame, title, controls and veil describe their
// shapes into a display list; the layer renderer turns it into the static layer, drawing again
// only what changed; the compositor lays that over the haze backdrop into the composite and says
// which part changed; the window repaints that part.
class EditorCanvas : public juce::Component
{
public:
    static constexpr int width = 620, height = 400;

    explicit EditorCanvas (EditorContext* context);
    ~EditorCanvas() override;

    void paint (juce::Graphics& g) override;

    // Brings the picture up to date ahead of the paint that shows it, at the resolution of the
    // last paint, and asks for a repaint of what changed in it.
    void renderAndRepaint();

private:
    friend struct EditorCanvasTestAccess;

    void layoutControls();

    // Brings the picture up to date at the physical scale of a paint; true when it changed.
    bool render (float physicalScale);
    void recordDisplayList (const Palette& palette);
    void repaintChangedArea();

    // What the window is to repaint after a render (canvas units): where the picture changed.
    juce::RectangleList<int> changedArea();
    void drawBypassVeil (Painter& painter, const Palette& palette);
    void makeLayerKey (std::vector<float>& key) const;

    EditorContext* context;

    SketchKnob hazeKnob;
    SketchKnob bloomKnob;
    SketchKnob tintKnob;
    SketchKnob mixKnob;
    SketchKnob rateKnob;
    SketchKnob decayKnob;
    SketchKnob widthKnob;
    SketchKnob shineKnob;
    SketchKnob spaceKnob;
    SketchKnob choirKnob;
    SketchKnob breatheKnob;
    SketchKnob burnKnob;
    FeedSlider feedSlider;
    BlendSlider blendSlider;
    RangeSlider verbRange;
    RangeSlider hazeRange;
    IntervalStairs intervalStairs;
    ModeButtons modeButtons;
    BypassButton bypassButton;

    std::vector<SketchControl*> drawList; // drawing order: later entries draw over earlier ones

public:
    // The last composed picture; the editor copies it into fadeSnapshot on a mode or bypass change.
    const juce::Image& composite() const { return compositor.composite(); }

private:
    DisplayList displayList;
    LayerRenderer renderer;
    Compositor compositor;
    Upscaler upscaler;               // above scale 2: the composite stretched to the window
    float upscaledScale = 0.0f;      // the physical scale upscaler's picture is for; 0 while the window stretches the composite
    DirtyTiles noChanges;            // what a paint without a new display list changed in the static layer
    int compositeWidth = 0, compositeHeight = 0;
    float paintedScale = 0.0f;       // the physical scale of the last paint
    DirtyTiles repaintBlocks;        // scratch: the blocks of the picture to repaint
    int32_t lastWidth = 0;
    double widthChangedAt = 0.0;
    std::vector<float> layerKey;
    std::vector<float> nextLayerKey; // filled every paint; swapped with layerKey so neither reallocates

public:
    // Cross-fade state, set and lowered by the editor's tick; drawn over the new picture.
    juce::Image fadeSnapshot;
    float fade = 0.0f;
};
} // namespace vorla::ui
