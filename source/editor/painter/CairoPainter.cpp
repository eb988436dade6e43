#include "editor/painter/CairoPainter.h"

#include "editor/painter/Glow.h"
#include "editor/painter/TurbulenceNoise.h"

#include <cairo.h>
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace vorla::ui
{
namespace
{
    constexpr float canvasWidth = 620.0f, canvasHeight = 400.0f;
    constexpr float grainFrequency = 0.9f;

    // The glow's shadow lies this far down and right of its shapes (canvas units).
    constexpr float shadowOffsetX = 1.0f, shadowOffsetY = 2.0f;

    // Tiles in which the wobble layer (device pixels) and the glow masks (cells) are redrawn.
    constexpr int layerTileSize = 8, maskTileSize = 8;

    struct SurfaceDeleter
    {
        void operator() (cairo_surface_t* s) const { cairo_surface_destroy (s); }
    };
    struct ContextDeleter
    {
        void operator() (cairo_t* c) const { cairo_destroy (c); }
    };
    using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
    using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

    // A Cairo surface over pixels we own elsewhere; null when Cairo cannot use them.
    SurfacePtr wrapPixels (uint8_t* data, cairo_format_t format, int width, int height, int stride)
    {
        if (data == nullptr || width <= 0 || height <= 0 || stride < cairo_format_stride_for_width (format, width))
            return {};

        SurfacePtr surface (cairo_image_surface_create_for_data (data, format, width, height, stride));
        if (cairo_surface_status (surface.get()) != CAIRO_STATUS_SUCCESS)
            return {};
        return surface;
    }

    // JUCE's ARGB software pixels are Cairo's ARGB32: premultiplied, native-endian 32-bit words.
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

    // The colour's alpha times the opacity, rounded to nearest (ties to even), capped at 255.
    juce::Colour withOpacity (juce::Colour c, float opacity)
    {
        const float alpha = std::min (std::nearbyint ((float) c.getAlpha() * opacity), 255.0f);
        return c.withAlpha ((juce::uint8) alpha);
    }

    bool samePaint (const ShapePaint& a, const ShapePaint& b)
    {
        return a.colour == b.colour && a.stroke == b.stroke && a.strokeWidth == b.strokeWidth;
    }

    bool sameShape (const RecordedShape& a, const RecordedShape& b)
    {
        return a.glow == b.glow && samePaint (a.paint, b.paint) && a.path == b.path;
    }

    bool sameShapes (const std::vector<RecordedShape>& a, const std::vector<RecordedShape>& b)
    {
        return std::equal (a.begin(), a.end(), b.begin(), b.end(), sameShape);
    }

    // Canvas units that a shape's pixels can reach (its outline and antialiasing included).
    juce::Rectangle<float> shapeArea (const RecordedShape& shape)
    {
        return shape.path.getBounds().expanded ((shape.paint.stroke ? shape.paint.strokeWidth * 0.5f : 0.0f) + 1.0f);
    }

    // Sets the pixels of the dirty tiles to transparent.
    void clearTiles (const juce::Image::BitmapData& pixels, DirtyTiles& tiles)
    {
        tiles.forEachRect ([&] (juce::Rectangle<int> r)
        {
            for (int y = r.getY(); y < r.getBottom(); ++y)
                std::memset (pixels.getPixelPointer (r.getX(), y), 0, (size_t) (r.getWidth() * pixels.pixelStride));
        });
    }

    // Copies the pixels of the dirty tiles between two images of the same size and format.
    void copyTiles (const juce::Image::BitmapData& from, const juce::Image::BitmapData& to, DirtyTiles& tiles)
    {
        tiles.forEachRect ([&] (juce::Rectangle<int> r)
        {
            for (int y = r.getY(); y < r.getBottom(); ++y)
                std::memcpy (to.getPixelPointer (r.getX(), y), from.getPixelPointer (r.getX(), y), (size_t) (r.getWidth() * from.pixelStride));
        });
    }

    // Draws an image pixel for pixel at device (0, 0), nearest sampling.
    void paintImageAtDeviceOrigin (cairo_t* cr, cairo_surface_t* image, double alpha)
    {
        cairo_save (cr);
        cairo_identity_matrix (cr);
        cairo_set_source_surface (cr, image, 0.0, 0.0);
        cairo_pattern_set_filter (cairo_get_source (cr), CAIRO_FILTER_NEAREST);
        cairo_paint_with_alpha (cr, alpha);
        cairo_restore (cr);
    }

    class CairoPainter final : public Painter
    {
    public:
        CairoPainter (juce::Image& target, float scaleToUse, const WobbleParams* wobbleToUse, PainterCache* cacheToUse)
            : wobble (*wobbleToUse), cache (cacheToUse), scale (scaleToUse)
        {
            if (! target.isValid())
                return;

            bitmap.emplace (target, juce::Image::BitmapData::readWrite);
            surface = wrapImage (*bitmap);
            if (surface == nullptr)
                return;

            mainContext = makeContext (surface.get());
            if (mainContext == nullptr)
                return;

            canvas = mainContext.get();
            cairo_scale (canvas, scale, scale);

            // Whatever this painter does changes the target: what the cache knew of it holds only
            // until this painter has drawn something new there.
            targetImage = target;
            heldWobble = cache->wobbleTarget == target;
            heldComposite = cache->composite == target;
            if (heldWobble)
                cache->wobbleTarget = {};
            if (heldComposite)
                cache->composite = {};

            auto& record = cache->nextRecord;
            record.below.clear();
            record.shapes.clear();
            record.glows.clear();
        }

        ~CairoPainter() override
        {
            // An open wobble's layer is abandoned, an open glow is not drawn.
            layerContext.reset();
            layerTarget.reset();
            layerBitmap.reset();
            clearIfUntouched();
            mainContext.reset();

            if (surface != nullptr)
                cairo_surface_flush (surface.get());
        }

        void drawBackdrop (juce::Colour background, const juce::Image& haze, float cellScale,
                           int grainSeed, float grainOpacity) override
        {
            if (canvas == nullptr)
                return;

            noteOtherDrawing();
            forgetTarget();
            const auto& grain = noiseImage (cache->grainSlots, grainSeed, grainFrequency, true);

            // On a fresh target the backdrop depends only on its inputs: a copy of the last one
            // made from the same inputs is the same pixels, and it covers the whole target. The
            // copy waits: a composite may need only parts of it.
            const bool fresh = untouched && ! belowPending;
            auto hazePixels = copyPixels (haze);
            if (fresh && sameBackdrop (background, hazePixels, cellScale, grain.image, grainOpacity))
            {
                untouched = false;
                backdropPending = true;
                onlyBackdrop = true;
                return;
            }

            clearIfUntouched();

            cairo_save (canvas);
            setSourceColour (canvas, background);
            cairo_paint (canvas);
            cairo_restore (canvas);

            if (haze.isValid())
            {
                const juce::Image::BitmapData hazeData (haze, juce::Image::BitmapData::readOnly);

                if (auto hazeSurface = wrapImage (hazeData))
                {
                    cairo_save (canvas);
                    cairo_scale (canvas, cellScale, cellScale);
                    cairo_set_source_surface (canvas, hazeSurface.get(), 0.0, 0.0);
                    cairo_pattern_set_filter (cairo_get_source (canvas), CAIRO_FILTER_NEAREST);
                    cairo_rectangle (canvas, 0.0, 0.0, hazeData.width, hazeData.height);
                    cairo_fill (canvas);
                    cairo_restore (canvas);
                }
            }

            if (grain.image.isValid())
            {
                const juce::Image::BitmapData grainPixels (grain.image, juce::Image::BitmapData::readOnly);
                if (auto grainSurface = wrapImage (grainPixels))
                    paintImageAtDeviceOrigin (canvas, grainSurface.get(), grainOpacity);
            }

            if (fresh)
            {
                keepBackdrop (background, std::move (hazePixels), cellScale, grain.image, grainOpacity);
                onlyBackdrop = true;
            }
        }

        void beginWobble() override
        {
            if (canvas == nullptr || mainCanvas != nullptr)
                return;

            forgetTarget();
            wobbleNoise = noiseImage (cache->wobbleSlots, wobble.seed, wobble.frequency, false).image;
            if (! wobbleNoise.isValid())
                return;

            auto& layer = cache->layerSurface;
            if (! layer.isValid() || layer.getWidth() != bitmap->width || layer.getHeight() != bitmap->height)
            {
                layer = juce::Image (juce::Image::ARGB, bitmap->width, bitmap->height, false, juce::SoftwareImageType());
                cache->layerRecord.valid = false;
            }

            layerBitmap.emplace (layer, juce::Image::BitmapData::readWrite);
            layerTarget = wrapImage (*layerBitmap);
            layerContext = layerTarget != nullptr ? makeContext (layerTarget.get()) : ContextPtr();

            if (layerContext == nullptr)
            {
                layerTarget.reset();
                layerBitmap.reset();
                return;
            }

            // The layer is cleared where it is drawn, when the wobble ends: it may keep what the
            // last wobble drew.
            cairo_matrix_t matrix;
            cairo_get_matrix (canvas, &matrix);
            cairo_set_matrix (layerContext.get(), &matrix);

            mainCanvas = canvas;
            canvas = layerContext.get();

            layerReusable = cache->layerRecord.valid && ! wobbled && onlyShapesBelow;
            cache->layerRecord.valid = false; // until this wobble has ended and left its record
            wobbled = true;
            recording = true;

            // A glow group opened on the target goes on in the layer.
            if (glowOpen)
            {
                auto& record = cache->nextRecord;
                record.glows.push_back ({ glowColour, glowShadowColour, glowRadius, 0, 0 });
                for (auto& shape : cache->pendingShapes)
                    record.shapes.push_back ({ std::move (shape.path), shape.paint, 0 });
                cache->pendingShapes.clear();
            }
        }

        void drawPath (const juce::Path& path, const PathStyle& style) override
        {
            if (canvas == nullptr || ! (style.opacity > 0.0f) || path.isEmpty())
                return;

            // Cairo puts its context into a permanent error state on non-finite coordinates.
            const auto bounds = path.getBounds();
            if (! (std::isfinite (bounds.getX()) && std::isfinite (bounds.getY())
                   && std::isfinite (bounds.getRight()) && std::isfinite (bounds.getBottom())))
                return;

            if (mainCanvas == nullptr)
                forgetTarget();

            if (style.fill)
                addShape (path, { withOpacity (style.fillColour, style.opacity), false, 0.0f });

            if (style.stroke && style.strokeWidth > 0.0f)
                addShape (path, { withOpacity (style.strokeColour, style.opacity), true, style.strokeWidth });
        }

        void endWobble() override
        {
            if (mainCanvas == nullptr)
                return;

            canvas = mainCanvas;
            mainCanvas = nullptr;

            const bool recorded = recording;
            if (recording)
                stopRecording();

            // The target still holds what the last wobble left and the shapes below are those
            // kept: only the tiles the wobble changes need them, copied from the kept pixels.
            const bool keepTarget = belowPending && heldWobble && layerReusable && keptBelowFits();
            if (keepTarget)
            {
                belowPending = false;
                untouched = false;
            }
            else
            {
                clearIfUntouched();
                if (recorded && onlyShapesBelow)
                    keepBelow();
            }

            cairo_surface_flush (layerTarget.get());
            cairo_surface_flush (surface.get());
            bool composed = false;
            {
                const juce::Image::BitmapData noisePixels (wobbleNoise, juce::Image::BitmapData::readOnly);
                composed = compositeWobble (*layerBitmap, noisePixels, keepTarget);
            }
            if (keepTarget && ! composed)
            {
                untouched = belowPending = true;
                clearIfUntouched();
            }
            cairo_surface_mark_dirty (surface.get());

            onlyShapesBelow = false; // the target now holds the wobble's pixels

            // The target tiles are what changed since the last wobble only when the target
            // held what that wobble left.
            if (composed)
            {
                if (! heldWobble)
                    cache->targetTiles.markAll();
                cache->wobbleTarget = targetImage;
                ++cache->wobbleCount;
                wobbleLeft = true;
            }

            if (recorded && composed && layerComplete)
            {
                std::swap (cache->layerRecord, cache->nextRecord);
                auto& record = cache->layerRecord;
                record.width = bitmap->width;
                record.height = bitmap->height;
                record.scale = scale;
                record.valid = true;
            }

            layerContext.reset();
            layerTarget.reset();
            layerBitmap.reset();
        }

        void beginGlow (juce::Colour glow, float radius, juce::Colour shadow) override
        {
            if (canvas == nullptr)
                return;

            if (recording)
            {
                auto& record = cache->nextRecord;
                if (! glowOpen)
                    record.glows.push_back ({ glow, shadow, radius, record.shapes.size(), record.shapes.size() });
                else
                    record.glows.back() = { glow, shadow, radius, record.glows.back().first, record.glows.back().end };
            }

            glowRadius = radius;
            glowOpen = true;
            glowColour = glow;
            glowShadowColour = shadow;
            cache->pendingShapes.clear();
        }

        void endGlow() override
        {
            if (canvas == nullptr || ! glowOpen)
                return;

            glowOpen = false;

            if (recording)
            {
                cache->nextRecord.glows.back().end = cache->nextRecord.shapes.size();
                return;
            }

            clearIfUntouched();
            noteOtherDrawing();
            if (mainCanvas == nullptr)
                forgetTarget();

            const auto& pending = cache->pendingShapes;
            if (! renderGlowMask (pending.data(), pending.data() + pending.size(), cache->glowMask, cache->glowA, nullptr))
                return;

            spreadField (cache->glowA, glowRadius);

            if (mainCanvas != nullptr)
                composeGlow (*layerBitmap, layerTarget.get(), cache->glowA, glowColour, glowShadowColour);
            else
                composeGlow (*bitmap, surface.get(), cache->glowA, glowColour, glowShadowColour);

            for (const auto& shape : cache->pendingShapes)
                drawShape (canvas, shape.path, shape.paint);

            cache->pendingShapes.clear();
        }

        void drawImage (const juce::Image& image) override
        {
            if (canvas == nullptr || ! image.isValid())
                return;

            noteOtherDrawing();

            // The last wobble's target over a backdrop: a composite of both is redone only where
            // the wobble changed the target since the composite this target holds.
            const bool composing = onlyBackdrop && mainCanvas == nullptr && image == cache->wobbleTarget
                                && image.getWidth() == bitmap->width && image.getHeight() == bitmap->height;
            const bool overHeldBackdrop = composing && backdropPending && heldComposite
                                       && cache->compositeBackdropCount == cache->backdropCount;
            forgetTarget();

            auto& changed = cache->compositeTiles;
            changed.reset (bitmap->width, bitmap->height, layerTileSize);

            if (overHeldBackdrop && cache->compositeWobbleCount == cache->wobbleCount)
            {
                backdropPending = false;
            }
            else if (overHeldBackdrop && cache->compositeWobbleCount + 1 == cache->wobbleCount)
            {
                backdropPending = false;
                changed = cache->targetTiles;
                composeInTiles (image, changed);
            }
            else
            {
                changed.markAll();
                clearIfUntouched();
                const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
                if (auto imageSurface = wrapImage (pixels))
                    paintImageAtDeviceOrigin (canvas, imageSurface.get(), 1.0);
            }

            if (composing)
            {
                cache->composite = targetImage;
                cache->compositeWobbleCount = cache->wobbleCount;
                cache->compositeBackdropCount = cache->backdropCount;
                compositeLeft = true;
            }
        }

    private:
        // The target is cleared before the first thing other than shapes is drawn on it (or when
        // the painter ends), unless a kept backdrop covers it first; the shapes waiting for it
        // are drawn then.
        void clearIfUntouched()
        {
            if (backdropPending)
            {
                backdropPending = false;
                cairo_surface_flush (surface.get());
                copyRows (juce::Image::BitmapData (cache->backdrop, juce::Image::BitmapData::readOnly), *bitmap);
                cairo_surface_mark_dirty (surface.get());
            }

            if (! untouched || mainContext == nullptr)
                return;

            untouched = false;
            clearSurface (mainContext.get());

            if (belowPending)
            {
                belowPending = false;
                for (const auto& shape : cache->nextRecord.below)
                    drawShape (mainContext.get(), shape.path, shape.paint);
            }
        }

        bool keptBelowFits() const
        {
            const auto& kept = cache->belowPixels;
            return kept.isValid() && kept.getWidth() == bitmap->width && kept.getHeight() == bitmap->height
                && cache->belowScale == scale && sameShapes (cache->belowShapes, cache->nextRecord.below);
        }

        // Keeps the target, which holds just the shapes below the wobble, unless kept already.
        void keepBelow()
        {
            if (keptBelowFits())
                return;

            auto& kept = cache->belowPixels;
            if (! kept.isValid() || kept.getWidth() != bitmap->width || kept.getHeight() != bitmap->height)
                kept = juce::Image (juce::Image::ARGB, bitmap->width, bitmap->height, false, juce::SoftwareImageType());

            cairo_surface_flush (surface.get());
            copyRows (*bitmap, juce::Image::BitmapData (kept, juce::Image::BitmapData::writeOnly));
            cache->belowShapes = cache->nextRecord.below;
            cache->belowScale = scale;
        }

        // An image's width, height and pixel rows in one block, to compare with a kept one.
        static std::vector<uint8_t> copyPixels (const juce::Image& image)
        {
            std::vector<uint8_t> pixels;
            if (! image.isValid())
                return pixels;

            const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
            const size_t rowBytes = (size_t) (data.width * data.pixelStride);
            pixels.resize (rowBytes * (size_t) data.height + 2 * sizeof (int));
            std::memcpy (pixels.data(), &data.width, sizeof (int));
            std::memcpy (pixels.data() + sizeof (int), &data.height, sizeof (int));
            for (int y = 0; y < data.height; ++y)
                std::memcpy (pixels.data() + 2 * sizeof (int) + rowBytes * (size_t) y, data.getLinePointer (y), rowBytes);
            return pixels;
        }

        static void copyRows (const juce::Image::BitmapData& from, const juce::Image::BitmapData& to)
        {
            for (int y = 0; y < to.height; ++y)
                std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) (to.width * to.pixelStride));
        }

        bool sameBackdrop (juce::Colour background, const std::vector<uint8_t>& hazePixels, float cellScale,
                           const juce::Image& grain, float grainOpacity) const
        {
            const auto& kept = cache->backdrop;
            return kept.isValid() && kept.getWidth() == bitmap->width && kept.getHeight() == bitmap->height
                && cache->backdropBackground == background && cache->backdropCellScale == cellScale
                && cache->backdropGrain == grain && cache->backdropGrainOpacity == grainOpacity
                && cache->backdropScale == scale && cache->backdropHaze == hazePixels;
        }

        // The kept backdrop, then the image over it, in the tiles only.
        void composeInTiles (const juce::Image& image, DirtyTiles& tiles)
        {
            if (! tiles.any())
                return;

            cairo_surface_flush (surface.get());
            copyTiles (juce::Image::BitmapData (cache->backdrop, juce::Image::BitmapData::readOnly), *bitmap, tiles);
            cairo_surface_mark_dirty (surface.get());

            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
            if (auto imageSurface = wrapImage (pixels))
            {
                // Whole pixels of a nearest-sampled image: the clip changes which pixels are
                // drawn, not what they get.
                cairo_save (canvas);
                cairo_identity_matrix (canvas);
                tiles.forEachRect ([&] (juce::Rectangle<int> r)
                                   { cairo_rectangle (canvas, r.getX(), r.getY(), r.getWidth(), r.getHeight()); });
                cairo_clip (canvas);
                paintImageAtDeviceOrigin (canvas, imageSurface.get(), 1.0);
                cairo_restore (canvas);
            }
        }

        // The target gets something new after a wobble or a composite ended on it.
        void forgetTarget()
        {
            onlyBackdrop = false;
            if (wobbleLeft)
                cache->wobbleTarget = {};
            if (compositeLeft)
                cache->composite = {};
            wobbleLeft = compositeLeft = false;
        }

        void keepBackdrop (juce::Colour background, std::vector<uint8_t> hazePixels, float cellScale,
                           const juce::Image& grain, float grainOpacity)
        {
            auto& kept = cache->backdrop;
            if (! kept.isValid() || kept.getWidth() != bitmap->width || kept.getHeight() != bitmap->height)
                kept = juce::Image (juce::Image::ARGB, bitmap->width, bitmap->height, false, juce::SoftwareImageType());

            cairo_surface_flush (surface.get());
            copyRows (*bitmap, juce::Image::BitmapData (kept, juce::Image::BitmapData::writeOnly));

            cache->backdropBackground = background;
            cache->backdropHaze = std::move (hazePixels);
            cache->backdropCellScale = cellScale;
            cache->backdropGrain = grain;
            cache->backdropGrainOpacity = grainOpacity;
            cache->backdropScale = scale;
            ++cache->backdropCount;
        }

        void addShape (const juce::Path& path, const ShapePaint& paint)
        {
            auto& record = cache->nextRecord;

            if (recording)
            {
                record.shapes.push_back ({ path, paint, glowOpen ? (int32_t) record.glows.size() - 1 : -1 });
            }
            else if (glowOpen)
            {
                cache->pendingShapes.push_back ({ path, paint });
            }
            else if (untouched && mainCanvas == nullptr)
            {
                // Shapes on a fresh target wait: a wobble over them may need them in places only.
                record.below.push_back ({ path, paint });
                belowPending = true;
            }
            else
            {
                clearIfUntouched();
                drawShape (canvas, path, paint);
                if (! wobbled)
                    record.below.push_back ({ path, paint });
            }
        }

        // The target gets something other than plain shapes before its wobble, or the layer
        // something other than shapes and glows: the layer can neither be reused nor recorded.
        void noteOtherDrawing()
        {
            if (recording)
            {
                layerComplete = false;
                layerReusable = false;
                stopRecording();
            }
            else if (mainCanvas == nullptr)
            {
                onlyShapesBelow = false;
            }
        }

        // Draws what the open wobble recorded; from here on its layer is drawn directly. An open
        // glow group's shapes wait for its end again, as they would have without the record.
        void stopRecording()
        {
            recording = false;
            auto& record = cache->nextRecord;

            if (glowOpen && ! record.glows.empty()) // while recording, an open group is the last
            {
                const auto first = record.glows.back().first;
                for (auto i = first; i < record.shapes.size(); ++i)
                    cache->pendingShapes.push_back ({ std::move (record.shapes[i].path), record.shapes[i].paint });
                record.shapes.resize (first);
                record.glows.pop_back();
            }

            renderLayer();
        }

        // The noise image of a key, made only when the slot holds another key, size or frequency.
        NoiseSlot& noiseImage (std::array<NoiseSlot, 8>& slots, int key, float frequency, bool grey)
        {
            auto& slot = slots[(size_t) (key & 7)];
            const int width = bitmap->width, height = bitmap->height;

            if (slot.image.isValid() && slot.key == key && slot.frequency == frequency
                && slot.width == width && slot.height == height)
                return slot;

            slot.image = {};
            slot.key = key;
            slot.width = width;
            slot.height = height;
            slot.frequency = frequency;
            slot.image = juce::Image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
            renderFractalNoise (slot.image, scale, canvasWidth, canvasHeight, frequency, key, grey);
            return slot;
        }

        // Copies the layer onto the target, each pixel taken from the layer displaced by the
        // noise's red and green (unpremultiplied) by up to half the amplitude either way. When
        // the layer was only redrawn in places and the displacement is unchanged, only target
        // pixels within its reach of those places are composed; the rest is what the last wobble
        // left, kept in the cache. Returns false when the images do not fit together.
        bool compositeWobble (const juce::Image::BitmapData& layer, const juce::Image::BitmapData& noise, bool keepTarget)
        {
            const int w = bitmap->width, h = bitmap->height;
            if (layer.width != w || layer.height != h || noise.width != w || noise.height != h
                || layer.pixelStride != 4 || layer.lineStride % 4 != 0)
                return false;

            float amp = wobble.amplitude * scale;
            if (! std::isfinite (amp))
                amp = 0.0f;

            const int layerStride = layer.lineStride / 4;
            bool sameSources = true;
            if (cache->wobbleSourceNoise != wobbleNoise || cache->wobbleSourceAmplitude != amp
                || cache->wobbleSourceStride != layerStride || cache->wobbleSource.size() != (size_t) (w * h))
            {
                makeWobbleSources (noise, amp, layerStride);
                cache->wobbleSourceNoise = wobbleNoise;
                cache->wobbleSourceAmplitude = amp;
                cache->wobbleSourceStride = layerStride;
                sameSources = false;
            }

            const int reach = (int) std::min (std::ceil (std::abs (amp) * 0.5f) + 1.0f, (float) std::max (w, h));

            auto& output = cache->wobbleOutput;
            const bool outputFits = output.isValid() && output.getWidth() == w && output.getHeight() == h;
            auto& tiles = cache->targetTiles;
            tiles = cache->layerTiles;
            if (layerReusable && sameSources && outputFits)
            {
                tiles.grow (reach);
            }
            else
            {
                tiles.reset (w, h, layerTileSize);
                tiles.markAll();
            }

            if (keepTarget)
                copyTiles (juce::Image::BitmapData (cache->belowPixels, juce::Image::BitmapData::readOnly), *bitmap, tiles);

            // Only target pixels within reach of a non-transparent layer pixel can change, so
            // the layer is mapped in blocks of 32 pixels per row and empty stretches are skipped.
            constexpr int blockShift = 5, blockSize = 1 << blockShift;
            const int numBlocks = (w + blockSize - 1) >> blockShift;
            const int blockReach = (reach + blockSize - 1) >> blockShift;

            // Layer rows out of reach of every target row to compose are never looked at.
            auto& rowsNeeded = cache->layerRowsNeeded;
            rowsNeeded.assign ((size_t) h, 0);
            for (int y = 0; y < h; ++y)
                if (! tiles.spansOfRow (y).empty())
                    std::fill (rowsNeeded.begin() + std::max (y - reach, 0), rowsNeeded.begin() + std::min (y + reach + 1, h), (uint8_t) 1);

            auto& occupied = cache->occupancy;
            occupied.assign ((size_t) (h * numBlocks), 0);
            for (int y = 0; y < h; ++y)
            {
                if (rowsNeeded[(size_t) y] == 0)
                    continue;

                const auto* pixels = reinterpret_cast<const uint32_t*> (layer.getLinePointer (y));
                for (int b = 0; b < numBlocks; ++b)
                {
                    uint32_t alphas = 0;
                    for (int x = b << blockShift; x < std::min ((b + 1) << blockShift, w); ++x)
                        alphas |= pixels[x];
                    occupied[(size_t) (y * numBlocks + b)] = (alphas >> 24) != 0 ? 1 : 0;
                }
            }

            auto& near = cache->nearBlocks;
            auto& active = cache->activeBlocks;
            near.assign ((size_t) numBlocks, 0);
            active.assign ((size_t) numBlocks, 0);
            const auto* layerPixels = reinterpret_cast<const uint32_t*> (layer.data);

            for (int y = 0; y < h; ++y)
            {
                const auto& spans = tiles.spansOfRow (y);
                if (spans.empty())
                    continue;

                std::fill (near.begin(), near.end(), 0);
                for (int r = std::max (y - reach, 0); r <= std::min (y + reach, h - 1); ++r)
                    for (int b = 0; b < numBlocks; ++b)
                        near[(size_t) b] |= occupied[(size_t) (r * numBlocks + b)];

                for (int b = 0; b < numBlocks; ++b)
                {
                    uint8_t any = 0;
                    for (int n = std::max (b - blockReach, 0); n <= std::min (b + blockReach, numBlocks - 1); ++n)
                        any |= near[(size_t) n];
                    active[(size_t) b] = any;
                }

                const int32_t* sources = cache->wobbleSource.data() + (size_t) y * (size_t) w;
                auto* targetRow = reinterpret_cast<uint32_t*> (bitmap->getLinePointer (y));

                for (const auto& span : spans)
                    for (int b = span.x0 >> blockShift; b < numBlocks && (b << blockShift) < span.x1; ++b)
                        if (active[(size_t) b] != 0)
                            wobbleRun (targetRow, sources, layerPixels, std::max (b << blockShift, span.x0),
                                       std::min ({ (b + 1) << blockShift, w, span.x1 }));
            }

            exchangeWithOutput (outputFits, keepTarget);
            return true;
        }

        // Outside the composed tiles the target takes what the last wobble left; the composed
        // tiles are kept for the next one.
        void exchangeWithOutput (bool outputFits, bool targetHoldsOutput)
        {
            const int w = bitmap->width, h = bitmap->height;
            auto& output = cache->wobbleOutput;
            if (! outputFits)
                output = juce::Image (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());

            const juce::Image::BitmapData kept (output, juce::Image::BitmapData::readWrite);
            auto& tiles = cache->targetTiles;

            for (int y = 0; y < h; ++y)
            {
                auto* target = reinterpret_cast<uint32_t*> (bitmap->getLinePointer (y));
                auto* last = reinterpret_cast<uint32_t*> (kept.getLinePointer (y));
                int x = 0;

                for (const auto& span : tiles.spansOfRow (y))
                {
                    if (! targetHoldsOutput)
                        std::copy (last + x, last + span.x0, target + x);
                    std::copy (target + span.x0, target + span.x1, last + span.x0);
                    x = span.x1;
                }
                if (! targetHoldsOutput)
                    std::copy (last + x, last + w, target + x);
            }
        }

        // Source-over of the displaced layer pixels onto target pixels first..end-1 of a row:
        // channel = source + target * (255 - source alpha) / 255 (rounded), kept to 8 bits; a
        // transparent source, or none, leaves the pixel alone. The products fit 16 bits, so four
        // pixels go at once.
        static void wobbleRun (uint32_t* target, const int32_t* sources, const uint32_t* layerPixels, int first, int end)
        {
            const auto sourceAt = [&] (int x) { return sources[x] >= 0 ? layerPixels[sources[x]] : 0u; };
            const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16 (128), low8 = _mm_set1_epi16 (0xff);
            const __m128i full = _mm_set1_epi32 (255);

            const auto overTwo = [&] (__m128i source, __m128i pixels, __m128i keep)
            {
                const __m128i v = _mm_add_epi16 (_mm_mullo_epi16 (pixels, keep), bias);
                const __m128i kept = _mm_srli_epi16 (_mm_add_epi16 (v, _mm_srli_epi16 (v, 8)), 8);
                return _mm_and_si128 (_mm_add_epi16 (source, kept), low8);
            };

            int x = first;
            for (; x + 4 <= end; x += 4)
            {
                const __m128i source = _mm_setr_epi32 ((int) sourceAt (x), (int) sourceAt (x + 1),
                                                       (int) sourceAt (x + 2), (int) sourceAt (x + 3));
                const __m128i pixels = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (target + x));
                const __m128i alpha = _mm_srli_epi32 (source, 24);
                const __m128i keep32 = _mm_sub_epi32 (full, alpha);
                const __m128i keepPairs = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (keep32, 0xa0), 0xa0);

                const __m128i low = overTwo (_mm_unpacklo_epi8 (source, zero), _mm_unpacklo_epi8 (pixels, zero),
                                             _mm_unpacklo_epi32 (keepPairs, keepPairs));
                const __m128i high = overTwo (_mm_unpackhi_epi8 (source, zero), _mm_unpackhi_epi8 (pixels, zero),
                                              _mm_unpackhi_epi32 (keepPairs, keepPairs));
                const __m128i blended = _mm_packus_epi16 (low, high);
                const __m128i transparent = _mm_cmpeq_epi32 (alpha, zero);
                const __m128i result = _mm_or_si128 (_mm_and_si128 (transparent, pixels), _mm_andnot_si128 (transparent, blended));
                _mm_storeu_si128 (reinterpret_cast<__m128i*> (target + x), result);
            }

            for (; x < end; ++x)
            {
                const uint32_t source = sourceAt (x);
                const uint32_t sourceAlpha = source >> 24;

                if (sourceAlpha == 255)
                {
                    target[x] = source;
                }
                else if (sourceAlpha != 0)
                {
                    const uint32_t t = target[x], keep = 255 - sourceAlpha;
                    uint32_t result = 0;
                    for (int shift = 0; shift < 32; shift += 8)
                    {
                        const uint32_t v = ((t >> shift) & 0xff) * keep + 128;
                        result |= ((((source >> shift) & 0xff) + ((v + (v >> 8)) >> 8)) & 0xff) << shift;
                    }
                    target[x] = result;
                }
            }
        }

        // The displacement of every pixel as the layer pixel it reads, or -1 where the displaced
        // position falls outside the layer.
        void makeWobbleSources (const juce::Image::BitmapData& noise, float amp, int layerStride)
        {
            const int w = bitmap->width, h = bitmap->height;
            constexpr float inv255 = 0.003921569f;

            auto& sources = cache->wobbleSource;
            sources.resize ((size_t) (w * h));

            // Four pixels at once, with the very operations of the one-pixel form below.
            const __m128 inv = _mm_set1_ps (inv255), half = _mm_set1_ps (0.5f), one = _mm_set1_ps (1.0f);
            const __m128 ampV = _mm_set1_ps (amp), widthV = _mm_set1_ps ((float) w), heightV = _mm_set1_ps ((float) h);
            const __m128 zero = _mm_setzero_ps();
            const __m128i low8 = _mm_set1_epi32 (0xff), strideV = _mm_set1_epi32 (layerStride);

            const auto multiply = [] (__m128i a, __m128i b) // the low 32 bits of each product
            {
                const __m128i even = _mm_mul_epu32 (a, b);
                const __m128i odd = _mm_mul_epu32 (_mm_srli_si128 (a, 4), _mm_srli_si128 (b, 4));
                return _mm_unpacklo_epi32 (_mm_shuffle_epi32 (even, 0x08), _mm_shuffle_epi32 (odd, 0x08));
            };

            for (int y = 0; y < h; ++y)
            {
                const auto* noiseRow = reinterpret_cast<const uint32_t*> (noise.getLinePointer (y));
                int32_t* row = sources.data() + (size_t) y * (size_t) w;
                const float rowCentre = (float) y + 0.5f;
                const __m128 rowCentreV = _mm_set1_ps (rowCentre);

                int x = 0;
                for (; x + 4 <= w; x += 4)
                {
                    const __m128i n = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (noiseRow + x));
                    const __m128i a = _mm_srli_epi32 (n, 24);
                    const __m128 opaque = _mm_castsi128_ps (_mm_cmpgt_epi32 (a, _mm_setzero_si128()));
                    const __m128 k = _mm_and_ps (opaque, _mm_div_ps (one, _mm_mul_ps (_mm_cvtepi32_ps (a), inv)));
                    const __m128 red = _mm_cvtepi32_ps (_mm_and_si128 (_mm_srli_epi32 (n, 16), low8));
                    const __m128 green = _mm_cvtepi32_ps (_mm_and_si128 (_mm_srli_epi32 (n, 8), low8));
                    const __m128 dx = _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (_mm_mul_ps (red, inv), k), half), ampV);
                    const __m128 dy = _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (_mm_mul_ps (green, inv), k), half), ampV);
                    const __m128 fx = _mm_add_ps (dx, _mm_add_ps (_mm_cvtepi32_ps (_mm_setr_epi32 (x, x + 1, x + 2, x + 3)), half));
                    const __m128 fy = _mm_add_ps (dy, rowCentreV);

                    const __m128 inside = _mm_and_ps (_mm_and_ps (_mm_cmpge_ps (fx, zero), _mm_cmplt_ps (fx, widthV)),
                                                      _mm_and_ps (_mm_cmpge_ps (fy, zero), _mm_cmplt_ps (fy, heightV)));
                    const __m128i index = _mm_add_epi32 (multiply (_mm_cvttps_epi32 (fy), strideV), _mm_cvttps_epi32 (fx));
                    const __m128i insideI = _mm_castps_si128 (inside);
                    _mm_storeu_si128 (reinterpret_cast<__m128i*> (row + x),
                                      _mm_or_si128 (_mm_and_si128 (insideI, index), _mm_andnot_si128 (insideI, _mm_set1_epi32 (-1))));
                }

                for (; x < w; ++x)
                {
                    const uint32_t n = noiseRow[x];
                    const float k = (n >> 24) != 0 ? 1.0f / ((float) (n >> 24) * inv255) : 0.0f;
                    const float dx = (((float) ((n >> 16) & 0xff) * inv255) * k - 0.5f) * amp;
                    const float dy = (((float) ((n >> 8) & 0xff) * inv255) * k - 0.5f) * amp;
                    const float fx = dx + ((float) x + 0.5f);
                    const float fy = dy + rowCentre;

                    // floor (f) lies in 0..size-1 exactly when f does in [0, size).
                    row[x] = (fx >= 0.0f && fx < (float) w && fy >= 0.0f && fy < (float) h)
                               ? (int32_t) fy * layerStride + (int32_t) fx
                               : -1;
                }
            }
        }

        // Rasterises shapes into a 620 x 400 mask, one cell per canvas unit, and turns its alpha
        // into a glow field (13/255 and more is a full cell). With cells, only those change (in
        // the mask and the field, which must hold what the mask held before): the
        // shapes that touch them are drawn whole into a cleared scratch mask, whose cells are
        // then copied (Cairo's coarse antialiasing does not keep its pixels under a clip).
        bool renderGlowMask (const RecordedShape* first, const RecordedShape* last, std::vector<uint8_t>& mask,
                             std::vector<float>& field, DirtyTiles* cells)
        {
            constexpr int stride = glow::fieldWidth; // a multiple of 4, as Cairo's A8 rows need

            mask.resize ((size_t) glow::fieldSize);
            field.resize ((size_t) glow::fieldSize);
            cache->glowB.resize ((size_t) glow::fieldSize);

            auto& drawn = cells != nullptr ? cache->maskScratch : mask;
            drawn.resize ((size_t) glow::fieldSize);

            auto maskSurface = wrapPixels (drawn.data(), CAIRO_FORMAT_A8, glow::fieldWidth, glow::fieldHeight, stride);
            auto maskContext = maskSurface != nullptr ? makeContext (maskSurface.get()) : ContextPtr();
            if (maskContext == nullptr)
                return false;

            auto* cr = maskContext.get();
            clearSurface (cr);

            // The mask is widened and blurred before use, so coarser edge coverage is enough.
            cairo_set_antialias (cr, CAIRO_ANTIALIAS_FAST);
            for (auto* shape = first; shape != last; ++shape)
                if (cells == nullptr || cells->touches (shapeArea (*shape).getSmallestIntegerContainer()))
                    drawShape (cr, shape->path, shape->paint);

            maskContext.reset();
            cairo_surface_flush (maskSurface.get());

            if (cells != nullptr)
                cells->forEachRect ([&] (juce::Rectangle<int> r)
                {
                    for (int y = r.getY(); y < r.getBottom(); ++y)
                        std::memcpy (mask.data() + y * stride + r.getX(), drawn.data() + y * stride + r.getX(), (size_t) r.getWidth());
                });

            const auto toField = [&] (juce::Rectangle<int> r)
            {
                for (int y = r.getY(); y < r.getBottom(); ++y)
                    for (int x = r.getX(); x < r.getRight(); ++x)
                        field[(size_t) (y * glow::fieldWidth + x)] = std::min ((float) mask[(size_t) (y * stride + x)] * 0.078431375f, 1.0f);
            };

            if (cells != nullptr)
                cells->forEachRect (toField);
            else
                toField ({ glow::fieldWidth, glow::fieldHeight });

            return true;
        }

        // A glow's widening and blur (canvas units) for its radius.
        static float glowSpread (float radius) { return radius * 0.75f; }
        static float glowSigma (float radius) { return std::max (radius * 0.5f, 0.1f); }

        void spreadField (std::vector<float>& field, float radius)
        {
            glow::spreadGlow (field, cache->glowB, glowSpread (radius), glowSigma (radius));
        }

        // How far (canvas units) a change of a glow group's shapes can change its glow.
        static float glowReach (float radius)
        {
            // the spread, the bilinear resampling and the shadow's offset
            return (float) glow::spreadReach (glowSpread (radius), glowSigma (radius)) + 2.0f
                 + std::max (shadowOffsetX, shadowOffsetY);
        }

        static glow::GlowLayer shadowLayer (juce::Colour shadow) { return { shadow, shadowOffsetX, shadowOffsetY, 0.9f, 0.0f }; }
        static glow::GlowLayer rimLayer (juce::Colour colour) { return { colour, 0.0f, 0.0f, 8.0f, 3.5f }; }

        void composeGlow (const juce::Image::BitmapData& pixels, cairo_surface_t* pixelSurface, const std::vector<float>& field,
                          juce::Colour colour, juce::Colour shadow)
        {
            cairo_surface_flush (pixelSurface);
            glow::compositeGlow (pixels, field, shadowLayer (shadow), rimLayer (colour), cache->glowScratch);
            cairo_surface_mark_dirty (pixelSurface);
        }

        juce::Rectangle<int> deviceArea (juce::Rectangle<float> area) const
        {
            return (area * scale).getSmallestIntegerContainer().expanded (1);
        }

        // Marks what differs between the last record's shapes and this one's: every shape that
        // is not in a common subsequence of both, in the layer and, for glow shapes, in the
        // group's mask and as far as its glow can reach.
        void markChanges (const std::vector<RecordedShape>& before, const std::vector<RecordedShape>& now,
                          const std::vector<LayerGlow>& glows)
        {
            auto& tiles = cache->layerTiles;
            auto& groups = cache->layerGlows;

            const auto mark = [&] (const RecordedShape& shape)
            {
                const auto area = shapeArea (shape);
                tiles.mark (deviceArea (area));

                if (shape.glow >= 0 && (size_t) shape.glow < glows.size())
                {
                    auto& group = groups[(size_t) shape.glow];
                    group.changedCells.mark (area.getSmallestIntegerContainer().expanded (1));
                    group.reach.mark (deviceArea (area.expanded (glowReach (glows[(size_t) shape.glow].radius))));
                }
            };

            // Shapes appear or vanish in small numbers (a line more or less in a glyph): look a
            // few ahead for the next match before taking both as changed.
            constexpr size_t lookAhead = 8;
            size_t i = 0, j = 0;

            while (i < before.size() && j < now.size())
            {
                if (sameShape (before[i], now[j]))
                {
                    ++i;
                    ++j;
                    continue;
                }

                size_t skipBefore = 0, skipNow = 0;
                for (size_t k = 1; k <= lookAhead && skipBefore == 0 && i + k < before.size(); ++k)
                    if (sameShape (before[i + k], now[j]))
                        skipBefore = k;
                for (size_t k = 1; k <= lookAhead && skipNow == 0 && j + k < now.size(); ++k)
                    if (sameShape (before[i], now[j + k]))
                        skipNow = k;

                if (skipBefore != 0 && (skipNow == 0 || skipBefore <= skipNow))
                {
                    for (; skipBefore > 0; --skipBefore)
                        mark (before[i++]);
                }
                else if (skipNow != 0)
                {
                    for (; skipNow > 0; --skipNow)
                        mark (now[j++]);
                }
                else
                {
                    mark (before[i++]);
                    mark (now[j++]);
                }
            }

            for (; i < before.size(); ++i)
                mark (before[i]);
            for (; j < now.size(); ++j)
                mark (now[j]);
        }

        // The last record drew a layer this one can build on: same size and scale, the same
        // shapes under the wobble, and glow groups of the same settings.
        bool buildsOnLastRecord() const
        {
            const auto& last = cache->layerRecord;
            const auto& record = cache->nextRecord;

            if (! layerReusable || last.width != bitmap->width || last.height != bitmap->height || last.scale != scale
                || last.glows.size() != record.glows.size() || cache->layerGlows.size() != record.glows.size()
                || ! sameShapes (last.below, record.below))
                return false;

            for (size_t g = 0; g < record.glows.size(); ++g)
            {
                const auto& a = last.glows[g];
                const auto& b = record.glows[g];
                const auto& strengths = cache->layerGlows[g].strengths;
                if (a.colour != b.colour || a.shadow != b.shadow || a.radius != b.radius
                    || strengths.width != bitmap->width || strengths.height != bitmap->height)
                    return false;
            }
            return true;
        }

        // Draws the recorded layer: glow groups and shapes in their order. When the layer still
        // holds what a record like this one drew, only the tiles that the changed shapes and the
        // changed glow strengths cover are cleared and drawn again.
        void renderLayer()
        {
            const auto& record = cache->nextRecord;
            auto& tiles = cache->layerTiles;
            auto& groups = cache->layerGlows;
            const int w = layerBitmap->width, h = layerBitmap->height;

            layerReusable = buildsOnLastRecord();
            tiles.reset (w, h, layerTileSize);
            groups.resize (record.glows.size());
            for (auto& group : groups)
            {
                group.changedCells.reset (glow::fieldWidth, glow::fieldHeight, maskTileSize);
                group.reach.reset (w, h, layerTileSize);
            }

            if (layerReusable)
            {
                markChanges (cache->layerRecord.shapes, record.shapes, record.glows);
            }
            else
            {
                tiles.markAll();
                for (auto& group : groups)
                {
                    group.changedCells.markAll();
                    group.reach.markAll();
                }
            }

            for (size_t g = 0; g < groups.size(); ++g)
            {
                auto& group = groups[g];
                if (! group.changedCells.any())
                    continue;

                const auto& settings = record.glows[g];
                DirtyTiles* cells = group.changedCells.all() ? nullptr : &group.changedCells;
                if (! renderGlowMask (record.shapes.data() + settings.first, record.shapes.data() + settings.end,
                                      group.mask, group.field, cells))
                {
                    std::fill (group.field.begin(), group.field.end(), 0.0f);
                    layerComplete = false;
                    cells = nullptr;
                }
                glow::spreadGlowKept (group.field, group.spread, glowSpread (settings.radius), glowSigma (settings.radius), cells);

                // Only where the glow's strengths differ do its pixels change.
                glow::computeGlowStrengths (w, h, group.spread.result, shadowLayer (settings.shadow), rimLayer (settings.colour),
                                            cache->glowScratch, layerReusable ? &group.reach : nullptr,
                                            group.strengths, layerReusable ? &tiles : nullptr);
            }

            // In part: the shapes that touch the changed tiles are drawn whole into a scratch
            // layer (Cairo's pixels under a clip differ slightly from those without), whose
            // changed tiles then replace the layer's.
            auto& scratch = cache->layerScratch;
            if (! tiles.all() && (! scratch.isValid() || scratch.getWidth() != w || scratch.getHeight() != h))
                scratch = juce::Image (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());

            std::optional<juce::Image::BitmapData> scratchPixels;
            SurfacePtr scratchSurface;
            ContextPtr scratchContext;
            if (! tiles.all())
            {
                scratchPixels.emplace (scratch, juce::Image::BitmapData::readWrite);
                scratchSurface = wrapImage (*scratchPixels);
                scratchContext = scratchSurface != nullptr ? makeContext (scratchSurface.get()) : ContextPtr();
            }

            if (scratchContext == nullptr)
            {
                tiles.markAll();
                clearSurface (layerContext.get());
                drawRecord (*layerBitmap, layerTarget.get(), layerContext.get(), nullptr);
                return;
            }

            cairo_matrix_t matrix;
            cairo_get_matrix (layerContext.get(), &matrix);
            cairo_set_matrix (scratchContext.get(), &matrix);

            clearTiles (*scratchPixels, tiles);
            drawRecord (*scratchPixels, scratchSurface.get(), scratchContext.get(), &tiles);
            scratchContext.reset();
            cairo_surface_flush (scratchSurface.get());

            cairo_surface_flush (layerTarget.get());
            copyTiles (*scratchPixels, *layerBitmap, tiles);
            cairo_surface_mark_dirty (layerTarget.get());
        }

        // The record's glows and shapes in order: each glow lies over everything drawn before
        // its group and under the group's shapes. With tiles, the glows are composed in those
        // only and only shapes that touch them are drawn.
        void drawRecord (const juce::Image::BitmapData& pixels, cairo_surface_t* pixelSurface, cairo_t* cr, DirtyTiles* tiles)
        {
            const auto& record = cache->nextRecord;
            auto& groups = cache->layerGlows;
            size_t nextGlow = 0;

            for (size_t i = 0; i <= record.shapes.size(); ++i)
            {
                for (; nextGlow < record.glows.size() && record.glows[nextGlow].first == i; ++nextGlow)
                {
                    cairo_surface_flush (pixelSurface);
                    glow::blendGlow (pixels, groups[nextGlow].strengths, record.glows[nextGlow].shadow,
                                     record.glows[nextGlow].colour, cache->glowScratch, tiles);
                    cairo_surface_mark_dirty (pixelSurface);
                }

                if (i == record.shapes.size())
                    break;

                const auto& shape = record.shapes[i];
                if (tiles == nullptr || tiles->touches (deviceArea (shapeArea (shape))))
                    drawShape (cr, shape.path, shape.paint);
            }
        }

        std::optional<juce::Image::BitmapData> bitmap;
        WobbleParams wobble;
        PainterCache* cache;
        float scale;
        SurfacePtr surface;
        ContextPtr mainContext;
        cairo_t* canvas = nullptr;     // where drawing goes now: the target, or the wobble layer
        cairo_t* mainCanvas = nullptr; // the target's context while a wobble is open
        juce::Image wobbleNoise;
        bool untouched = true;         // nothing drawn yet: the target still waits to be cleared
        bool belowPending = false;     // the record's shapes below the wobble wait for the target
        bool backdropPending = false;  // the target is to get the kept backdrop, not yet copied
        bool onlyBackdrop = false;     // the target holds a backdrop, and nothing else
        juce::Image targetImage;
        bool heldWobble = false;       // the target held what the cache's last wobble left
        bool heldComposite = false;    // the target held the cache's last composite
        bool wobbleLeft = false;       // this painter's wobble left the target as the cache says
        bool compositeLeft = false;    // this painter's composite left the target as the cache says
        bool glowOpen = false;
        bool wobbled = false;          // a wobble has begun
        bool onlyShapesBelow = true;   // the target holds nothing but recorded shapes
        bool recording = false;        // the open wobble's shapes and glows go into the record
        bool layerReusable = false;    // the cache's layer and wobble output may be built on
        bool layerComplete = true;     // the record holds everything drawn into the layer
        juce::Colour glowColour;
        juce::Colour glowShadowColour;
        float glowRadius = 0.0f;

        // The wobble layer (the cache's image) while a wobble is open.
        std::optional<juce::Image::BitmapData> layerBitmap;
        SurfacePtr layerTarget;
        ContextPtr layerContext;
    };
} // namespace

std::unique_ptr<Painter> createCairoPainter (juce::Image& target, float scale, const WobbleParams* wobble, PainterCache* cache)
{
    return std::make_unique<CairoPainter> (target, scale, wobble, cache);
}
} // namespace vorla::ui
