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

            const auto& grain = noiseImage (cache->grainSlots, grainSeed, grainFrequency, true);

            // On a fresh target the backdrop depends only on its inputs: a copy of the last one
            // made from the same inputs is the same pixels, and it covers the whole target.
            const bool fresh = untouched;
            auto hazePixels = copyPixels (haze);
            if (fresh && reuseBackdrop (background, hazePixels, cellScale, grain.image, grainOpacity))
                return;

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
                keepBackdrop (background, std::move (hazePixels), cellScale, grain.image, grainOpacity);
        }

        void beginWobble() override
        {
            if (canvas == nullptr || mainCanvas != nullptr)
                return;

            wobbleNoise = noiseImage (cache->wobbleSlots, wobble.seed, wobble.frequency, false).image;
            if (! wobbleNoise.isValid())
                return;

            auto& layer = cache->layerSurface;
            if (! layer.isValid() || layer.getWidth() != bitmap->width || layer.getHeight() != bitmap->height)
                layer = juce::Image (juce::Image::ARGB, bitmap->width, bitmap->height, false, juce::SoftwareImageType());

            layerBitmap.emplace (layer, juce::Image::BitmapData::readWrite);
            layerTarget = wrapImage (*layerBitmap);
            layerContext = layerTarget != nullptr ? makeContext (layerTarget.get()) : ContextPtr();

            if (layerContext == nullptr)
            {
                layerTarget.reset();
                layerBitmap.reset();
                return;
            }

            clearSurface (layerContext.get());
            cairo_matrix_t matrix;
            cairo_get_matrix (canvas, &matrix);
            cairo_set_matrix (layerContext.get(), &matrix);

            mainCanvas = canvas;
            canvas = layerContext.get();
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
            clearIfUntouched();

            cairo_surface_flush (layerTarget.get());
            cairo_surface_flush (surface.get());
            {
                const juce::Image::BitmapData noisePixels (wobbleNoise, juce::Image::BitmapData::readOnly);
                compositeWobble (*layerBitmap, noisePixels);
            }
            cairo_surface_mark_dirty (surface.get());

            layerContext.reset();
            layerTarget.reset();
            layerBitmap.reset();
        }

        void beginGlow (juce::Colour glow, float radius, juce::Colour shadow) override
        {
            if (canvas == nullptr)
                return;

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
            clearIfUntouched();

            if (! renderGlowMask())
                return;

            glow::spreadGlow (cache->glowA, cache->glowB, glowRadius * 0.75f, std::max (glowRadius * 0.5f, 0.1f));

            auto* targetSurface = mainCanvas != nullptr ? layerTarget.get() : surface.get();
            auto& targetPixels = mainCanvas != nullptr ? *layerBitmap : *bitmap;

            cairo_surface_flush (targetSurface);
            glow::compositeGlow (targetPixels, cache->glowA,
                                 { glowShadowColour, 1.0f, 2.0f, 0.9f, 0.0f },
                                 { glowColour, 0.0f, 0.0f, 8.0f, 3.5f },
                                 cache->glowScratch);
            cairo_surface_mark_dirty (targetSurface);

            for (const auto& shape : cache->pendingShapes)
                drawShape (canvas, shape.path, shape.paint);

            cache->pendingShapes.clear();
        }

        void drawImage (const juce::Image& image) override
        {
            if (canvas == nullptr || ! image.isValid())
                return;

            clearIfUntouched();
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
            if (auto imageSurface = wrapImage (pixels))
                paintImageAtDeviceOrigin (canvas, imageSurface.get(), 1.0);
        }

    private:
        // The target is cleared before the first thing is drawn on it (or when the painter ends),
        // unless a kept backdrop covers it first.
        void clearIfUntouched()
        {
            if (! untouched || mainContext == nullptr)
                return;

            untouched = false;
            clearSurface (mainContext.get());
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

        bool reuseBackdrop (juce::Colour background, const std::vector<uint8_t>& hazePixels, float cellScale,
                            const juce::Image& grain, float grainOpacity)
        {
            const auto& kept = cache->backdrop;
            if (! kept.isValid() || kept.getWidth() != bitmap->width || kept.getHeight() != bitmap->height
                || cache->backdropBackground != background || cache->backdropCellScale != cellScale
                || cache->backdropGrain != grain || cache->backdropGrainOpacity != grainOpacity
                || cache->backdropScale != scale || cache->backdropHaze != hazePixels)
                return false;

            cairo_surface_flush (surface.get());
            copyRows (juce::Image::BitmapData (kept, juce::Image::BitmapData::readOnly), *bitmap);
            cairo_surface_mark_dirty (surface.get());
            untouched = false;
            return true;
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
        }

        void addShape (const juce::Path& path, const ShapePaint& paint)
        {
            clearIfUntouched();
            if (glowOpen)
                cache->pendingShapes.push_back ({ path, paint });
            else
                drawShape (canvas, path, paint);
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
        // noise's red and green (unpremultiplied) by up to half the amplitude either way.
        void compositeWobble (const juce::Image::BitmapData& layer, const juce::Image::BitmapData& noise)
        {
            const int w = bitmap->width, h = bitmap->height;
            if (layer.width != w || layer.height != h || noise.width != w || noise.height != h
                || layer.pixelStride != 4 || layer.lineStride % 4 != 0)
                return;

            float amp = wobble.amplitude * scale;
            if (! std::isfinite (amp))
                amp = 0.0f;

            const int layerStride = layer.lineStride / 4;
            if (cache->wobbleSourceNoise != wobbleNoise || cache->wobbleSourceAmplitude != amp
                || cache->wobbleSourceStride != layerStride || cache->wobbleSource.size() != (size_t) (w * h))
            {
                makeWobbleSources (noise, amp, layerStride);
                cache->wobbleSourceNoise = wobbleNoise;
                cache->wobbleSourceAmplitude = amp;
                cache->wobbleSourceStride = layerStride;
            }

            // Only target pixels within reach of a non-transparent layer pixel can change, so
            // the layer is mapped in blocks of 32 pixels per row and empty stretches are skipped.
            constexpr int blockShift = 5, blockSize = 1 << blockShift;
            const int numBlocks = (w + blockSize - 1) >> blockShift;
            const int reach = (int) std::min (std::ceil (std::abs (amp) * 0.5f) + 1.0f, (float) std::max (w, h));
            const int blockReach = (reach + blockSize - 1) >> blockShift;

            auto& occupied = cache->occupancy;
            occupied.assign ((size_t) (h * numBlocks), 0);
            for (int y = 0; y < h; ++y)
            {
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

                for (int b = 0; b < numBlocks; ++b)
                    if (active[(size_t) b] != 0)
                        wobbleRun (targetRow, sources, layerPixels, b << blockShift, std::min ((b + 1) << blockShift, w));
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

            float unpremultiply[256];
            unpremultiply[0] = 0.0f;
            for (int a = 1; a < 256; ++a)
                unpremultiply[a] = 1.0f / ((float) a * inv255);

            auto& sources = cache->wobbleSource;
            sources.resize ((size_t) (w * h));

            for (int y = 0; y < h; ++y)
            {
                const auto* noiseRow = reinterpret_cast<const uint32_t*> (noise.getLinePointer (y));
                int32_t* row = sources.data() + (size_t) y * (size_t) w;
                const float rowCentre = (float) y + 0.5f;

                for (int x = 0; x < w; ++x)
                {
                    const uint32_t n = noiseRow[x];
                    const float k = unpremultiply[n >> 24];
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

        // Rasterises the recorded shapes into the 620 x 400 mask, one cell per canvas unit,
        // and turns its alpha into the glow field (13/255 and more is a full cell).
        bool renderGlowMask()
        {
            constexpr int stride = glow::fieldWidth; // a multiple of 4, as Cairo's A8 rows need

            if (cache->glowMask.empty())
            {
                cache->glowMask.resize ((size_t) glow::fieldSize);
                cache->glowA.resize ((size_t) glow::fieldSize);
                cache->glowB.resize ((size_t) glow::fieldSize);
            }

            auto maskSurface = wrapPixels (cache->glowMask.data(), CAIRO_FORMAT_A8, glow::fieldWidth, glow::fieldHeight, stride);
            auto maskContext = maskSurface != nullptr ? makeContext (maskSurface.get()) : ContextPtr();
            if (maskContext == nullptr)
                return false;

            clearSurface (maskContext.get());
            // The mask is widened and blurred before use, so coarser edge coverage is enough.
            cairo_set_antialias (maskContext.get(), CAIRO_ANTIALIAS_FAST);
            for (const auto& shape : cache->pendingShapes)
                drawShape (maskContext.get(), shape.path, shape.paint);

            maskContext.reset();
            cairo_surface_flush (maskSurface.get());

            for (int y = 0; y < glow::fieldHeight; ++y)
                for (int x = 0; x < glow::fieldWidth; ++x)
                    cache->glowA[(size_t) (y * glow::fieldWidth + x)]
                        = std::min ((float) cache->glowMask[(size_t) (y * stride + x)] * 0.078431375f, 1.0f);

            return true;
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
        bool glowOpen = false;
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
