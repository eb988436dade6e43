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
#include "editor/painter/Painter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace vorla::ui
{
// The editor's one drawing surface: 620 x 400 units, scaled to the window by the editor.
// Paints everything itself at the screen's physical resolution (1x..2x) into two images:
// the static layer (frame, title, controls, veil), rebuilt only when its key changes, and
// the composite (haze backdrop + static layer), brought up to date on every paint outside a
// live resize, and ahead of the paint when the editor asks for one.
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
    void layoutControls();
    bool render (float physicalScale);
    void repaintChangedTiles();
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
    juce::Image composite;

private:
    juce::Image staticLayer;
    float paintedScale = 0.0f; // the physical scale of the last paint
    DirtyTiles repaintBlocks;  // scratch: the blocks of the picture to repaint
    int32_t lastWidth = 0;
    double widthChangedAt = 0.0;
    std::vector<float> layerKey;
    std::vector<float> nextLayerKey; // filled every paint; swapped with layerKey so neither reallocates

public:
    // Cross-fade state, set and lowered by the editor's tick; drawn over the new picture.
    juce::Image fadeSnapshot;
    float fade = 0.0f;

private:
    std::shared_ptr<PainterCache> painterCache;
};
} // namespace vorla::ui
