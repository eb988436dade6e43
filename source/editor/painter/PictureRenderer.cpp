#include "editor/painter/PictureRenderer.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace vorla::ui
{
namespace
{
    constexpr int canvasWidth = 620, canvasHeight = 400;

    bool sameWobble (const WobbleParams& a, const WobbleParams& b)
    {
        return a.seed == b.seed && a.amplitude == b.amplitude && a.frequency == b.frequency;
    }

    bool sameSize (const juce::Image& a, const juce::Image& b)
    {
        return a.getWidth() == b.getWidth() && a.getHeight() == b.getHeight();
    }

    // Copies the areas (all of them with everything) of one image into another of the same size and format.
    void copyAreas (const juce::Image& from, juce::Image& to, DirtyTiles* areas)
    {
        const juce::Image::BitmapData source (from, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData target (to, juce::Image::BitmapData::writeOnly);
        const auto copy = [&] (juce::Rectangle<int> r)
        {
            for (int y = r.getY(); y < r.getBottom(); ++y)
                std::memcpy (target.getPixelPointer (r.getX(), y), source.getPixelPointer (r.getX(), y),
                             (size_t) (r.getWidth() * source.pixelStride));
        };

        if (areas == nullptr)
            copy (from.getBounds());
        else
            areas->forEachRect ([&] (juce::Rectangle<int> r) { copy (r.getIntersection (from.getBounds())); });
    }
} // namespace

std::vector<Upscaler::Strip> edgeStrips (int compositeWidth, int compositeHeight)
{
    constexpr int w = canvasWidth, h = canvasHeight;
    return { { { compositeWidth - 1, 0, 1, compositeHeight }, { w - 1, 0, 3, h } },
             { { 0, compositeHeight - 1, compositeWidth, 1 }, { 0, h - 1, w + 2, 3 } } };
}

PictureRenderer::PictureRenderer (windowpixels::ImageMaker maker) : makeWindowImage (std::move (maker)) {}

bool PictureRenderer::render (const PictureRequest& request, Picture& target, const Picture* latest, const std::function<bool()>& stop)
{
    const auto stopped = [&stop] { return stop && stop(); };

    const float compositeScale = juce::jlimit (1.0f, 2.0f, request.physicalScale);
    const int w = (int) std::nearbyint ((float) canvasWidth * compositeScale);
    const int h = (int) std::nearbyint ((float) canvasHeight * compositeScale);
    const float scale = (float) w / (float) canvasWidth;

    if (w != compositeWidth || h != compositeHeight)
    {
        compositor.setGeometry (w, h, scale, LayerRenderer::hazeCells (HazeField::cellColumns, HazeField::cellRows, 3.0f, w, h, scale));
        compositeWidth = w;
        compositeHeight = h;
        listShown.reset();
    }

    const bool upscaling = request.physicalScale > 2.0f
                        && upscaler.setGeometry (w, h, { 0.0f, 0.0f, (float) canvasWidth, (float) canvasHeight }, edgeStrips (w, h),
                                                 request.physicalScale);

    if (request.hazeSerial != hazeShown)
    {
        haze.render (request.haze);
        hazeShown = request.hazeSerial;
    }

    if (stopped())
        return false;

    auto* layerChanged = &noChanges;
    noChanges.reset (w, h, LayerRenderer::tileSize);
    if (request.list != nullptr && (request.list != listShown || ! sameWobble (request.wobble, wobbleShown)))
    {
        layers.render (request.list, request.wobble, w, h, scale);
        layerChanged = &layers.changed();
        listShown = request.list;
        wobbleShown = request.wobble;
    }

    if (stopped())
        return false;

    // The window's pixels: up to scale 2 the framework lays the composite over them one for one
    // (within a pixel of scale, which it takes for none), so there the composite is made as they
    // are, in the window's own image; above it they are the composite stretched; below scale 1
    // the framework draws them itself.
    const bool oneForOne = request.physicalScale >= 1.0f && request.physicalScale <= 2.0f;
    const auto compositeFormat = oneForOne ? juce::Image::ARGB : juce::Image::RGB;
    if (target.composite.getWidth() != w || target.composite.getHeight() != h || target.composite.getFormat() != compositeFormat)
    {
        target.composite = oneForOne ? makeWindowImage (w, h) : compositor.makeComposite();
        target.serial = 0;
    }

    if (oneForOne)
    {
        target.window = target.composite;
        target.stretched = false;
    }
    else if (! upscaling)
    {
        target.window = {};
        target.stretched = false;
    }
    else if (! target.stretched || target.window.getWidth() != upscaler.getWidth() || target.window.getHeight() != upscaler.getHeight())
    {
        target.window = makeWindowImage (upscaler.getWidth(), upscaler.getHeight());
        target.stretched = true;
        target.serial = 0;
    }

    // Without a picture to take what stays from, all of it is made again.
    const bool fromLatest = canTakeFrom (latest, target, request.physicalScale);
    if (! fromLatest)
    {
        compositor.forget();
        upscaler.forget();
    }

    // Where the picture changes, worked out first, so that only the rest needs taking from latest.
    compositor.prepare ({ request.background, &haze.image, 3.0f, request.wobble.seed, 0.08f }, *layerChanged);
    if (upscaling)
        upscaler.prepare (compositor.changed());
    if (fromLatest)
        takeUnchanged (*latest, target);

    compositor.compose (layers.staticLayer(), target.composite);
    composed = compositor.changed();

    upscaledScale = 0.0f;
    if (upscaling)
    {
        upscaler.update (target.composite, target.window);
        drawn = upscaler.changed();
        upscaledScale = request.physicalScale;
    }
    else
    {
        drawn = compositor.changed();
    }

    target.changedArea = changedArea (upscaling);
    target.changedPixels.clear();
    if (target.window.isValid())
        drawn.forEachRect ([&target] (juce::Rectangle<int> r) { target.changedPixels.addWithoutMerging (r); });
    target.physicalScale = request.physicalScale;
    target.request = request.serial;
    target.serial = ++made;
    return true;
}

bool PictureRenderer::canTakeFrom (const Picture* latest, const Picture& target, float physicalScale) const
{
    return latest != nullptr && latest->serial != 0 && latest->serial == made && sameSize (latest->composite, target.composite)
        && sameSize (latest->window, target.window) && latest->stretched == target.stretched
        && (! target.stretched || latest->physicalScale == physicalScale);
}

void PictureRenderer::takeUnchanged (const Picture& latest, Picture& target)
{
    // Made just before latest, target differs from it only where the last render changed; else
    // everywhere. What this render makes again needs no copy.
    const bool oneBehind = target.serial != 0 && target.serial + 1 == latest.serial;
    const auto stale = [oneBehind] (DirtyTiles& last, DirtyTiles& now)
    {
        if (! oneBehind)
            last.markAll();
        last.clean (now);
        return &last;
    };

    copyAreas (latest.composite, target.composite, stale (composed, compositor.changed()));
    if (target.stretched)
        copyAreas (latest.window, target.window, stale (drawn, upscaler.changed()));
}

juce::RectangleList<int> PictureRenderer::changedArea (bool upscaled)
{
    // Above scale 2 the window's own pixels changed where the stretched picture did.
    auto& tiles = upscaled ? upscaler.changed() : compositor.changed();
    if (tiles.all())
        return juce::Rectangle<int> (0, 0, canvasWidth, canvasHeight);

    // Few large areas cost the window's clipping less than many small ones.
    repaintBlocks.reset (tiles.getWidth(), tiles.getHeight(), 64);
    tiles.forEachRect ([this] (juce::Rectangle<int> r) { repaintBlocks.mark (r); });

    // The window resamples the composite unless the scales agree: a pixel reaches its neighbours.
    const float unitsPerPixel = upscaled ? 1.0f / upscaledScale : (float) canvasWidth / (float) compositeWidth;
    const float margin = upscaled ? 1.0f : 2.0f;
    juce::RectangleList<int> area;
    repaintBlocks.forEachRect ([&] (juce::Rectangle<int> r)
                               { area.addWithoutMerging ((r.toFloat() * unitsPerPixel).expanded (margin).getSmallestIntegerContainer()); });
    return area;
}
} // namespace vorla::ui
