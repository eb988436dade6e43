#pragma once

#include "editor/painter/DirtyTiles.h"
#include "editor/painter/DisplayList.h"
#include "editor/painter/GlowGroup.h"
#include "editor/painter/PictureState.h"
#include "editor/painter/ShapeCoverage.h"
#include "editor/painter/SparseImage.h"

#include <vector>

namespace vorla::ui
{
// What the two shape surfaces of the renderer share, one at a time.
struct SurfaceScratch
{
    juce::Image image;                       // a band of rows of a surface kept sparse
    DirtyTiles bandTiles;                    // the tiles laid in that band
    std::vector<juce::Rectangle<int>> rects; // the area being laid
    std::vector<uint8_t> shapes;             // an A8 surface new shapes are rasterised on
    GlowWorkspace glow;
};

// The shapes of one place of the display list (under the wobble, or in its layer), drawn with
// their groups' glows into an image of their own (premultiplied ARGB, transparent elsewhere),
// kept, and laid again only where the list changed: from each shape's coverage, kept too, so that
// only new shapes are rasterised.
class ShapeSurface
{
public:
    // Tiles (device pixels) in which the surface is laid again: those of the coverages.
    static constexpr int tileSize = ShapeCoverage::tileSize;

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

    // Lays now's groups of this place in order over target (the surface's rows from firstRow on),
    // in the tiles only, cleared first: each group's glow, then its shapes' coverages. first: the
    // index of the shape Cairo draws on the cleared surface (none: -1).
    void lay (const DisplayList& now, const juce::Image::BitmapData& target, int firstRow, DirtyTiles& tiles, int first,
              SurfaceScratch& scratch);

    // Draws now's groups of this place whole with Cairo onto a cleared target of the surface's size,
    // as the surface is defined. False when Cairo cannot draw there.
    bool drawWhole (const DisplayList& now, juce::Image& target, float scale);

    // The index among this place's shapes of the one Cairo draws first on the cleared surface: the
    // first that is not transparent, unless a glow is laid before it (-1).
    int firstOnCleared (const DisplayList& now) const;

    ShapeGroup::Place place;
    Storage storage;
    juce::Image image;
    SparseImage sparse;
    std::vector<GlowGroup> glows;             // one per group of the place (unused by those without glow)
    std::vector<DirtyTiles> glowCells;        // per group: the mask cells to draw again
    std::vector<DirtyTiles> glowPixels;       // per group: the pixels whose glow strengths may change
    std::vector<std::vector<int>> groupPairs; // per group: for each shape, the index in the group before of an equal one (-1: none)
    std::vector<const Shape*> shapes;         // now's shapes of the place, in order
    std::vector<int> previous;                // for each, the index among the place's shapes before of an equal one (-1: none)
    ShapeCoverage coverage;                   // of each shape
    float drawnScale = 0.0f;
    PictureState state = PictureState::stale; // shown: the list last given, at drawnScale
};
} // namespace vorla::ui
