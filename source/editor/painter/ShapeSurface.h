#pragma once

#include "editor/painter/DirtyTiles.h"
#include "editor/painter/DisplayList.h"
#include "editor/painter/GlowGroup.h"
#include "editor/painter/PictureState.h"
#include "editor/painter/SparseImage.h"

#include <vector>

namespace vorla::ui
{
// What the two shape surfaces of the renderer share, one at a time.
struct SurfaceScratch
{
    juce::Image image;                // a band of rows of a surface drawn again in part
    DirtyTiles bandTiles;             // the changed tiles in that band
    DirtyTiles keptTiles;             // tiles of a surface kept while shapes are drawn over them again
    std::vector<uint32_t> keptPixels; // their pixels
    GlowWorkspace glow;
};

// The shapes of one place of the display list (under the wobble, or in its layer), drawn with
// their groups' glows into an image of their own (premultiplied ARGB, transparent elsewhere),
// kept, and drawn again only where the list changed.
class ShapeSurface
{
public:
    // Tiles (device pixels) in which the surface is drawn again.
    static constexpr int tileSize = 8;

    // How the pixels are kept: a whole image, or only the tiles that are not transparent (for a
    // place that is almost empty, drawn in the scratch image).
    enum class Storage
    {
        whole,
        sparse
    };

    ShapeSurface (ShapeGroup::Place place, Storage storage);

    // Brings the pixels up to date with now's groups of this place, before being the list they
    // last showed; marks the pixels that changed in changed (reset to the surface's size).
    void update (const DisplayList& now, const DisplayList& before, int width, int height, float scale,
                 DirtyTiles& changed, SurfaceScratch& scratch);

    const juce::Image& pixels() const { return image; }             // kept whole
    const SparseImage& sparsePixels() const { return sparse; }      // kept sparse

private:
    // The groups of this place in a list, in order.
    std::vector<const ShapeGroup*> groupsOf (const DisplayList& list) const;

    // Marks what differs between before's and now's shapes: in the tiles, and for a glowing group
    // in its mask's cells and, as far as its glow can reach, in its pixels, pairing the shapes
    // that stayed with their places before. False when the groups differ in kind.
    bool markChanges (const DisplayList& now, const DisplayList& before, DirtyTiles& tiles);

    // Draws now's groups of this place in order onto target (the surface's rows from firstRow on),
    // cleared where drawn: each group's glow, then its shapes; with tiles, in those only. False
    // when Cairo cannot draw there.
    bool draw (const DisplayList& now, juce::Image& target, int firstRow, float scale, DirtyTiles* tiles);

    // Draws the changed tiles of a surface kept whole again in place: the shapes that touch them
    // whole, and what they cover outside them put back.
    bool drawAgainInPlace (const DisplayList& now, float scale, DirtyTiles& changed, SurfaceScratch& scratch);

    // Whether a drawing in the tiles (all with none) draws this place's first shape as the first on
    // a cleared surface.
    bool drawsFirstShapeFirst (const DisplayList& now, float scale, DirtyTiles* tiles) const;

    ShapeGroup::Place place;
    Storage storage;
    juce::Image image;
    SparseImage sparse;
    std::vector<GlowGroup> glows;            // one per group of the place (unused by those without glow)
    std::vector<DirtyTiles> glowCells;       // per group: the mask cells to draw again
    std::vector<DirtyTiles> glowPixels;      // per group: the pixels whose glow strengths may change
    std::vector<std::vector<int>> glowShapes; // per group: for each shape, the index of an equal one before (-1: none)
    float drawnScale = 0.0f;
    PictureState state = PictureState::stale; // shown: the list last given, at drawnScale
};
} // namespace vorla::ui
