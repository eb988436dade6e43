/*
 * Keeps each shape's antialiased coverage at device size, cut into square tiles stored as empty,
 * full, or a block of coverage bytes, and lays them into ARGB rows in a colour. update carries
 * over the coverages of shapes the previous list held at the same size, recycles the storage of
 * the others, and paints only the new shapes into one shared A8 scratch surface, from which take
 * sorts the tiles. lay reads them back, so it needs a finished update for the current shapes.
 */
#include "editor/painter/ShapeCoverage.h"

#include "editor/painter/CairoDrawing.h"
#include "editor/painter/ShapeDiff.h"

#include <array>
#include <cstring>

namespace vorla::ui
{
namespace
{
    constexpr int tileSize = ShapeCoverage::tileSize, tileBytes = tileSize * tileSize;

    // The coverage of a full tile.
    const std::array<uint8_t, tileBytes> fullTile = []
    {
        std::array<uint8_t, tileBytes> bytes {};
        bytes.fill (255);
        return bytes;
    }();

    juce::Rectangle<int> tilesOf (juce::Rectangle<int> pixels)
    {
        // Left and top round down, right and bottom round up, so a partly covered tile counts:
        // were tiles 16 pixels, pixel columns 5 to 35 would give tile columns 0 up to 3.
        return juce::Rectangle<int>::leftTopRightBottom (pixels.getX() / tileSize, pixels.getY() / tileSize,
                                                         (pixels.getRight() + tileSize - 1) / tileSize,
                                                         (pixels.getBottom() + tileSize - 1) / tileSize);
    }
} // namespace

bool ShapeCoverage::update (const std::vector<const Shape*>& shapes, const std::vector<int>* previous, int newWidth, int newHeight,
                            float scale, std::vector<uint8_t>& scratch)
{
    // Coverages carry over only when a previous mapping is given, the last update finished (kept)
    // and the size is unchanged; otherwise every shape is painted again.
    const bool inPart = previous != nullptr && kept && newWidth == width && newHeight == height;
    width = newWidth;
    height = newHeight;
    // Stays false until the end, so an update that fails to make its surface leaves the next one
    // painting everything.
    kept = false;

    // Kept coverages move to their new places; the storage of the others serves the new shapes.
    std::vector<bool> moved (coverages.size(), false);
    next.clear();
    for (size_t i = 0; i < shapes.size(); ++i)
    {
        // previous[i] is the index, among the old coverages, of the one shape i keeps, or negative
        // for none.
        if (const int was = inPart ? (*previous)[i] : -1; was >= 0)
        {
            next.push_back (std::move (coverages[(size_t) was]));
            moved[(size_t) was] = true;
        }
        else if (! spare.empty())
        {
            next.push_back (std::move (spare.back()));
            spare.pop_back();
        }
        else
        {
            next.emplace_back();
        }
    }
    // Old coverages that no shape took become spare storage for later updates.
    for (size_t i = 0; i < coverages.size(); ++i)
        if (! moved[i])
            spare.push_back (std::move (coverages[i]));
    std::swap (coverages, next);

    const int stride = cairo_format_stride_for_width (CAIRO_FORMAT_A8, width);
    cairo::SurfacePtr surface;
    cairo::ContextPtr context;
    const auto bounds = juce::Rectangle<int> (0, 0, width, height);

    for (size_t i = 0; i < shapes.size(); ++i)
    {
        if (inPart && (*previous)[i] >= 0)
            continue;

        const auto& shape = *shapes[i];
        auto& coverage = coverages[i];
        const auto area = deviceArea (shapeArea (shape), scale).getIntersection (bounds);
        // A transparent shape, or one wholly outside the image, gets no tiles and so lays nothing.
        coverage.tiles = shape.paint.colour.getAlpha() != 0 && ! area.isEmpty() ? tilesOf (area) : juce::Rectangle<int>();
        coverage.kinds.clear();
        coverage.blocks.clear();
        coverage.any = false;
        if (coverage.tiles.isEmpty())
            continue;

        // The scratch surface and context are made once, on the first shape that needs painting;
        // an update where every shape is kept or empty draws nothing.
        if (context == nullptr)
        {
            scratch.resize ((size_t) (stride * height));
            surface = cairo::wrapPixels (scratch.data(), CAIRO_FORMAT_A8, width, height, stride);
            context = surface != nullptr ? cairo::makeContext (surface.get()) : cairo::ContextPtr();
            if (context == nullptr)
                return false;
            cairo_scale (context.get(), scale, scale);
        }

        // The shape alone in opaque white: a pixel becomes its coverage.
        const auto r = (coverage.tiles * tileSize).getIntersection (bounds);
        // Only this shape's tiles are zeroed, which is all take reads, so leftovers of earlier
        // shapes do no harm; the dirty mark tells Cairo the bytes changed behind it.
        cairo_surface_flush (surface.get());
        for (int y = r.getY(); y < r.getBottom(); ++y)
            std::memset (scratch.data() + y * stride + r.getX(), 0, (size_t) r.getWidth());
        cairo_surface_mark_dirty_rectangle (surface.get(), r.getX(), r.getY(), r.getWidth(), r.getHeight());

        auto white = shape.paint;
        white.colour = juce::Colours::white;
        cairo::drawShape (context.get(), shape.path, white);
        cairo_surface_flush (surface.get());
        take (coverage, scratch.data(), stride);
    }

    kept = true;
    return true;
}

void ShapeCoverage::take (Tiles& into, const uint8_t* pixels, int stride) const
{
    const auto t = into.tiles;
    into.kinds.assign ((size_t) (t.getWidth() * t.getHeight()), none);

    size_t k = 0;
    for (int ty = t.getY(); ty < t.getBottom(); ++ty)
        for (int tx = t.getX(); tx < t.getRight(); ++tx, ++k)
        {
            const int x0 = tx * tileSize, y0 = ty * tileSize;
            // Tiles at the right and bottom edges are clipped to the image, so w or h can be
            // smaller than tileSize.
            const int w = std::min (tileSize, width - x0), h = std::min (tileSize, height - y0);
            const uint8_t* first = pixels + y0 * stride + x0;

            bool empty = true, whole = true;
            for (int y = 0; y < h; ++y)
            {
                const uint8_t* row = first + y * stride;
                if (w == tileSize)
                {
                    // A full-width row is read as one 64-bit word and tested for all zero or all
                    // opaque at once.
                    uint64_t eight;
                    std::memcpy (&eight, row, sizeof (eight));
                    empty = empty && eight == 0;
                    whole = whole && eight == ~(uint64_t) 0;
                    continue;
                }
                for (int x = 0; x < w; ++x)
                {
                    empty = empty && row[x] == 0;
                    whole = whole && row[x] == 255;
                }
            }
            if (empty)
                continue;

            into.any = true;
            if (whole)
            {
                into.kinds[k] = full;
                continue;
            }

            const size_t at = into.blocks.size();
            // A partial tile gets 2 plus its block's index as its code, and a zero-padded block of
            // tileSize rows, so clipped edge tiles still hold whole rows.
            into.kinds[k] = (uint32_t) (at / tileBytes) + 2;
            into.blocks.resize (at + tileBytes, 0);
            for (int y = 0; y < h; ++y)
                std::memcpy (into.blocks.data() + at + (size_t) (y * tileSize), first + y * stride, (size_t) w);
        }
}

void ShapeCoverage::lay (size_t i, uint32_t colour, cairo::Lay how, const juce::Image::BitmapData& target, int firstRow,
                         juce::Rectangle<int> area) const
{
    const auto& coverage = coverages[i];
    const auto tiles = tilesOf (area).getIntersection (coverage.tiles);

    for (int ty = tiles.getY(); ty < tiles.getBottom(); ++ty)
        for (int tx = tiles.getX(); tx < tiles.getRight(); ++tx)
        {
            // The code is looked up relative to the shape's own tile box, not to the area's.
            const uint32_t kind = coverage.kinds[(size_t) ((ty - coverage.tiles.getY()) * coverage.tiles.getWidth() + tx - coverage.tiles.getX())];
            if (kind == none)
                continue;

            const uint8_t* bytes = kind == full ? fullTile.data() : coverage.blocks.data() + (size_t) (kind - 2) * tileBytes;
            const int x0 = tx * tileSize, y0 = ty * tileSize;
            const int w = std::min (tileSize, width - x0), h = std::min (tileSize, height - y0);
            for (int y = 0; y < h; ++y)
            {
                uint64_t eight;
                std::memcpy (&eight, bytes + y * tileSize, sizeof (eight));
                if (eight == 0)
                    continue;

                // target's rows start at firstRow, so the image row is shifted by it; each tile
                // overlapping area is laid whole.
                auto* row = reinterpret_cast<uint32_t*> (target.getLinePointer (y0 + y - firstRow)) + x0;
                if (how == cairo::Lay::lerp)
                    cairo::layRow<cairo::Lay::lerp> (row, bytes + y * tileSize, w, colour);
                else
                    cairo::layRow<cairo::Lay::over> (row, bytes + y * tileSize, w, colour);
            }
        }
}
} // namespace vorla::ui
