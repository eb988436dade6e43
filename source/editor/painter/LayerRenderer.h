#pragma once

#include "editor/painter/CellGrid.h"
#include "editor/painter/DirtyTiles.h"
#include "editor/painter/DisplayList.h"
#include "editor/painter/PictureState.h"
#include "editor/painter/ShapeSurface.h"
#include "editor/painter/WobbleComposite.h"

#include <memory>

namespace vorla::ui
{
// Turns the frame's display list into the static layer: the shapes under the wobble, and the
// wobble's layer laid over them through the wobble's displacement. It compares each list with
// the last one and draws again only where shapes, glows or the displacement changed; it owns
// every cache this takes. The only part of the editor that knows Cairo.
class LayerRenderer
{
public:
    // Tiles (device pixels) of the static layer that the renderer reports as changed.
    static constexpr int tileSize = 16;

    // Brings the static layer up to date with the list at a size (device pixels) and scale
    // (device pixels per canvas unit); the list is kept for the next comparison.
    void render (std::shared_ptr<const DisplayList> list, const WobbleParams& wobble, int width, int height, float scale);

    // premultiplied ARGB, width x height
    const juce::Image& staticLayer() const { return layer; }

    // The tiles of the static layer that the last render changed.
    DirtyTiles& changed() { return changedTiles; }

    // Which cell of the haze picture's grid (columns x rows cells of cellScale canvas units) each
    // device pixel column and row shows, as the picture is drawn at this size.
    static CellGridMap hazeCells (int columns, int rows, float cellScale, int width, int height, float scale);

private:
    void updateContent (const juce::Image& image, DirtyTiles& tiles);
    // Marks the tiles within reach (device pixels) of anything the wobble layer holds.
    void markNearLayer (int reach);

    ShapeSurface base { ShapeGroup::Place::base, ShapeSurface::Storage::sparse };
    ShapeSurface wobbleLayer { ShapeGroup::Place::wobbleLayer, ShapeSurface::Storage::whole };
    SurfaceScratch scratch;
    WobbleNoise noise;
    std::shared_ptr<const DisplayList> shown; // the list the surfaces show
    DirtyTiles baseChanged, layerChanged, changedTiles, sameTiles;
    std::vector<juce::Rectangle<int>> content; // per tile of the wobble layer: the box around what it holds
    juce::Image layer;
    WobbleParams shownWobble;
    float shownScale = 0.0f, shownAmplitude = 0.0f; // the amplitude in device pixels
    PictureState state = PictureState::stale; // shown: the surfaces through shownWobble at shownScale
};
} // namespace vorla::ui
