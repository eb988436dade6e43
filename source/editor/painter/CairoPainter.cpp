#include "editor/painter/CairoPainter.h"

#include "editor/painter/CairoDrawing.h"
#include "editor/painter/LayerRedraw.h"
#include "editor/painter/PixelCopies.h"
#include "editor/painter/ShapeGlow.h"
#include "editor/painter/ShapeRecords.h"
#include "editor/painter/TurbulenceNoise.h"
#include "editor/painter/WobbleComposite.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vorla::ui::cairo
{
namespace
{
    constexpr float canvasWidth = 620.0f, canvasHeight = 400.0f;
    constexpr float grainFrequency = 0.9f;

    // The colour's alpha times the opacity, rounded to nearest (ties to even), capped at 255.
    juce::Colour withOpacity (juce::Colour c, float opacity)
    {
        const float alpha = std::min (std::nearbyint ((float) c.getAlpha() * opacity), 255.0f);
        return c.withAlpha ((juce::uint8) alpha);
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
                composed = compositeWobble (*cache, *bitmap, *layerBitmap, wobbleNoise, noisePixels, wobble.amplitude * scale,
                                            layerReusable, keepTarget);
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
            if (! renderGlowMask (*cache, pending.data(), pending.data() + pending.size(), cache->glowMask, cache->glowA, nullptr))
                return;

            spreadField (cache->glowA, cache->glowB, glowRadius);

            if (mainCanvas != nullptr)
                composeGlow (*layerBitmap, layerTarget.get(), cache->glowA, glowColour, glowShadowColour, cache->glowScratch);
            else
                composeGlow (*bitmap, surface.get(), cache->glowA, glowColour, glowShadowColour, cache->glowScratch);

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

            // The layer is drawn again only where the record differs, if it builds on the last one.
            layerReusable = layerReusable && buildsOnLastRecord (*cache, bitmap->width, bitmap->height, scale);
            if (! redrawLayer (*cache, scale, layerReusable, *layerBitmap, layerTarget.get(), layerContext.get()))
                layerComplete = false;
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
} // namespace vorla::ui::cairo

namespace vorla::ui
{
std::unique_ptr<Painter> createCairoPainter (juce::Image& target, float scale, const WobbleParams* wobble, PainterCache* cache)
{
    return std::make_unique<cairo::CairoPainter> (target, scale, wobble, cache);
}
} // namespace vorla::ui
