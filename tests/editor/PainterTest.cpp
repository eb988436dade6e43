/*
 * Tests the Cairo-backed Painter, which draws paths given in canvas units into a juce::Image at a
 * device scale and shares the fixture's WobbleParams and PainterCache. Besides plain fills and
 * strokes, the painter groups draws between beginWobble and endWobble (a displaced layer) and
 * between beginGlow and endGlow (a shadowed group). It also paints a backdrop of colour, haze
 * cells and grain, and copies images. Pixels are checked only after the painter is destroyed,
 * which temporaries are at the end of their statement. The last tests check that state the cache
 * keeps between painters gives the pixels a fresh cache would.
 */
#include "EditorTestSupport.h"

#include "editor/painter/CairoPainter.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vorla::ui;
using vorla::test::samePixels;

namespace
{
juce::Image makeImage (int w, int h)
{
    // An ARGB image in software memory, cleared to all-zero transparent pixels, so BitmapData can
    // read its bytes directly.
    return juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
}

// Premultiplied bytes B, G, R, A of one pixel.
std::array<uint8_t, 4> bytesAt (const juce::Image& image, int x, int y)
{
    // Read-only access; the bytes are premultiplied, so no colour byte exceeds the alpha byte.
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const auto* p = data.getPixelPointer (x, y);
    return { p[0], p[1], p[2], p[3] };
}

bool isBlank (const juce::Image& image)
{
    // A fresh image of the same size serves as the blank reference.
    return samePixels (image, makeImage (image.getWidth(), image.getHeight()));
}

juce::Path rectangle (float x, float y, float w, float h)
{
    juce::Path p;
    p.addRectangle (x, y, w, h);
    return p;
}

PathStyle fill (juce::Colour colour, float opacity = 1.0f)
{
    // Only fill is set; the stroke fields keep the PathStyle defaults.
    PathStyle style;
    style.fill = true;
    style.fillColour = colour;
    style.opacity = opacity;
    return style;
}

class PainterTest : public testing::Test
{
protected:
    std::unique_ptr<Painter> painterOver (juce::Image& image, float scale = 1.0f)
    {
        // Every painter in a test shares the fixture's wobble and cache, so what one painter
        // caches is seen by the next.
        return createCairoPainter (image, scale, &wobble, &cache);
    }

    using Change = std::pair<const char*, std::function<void()>>;

    // Makes each change in turn: a render with the warm cache must then differ from the one
    // before and equal a render with a fresh cache.
    void expectWarmCacheDrawsWhatAFreshOneDoes (const std::function<juce::Image (PainterCache&)>& render,
                                                std::initializer_list<Change> changes)
    {
        // The first render warms the shared cache before any change is made.
        auto previous = render (cache);
        for (const auto& [name, change] : changes)
        {
            change();
            const auto warm = render (cache);
            // A new empty cache for each change, so the reference carries nothing from earlier
            // renders.
            PainterCache fresh;

            // Each change must alter the picture, or the comparison with the fresh cache proves
            // nothing.
            EXPECT_FALSE (samePixels (warm, previous)) << name;
            EXPECT_TRUE (samePixels (warm, render (fresh))) << name;
            previous = warm;
        }
    }

