// The display list the controls record into, the layer renderer that draws it and the
// compositor that lays it over the backdrop.

#include "EditorTestSupport.h"

#include "editor/painter/CairoDrawing.h"
#include "editor/painter/Compositor.h"
#include "editor/painter/DisplayList.h"
#include "editor/painter/LayerRenderer.h"
#include "editor/painter/TurbulenceNoise.h"
#include "editor/painter/WobbleComposite.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <functional>

using namespace vorla::ui;
using vorla::test::samePixels;

namespace
{
// A cleared ARGB image in software memory, so BitmapData gives direct pixel pointers that the
// tests and Cairo can read and write in place.
juce::Image makeImage (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
}

// Premultiplied bytes B, G, R, A of one pixel.
std::array<uint8_t, 4> bytesAt (const juce::Image& image, int x, int y)
{
    // The read-only BitmapData holds the pixels only for this scope, so the four bytes are copied
    // out before it ends.
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const auto* p = data.getPixelPointer (x, y);
    return { p[0], p[1], p[2], p[3] };
}

// An image is blank when its pixels equal those of a freshly cleared image of the same size, that
// is when every byte is zero.
bool isBlank (const juce::Image& image)
{
    return samePixels (image, makeImage (image.getWidth(), image.getHeight()));
}

// An axis-aligned rectangle in canvas units; the renderer scales it to device pixels.
juce::Path rectangle (float x, float y, float w, float h)
{
    juce::Path p;
    p.addRectangle (x, y, w, h);
    return p;
}

// A fill-only style. Opacity defaults to 1, so the colour's own alpha passes through unchanged, as
// the 0x33 case checks.
PathStyle fill (juce::Colour colour, float opacity = 1.0f)
{
    PathStyle style;
    style.fill = true;
    style.fillColour = colour;
    style.opacity = opacity;
    return style;
}

// Builds on fill so that the fill colour and opacity carry over, then turns the stroke on. Callers
// clear fill afterwards when they want an outline alone.
PathStyle fillAndStroke (juce::Colour inside, juce::Colour outline, float width)
{
    auto style = fill (inside);
    style.stroke = true;
    style.strokeColour = outline;
    style.strokeWidth = width;
    return style;
}

// Every pixel that differs between two pictures of a size lies in the tiles.
bool tilesCoverTheChanges (const juce::Image& before, const juce::Image& after, DirtyTiles& tiles)
{
    // Both images are taken to be the same size; only the first one's width and height bound the
    // scan.
    const juce::Image::BitmapData a (before, juce::Image::BitmapData::readOnly), b (after, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.height; ++y)
    {
        // Spans are fetched once per row. A differing pixel counts as covered when x lies in some
        // span's half-open range [x0, x1).
        const auto& spans = tiles.spansOfRow (y);
        for (int x = 0; x < a.width; ++x)
            if (std::memcmp (a.getPixelPointer (x, y), b.getPixelPointer (x, y), (size_t) a.pixelStride) != 0
                && std::none_of (spans.begin(), spans.end(), [x] (const DirtyTiles::Span& s) { return x >= s.x0 && x < s.x1; }))
                return false;
    }
    return true;
}

//==============================================================================
struct AlphaCase
{
    // Written as 0xAARRGGBB, so the top byte is the alpha that the opacity multiplies.
    uint32_t colour;
    float opacity;
    // The number of shapes the recorder is expected to store: 1, or 0 when the opacity is zero or
    // negative.
    int shapes;
    // The expected alpha of the recorded shape, checked only when a shape is recorded.
    uint8_t alpha;
};

class RecorderAlpha : public testing::TestWithParam<AlphaCase>
{
};

TEST_P (RecorderAlpha, OpacityScalesAlphaRoundedToEvenAndCapped)
{
    const auto c = GetParam();
    DisplayList list;
    // A temporary recorder is enough, because it writes straight into the list that outlives it.
    DisplayListRecorder (list).drawPath (rectangle (0, 0, 20, 20), fill (juce::Colour (c.colour), c.opacity));

    // ASSERT stops the test when the count is wrong, so shapes[0] is never read from an empty
    // list.
    ASSERT_EQ ((int) list.shapes.size(), c.shapes);
    if (c.shapes > 0)
    {
        EXPECT_EQ (list.shapes[0].paint.colour.getAlpha(), c.alpha);
    }
}

// Worked cases: 0xff × 0.5 = 127.5, which rounds to the even 128. 0xff × 2 = 510 and 0x80 × 3 =
// 384 both cap at 255. 0x33 × 1 stays 0x33. An opacity of zero or below records no shape at all.
INSTANTIATE_TEST_SUITE_P (Opacities, RecorderAlpha,
                          testing::Values (AlphaCase { 0xff204080, 0.5f, 1, 128 }, // 127.5 rounds to even
                                           AlphaCase { 0xff204080, 2.0f, 1, 255 }, // capped
                                           AlphaCase { 0x80204080, 3.0f, 1, 255 },
                                           AlphaCase { 0x33204080, 1.0f, 1, 0x33 },
                                           AlphaCase { 0xff204080, 0.0f, 0, 0 },   // nothing drawn
                                           AlphaCase { 0xff204080, -1.0f, 0, 0 }));

// Only finite paths with something to paint are recorded. A fill with a stroke records two shapes,
// the fill first, so that the outline paints over it.
TEST (Recorder, RecordsFillThenStrokeAndNothingForEmptyOrUnboundedPaths)
{
    DisplayList list;
    DisplayListRecorder painter (list);

    // A stroke of width zero with the fill turned off has nothing to paint.
    auto zeroWidth = fillAndStroke (juce::Colours::red, juce::Colours::blue, 0.0f);
    zeroWidth.fill = false;
    painter.drawPath (rectangle (2, 2, 16, 16), zeroWidth);
    // An empty path has no area to fill.
    painter.drawPath ({}, fill (juce::Colours::black));
    // An infinite width gives the path unbounded extent, and such a path is dropped rather than
    // recorded.
    painter.drawPath (rectangle (0, 0, std::numeric_limits<float>::infinity(), 4), fill (juce::Colours::black));
    EXPECT_TRUE (list.shapes.empty());

    painter.drawPath (rectangle (5, 5, 10, 10), fillAndStroke (juce::Colour (0xffff0000), juce::Colour (0xff0000ff), 4.0f));
    ASSERT_EQ (list.shapes.size(), 2u);
    EXPECT_FALSE (list.shapes[0].paint.stroke);
    EXPECT_EQ (list.shapes[0].paint.colour, juce::Colour (0xffff0000));
    EXPECT_TRUE (list.shapes[1].paint.stroke);
    EXPECT_EQ (list.shapes[1].paint.strokeWidth, 4.0f);
}

// Shapes are grouped by where they lie (base or wobble layer) and by whether a glow wraps them.
// Each group holds a half-open index range [first, end) into the shapes.
TEST (Recorder, GroupsFollowTheWobbleAndTheGlowAndEmptyGroupsVanish)
{
    DisplayList list;
    DisplayListRecorder painter (list);
    painter.endWobble(); // unmatched ends change nothing
    painter.endGlow();
    // Drawn before any begin, so it lands in the base group.
    painter.drawPath (rectangle (7, 7, 20, 20), fill (juce::Colours::black));
    painter.beginWobble();
    painter.beginGlow (juce::Colours::white, 5.0f, juce::Colours::black);
    painter.drawPath (rectangle (30, 30, 20, 20), fill (juce::Colours::red));
    painter.drawPath (rectangle (60, 30, 20, 20), fill (juce::Colours::red));
    painter.endGlow();
    // A glow with no shapes between its begin and end leaves no group, which is why three groups
    // remain and not four.
    painter.beginGlow (juce::Colours::grey, 5.0f, juce::Colours::black); // empty
    painter.endGlow();
    // Drawn after the glow ends but still inside the wobble, so it starts a new wobble-layer group
    // without a glow.
    painter.drawPath (rectangle (0, 0, 620, 400), fill (juce::Colour (0xcc808080)));
    painter.endWobble();

    ASSERT_EQ (list.groups.size(), 3u);
    EXPECT_EQ (list.groups[0].place, ShapeGroup::Place::base);
    EXPECT_FALSE (list.groups[0].glows);
    EXPECT_EQ (list.groups[1].place, ShapeGroup::Place::wobbleLayer);
    EXPECT_TRUE (list.groups[1].glows);
    EXPECT_EQ (list.groups[1].end - list.groups[1].first, 2u);
    EXPECT_EQ (list.groups[1].glow.radius, 5.0f);
    EXPECT_EQ (list.groups[2].place, ShapeGroup::Place::wobbleLayer);
    EXPECT_FALSE (list.groups[2].glows);
}

//==============================================================================
class Renderer : public testing::Test
{
protected:
    // Records shapes, renders them at a size and scale, returns a copy of the static layer.
    juce::Image render (LayerRenderer& with, int w, int h, float scale, const std::function<void (Painter&)>& draw)
    {
        // Shapes are recorded into the fixture's list member; the stroke test later reads its
        // recorded shape back from there.
        DisplayListRecorder painter (list);
        draw (painter);
        // The renderer receives its own shared copy of the list, so it can keep that copy between
        // renders while the member list goes on changing.
        with.render (std::make_shared<DisplayList> (list), wobble, w, h, scale);
        // createCopy detaches the result from the renderer's layer, which the next render on the
        // same renderer overwrites. Without it, "previous" in the warm tests would change along
        // with each new render.
        return with.staticLayer().createCopy();
    }

