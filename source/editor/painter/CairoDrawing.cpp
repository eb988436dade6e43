#include "editor/painter/CairoDrawing.h"

namespace vorla::ui::cairo
{
namespace
{
    // Cairo has no quadratic segments: they become the equivalent cubics.
    void appendPath (cairo_t* cr, const juce::Path& path)
    {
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
    if (data == nullptr || width <= 0 || height <= 0 || stride < cairo_format_stride_for_width (format, width))
        return {};

    SurfacePtr surface (cairo_image_surface_create_for_data (data, format, width, height, stride));
    if (cairo_surface_status (surface.get()) != CAIRO_STATUS_SUCCESS)
        return {};
    return surface;
}

SurfacePtr wrapImage (const juce::Image::BitmapData& data)
{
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
    cairo_save (cr);
    cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba (cr, 0.0, 0.0, 0.0, 0.0);
    cairo_paint (cr);
    cairo_restore (cr);
}

void setSourceColour (cairo_t* cr, juce::Colour c)
{
    cairo_set_source_rgba (cr, c.getRed() / 255.0, c.getGreen() / 255.0, c.getBlue() / 255.0, c.getAlpha() / 255.0);
}

void drawShape (cairo_t* cr, const juce::Path& path, const ShapePaint& paint)
{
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
        cairo_set_fill_rule (cr, path.isUsingNonZeroWinding() ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill (cr);
    }
}

void paintImageAtDeviceOrigin (cairo_t* cr, cairo_surface_t* image, double alpha)
{
    cairo_save (cr);
    cairo_identity_matrix (cr);
    cairo_set_source_surface (cr, image, 0.0, 0.0);
    cairo_pattern_set_filter (cairo_get_source (cr), CAIRO_FILTER_NEAREST);
    cairo_paint_with_alpha (cr, alpha);
    cairo_restore (cr);
}
} // namespace vorla::ui::cairo
