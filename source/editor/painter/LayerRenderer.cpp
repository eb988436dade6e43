/*
 * Renders the picture of the wobble layer. The base and the wobble layer are updated from a
 * display list, and each reports the tiles it changed. composeWobble then lays the wobble layer
 * over the base, displaced, but only in tiles that could change. Each tile of the wobble layer
 * keeps the box of its pixels with nonzero alpha, so a new seed or amplitude redraws only within
 * reach of what the layer holds. The shown list, scale, wobble and amplitude are kept so the next
 * call can compare against them.
 */
#include "editor/painter/LayerRenderer.h"

#include "editor/painter/CairoDrawing.h"

#include <cmath>

namespace vorla::ui
{
void LayerRenderer::render (std::shared_ptr<const DisplayList> list, const WobbleParams& wobble, int width, int height, float scale)
{
    // With nothing shown yet, both updates compare against an empty list.
    static const DisplayList none;
    const auto& before = shown != nullptr ? *shown : none;
    base.update (*list, before, width, height, scale, baseChanged, scratch);
    wobbleLayer.update (*list, before, width, height, scale, layerChanged, scratch);
    // This must come after both updates: before refers into the list shown until now, and this
    // assignment may release it.
    shown = std::move (list);

    if (layer.getWidth() != width || layer.getHeight() != height)
    {
        // The new image is cleared, and marking it stale makes every tile be drawn below.
        layer = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        state = PictureState::stale;
    }

    updateContent (wobbleLayer.pixels(), layerChanged);
    noise.setGeometry (width, height, scale, wobble.frequency);

    // Everything is drawn again on a new size, scale or frequency. Otherwise the layer changes only
    // as far as the wobble carries a changed pixel of the wobble layer, where the base changed,
    // and, when the displacement moved (a new seed or amplitude), within the wobble's reach of
    // anything the wobble layer holds: elsewhere either displacement finds nothing to lay over the
    // base.
    const float amplitude = std::isfinite (wobble.amplitude * scale) ? wobble.amplitude * scale : 0.0f;
    const bool redrawAll = state == PictureState::stale || shownScale != scale || shownWobble.frequency != wobble.frequency;
    changedTiles.reset (width, height, tileSize);
    if (redrawAll)
    {
        changedTiles.markAll();
    }
    else
    {
        // The larger of the old and new amplitude, so the reach covers where the old displacement
        // laid pixels as well as where the new one lays them.
        const int reach = wobbleReach (std::max (std::abs (amplitude), std::abs (shownAmplitude)));
        baseChanged.forEachRect ([this] (juce::Rectangle<int> r) { changedTiles.mark (r); });
        layerChanged.forEachRect ([this, reach] (juce::Rectangle<int> r) { changedTiles.mark (r.expanded (reach)); });
        if (shownWobble.seed != wobble.seed || shownAmplitude != amplitude)
            markNearLayer (reach);
    }

    if (changedTiles.any())
    {
        // Tiles drawn again the same as before need not be shown again.
        sameTiles.reset (width, height, tileSize);
        // On a full redraw no same tiles are gathered, so every tile stays changed.
        composeWobble (juce::Image::BitmapData (layer, juce::Image::BitmapData::readWrite), base.sparsePixels(),
                       juce::Image::BitmapData (wobbleLayer.pixels(), juce::Image::BitmapData::readOnly),
                       content, noise, wobble.seed, amplitude, changedTiles, redrawAll ? nullptr : &sameTiles);
        // Drops from changedTiles the tiles that composeWobble drew the same as before.
        changedTiles.clean (sameTiles);
    }

    shownWobble = wobble;
    shownScale = scale;
    shownAmplitude = amplitude;
    state = PictureState::shown;
}

void LayerRenderer::markNearLayer (int reach)
{
    // An empty box is a tile with no pixel of nonzero alpha, so it is skipped.
    for (const auto& box : content)
        if (! box.isEmpty())
            changedTiles.mark (box.expanded (reach));
}

void LayerRenderer::updateContent (const juce::Image& image, DirtyTiles& tiles)
{
    const int w = image.getWidth(), h = image.getHeight();
    const int columns = (w + tileSize - 1) / tileSize, rows = (h + tileSize - 1) / tileSize;
    // A new grid size makes the old boxes meaningless. All boxes are cleared and every tile is
    // marked in tiles (the caller's layerChanged), so each box is computed below.
    if (content.size() != (size_t) (columns * rows))
    {
        content.assign ((size_t) (columns * rows), {});
        tiles.markAll();
    }

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    tiles.forEachRect ([&] (juce::Rectangle<int> r)
    {
        // Each tile the rectangle touches, even in part, is scanned whole.
        for (int ty = r.getY() / tileSize; ty * tileSize < r.getBottom(); ++ty)
            for (int tx = r.getX() / tileSize; tx * tileSize < r.getRight(); ++tx)
            {
                // The alphas of each column and each row of the tile, or-ed together.
                const int x0 = tx * tileSize, y0 = ty * tileSize;
                // Tiles on the right and bottom edges may be narrower than tileSize.
                const int width = std::min (tileSize, w - x0), height = std::min (tileSize, h - y0);
                uint32_t columnBits[tileSize] = {}, rowBits[tileSize] = {};
                for (int y = 0; y < height; ++y)
                {
                    const auto* row = reinterpret_cast<const uint32_t*> (pixels.getLinePointer (y0 + y)) + x0;
                    for (int x = 0; x < width; ++x)
                    {
                        columnBits[x] |= row[x];
                        rowBits[y] |= row[x];
                    }
                }

                int left = width, right = 0, top = height, bottom = 0;
                // The top byte of each ARGB word is its alpha. For example, alphas only in columns
                // 2 and 5 give left 2 and right 6, an exclusive bound.
                for (int x = 0; x < width; ++x)
                    if ((columnBits[x] >> 24) != 0)
                    {
                        left = std::min (left, x);
                        right = x + 1;
                    }
                for (int y = 0; y < height; ++y)
                    if ((rowBits[y] >> 24) != 0)
                    {
                        top = std::min (top, y);
                        bottom = y + 1;
                    }
                // right stays 0 only when no pixel has alpha, and the tile's box is then empty.
                content[(size_t) (ty * columns + tx)]
                    = right == 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (x0 + left, y0 + top, x0 + right, y0 + bottom);
            }
    });
}

CellGridMap LayerRenderer::hazeCells (int columns, int rows, float cellScale, int width, int height, float scale)
{
    return cairo::nearestCellGrid (columns, rows, cellScale, width, height, scale);
}
} // namespace vorla::ui
