/*
 * Gives the layer painter its Cairo operations: Cairo surfaces over pixel memory owned elsewhere
 * and contexts on them, returned as null when Cairo reports an error. It replays JUCE paths as
 * Cairo path calls and fills or strokes them. It also finds, by drawing through Cairo itself,
 * which grid cell each target pixel column and row shows under nearest sampling.
 */
#include "editor/painter/CairoDrawing.h"

namespace vorla::ui::cairo
{
namespace
{
    // Cairo has no quadratic segments: they become the equivalent cubics.
    void appendPath (cairo_t* cr, const juce::Path& path)
    {
        // The current point is tracked because the quadratic conversion needs the segment's start.
        // After a close it returns to the subpath's start, as Cairo's own does.
        float lastX = 0.0f, lastY = 0.0f, startX = 0.0f, startY = 0.0f;

        for (juce::Path::Iterator it (path); it.next();)
        {
            switch (it.elementType)
            {
                case juce::Path::Iterator::startNewSubPath:
                    cairo_move_to (cr, it.x1, it.y1);
                    lastX = startX = it.x1;
                    lastY = startY = it.y1;
                    break;

                case juce::Path::Iterator::lineTo:
                    cairo_line_to (cr, it.x1, it.y1);
                    lastX = it.x1;
                    lastY = it.y1;
                    break;

                case juce::Path::Iterator::quadraticTo:
                    // Each cubic control lies two thirds of the way from an end toward the
                    // quadratic control: from (0,0) via (3,3) to (6,0) gives controls (2,2) and
                    // (4,2).
                    cairo_curve_to (cr,
                                    lastX + (it.x1 - lastX) * (2.0 / 3.0), lastY + (it.y1 - lastY) * (2.0 / 3.0),
                                    it.x2 + (it.x1 - it.x2) * (2.0 / 3.0), it.y2 + (it.y1 - it.y2) * (2.0 / 3.0),
                                    it.x2, it.y2);
                    lastX = it.x2;
                    lastY = it.y2;
                    break;

                case juce::Path::Iterator::cubicTo:
                    cairo_curve_to (cr, it.x1, it.y1, it.x2, it.y2, it.x3, it.y3);
                    lastX = it.x3;
                    lastY = it.y3;
                    break;

                case juce::Path::Iterator::closePath:
                    cairo_close_path (cr);
                    lastX = startX;
                    lastY = startY;
                    break;

                default:
                    break;
            }
        }
    }
} // namespace

SurfacePtr wrapPixels (uint8_t* data, cairo_format_t format, int width, int height, int stride)
{
    // The stride must reach Cairo's minimum for the format and width, e.g. 40 bytes for ARGB32 at
    // width 10.
    if (data == nullptr || width <= 0 || height <= 0 || stride < cairo_format_stride_for_width (format, width))
        return {};

    SurfacePtr surface (cairo_image_surface_create_for_data (data, format, width, height, stride));
    // Cairo hands back a surface in an error state rather than null; returning empty here lets
    // SurfacePtr destroy it.
    if (cairo_surface_status (surface.get()) != CAIRO_STATUS_SUCCESS)
        return {};
    return surface;
}

SurfacePtr wrapImage (const juce::Image::BitmapData& data)
{
    // Only 4-byte ARGB pixels match CAIRO_FORMAT_ARGB32.
    if (data.pixelFormat != juce::Image::ARGB || data.pixelStride != 4)
        return {};
    return wrapPixels (data.data, CAIRO_FORMAT_ARGB32, data.width, data.height, data.lineStride);
}

ContextPtr makeContext (cairo_surface_t* surface)
{
    ContextPtr context (cairo_create (surface));
    if (cairo_status (context.get()) != CAIRO_STATUS_SUCCESS)
        return {};
    return context;
}

void clearSurface (cairo_t* cr)
{
    // The SOURCE operator replaces pixels instead of blending, so painting transparent clears
    // them; save and restore keep the operator and source from lasting.
    cairo_save (cr);
    cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba (cr, 0.0, 0.0, 0.0, 0.0);
    cairo_paint (cr);
    cairo_restore (cr);
}

void setSourceColour (cairo_t* cr, juce::Colour c)
{
    // JUCE's 0..255 components become Cairo's 0..1.
    cairo_set_source_rgba (cr, c.getRed() / 255.0, c.getGreen() / 255.0, c.getBlue() / 255.0, c.getAlpha() / 255.0);
}

void drawShape (cairo_t* cr, const juce::Path& path, const ShapePaint& paint)
{
    // Drops any path left in the context so only this shape is drawn.
    cairo_new_path (cr);
    appendPath (cr, path);
    setSourceColour (cr, paint.colour);

    if (paint.stroke)
    {
        cairo_set_line_width (cr, paint.strokeWidth);
        cairo_set_line_cap (cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join (cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke (cr);
    }
    else
    {
        // Uses the same fill rule the JUCE path asks for.
        cairo_set_fill_rule (cr, path.isUsingNonZeroWinding() ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill (cr);
    }
}

CellGridMap nearestCellGrid (int columns, int rows, float cellScale, int width, int height, float scale)
{
    CellGridMap map;
    // -1 marks pixels no cell covers; negative sizes give empty maps.
    map.column.assign ((size_t) std::max (width, 0), -1);
    map.row.assign ((size_t) std::max (height, 0), -1);

    // Cells numbered along one edge of the grid, drawn as the haze picture was drawn onto a
    // target one pixel thin the other way: a scaling samples across and down apart, and Cairo
    // keeps the target's middle on its exact position in each direction.
    const auto sample = [&] (int count, bool across, std::vector<int>& out)
    {
        // Each cell's pixel stores its index in the low 24 bits with full alpha, so cell 5 is
        // 0xff000005 and premultiplication leaves it unchanged.
        std::vector<uint32_t> cells ((size_t) count), target (out.size());
        for (size_t i = 0; i < cells.size(); ++i)
            cells[i] = 0xff000000u | (uint32_t) i;

        // A one-pixel strip: across draws count x 1 cells onto a width x 1 target; down does the
        // same vertically.
        const int cw = across ? count : 1, ch = across ? 1 : count;
        const int tw = across ? (int) out.size() : 1, th = across ? 1 : (int) out.size();
        auto cellSurface = wrapPixels (reinterpret_cast<uint8_t*> (cells.data()), CAIRO_FORMAT_ARGB32, cw, ch, cw * 4);
        auto targetSurface = wrapPixels (reinterpret_cast<uint8_t*> (target.data()), CAIRO_FORMAT_ARGB32, tw, th, tw * 4);
        auto cr = targetSurface != nullptr ? makeContext (targetSurface.get()) : ContextPtr();
        // On failure the map keeps -1 throughout.
        if (cellSurface == nullptr || cr == nullptr)
            return;

        // Device pixels per cell are scale times cellScale: with 2 and 4, cell 0 covers pixels 0
        // to 7.
        cairo_scale (cr.get(), scale, scale);
        cairo_scale (cr.get(), cellScale, cellScale);
        cairo_set_source_surface (cr.get(), cellSurface.get(), 0.0, 0.0);
        // Nearest filtering gives each pixel exactly one cell's value, never a blend of two.
        cairo_pattern_set_filter (cairo_get_source (cr.get()), CAIRO_FILTER_NEAREST);
        cairo_rectangle (cr.get(), 0.0, 0.0, cw, ch);
        cairo_fill (cr.get());
        // Destroying the context before the flush finishes the drawing before the pixels are read.
        cr.reset();
        cairo_surface_flush (targetSurface.get());

        // Pixels the fill only partly covers come out below full alpha and keep -1.
        for (size_t i = 0; i < out.size(); ++i)
            if ((target[i] >> 24) == 0xff)
                out[i] = (int) (target[i] & 0xffffff);
    };

    sample (columns, true, map.column);
    sample (rows, false, map.row);
    return map;
}
} // namespace vorla::ui::cairo
