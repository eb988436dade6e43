#include "editor/painter/GlowMask.h"

#include "editor/painter/CairoDrawing.h"
#include "editor/painter/CairoPixels.h"
#include "editor/painter/Glow.h"
#include "editor/painter/ShapeDiff.h"

#include <algorithm>
#include <cstring>

namespace vorla::ui
{
namespace
{
    using cairo::cairoProduct;
    using cairo::pixmanProduct;

    constexpr int width = glow::fieldWidth, height = glow::fieldHeight; // a multiple of 4, as Cairo's A8 rows need

    // The cells a shape can cover.
    juce::Rectangle<int> cellsOf (const Shape& shape)
    {
        return shapeArea (shape).getSmallestIntegerContainer().expanded (1).getIntersection ({ 0, 0, width, height });
    }

    // One shape's coverage of a row of cells laid over it as Cairo lays a shape of colour alpha a
    // on an A8 surface. An opaque colour reduces source-over to a source: Cairo moves each cell
    // towards full by its coverage (_fill_a8_lerp_opaque_spans). Any other colour goes to pixman
    // as source-over with the coverage as mask. The first shape drawn on a cleared surface is
    // also a source: the cell becomes the coverage times the alpha (_fill_a8_lerp_spans).
    void layRow (uint8_t* cells, const uint8_t* coverage, int count, uint32_t a, bool onCleared)
    {
        if (onCleared)
        {
            for (int x = 0; x < count; ++x)
                cells[x] = (uint8_t) cairoProduct (coverage[x], a);
            return;
        }

        for (int x = 0; x < count; ++x)
        {
            const uint32_t c = coverage[x];
            if (c == 0)
                continue;

            if (a == 255)
            {
                cells[x] = (uint8_t) (cairoProduct (cells[x], 255 - c) + c);
            }
            else
            {
                const uint32_t s = pixmanProduct (a, c);
                cells[x] = (uint8_t) (s + pixmanProduct (cells[x], 255 - s));
            }
        }
    }
} // namespace

bool GlowMask::update (const Shape* shapes, size_t count, DirtyTiles* cells, const std::vector<int>* previous,
                       std::vector<uint8_t>& scratch)
{
    mask.resize ((size_t) glow::fieldSize);

    const bool inPart = cells != nullptr && previous != nullptr && laid;
    laid = takeCoverages (shapes, count, inPart ? previous : nullptr, scratch);
    if (! laid)
    {
        std::fill (mask.begin(), mask.end(), (uint8_t) 0);
        return false;
    }

    // Cairo has nothing to draw for a transparent colour and leaves the surface cleared: the first
    // shape of any other colour is drawn on a cleared surface. Had that one covered no cell, Cairo
    // could still take the surface as drawn on, or not: then Cairo draws the mask.
    size_t first = 0;
    while (first < count && shapes[first].paint.colour.getAlpha() == 0)
        ++first;
    if (first < count && ! coverages[first].any)
        return drawWhole (shapes, count);

    if (inPart)
        cells->forEachRect ([&] (juce::Rectangle<int> area) { lay (shapes, count, first, area); });
    else
        lay (shapes, count, first, { 0, 0, width, height });
    return true;
}

bool GlowMask::takeCoverages (const Shape* shapes, size_t count, const std::vector<int>* previous, std::vector<uint8_t>& scratch)
{
    nextCoverages.resize (count);
    nextPool.clear();

    cairo::SurfacePtr surface;
    cairo::ContextPtr context;

    for (size_t i = 0; i < count; ++i)
    {
        auto& coverage = nextCoverages[i];
        if (const int was = previous != nullptr ? (*previous)[i] : -1; was >= 0)
        {
            const auto& kept = coverages[(size_t) was];
            const auto bytes = (size_t) (kept.area.getWidth() * kept.area.getHeight());
            coverage = { kept.area, nextPool.size(), kept.any };
            nextPool.insert (nextPool.end(), pool.begin() + (std::ptrdiff_t) kept.at, pool.begin() + (std::ptrdiff_t) (kept.at + bytes));
            continue;
        }

        const auto& shape = shapes[i];
        coverage = { cellsOf (shape), nextPool.size(), false };
        if (shape.paint.colour.getAlpha() == 0 || coverage.area.isEmpty())
        {
            coverage.area = {};
            continue;
        }

        if (context == nullptr)
        {
            scratch.resize ((size_t) glow::fieldSize);
            surface = cairo::wrapPixels (scratch.data(), CAIRO_FORMAT_A8, width, height, width);
            context = surface != nullptr ? cairo::makeContext (surface.get()) : cairo::ContextPtr();
            if (context == nullptr)
                return false;
            cairo_set_antialias (context.get(), CAIRO_ANTIALIAS_FAST);
        }

        // The shape alone in opaque white: a cell becomes its coverage.
        const auto r = coverage.area;
        cairo_surface_flush (surface.get());
        for (int y = r.getY(); y < r.getBottom(); ++y)
            std::memset (scratch.data() + y * width + r.getX(), 0, (size_t) r.getWidth());
        cairo_surface_mark_dirty_rectangle (surface.get(), r.getX(), r.getY(), r.getWidth(), r.getHeight());

        auto opaque = shape.paint;
        opaque.colour = juce::Colours::white;
        cairo::drawShape (context.get(), shape.path, opaque);
        cairo_surface_flush (surface.get());

        for (int y = r.getY(); y < r.getBottom(); ++y)
        {
            const uint8_t* row = scratch.data() + y * width + r.getX();
            nextPool.insert (nextPool.end(), row, row + r.getWidth());
            coverage.any = coverage.any || std::any_of (row, row + r.getWidth(), [] (uint8_t c) { return c != 0; });
        }
    }

    std::swap (coverages, nextCoverages);
    std::swap (pool, nextPool);
    return true;
}

void GlowMask::lay (const Shape* shapes, size_t count, size_t first, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        std::memset (mask.data() + y * width + area.getX(), 0, (size_t) area.getWidth());

    for (size_t i = first; i < count; ++i)
    {
        const auto& coverage = coverages[i];
        const auto r = coverage.area.getIntersection (area);
        const uint32_t a = shapes[i].paint.colour.getAlpha();
        if (r.isEmpty() || a == 0)
            continue;

        const int stride = coverage.area.getWidth();
        const uint8_t* from = pool.data() + coverage.at + (size_t) ((r.getY() - coverage.area.getY()) * stride + r.getX() - coverage.area.getX());
        for (int y = r.getY(); y < r.getBottom(); ++y, from += stride)
            layRow (mask.data() + y * width + r.getX(), from, r.getWidth(), a, i == first);
    }
}

bool GlowMask::drawWhole (const Shape* shapes, size_t count)
{
    auto surface = cairo::wrapPixels (mask.data(), CAIRO_FORMAT_A8, width, height, width);
    auto context = surface != nullptr ? cairo::makeContext (surface.get()) : cairo::ContextPtr();
    if (context == nullptr)
    {
        std::fill (mask.begin(), mask.end(), (uint8_t) 0);
        return false;
    }

    auto* cr = context.get();
    cairo::clearSurface (cr);
    cairo_set_antialias (cr, CAIRO_ANTIALIAS_FAST);
    for (size_t i = 0; i < count; ++i)
        cairo::drawShape (cr, shapes[i].path, shapes[i].paint);

    context.reset();
    cairo_surface_flush (surface.get());
    return true;
}
} // namespace vorla::ui
