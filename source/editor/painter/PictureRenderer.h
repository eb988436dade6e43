#pragma once

#include "editor/haze/HazeField.h"
#include "editor/haze/HazeMotion.h"
#include "editor/painter/Compositor.h"
#include "editor/painter/DisplayList.h"
#include "editor/painter/LayerRenderer.h"
#include "editor/painter/Picture.h"
#include "editor/painter/Upscaler.h"
#include "editor/painter/WindowPixels.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vorla::ui
{
// What a picture is made from: all that the drawing needs of the editor's state, taken on the
// message thread and handed to the render thread.
struct PictureRequest
{
    std::shared_ptr<const DisplayList> list; // the frame, title, controls and veil; never changed once handed over
    WobbleParams wobble;
    juce::Colour background;                 // the mode palette's
    HazeFrame haze;
    uint64_t hazeSerial = 0;                 // new for every render the haze motion asks for
    float physicalScale = 1.0f;              // the window's
    uint64_t serial = 0;
};

// The composite's last column and row, stretched over the canvas's last unit and two beyond it
// (the canvas paints unclipped), so that no host background shows through a rounding gap at the
// window's edges. Drawn under the composite.
std::vector<Upscaler::Strip> edgeStrips (int compositeWidth, int compositeHeight);

// Makes the pictures the window shows, each from the last: the haze picture when its motion asked
// for a render, the static layer where the display list or the wobble changed, the composite where
// that or the haze did, and the window's pixels where the composite changed (above scale 2 the
// composite stretched). The pictures it works into take turns: one is shown while the next is made
// in the other, which takes from the one shown what does not change.
class PictureRenderer
{
public:
    explicit PictureRenderer (windowpixels::ImageMaker makeWindowImage = windowpixels::plainImage);

    // Makes target the picture of the request. latest: the picture made last, when that was
    // another one. stop is asked between the stages: true leaves the render unfinished (false).
    bool render (const PictureRequest& request, Picture& target, const Picture* latest, const std::function<bool()>& stop = {});

    // The haze picture as the last render left it.
    const juce::Image& hazePicture() const { return haze.image; }

private:
    // Whether latest is the picture made last, of target's geometry at the physical scale, so that
    // target can take from it what a render does not change.
    bool canTakeFrom (const Picture* latest, const Picture& target, float physicalScale) const;

    // Makes target, which holds an earlier picture, what latest is, except where this render
    // changes it.
    void takeUnchanged (const Picture& latest, Picture& target);

    // What the window is to repaint for the last render (canvas units).
    juce::RectangleList<int> changedArea (bool upscaled);

    HazeField haze;
    uint64_t hazeShown = 0;
    LayerRenderer layers;
    std::shared_ptr<const DisplayList> listShown;
    WobbleParams wobbleShown;
    Compositor compositor;
    Upscaler upscaler;
    windowpixels::ImageMaker makeWindowImage;
    int compositeWidth = 0, compositeHeight = 0;
    float upscaledScale = 0.0f;   // the physical scale the last stretch was for; 0: none
    uint64_t made = 0;            // pictures made
    DirtyTiles noChanges;         // what a render without a new static layer changed in it
    DirtyTiles composed, drawn;   // what the last render changed in the composite and in the window's pixels
    DirtyTiles repaintBlocks;     // scratch: the blocks of the picture to repaint
};
} // namespace vorla::ui
