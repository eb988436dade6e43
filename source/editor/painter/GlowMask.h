#pragma once

#include "editor/painter/DirtyTiles.h"
#include "editor/painter/DisplayList.h"

#include <cstdint>
#include <vector>

namespace vorla::ui
{
// The shapes of a glow group in an alpha mask of one cell per canvas unit (620 x 400), as Cairo
// draws them one over another onto a cleared A8 surface. Each shape's coverage is kept, so that
// where shapes changed the mask's cells are laid again from the coverages, with Cairo's own
// arithmetic, and only the shapes that are new are drawn.
class GlowMask
{
public:
    // The shapes now; with cells, the mask is made again in those only, and previous[i] is the
    // index, among the shapes given last, of one equal to shapes[i] (-1 for a new shape). scratch:
    // a surface for the new shapes, shared with other masks. False when Cairo cannot draw: the
    // mask is then empty.
    bool update (const Shape* shapes, size_t count, DirtyTiles* cells, const std::vector<int>* previous,
                 std::vector<uint8_t>& scratch);

    const std::vector<uint8_t>& cells() const { return mask; }

private:
    // Where a shape's coverage lies in the mask, and its first byte in a pool.
    struct Coverage
    {
        juce::Rectangle<int> area;
        size_t at = 0;
        bool any = false; // whether any cell is covered
    };

    // Draws the shapes with previous[i] < 0 (all without previous) into scratch alone, one at a
    // time, and keeps what they cover; the others' coverages are taken from the last update.
    bool takeCoverages (const Shape* shapes, size_t count, const std::vector<int>* previous, std::vector<uint8_t>& scratch);

    // Lays the shapes' coverages over the cleared cells of an area of the mask, in order.
    void lay (const Shape* shapes, size_t count, size_t first, juce::Rectangle<int> area);

    // Draws the shapes whole with Cairo, as the mask is defined.
    bool drawWhole (const Shape* shapes, size_t count);

    std::vector<uint8_t> mask;
    std::vector<Coverage> coverages, nextCoverages; // per shape
    std::vector<uint8_t> pool, nextPool;           // their covered cells, row after row
    bool laid = false;                             // whether coverages is the mask's last shapes'
};
} // namespace vorla::ui
