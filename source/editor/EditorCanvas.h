#pragma once

#include "editor/EditorContext.h"
#include "editor/Palette.h"
#include "editor/RenderThread.h"
#include "editor/WindowPresenter.h"
#include "editor/controls/BlendSlider.h"
#include "editor/controls/BypassButton.h"
#include "editor/controls/FeedSlider.h"
#include "editor/controls/IntervalStairs.h"
#include "editor/controls/ModeButtons.h"
#include "editor/controls/RangeSlider.h"
#include "editor/controls/SketchKnob.h"
#include "editor/painter/DisplayList.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace vorla::ui
{
// The editor's one drawing surface: 620 x 400 units, scaled to the window by the editor. It
// paints the pictures its render thread makes at the screen's physical resolution, one way: when
// the key of animation and parameter values changes, the frame, title, controls and veil describe
// their shapes into a display list on the message thread, which goes to the render thread with
// the haze picture's motion; there the layer renderer turns it into the static layer, drawing
// again only what changed, the compositor lays that over the haze backdrop into the composite,
// and the window's own pixels are made from it. When a picture is finished, its changed pixels
// are copied into the native window directly where they can be (WindowPresenter); otherwise, and
// where other components lie over the canvas, the window repaints where it changed.
class EditorCanvas : public juce::Component, private juce::AsyncUpdater
{
public:
    static constexpr int width = 620, height = 400;

    explicit EditorCanvas (EditorContext* context);
    ~EditorCanvas() override;

    void paint (juce::Graphics& g) override;

    // Hands the render thread what changed since the last call: the display list recorded again
    // when the key of animation and parameter values changed, the haze picture's motion when it
    // asks for a render (hazeMoved), the window's physical scale.
    void update (bool hazeMoved);

    // The composite of the picture shown; invalid before the first.
    const juce::Image& composite() const;

    // Whether anybody can see the canvas: false while its window, or one it lies in, is hidden or
    // minimised. A canvas drawn offscreen (no window) counts as seen.
    bool onScreen();

private:
    friend struct EditorCanvasTestAccess;

    void layoutControls();
    void handleAsyncUpdate() override;

    // Shows a picture the render thread finished, repainting where it changed; null when none was.
    const Picture* takePicture();

    // Copies the picture's changed pixels into the native window, and repaints through the
    // framework where another component lies over them; false when it cannot.
    bool showInWindow (const Picture& picture);

    // Keeps the physical scale of a paint, and when the composite's width last changed with it.
    void notePaintScale (float physicalScale);

    // The physical scale the pictures are to be made at: the last paint's, or the last request's
    // while a live resize changes the size (until it has settled for 150 ms).
    float pictureScale() const;

    // Records the display list again when the key changed; true when the render thread is to
    // have a new request.
    bool refresh (bool hazeMoved);

    // The request of the state refresh left.
    const PictureRequest& nextRequest();
    void recordDisplayList (const Palette& palette);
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

    std::shared_ptr<const DisplayList> displayList; // the last recorded, as handed over
    PictureRequest lastRequest;
    uint64_t hazeSerial = 0;
    float paintedScale = 0.0f;       // the physical scale of the last paint; 0 before the first
    int32_t lastWidth = 0;           // the composite width of the last paint's scale
    double widthChangedAt = 0.0;
    std::vector<float> layerKey;
    std::vector<float> nextLayerKey; // filled every update; swapped with layerKey so neither reallocates

public:
    // Cross-fade state, set and lowered by the editor's tick; drawn over the new picture.
    juce::Image fadeSnapshot;
    float fade = 0.0f;

private:
    std::shared_ptr<WindowPresenter> presenter; // null: every picture reaches the window through its repaint
    RenderThread renderThread; // last: stopped before anything above goes
};
} // namespace vorla::ui