    juce::Image render (int w, int h, float scale, const std::function<void (Painter&)>& draw)
    {
        return render (renderer, w, h, scale, draw);
    }

    DisplayList list;
    LayerRenderer renderer;
    // The wobble settings passed with every render; tests change its seed and amplitude between
    // renders.
    WobbleParams wobble { 1, 6.0f, 0.03f };
};

// An ellipse with a translucent fill and a stroke, overlapped by a half-transparent rectangle, so
// a render shows antialiased edges, overlap and partial alpha.
void drawShapes (Painter& painter)
{
    juce::Path circle;
    circle.addEllipse (3.0f, 4.0f, 20.0f, 14.0f);
    painter.drawPath (circle, fillAndStroke (juce::Colour (0xcc336699), juce::Colour (0xff112233), 1.5f));
    painter.drawPath (rectangle (15, 12, 12, 10), fill (juce::Colour (0x80ff8800)));
}

// At scale 2, canvas units 5 to 10 become device pixels 10 to 20. So pixels 10 and 19 lie inside
// the half-open range, and 9 and 20 lie outside it.
TEST_F (Renderer, DrawsInCanvasUnitsScaledToDevicePixels)
{
    const auto image = render (40, 40, 2.0f, [] (Painter& p) { p.drawPath (rectangle (5, 5, 5, 5), fill (juce::Colours::black)); });

    EXPECT_EQ (bytesAt (image, 10, 10)[3], 255);
    EXPECT_EQ (bytesAt (image, 19, 19)[3], 255);
    EXPECT_EQ (bytesAt (image, 20, 20)[3], 0);
    EXPECT_EQ (bytesAt (image, 9, 9)[3], 0);
}

TEST_F (Renderer, WobbleOfAmplitudeZeroLaysTheLayerUnchanged)
{
    for (float scale : { 1.0f, 2.0f })
    {
        wobble.amplitude = 0.0f;
        // The 32 × 28 canvas scaled, for example 64 × 56 device pixels at scale 2.
        const int w = (int) (32 * scale), h = (int) (28 * scale);
        LayerRenderer plain, wobbled;
        // Separate fresh renderers, so neither carries state into the comparison.
        const auto expected = render (plain, w, h, scale, drawShapes);
        const auto actual = render (wobbled, w, h, scale, [] (Painter& p) { p.beginWobble(); drawShapes (p); p.endWobble(); });

        // Rules out both renders being empty, which would compare equal without proving anything.
        EXPECT_FALSE (isBlank (expected));
        EXPECT_TRUE (samePixels (expected, actual)) << scale;
    }
}

TEST_F (Renderer, WobbleDisplacesTheLayer)
{
    LayerRenderer plain;
    const auto expected = render (plain, 64, 56, 2.0f, drawShapes);
    // The amplitude keeps the fixture's nonzero value, and the fixture's own renderer draws the
    // wobbled version.
    const auto actual = render (64, 56, 2.0f, [] (Painter& p) { p.beginWobble(); drawShapes (p); p.endWobble(); });

    EXPECT_FALSE (samePixels (expected, actual));
}

TEST_F (Renderer, EmptyGlowGroupLeavesThePictureUnchanged)
{
    LayerRenderer plain;
    // 62 × 40 at scale 0.1 is the whole 620 × 400 canvas.
    const auto expected = render (plain, 62, 40, 0.1f, drawShapes);
    const auto actual = render (62, 40, 0.1f, [] (Painter& p)
    {
        drawShapes (p);
        p.beginGlow (juce::Colours::white, 5.0f, juce::Colours::black);
        p.endGlow();
    });

    EXPECT_TRUE (samePixels (expected, actual));
}

TEST_F (Renderer, GlowCastsAShadowDownAndRightAndDrawsTheShapesOnTop)
{
    const auto image = render (620, 400, 1.0f, [] (Painter& p)
    {
        // The glow colour is transparent, so around the shape only the shadow colour can show.
        p.beginGlow (juce::Colours::transparentBlack, 5.0f, juce::Colour (0xff000000));
        p.drawPath (rectangle (100, 100, 40, 40), fill (juce::Colour (0xffffffff)));
        p.endGlow();
    });

    // Byte 0 is blue in premultiplied BGRA; 255 means the white shape fully covers this pixel.
    EXPECT_EQ (bytesAt (image, 120, 120)[0], 255); // the shape itself, white, on top
    // Row 141 lies just under the rectangle's bottom edge at 140, and row 98 two rows above its
    // top at 100.
    EXPECT_GT (bytesAt (image, 120, 141)[3], 200); // shadow just below
    EXPECT_GT (bytesAt (image, 120, 141)[3], bytesAt (image, 120, 98)[3]); // more below than above
    EXPECT_GT (bytesAt (image, 141, 120)[3], bytesAt (image, 98, 120)[3]); // more right than left
    // Far from the shape nothing is drawn, so the shadow's reach is bounded.
    EXPECT_EQ (bytesAt (image, 300, 300)[3], 0);
}

// The renderer draws again only what changed since the list before: after each change its
// static layer must be what a fresh renderer draws, and the tiles it reports must hold every
// pixel that changed.
TEST_F (Renderer, WarmRendererDrawsWhatAFreshOneDoesAfterEachChange)
{
    // State that the draw closure reads on each call, so every change alters the next recorded
    // list.
    float moved = 0.0f;
    bool extraShape = false, veil = false;
    auto glowColour = juce::Colour (0xc0fff0d0);
    auto frameColour = juce::Colour (0xff203040);

    // A frame outside any group. Then a wobbled, glowing group with a moving ellipse. Then a
    // translucent bar, moving in the wobble layer after the glow. Optionally, a full-canvas veil
    // over all of it with a glowing shape of its own.
    const auto draw = [&] (Painter& painter)
    {
        auto frame = fillAndStroke (frameColour, frameColour, 1.5f);
        frame.fill = false;
        painter.drawPath (rectangle (7, 7, 606, 386), frame);

        painter.beginWobble();
        painter.beginGlow (glowColour, 5.0f, juce::Colour (0x80000000));
        for (int i = 0; i < 6; ++i)
            painter.drawPath (rectangle (40.0f + 90.0f * (float) i, 60.0f, 50.0f, 40.0f), fill (juce::Colour (0xff336699)));
        juce::Path moving;
        moving.addEllipse (100.0f + moved, 200.0f, 60.0f, 30.0f);
        painter.drawPath (moving, fill (juce::Colour (0xcc993322)));
        if (extraShape)
            painter.drawPath (rectangle (400, 250, 30, 80), fill (juce::Colour (0xff119955)));
        painter.endGlow();
        painter.drawPath (rectangle (300.0f + moved, 320.0f, 200.0f, 20.0f), fill (juce::Colour (0x80ffffff)));
        if (veil)
        {
            painter.drawPath (rectangle (0, 0, 620, 400), fill (juce::Colour (0xcc808080)));
            painter.beginGlow (juce::Colour (0xffe0e0e0), 5.0f, juce::Colour (0x59404040));
            painter.drawPath (rectangle (500, 20, 60, 28), fill (juce::Colour (0xff7b5bb5)));
            painter.endGlow();
        }
        painter.endWobble();
    };

    // Changes are applied in order, each on the state the earlier ones left; "a shape removed"
    // undoes "a shape added", and "nothing" re-renders an identical list.
    const std::pair<const char*, std::function<void()>> changes[] = {
        { "a shape moved", [&] { moved = 7.0f; } },
        { "a shape moved again", [&] { moved = 19.5f; } },
        { "a shape added", [&] { extraShape = true; } },
        { "a shape removed", [&] { extraShape = false; } },
        { "glow colour", [&] { glowColour = juce::Colour (0xc0d0f0ff); } },
        { "frame colour", [&] { frameColour = juce::Colour (0xff304020); } },
        { "a shape moved after the frame changed", [&] { moved = 90.0f; } },
        { "veil", [&] { veil = true; } },
        { "a shape moved under the veil", [&] { moved = 33.0f; } },
        { "no veil", [&] { veil = false; } },
        { "seed", [&] { wobble.seed = 3; moved = 4.0f; } },
        { "amplitude", [&] { wobble.amplitude = 4.0f; moved = 30.0f; } },
        { "nothing", [] {} },
    };

    // The render sizes are the 620 × 400 canvas scaled, for example 310 × 200 at scale 0.5.
    for (float scale : { 0.5f, 1.0f, 2.0f })
    {
        const int w = (int) (620 * scale), h = (int) (400 * scale);
        // One renderer is kept across all changes at this scale, so it can reuse what it drew
        // before.
        LayerRenderer warm;
        auto previous = render (warm, w, h, scale, draw);

        for (const auto& [name, change] : changes)
        {
            change();
            const auto drawn = render (warm, w, h, scale, draw);
            LayerRenderer fresh;

            // A fresh renderer given the same list, wobble and size is the reference for the warm
            // one.
            EXPECT_TRUE (samePixels (drawn, render (fresh, w, h, scale, draw))) << name << " at " << scale;
            // changed() is checked against every pixel that differs from the previous render.
            EXPECT_TRUE (tilesCoverTheChanges (previous, drawn, warm.changed())) << name << " at " << scale;
            previous = drawn;
        }
    }
}

// A new amplitude or seed moves only what the wobble layer holds: the renderer reports exactly
// the tiles whose pixels changed, none of those far from the layer's shapes.
TEST_F (Renderer, ANewAmplitudeOrSeedReportsJustTheTilesThatChanged)
{
    // An opaque base rectangle outside the wobble with wobbled shapes over it, so a wobble change
    // can alter pixels only near those shapes.
    const auto draw = [] (Painter& painter)
    {
        painter.drawPath (rectangle (7, 7, 606, 386), fill (juce::Colour (0xff203040)));
        painter.beginWobble();
        drawShapes (painter);
        painter.drawPath (rectangle (400, 250, 30, 80), fillAndStroke (juce::Colour (0x80119955), juce::Colour (0xff112233), 1.5f));
        painter.endWobble();
    };
    const std::pair<const char*, std::function<void()>> changes[] = {
        { "amplitude up", [&] { wobble.amplitude = 7.5f; } },
        { "amplitude a little", [&] { wobble.amplitude = 7.55f; } },
        { "amplitude down", [&] { wobble.amplitude = 2.0f; } },
        { "seed", [&] { wobble.seed = 4; } },
        { "seed and amplitude", [&] { wobble.seed = 5; wobble.amplitude = 6.0f; } },
    };

    for (float scale : { 1.0f, 2.0f })
    {
        // Reset here because the changes at the previous scale left the seed and amplitude
        // altered.
        wobble = { 1, 6.0f, 0.03f };
        const int w = (int) (620 * scale), h = (int) (400 * scale);
        LayerRenderer warm;
        auto previous = render (warm, w, h, scale, draw);

        for (const auto& [name, change] : changes)
        {
            change();
            const auto drawn = render (warm, w, h, scale, draw);
            const juce::Image::BitmapData a (previous, juce::Image::BitmapData::readOnly), b (drawn, juce::Image::BitmapData::readOnly);
            int reported = 0;
            // Tiles start at the origin. The last column and row of tiles may reach past w or h
            // and are clipped below.
            for (int ty = 0; ty * LayerRenderer::tileSize < h; ++ty)
                for (int tx = 0; tx * LayerRenderer::tileSize < w; ++tx)
                {
                    // Tile (tx, ty) scaled by tileSize; for example tile (1, 0) spans x from
                    // tileSize to 2 · tileSize.
                    const auto tile = juce::Rectangle<int> (tx, ty, 1, 1) * LayerRenderer::tileSize;
                    bool differs = false;
                    // Each row of the tile, clipped to the image, is compared at 4 bytes per ARGB
                    // pixel; once differs is true, the || skips the remaining compares.
                    for (int y = tile.getY(); y < std::min (tile.getBottom(), h); ++y)
                        differs = differs || std::memcmp (a.getPixelPointer (tile.getX(), y), b.getPixelPointer (tile.getX(), y),
                                                          (size_t) (std::min (tile.getRight(), w) - tile.getX()) * 4) != 0;
                    // Equality holds both ways: every reported tile changed, and every changed
                    // tile is reported. ASSERT stops at the first mismatch.
                    ASSERT_EQ (warm.changed().touches (tile), differs) << name << " at " << scale << ", tile " << tx << ", " << ty;
                    reported += differs ? 1 : 0;
                }
            // Each change must alter some pixels; reporting no tiles for no change would otherwise
            // pass unnoticed.
            EXPECT_GT (reported, 0) << name << " at " << scale;
            previous = drawn;
        }
    }
}

// Both builds of the wobble's compose lay the same pixels: tiles of every width, the layer moved
// off the picture's edges, transparent and translucent layer pixels, a base with holes.
TEST (WobbleComposite, BothBuildsLayTheSamePixels)
{
    // Comparing the plain and the AVX2 loops needs a machine that can run the AVX2 one.
    if (vorla::machineBuild() != vorla::EngineBuild::avx2)
        GTEST_SKIP() << "no AVX2 here";

    constexpr int w = 93, h = 61, tile = LayerRenderer::tileSize;
    // Pixels get random colours with alpha 0, 127 or 254 (nextInt(3) × 127). With holes, the 16 ×
    // 16 cells where (x/16 + y/16) % 3 == 0 stay clear.
    const auto picture = [] (uint32_t seed, bool holes)
    {
        auto image = makeImage (w, h);
        juce::Random random ((juce::int64) seed);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (! holes || (x / 16 + y / 16) % 3 != 0)
                    pixels.setPixelColour (x, y, juce::Colour ((uint32_t) random.nextInt()).withAlpha ((uint8_t) (random.nextInt (3) * 127)));
        return image;
    };
    // Different seeds give the layer and the base different pixels.
    const auto layer = picture (1, false), below = picture (2, true);

    // Every tile is marked, so the base takes all of its pixels and the compose covers the whole
    // picture.
    DirtyTiles all;
    all.reset (w, h, tile);
    all.markAll();
    SparseImage base;
    base.reset (w, h);
    base.take (juce::Image::BitmapData (below, juce::Image::BitmapData::readOnly), all);
    // One rectangle per tile, each the whole picture. The tile count rounds partial tiles up in
    // both directions.
    const std::vector<juce::Rectangle<int>> content ((size_t) (((w + tile - 1) / tile) * ((h + tile - 1) / tile)), { 0, 0, w, h });

    // Amplitude 0 lays the layer unmoved; 40 pushes it past the picture's edges.
    for (float amplitude : { 0.0f, 6.0f, 40.0f })
    {
        juce::Image composed[2] = { makeImage (w, h), makeImage (w, h) };
        const vorla::EngineBuild builds[2] = { vorla::EngineBuild::plain, vorla::EngineBuild::avx2 };
        for (int i = 0; i < 2; ++i)
        {
            // A fresh noise for each build, so both builds start from the same state.
            WobbleNoise noise;
            noise.setGeometry (w, h, 0.15f, 0.03f);
            // Arguments are identical for both builds except the build itself, so any difference
            // comes from the pixel loops.
            composeWobble (juce::Image::BitmapData (composed[i], juce::Image::BitmapData::readWrite), base,
                           juce::Image::BitmapData (layer, juce::Image::BitmapData::readOnly), content, noise, 3, amplitude, all,
                           nullptr, builds[i]);
        }
        EXPECT_TRUE (samePixels (composed[0], composed[1])) << amplitude;
    }
}

// The surface under the wobble is laid a band of rows at a time. At scale 1.75 this ring's
// stroke reaches up into the last row of the second band (row 319), its path lying just over
// half a line width below that band's edge: the band must draw that row as a drawing of the
// whole surface does.
TEST_F (Renderer, StrokeReachingOverABandsEdgeIsDrawnAsInAWholeDrawing)
{
    // Fixed coordinates put the stroke's edge exactly across the band boundary that the comment
    // above describes.
    juce::Path ring;
    ring.startNewSubPath (163.21196f, 186.228241f);
    ring.cubicTo (175.306213f, 185.594406f, 185.40097f, 188.881531f, 185.644745f, 193.532959f);
    ring.cubicTo (185.888504f, 198.184387f, 176.192657f, 202.508698f, 164.098404f, 203.142517f);
    ring.cubicTo (152.00415f, 203.776367f, 141.909393f, 200.489227f, 141.665634f, 195.837799f);
    ring.cubicTo (141.42186f, 191.186371f, 151.117706f, 186.862076f, 163.21196f, 186.228241f);
    ring.closeSubPath();

    const float scale = 1.75f;
    // 620 × 1.75 = 1085 and 400 × 1.75 = 700, the full canvas at this scale.
    const int w = 1085, h = 700;
    const auto drawn = render (w, h, scale, [&] (Painter& p)
    {
        auto outline = fillAndStroke (juce::Colour (0xf27b5bb5), juce::Colour (0xf27b5bb5), 6.73043489f);
        outline.fill = false;
        p.drawPath (ring, outline);
    });

    auto whole = makeImage (w, h);
    {
        const juce::Image::BitmapData pixels (whole, juce::Image::BitmapData::readWrite);
        // The reference is drawn straight through the Cairo helpers onto the whole surface at
        // once, with no bands.
        auto surface = vorla::ui::cairo::wrapImage (pixels);
        auto context = vorla::ui::cairo::makeContext (surface.get());
        // The same canvas-to-device scale the renderer uses.
        cairo_scale (context.get(), scale, scale);
        vorla::ui::cairo::clearSurface (context.get());
        ASSERT_EQ (list.shapes.size(), 1u);
        vorla::ui::cairo::drawShape (context.get(), list.shapes[0].path, list.shapes[0].paint);
        // Destroying the context before the flush finishes its drawing, so the flush and the
        // BitmapData's release see the final pixels.
        context.reset();
        cairo_surface_flush (surface.get());
    }

    // Proves the stroke does reach row 319, so the comparison below exercises the band edge and
    // not an empty row.
    EXPECT_GT (bytesAt (whole, 287, 319)[3], 0);
    EXPECT_TRUE (samePixels (drawn, whole));
}

//==============================================================================
// The backdrop as it used to be drawn with Cairo each frame, and the static layer over it.
juce::Image cairoComposite (const Backdrop& backdrop, const juce::Image& staticLayer, float scale)
{
    // The output's size follows the static layer's.
    const int w = staticLayer.getWidth(), h = staticLayer.getHeight();
    auto picture = makeImage (w, h);
    auto grain = makeImage (w, h);
    {
        // The grain is rendered into its own image first and laid over the picture later at
        // grainOpacity.
        const vorla::ui::TurbulenceNoise noise (backdrop.grainSeed);
        const juce::Image::BitmapData data (grain, juce::Image::BitmapData::writeOnly);
        // The noise writer takes its row stride in 32-bit pixels, hence lineStride / 4.
        renderFractalNoise (noise, { 0, 0, w, h }, scale, 620.0f, 400.0f, 0.9f, true,
                            reinterpret_cast<uint32_t*> (data.data), (size_t) (data.lineStride / 4));
    }

    const juce::Image::BitmapData target (picture, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData hazePixels (*backdrop.haze, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData grainPixels (grain, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData layerPixels (staticLayer, juce::Image::BitmapData::readOnly);
    // Each wrap makes a Cairo surface over the image's own memory, so drawing into it writes the
    // image. Every surface made this way is destroyed below.
    const auto wrap = [] (const juce::Image::BitmapData& d)
    { return cairo_image_surface_create_for_data (d.data, CAIRO_FORMAT_ARGB32, d.width, d.height, d.lineStride); };

    auto* surface = wrap (target);
    auto* cr = cairo_create (surface);
    // The context works in canvas units; the background paint covers the whole surface.
    cairo_scale (cr, scale, scale);
    const auto c = backdrop.background;
    cairo_set_source_rgba (cr, c.getRed() / 255.0, c.getGreen() / 255.0, c.getBlue() / 255.0, c.getAlpha() / 255.0);
    cairo_paint (cr);

    auto* haze = wrap (hazePixels);
    cairo_save (cr);
    // The haze is drawn at scale × cellScale with the nearest filter, so each haze pixel becomes a
    // block of device pixels. The rectangle limits it to the haze's extent, and the background
    // remains outside.
    cairo_scale (cr, backdrop.cellScale, backdrop.cellScale);
    cairo_set_source_surface (cr, haze, 0.0, 0.0);
    cairo_pattern_set_filter (cairo_get_source (cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle (cr, 0.0, 0.0, hazePixels.width, hazePixels.height);
    cairo_fill (cr);
    cairo_restore (cr);

    // The grain goes on at its opacity, then the static layer at full alpha, both with Cairo's
    // default OVER operator.
    for (auto [image, alpha] : { std::pair { wrap (grainPixels), (double) backdrop.grainOpacity }, std::pair { wrap (layerPixels), 1.0 } })
    {
        cairo_save (cr);
        // The identity matrix keeps the scale off, because grain and layer are already in device
        // pixels.
        cairo_identity_matrix (cr);
        cairo_set_source_surface (cr, image, 0.0, 0.0);
        cairo_pattern_set_filter (cairo_get_source (cr), CAIRO_FILTER_NEAREST);
        cairo_paint_with_alpha (cr, alpha);
        cairo_restore (cr);
        cairo_surface_destroy (image);
    }

    // The context goes first, then the haze wrapper; the target is flushed before its surface is
    // destroyed.
    cairo_destroy (cr);
    cairo_surface_destroy (haze);
    cairo_surface_flush (surface);
    cairo_surface_destroy (surface);
    return picture;
}

// Which haze cell the backdrop shows at each pixel must be what Cairo's nearest-neighbour drawing
// of the whole picture showed, at every physical width a window can have (620 to 1240).
TEST (Compositor, HazeCellsAreCairosAtEveryWidth)
{
    std::vector<uint32_t> cells (207 * 134);
    // Each cell is opaque with its index as its RGB. 207 × 134 = 27738 fits in 24 bits, so the
    // colour at a pixel names the cell Cairo picked there.
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = 0xff000000u | (uint32_t) i;

    for (int w = 620; w <= 1240; ++w)
    {
        // For example w = 930 gives scale 1.5 and h = 600.
        const int h = (int) std::nearbyint (400.0f * ((float) w / 620.0f));
        const float scale = (float) w / 620.0f;
        // map.row[y] and map.column[x] are the haze row and column that each device row and column
        // shows; pixel (x, y) should show cell row × 207 + column.
        const auto map = LayerRenderer::hazeCells (207, 134, 3.0f, w, h, scale);

        std::vector<uint32_t> target ((size_t) (w * h));
        auto* source = cairo_image_surface_create_for_data (reinterpret_cast<unsigned char*> (cells.data()), CAIRO_FORMAT_ARGB32, 207, 134, 207 * 4);
        auto* surface = cairo_image_surface_create_for_data (reinterpret_cast<unsigned char*> (target.data()), CAIRO_FORMAT_ARGB32, w, h, w * 4);
        auto* cr = cairo_create (surface);
        cairo_scale (cr, scale, scale);
        // Scale and then cell scale, in the same order as cairoComposite applies them.
        cairo_scale (cr, 3.0, 3.0);
        cairo_set_source_surface (cr, source, 0.0, 0.0);
        cairo_pattern_set_filter (cairo_get_source (cr), CAIRO_FILTER_NEAREST);
        cairo_rectangle (cr, 0.0, 0.0, 207, 134);
        cairo_fill (cr);
        cairo_destroy (cr);
        cairo_surface_flush (surface);
        cairo_surface_destroy (surface);
        cairo_surface_destroy (source);

        // Every 7th row is checked across all columns, and every 7th column across all rows. So
        // every row index and every column index is checked on some line, at a seventh of the
        // cost.
        int wrong = 0;
        for (int y = 0; y < h; y += 7)
            for (int x = 0; x < w; ++x)
                wrong += (int) (target[(size_t) (y * w + x)] & 0xffffff) != map.row[(size_t) y] * 207 + map.column[(size_t) x] ? 1 : 0;
        for (int x = 0; x < w; x += 7)
            for (int y = 0; y < h; ++y)
                wrong += (int) (target[(size_t) (y * w + x)] & 0xffffff) != map.row[(size_t) y] * 207 + map.column[(size_t) x] ? 1 : 0;
        ASSERT_EQ (wrong, 0) << w << " x " << h;
    }
}

// The channels are drawn from 0 to alpha, so no colour byte exceeds its alpha, as premultiplied
// pixels require.
juce::Image randomPicture (int w, int h, juce::Random& random, bool opaque)
{
    auto image = makeImage (w, h);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // Runs of clear and of opaque pixels, and pixels of any alpha between them.
            const auto alpha = (uint8_t) (opaque || (x / 16 + y / 9) % 4 == 1 ? 255 : (x / 7 + y / 5) % 3 == 0 ? 0 : random.nextInt (256));
            auto* p = data.getPixelPointer (x, y);
            for (int ch = 0; ch < 3; ++ch)
                p[ch] = (uint8_t) random.nextInt (alpha + 1);
            p[3] = alpha;
        }
    return image;
}

// The compositor's arithmetic is Cairo's, at the sizes a window gives it and in each build of its
// pixel loops, and a warm compositor draws what a fresh one does, its changed tiles holding every
// changed pixel.
TEST (Compositor, LaysTheStaticLayerOverTheBackdropAsCairoDid)
{
    // The test repeats for each pixel-loop build this machine can run.
    for (const auto build : vorla::test::buildsHere())
    {
        // Reseeded for each build, so every build sees the same haze, layers and changes.
        juce::Random random (17);
        auto haze = randomPicture (207, 134, random, true);
        const auto hazeColour = [&random] { return juce::Colour (random.nextInt() | 0xff000000); };

        for (auto w : { 620, 930, 1000, 1240 })
        {
            const int h = (int) std::nearbyint (400.0f * ((float) w / 620.0f));
            const float scale = (float) w / 620.0f;
            auto layer = randomPicture (w, h, random, false);
            // The haze is held by pointer, so the haze changes below reach the backdrop without
            // rebuilding it.
            Backdrop backdrop { juce::Colour (0xffece3f6), &haze, 3.0f, 2, 0.08f };

            Compositor compositor;
            compositor.useBuild (build);
            compositor.setGeometry (w, h, scale, LayerRenderer::hazeCells (207, 134, 3.0f, w, h, scale));
            auto composite = compositor.makeComposite();
            DirtyTiles layerChanged;
            // Nothing is marked yet, and still the first compose must match the reference at every
            // pixel.
            layerChanged.reset (w, h, 16);
            compositor.prepare (backdrop, layerChanged);
            compositor.compose (layer, composite);
            EXPECT_TRUE (samePixels (composite, cairoComposite (backdrop, layer, scale))) << w;

            // Changes, one at a time: a few haze cells, a run of them across a row's end, a patch
            // of the layer, the grain's seed, a grain strong enough to have more distinct pixels
            // than a byte can number.
            const std::function<void()> changes[] = {
                [&] { for (int i = 0; i < 40; ++i) haze.setPixelAt (random.nextInt (207), random.nextInt (134), hazeColour()); },
                [&] { for (int i = 198; i < 210; ++i) haze.setPixelAt (i % 207, 60 + i / 207, hazeColour()); },
                [&] { layer.clear ({ 100, 50, 70, 33 }, juce::Colour (0x80402010)); layerChanged.mark ({ 100, 50, 70, 33 }); },
                [&] { backdrop.grainSeed = 5; },
                [&] { backdrop.grainOpacity = 0.9f; },
            };
            // In the second change, i from 198 to 209 gives columns 198 to 206 of row 60, then
            // columns 0 to 2 of row 61.
            for (const auto& change : changes)
            {
                // A snapshot of the composite before the change, compared against the composite
                // after it.
                const auto before = composite.createCopy();
                // Cleared before every change, so the tiles hold only the patch that the third
                // change marks.
                layerChanged.reset (w, h, 16);
                change();
                compositor.prepare (backdrop, layerChanged);
                compositor.compose (layer, composite);
                EXPECT_TRUE (samePixels (composite, cairoComposite (backdrop, layer, scale))) << w;
                // compositor.changed() must cover every pixel that differs from the snapshot,
                // including those changed by haze or grain with no layer tiles marked.
                EXPECT_TRUE (tilesCoverTheChanges (before, composite, compositor.changed())) << w;
            }
        }
    }
}
} // namespace