    // Seed 1 and frequency 0.03, both read back from wobble slot 1 by the caching test; other
    // tests change amplitude and seed by name.
    WobbleParams wobble { 1, 6.0f, 0.03f };
    PainterCache cache;
};

// A colour carrying its own alpha, an opacity, and the alpha byte expected at the centre of the
// filled square.
struct AlphaCase
{
    uint32_t colour;
    float opacity;
    uint8_t alpha;
};

class PainterAlpha : public PainterTest, public testing::WithParamInterface<AlphaCase>
{
};

TEST_P (PainterAlpha, OpacityScalesAlphaRoundedToEvenAndCapped)
{
    // The alpha written is the colour's alpha times the opacity, rounded half to even and held
    // within 0..255. So 255 × 0.5 = 127.5 gives 128, 0x80 × 3 = 384 gives 255, and a negative
    // opacity gives 0.
    const auto c = GetParam();
    auto image = makeImage (20, 20);
    painterOver (image)->drawPath (rectangle (0, 0, 20, 20), fill (juce::Colour (c.colour), c.opacity));

    EXPECT_EQ (bytesAt (image, 10, 10)[3], c.alpha);
}

INSTANTIATE_TEST_SUITE_P (Opacities, PainterAlpha,
                          testing::Values (AlphaCase { 0xff204080, 0.5f, 128 },  // 127.5 rounds to even
                                           AlphaCase { 0xff204080, 2.0f, 255 },  // capped
                                           AlphaCase { 0x80204080, 3.0f, 255 },
                                           AlphaCase { 0xff204080, 1.0f, 255 },
                                           AlphaCase { 0x33204080, 1.0f, 0x33 },
                                           AlphaCase { 0xff204080, 0.0f, 0 },    // nothing drawn
                                           AlphaCase { 0xff204080, -1.0f, 0 }));

TEST_F (PainterTest, ZeroWidthStrokeDrawsNothing)
{
    auto image = makeImage (20, 20);
    PathStyle style;
    style.stroke = true;
    style.strokeColour = juce::Colours::black;
    style.strokeWidth = 0.0f;

    auto painter = painterOver (image);
    painter->drawPath (rectangle (2, 2, 16, 16), style);
    painter->drawPath ({}, fill (juce::Colours::black)); // an empty path neither
    // The painter is destroyed before the image is compared, as in every test that keeps it in a
    // variable.
    painter.reset();

    EXPECT_TRUE (isBlank (image));
}

TEST_F (PainterTest, FillComesBeforeStroke)
{
    auto image = makeImage (20, 20);
    auto style = fill (juce::Colour (0xffff0000));
    style.stroke = true;
    style.strokeColour = juce::Colour (0xff0000ff);
    style.strokeWidth = 4.0f;

    painterOver (image)->drawPath (rectangle (5, 5, 10, 10), style);

    // A 4-wide stroke centred on the edge at x 5 covers pixel 5, which lies inside the fill too.
    // Full blue and no red there show the stroke drawn over the fill, while (10, 10) has the fill
    // only.
    const auto edge = bytesAt (image, 5, 10); // inside both the fill and the stroke
    EXPECT_EQ (edge[0], 255);                 // blue on top
    EXPECT_EQ (edge[2], 0);
    const auto inside = bytesAt (image, 10, 10);
    EXPECT_EQ (inside[2], 255);
}

TEST_F (PainterTest, DrawsInCanvasUnitsScaledToDevicePixels)
{
    auto image = makeImage (40, 40);
    // At scale 2 the canvas rectangle 5..10 covers device pixels 10 to 19, leaving pixels 9 and 20
    // empty.
    painterOver (image, 2.0f)->drawPath (rectangle (5, 5, 5, 5), fill (juce::Colours::black));

    EXPECT_EQ (bytesAt (image, 10, 10)[3], 255);
    EXPECT_EQ (bytesAt (image, 19, 19)[3], 255);
    EXPECT_EQ (bytesAt (image, 20, 20)[3], 0);
    EXPECT_EQ (bytesAt (image, 9, 9)[3], 0);
}

TEST_F (PainterTest, ClearsItsTargetFirst)
{
    auto image = makeImage (10, 10);
    image.clear (image.getBounds(), juce::Colours::red);
    // Creating the painter clears the target even with nothing drawn, so the red is gone.
    painterOver (image);

    EXPECT_TRUE (isBlank (image));
}

void drawShapes (Painter& painter)
{
    // Two overlapping translucent fills, one of them stroked, give the wobble and copy tests edges
    // and blending to compare.
    auto style = fill (juce::Colour (0xcc336699));
    style.stroke = true;
    style.strokeColour = juce::Colour (0xff112233);
    style.strokeWidth = 1.5f;

    juce::Path circle;
    circle.addEllipse (3.0f, 4.0f, 20.0f, 14.0f);
    painter.drawPath (circle, style);
    painter.drawPath (rectangle (15, 12, 12, 10), fill (juce::Colour (0x80ff8800)));
}

TEST_F (PainterTest, WobbleOfAmplitudeZeroCopiesTheLayerUnchanged)
{
    for (float scale : { 1.0f, 2.0f })
    {
        wobble.amplitude = 0.0f;
        // Images are sized in device pixels, 32 × 28 canvas units times the scale. With amplitude
        // 0 the wobble layer must match direct drawing pixel for pixel at both scales.
        auto plain = makeImage ((int) (32 * scale), (int) (28 * scale));
        auto wobbled = makeImage (plain.getWidth(), plain.getHeight());

        drawShapes (*painterOver (plain, scale));

        auto painter = painterOver (wobbled, scale);
        painter->beginWobble();
        drawShapes (*painter);
        painter->endWobble();
        painter.reset();

        EXPECT_FALSE (isBlank (plain));
        EXPECT_TRUE (samePixels (plain, wobbled)) << scale;
    }
}

TEST_F (PainterTest, WobbleDisplacesTheLayer)
{
    auto plain = makeImage (64, 56);
    auto wobbled = makeImage (64, 56);
    drawShapes (*painterOver (plain, 2.0f));

    auto painter = painterOver (wobbled, 2.0f);
    painter->beginWobble();
    drawShapes (*painter);
    painter->endWobble();
    painter.reset();

    // With the fixture's wobble parameters the same shapes must come out different.
    EXPECT_FALSE (samePixels (plain, wobbled));
}

TEST_F (PainterTest, UnmatchedEndsDoNothing)
{
    auto reference = makeImage (30, 30);
    auto image = makeImage (30, 30);
    drawShapes (*painterOver (reference));

    auto painter = painterOver (image);
    drawShapes (*painter);
    // endWobble and endGlow without a matching begin leave the drawing as it was.
    painter->endWobble();
    painter->endGlow();
    painter.reset();

    EXPECT_TRUE (samePixels (reference, image));
}

TEST_F (PainterTest, OpenWobbleAtDestructionIsAbandoned)
{
    auto image = makeImage (30, 30);
    auto painter = painterOver (image);
    painter->beginWobble();
    drawShapes (*painter);
    // Shapes drawn inside a wobble that is never ended don't reach the image.
    painter.reset();

    EXPECT_TRUE (isBlank (image));
}

TEST_F (PainterTest, PainterOverANullImageIgnoresEveryCall)
{
    juce::Image nothing;
    // Over an invalid image every call is ignored: the image stays invalid and the backdrop never
    // fills the grain slot for seed 1.
    auto painter = painterOver (nothing);
    painter->drawBackdrop (juce::Colours::red, makeImage (4, 4), 3.0f, 1, 0.08f);
    painter->beginWobble();
    painter->beginGlow (juce::Colours::white, 5.0f, juce::Colours::black);
    drawShapes (*painter);
    painter->endGlow();
    painter->endWobble();
    painter->drawImage (makeImage (4, 4));
    painter.reset();

    EXPECT_FALSE (nothing.isValid());
    EXPECT_FALSE (cache.grainSlots[1].image.isValid());
}

TEST_F (PainterTest, EmptyGlowGroupLeavesTheTargetUnchanged)
{
    auto reference = makeImage (62, 40);
    auto image = makeImage (62, 40);
    // At scale 0.1 the canvas maps to 62 × 40 pixels; a glow with nothing inside must leave the
    // target as it was.
    drawShapes (*painterOver (reference, 0.1f));

    auto painter = painterOver (image, 0.1f);
    drawShapes (*painter);
    painter->beginGlow (juce::Colours::white, 5.0f, juce::Colours::black);
    painter->endGlow();
    painter.reset();

    EXPECT_TRUE (samePixels (reference, image));
}

TEST_F (PainterTest, GlowCastsAShadowDownAndRightAndDrawsTheShapesOnTop)
{
    auto image = makeImage (620, 400);
    auto painter = painterOver (image);
    painter->beginGlow (juce::Colours::transparentBlack, 5.0f, juce::Colour (0xff000000));
    painter->drawPath (rectangle (100, 100, 40, 40), fill (juce::Colour (0xffffffff)));
    painter->endGlow();
    painter.reset();

    // The shape spans canvas 100 to 140 at scale 1, and white premultiplied has a full blue byte.
    // Pixels one unit past its bottom and right edges must carry more shadow than those the same
    // distance above and left, and a distant pixel stays empty.
    EXPECT_EQ (bytesAt (image, 120, 120)[0], 255); // the shape itself, white, on top
    EXPECT_GT (bytesAt (image, 120, 141)[3], 200); // shadow just below
    EXPECT_GT (bytesAt (image, 120, 141)[3], bytesAt (image, 120, 98)[3]); // more below than above
    EXPECT_GT (bytesAt (image, 141, 120)[3], bytesAt (image, 98, 120)[3]); // more right than left
    EXPECT_EQ (bytesAt (image, 300, 300)[3], 0);
}

TEST_F (PainterTest, BackdropFillsWithTheBackgroundAndScalesTheHazeCells)
{
    auto haze = makeImage (4, 3);
    haze.setPixelAt (1, 1, juce::Colour (0xff00ff00));
    // 124 × 80 pixels at scale 0.2 is a 620 × 400 canvas.
    auto image = makeImage (124, 80); // scale 0.2

    // Each 30-unit haze cell is 6 device pixels, so cell (1, 1) spans pixels 6 to 11 and pixel 12
    // is background again. Grain amount 0 leaves the background colour exact, read back in B, G,
    // R, A order.
    painterOver (image, 0.2f)->drawBackdrop (juce::Colour (0xff102030), haze, 30.0f, 2, 0.0f);

    EXPECT_EQ (bytesAt (image, 100, 70), (std::array<uint8_t, 4> { 0x30, 0x20, 0x10, 0xff }));
    EXPECT_EQ (bytesAt (image, 3, 3), (std::array<uint8_t, 4> { 0x30, 0x20, 0x10, 0xff })); // transparent cell
    EXPECT_EQ (bytesAt (image, 6, 6)[1], 0xff);    // cell (1, 1) covers device pixels 6..11
    EXPECT_EQ (bytesAt (image, 11, 11)[1], 0xff);
    EXPECT_EQ (bytesAt (image, 12, 12)[1], 0x20);
}

TEST_F (PainterTest, NoiseImagesAreCachedPerSeedAndSize)
{
    auto small = makeImage (62, 40);
    // Grain images live in slots chosen by the seed's low three bits, and each slot remembers its
    // seed as key and its size. The same seed and size reuse the image, and a larger target
    // remakes it. Seed 11 lands in slot 3 and replaces key 3. A wobble with seed 1 fills wobble
    // slot 1 only.
    painterOver (small, 0.1f)->drawBackdrop (juce::Colours::white, {}, 3.0f, 3, 0.08f);
    const auto first = cache.grainSlots[3].image;
    ASSERT_TRUE (first.isValid());
    EXPECT_EQ (cache.grainSlots[3].key, 3);

    painterOver (small, 0.1f)->drawBackdrop (juce::Colours::white, {}, 3.0f, 3, 0.08f);
    EXPECT_TRUE (cache.grainSlots[3].image == first); // the same image, not remade

    auto large = makeImage (124, 80);
    painterOver (large, 0.2f)->drawBackdrop (juce::Colours::white, {}, 3.0f, 3, 0.08f);
    EXPECT_FALSE (cache.grainSlots[3].image == first);
    EXPECT_EQ (cache.grainSlots[3].width, 124);

    painterOver (large, 0.2f)->drawBackdrop (juce::Colours::white, {}, 3.0f, 11, 0.08f); // 11 & 7 = 3
    EXPECT_EQ (cache.grainSlots[3].key, 11);

    auto painter = painterOver (large, 0.2f);
    painter->beginWobble();
    painter->endWobble();
    EXPECT_TRUE (cache.wobbleSlots[1].image.isValid());
    EXPECT_EQ (cache.wobbleSlots[1].frequency, 0.03f);
    EXPECT_FALSE (cache.wobbleSlots[2].image.isValid());
}

TEST_F (PainterTest, GrainIsGrey)
{
    auto image = makeImage (62, 40);
    painterOver (image, 0.1f)->drawBackdrop (juce::Colours::white, {}, 3.0f, 5, 0.08f);

    const juce::Image::BitmapData grain (cache.grainSlots[5].image, juce::Image::BitmapData::readOnly);
    // Sampling every fifth column of every seventh row, blue and green must be within 1 of red, so
    // the grain carries no hue.
    for (int y = 0; y < grain.height; y += 7)
        for (int x = 0; x < grain.width; x += 5)
        {
            const auto* p = grain.getPixelPointer (x, y);
            EXPECT_NEAR (p[0], p[2], 1);
            EXPECT_NEAR (p[1], p[2], 1);
        }
}

TEST_F (PainterTest, DrawImageCopiesPixelForPixel)
{
    auto source = makeImage (30, 20);
    drawShapes (*painterOver (source, 0.7f));
    auto image = makeImage (30, 20);

    // A copy at the same scale must reproduce the source exactly.
    painterOver (image, 0.7f)->drawImage (source);

    EXPECT_TRUE (samePixels (source, image));
}

// What the cache keeps between painters (the backdrop, the wobble's displacement table) must
// follow every input it depends on: after each change a warm cache draws what a fresh one does.
TEST_F (PainterTest, WarmCacheDrawsWhatAFreshOneDoesAfterEachChange)
{
    // Rewriting a haze pixel in place keeps the same image object, so the cache has to notice
    // changed pixel content, not just a different image.
    auto haze = makeImage (4, 3);
    auto background = juce::Colour (0xff102030);

    const auto render = [&] (PainterCache& withCache)
    {
        auto image = makeImage (64, 56);
        // Each render starts from a new target; cached state only travels through withCache.
        auto painter = createCairoPainter (image, 2.0f, &wobble, &withCache);
        painter->drawBackdrop (background, haze, 30.0f, wobble.seed, 0.08f);
        painter->beginWobble();
        drawShapes (*painter);
        painter->endWobble();
        return image;
    };

    const std::initializer_list<Change> changes = {
        { "haze pixels rewritten in place", [&] { haze.setPixelAt (0, 0, juce::Colour (0xff00ff00)); } },
        { "background", [&] { background = juce::Colour (0xff203040); } },
        { "wobble amplitude", [&] { wobble.amplitude = 3.0f; } },
        { "seed", [&] { wobble.seed = 2; } },
    };

    expectWarmCacheDrawsWhatAFreshOneDoes (render, changes);
}

// A wobble drawn again with the cache of the last one is redrawn only where its shapes
// changed; a change of shapes, glow or displacement must give the pixels of a fresh drawing.
TEST_F (PainterTest, WobbleRedrawnInPartsDrawsWhatAFreshOneDoes)
{
    // moved shifts the ellipse inside the glow and the bar drawn after it; extraShape adds one
    // more glowing shape.
    float moved = 0.0f;
    bool extraShape = false;
    auto glowColour = juce::Colour (0xc0fff0d0);

    const auto render = [&] (PainterCache& withCache)
    {
        auto image = makeImage (310, 200);
        auto painter = createCairoPainter (image, 0.5f, &wobble, &withCache);

        auto frame = fill (juce::Colour (0xff203040));
        frame.fill = false;
        frame.stroke = true;
        frame.strokeColour = juce::Colour (0xff203040);
        frame.strokeWidth = 1.5f;
        // The frame is drawn outside the wobble and never changes.
        painter->drawPath (rectangle (7, 7, 606, 386), frame);

        painter->beginWobble();
        painter->beginGlow (glowColour, 5.0f, juce::Colour (0x80000000));
        // Six fixed rectangles keep most of the glow group the same while the ellipse moves, so
        // only part of the layer differs between renders.
        for (int i = 0; i < 6; ++i)
            painter->drawPath (rectangle (40.0f + 90.0f * (float) i, 60.0f, 50.0f, 40.0f), fill (juce::Colour (0xff336699)));
        juce::Path moving;
        moving.addEllipse (100.0f + moved, 200.0f, 60.0f, 30.0f);
        painter->drawPath (moving, fill (juce::Colour (0xcc993322)));
        if (extraShape)
            painter->drawPath (rectangle (400, 250, 30, 80), fill (juce::Colour (0xff119955)));
        painter->endGlow();
        painter->drawPath (rectangle (300.0f + moved, 320.0f, 200.0f, 20.0f), fill (juce::Colour (0x80ffffff)));
        painter->endWobble();
        return image;
    };

    // Removing the extra shape returns the scene to an earlier state, which the warm cache must
    // still draw as a fresh one would.
    const std::initializer_list<Change> changes = {
        { "a shape moved", [&] { moved = 7.0f; } },
        { "a shape moved again", [&] { moved = 19.5f; } },
        { "a shape added", [&] { extraShape = true; } },
        { "a shape removed", [&] { extraShape = false; } },
        { "glow colour", [&] { glowColour = juce::Colour (0xc0d0f0ff); } },
        { "seed", [&] { wobble.seed = 3; moved = 4.0f; } },
        { "amplitude", [&] { wobble.amplitude = 4.0f; moved = 30.0f; } },
    };

    expectWarmCacheDrawsWhatAFreshOneDoes (render, changes);
}
// A composite of a wobble's target over a kept backdrop is redone only where the wobble changed
// the target since the composite before, and the wobble over the target it left only where its
// layer changed: each must equal one made afresh.
TEST_F (PainterTest, CompositeRedoneInPartsDrawsWhatAFreshOneDoes)
{
    float moved = 0.0f;
    auto glowColour = juce::Colour (0xc0fff0d0);
    auto frameColour = juce::Colour (0xff203040);
    const auto haze = makeImage (4, 3);
    const auto keptLayer = makeImage (124, 80), keptComposite = makeImage (124, 80);

    const auto render = [&] (PainterCache& withCache)
    {
        // Only the fixture's cache counts as warm: a warm render reuses the two kept images, and a
        // fresh one starts from blank ones.
        const bool warm = &withCache == &cache;
        // juce::Image copies share pixel data, so a warm render draws into the kept images,
        // starting from what the previous warm render left there.
        auto layer = warm ? keptLayer : makeImage (124, 80);
        auto composite = warm ? keptComposite : makeImage (124, 80);
        {
            auto painter = createCairoPainter (layer, 0.2f, &wobble, &withCache);
            auto frame = fill (frameColour);
            frame.fill = false;
            frame.stroke = true;
            frame.strokeColour = frameColour;
            frame.strokeWidth = 1.5f;
            painter->drawPath (rectangle (7, 7, 606, 386), frame);
            painter->beginWobble();
            painter->beginGlow (glowColour, 5.0f, juce::Colour (0x80000000));
            painter->drawPath (rectangle (40.0f, 60.0f, 50.0f, 40.0f), fill (juce::Colour (0xff336699)));
            juce::Path moving;
            moving.addEllipse (300.0f + moved, 200.0f, 60.0f, 30.0f);
            painter->drawPath (moving, fill (juce::Colour (0xcc993322)));
            painter->endGlow();
            painter->endWobble();
        }
        {
            auto painter = createCairoPainter (composite, 0.2f, &wobble, &withCache);
            // The composite is rebuilt over the backdrop from the layer just drawn.
            painter->drawBackdrop (juce::Colour (0xff102030), haze, 30.0f, wobble.seed, 0.08f);
            painter->drawImage (layer);
        }
        // A copy is returned because the next warm render overwrites the kept composite's pixels,
        // which would otherwise also change the image held as the previous one.
        return composite.createCopy();
    };

    // The frame colour change lies outside the wobble; the move that follows checks partial
    // compositing after such a change.
    expectWarmCacheDrawsWhatAFreshOneDoes (render, {
        { "a shape moved", [&] { moved = 40.0f; } },
        { "a shape moved again", [&] { moved = 150.0f; } },
        { "glow colour", [&] { glowColour = juce::Colour (0xc0d0f0ff); } },
        { "frame colour", [&] { frameColour = juce::Colour (0xff304020); } },
        { "a shape moved after the frame changed", [&] { moved = 90.0f; } },
        { "seed", [&] { wobble.seed = 3; } },
    });
}
} // namespace
