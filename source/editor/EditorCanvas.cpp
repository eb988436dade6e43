#include "editor/EditorCanvas.h"

#include "editor/controls/PathStyles.h"

#include <cmath>
#include <utility>

namespace vorla::ui
{
namespace
{
    // The title leans by two degrees.
    constexpr float titleTilt = -0.034906585f;

    void drawFrame (Painter& painter, const Palette& palette)
    {
        const auto style = strokeStyle (palette.inkSoft, 1.5f, 0.6f);

        juce::Path frame;
        frame.addRoundedRectangle (7.0f, 7.0f, 606.0f, 386.0f, 14.0f);
        painter.drawPath (frame, style);

        juce::Path header;
        header.startNewSubPath (7.0f, 56.0f);
        header.lineTo (613.0f, 56.0f);
        painter.drawPath (header, style);
    }

    void drawTitle (Painter& painter, const Palette& palette)
    {
        const auto titleFont = makeFont (34.0f, true);
        const auto byFont = makeFont (13.0f, false);
        const auto makerFont = makeFont (16.0f, true).withExtraKerningFactor (0.0625f);

        const juce::String product ("vorla");
        const float productWidth = textWidth (titleFont, product);

        // The tilted product word is centred in the header band, its left edge as far from
        // the frame as its top and bottom are from the band's edges.
        auto title = textToPath (product, titleFont, 0.0f, 0.0f, juce::Justification::left);
        title.applyTransform (juce::AffineTransform::rotation (titleTilt, productWidth * 0.5f, -10.0f));

        const auto box = title.getBounds();
        const float h = box.getHeight();
        const float dx = 7.0f + (49.0f - h) * 0.5f - box.getX();
        const float dy = 31.5f - (box.getY() + h * 0.5f);
        title.applyTransform (juce::AffineTransform::translation (dx, dy));
        painter.drawPath (title, fillStyle (palette.ink));

        // "by" and the maker stand upright on the product word's shifted baseline.
        const float byX = dx + productWidth + 8.0f;
        painter.drawPath (textToPath ("by", byFont, byX, dy, juce::Justification::left), fillStyle (palette.inkSoft));

        const float makerX = byX + textWidth (byFont, "by") + 4.0f;
        painter.drawPath (textToPath ("quorbel", makerFont, makerX, dy, juce::Justification::left), fillStyle (palette.accent));
    }

    // The composite's last column and row, stretched over the canvas's last unit and two beyond it
    // (it paints unclipped), so that no host background shows through a rounding gap at the
    // window's edges. Drawn under the composite.
    std::vector<Upscaler::Strip> edgeStrips (int compositeWidth, int compositeHeight)
    {
        constexpr int w = EditorCanvas::width, h = EditorCanvas::height;
        return { { { compositeWidth - 1, 0, 1, compositeHeight }, { w - 1, 0, 3, h } },
                 { { 0, compositeHeight - 1, compositeWidth, 1 }, { 0, h - 1, w + 2, 3 } } };
    }

    juce::Point<float> leftArc (float t) { return { 156.0f + 88.0f * std::cos (t), 213.0f - 138.0f * std::sin (t) }; }
    juce::Point<float> rightArc (float t) { return { 464.0f - 88.0f * std::cos (t), 213.0f - 138.0f * std::sin (t) }; }
} // namespace

EditorCanvas::EditorCanvas (EditorContext* contextToUse)
    : context (contextToUse),
      hazeKnob (context, KnobKind::haze, params::haze.id),
      bloomKnob (context, KnobKind::bloom, params::bloom.id),
      tintKnob (context, KnobKind::tint, params::tint.id),
      mixKnob (context, KnobKind::mix, params::mix.id),
      rateKnob (context, KnobKind::rate, params::rate.id),
      decayKnob (context, KnobKind::decay, params::decay.id),
      widthKnob (context, KnobKind::width, params::width.id),
      shineKnob (context, KnobKind::shine, params::shine.id),
      spaceKnob (context, KnobKind::space, params::space.id),
      choirKnob (context, KnobKind::choir, params::choir.id),
      breatheKnob (context, KnobKind::breathe, params::breathe.id),
      burnKnob (context, KnobKind::burn, params::burn.id),
      feedSlider (context, params::feed.id),
      blendSlider (context, params::blend.id),
      verbRange (context, params::lowcut.id, params::highcut.id, "verb", &Palette::rose),
      hazeRange (context, params::hazelowcut.id, params::hazehighcut.id, "haze", &Palette::accent),
      intervalStairs (context, params::interval.id),
      modeButtons (context, params::mode.id),
      bypassButton (context, params::bypass.id)
{
    feedSlider.setHelpText ("how much bloom flows back into haze; drag along the arc, scroll or use arrow keys");
    blendSlider.setHelpText ("balance of haze and bloom in the wet sound; drag sideways, scroll or use arrow keys");
    intervalStairs.setHelpText ("interval of the shimmer: click a step or use arrow keys");
    modeButtons.setHelpText ("day and night voicings: click a button to latch it, both lit = dusk; keys d and n");
    bypassButton.setHelpText ("bypass: the dry signal alone, crossfaded; click, space or return");

    setPaintingIsUnclipped (true);
    layoutControls();

    for (auto* control : std::initializer_list<juce::Component*> {
             &modeButtons, &intervalStairs, &rateKnob, &widthKnob, &choirKnob, &breatheKnob, &hazeKnob,
             &feedSlider, &blendSlider, &tintKnob, &mixKnob, &verbRange, &hazeRange, &bloomKnob,
             &spaceKnob, &decayKnob, &shineKnob, &burnKnob, &bypassButton })
        addAndMakeVisible (control);

    // The ten small knobs lie above the large knobs and sliders where their bounds overlap.
    for (auto* knob : { &rateKnob, &widthKnob, &choirKnob, &breatheKnob, &spaceKnob,
                        &decayKnob, &shineKnob, &burnKnob, &tintKnob, &mixKnob })
        knob->toFront (false);

    drawList = { &modeButtons, &intervalStairs, &bypassButton, &feedSlider, &blendSlider,
                 &hazeKnob, &bloomKnob, &tintKnob, &mixKnob, &rateKnob, &spaceKnob, &decayKnob,
                 &widthKnob, &shineKnob, &choirKnob, &breatheKnob, &burnKnob, &verbRange, &hazeRange };

    setSize (width, height);
}

EditorCanvas::~EditorCanvas() = default;

void EditorCanvas::layoutControls()
{
    constexpr int stacked = 0, inlineLabels = 1;

    hazeKnob.setGeometry (172.0f, 196.0f, 144.0f, -3.0f, stacked, 120.0f, 22.0f);
    bloomKnob.setGeometry (448.0f, 196.0f, 144.0f, 2.0f, stacked, 120.0f, 22.0f);

    // The eight small knobs sit on two mirrored arcs, at 124, 163, 197 and 236 degrees.
    const float t124 = 2.1642082f, t163 = 2.8448865f, t197 = 3.4382987f, t236 = 4.118977f;
    const auto place = [=] (SketchKnob& knob, juce::Point<float> centre, float tilt)
    { knob.setGeometry (centre.x, centre.y, 48.0f, tilt, inlineLabels, 72.0f, 0.0f); };

    place (rateKnob, leftArc (t124), -8.0f);
    place (spaceKnob, rightArc (t124), 8.0f);
    place (widthKnob, leftArc (t163), 3.0f);
    place (decayKnob, rightArc (t163), -3.0f);
    place (choirKnob, leftArc (t197), -3.0f);
    place (shineKnob, rightArc (t197), 3.0f);
    place (breatheKnob, leftArc (t236), 8.0f);
    place (burnKnob, rightArc (t236), -8.0f);

    tintKnob.setGeometry (270.0f, 262.0f, 56.0f, -3.0f, inlineLabels, 84.0f, 0.0f);
    mixKnob.setGeometry (350.0f, 262.0f, 56.0f, 2.0f, inlineLabels, 84.0f, 0.0f);

    blendSlider.setBounds (238, 184, 144, 40);
    feedSlider.setBounds (214, 75, 192, 85);
    verbRange.setBounds (170, 315, 280, 31);
    hazeRange.setBounds (170, 346, 280, 31);
    bypassButton.setBounds (526, 18, 60, 29);
    intervalStairs.setBounds (422, 13, 80, 42);
    modeButtons.setBounds (259, 17, 102, 29);
}

void EditorCanvas::makeLayerKey (std::vector<float>& key) const
{
    const auto& parameters = context->parameters.processor.getParameters();

    key.clear();
    key.reserve (8 + (size_t) parameters.size());
    key.insert (key.end(), { (float) context->frame, (float) context->wobble.seed, context->wobble.amplitude,
                             context->wobble.frequency, context->swell, context->breatheDepth,
                             context->burnActivity, (float) context->mode });

    for (auto* parameter : parameters)
        key.push_back (parameter->getValue());
}

void EditorCanvas::paint (juce::Graphics& g)
{
    paintedScale = g.getInternalContext().getPhysicalPixelScaleFactor();

    // What changed since the picture was rendered ahead may lie outside the area being painted.
    if (render (paintedScale) && ! g.getClipBounds().contains (getLocalBounds()))
        repaintChangedArea();

    const auto& picture = composite();
    if (! picture.isValid())
        return;

    const int cw = picture.getWidth(), ch = picture.getHeight();
    const auto area = getLocalBounds().toFloat();

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    for (const auto& strip : edgeStrips (cw, ch))
    {
        const auto d = strip.destination, s = strip.source;
        g.drawImage (picture, d.getX(), d.getY(), d.getWidth(), d.getHeight(), s.getX(), s.getY(), s.getWidth(), s.getHeight());
    }

    const bool fading = fadeSnapshot.isValid() && fade > 0.0f;

    // Above scale 2 the picture is stretched already, pixel for pixel as the window would.
    if (upscaledScale == paintedScale && ! fading)
    {
        upscaler.paint (g, paintedScale);
        return;
    }

    g.drawImage (picture, area, juce::RectanglePlacement::stretchToFit);

    if (fading)
    {
        g.setOpacity ((3.0f - 2.0f * fade) * fade * fade);
        g.drawImage (fadeSnapshot, area, juce::RectanglePlacement::stretchToFit);
    }
}

bool EditorCanvas::render (float physicalScale)
{
    const float compositeScale = juce::jlimit (1.0f, 2.0f, physicalScale);
    const int w = (int) std::nearbyint ((float) width * compositeScale);
    const int h = (int) std::nearbyint ((float) height * compositeScale);
    const float scale = (float) w / (float) width;

    const double now = juce::Time::getMillisecondCounterHiRes();
    if (w != lastWidth)
    {
        lastWidth = w;
        widthChangedAt = now;
    }

    // During a live resize the last picture is stretched until the width has settled.
    if (getPeer() != nullptr && composite().isValid() && compositeWidth != w && now - widthChangedAt < 150.0)
        return false;

    if (compositeWidth != w || compositeHeight != h)
    {
        compositor.setGeometry (w, h, scale, LayerRenderer::hazeCells (HazeField::cellColumns, HazeField::cellRows, 3.0f, w, h, scale));
        compositeWidth = w;
        compositeHeight = h;
        layerKey.clear();
        fadeSnapshot = {};
    }

    const auto palette = paletteFor (context->mode);
    auto* layerChanged = &noChanges;
    noChanges.reset (w, h, LayerRenderer::tileSize);

    makeLayerKey (nextLayerKey);
    if (nextLayerKey != layerKey) // NaN never compares equal, so it forces a rebuild
    {
        std::swap (layerKey, nextLayerKey);
        recordDisplayList (palette);
        renderer.render (displayList, context->wobble, w, h, scale);
        layerChanged = &renderer.changed();
    }

    compositor.compose ({ palette.background, &context->haze.image, 3.0f, context->wobble.seed, 0.08f },
                        renderer.staticLayer(), *layerChanged);

    upscaledScale = 0.0f;
    if (physicalScale > 2.0f && upscaler.setGeometry (w, h, getLocalBounds().toFloat(), edgeStrips (w, h), physicalScale))
    {
        upscaler.update (composite(), compositor.changed());
        upscaledScale = physicalScale;
    }

    return compositor.changed().any();
}

void EditorCanvas::recordDisplayList (const Palette& palette)
{
    DisplayListRecorder painter (displayList);

    drawFrame (painter, palette); // crisp: drawn before the wobble
    painter.beginWobble();
    painter.beginGlow (palette.glowLight, 5.0f, palette.glowShadow);
    drawTitle (painter, palette);

    for (auto* control : drawList)
        control->draw (painter);

    painter.endGlow();

    if (context->parameters.getRawParameterValue (params::bypass.id)->load() >= 0.5f)
        drawBypassVeil (painter, palette);

    painter.endWobble();
}

void EditorCanvas::renderAndRepaint()
{
    // Without a window, or before its first paint, the paint renders by itself.
    if (getPeer() == nullptr || paintedScale <= 0.0f)
        repaint();
    else if (render (paintedScale))
        repaintChangedArea();
}

void EditorCanvas::repaintChangedArea()
{
    for (const auto& area : changedArea())
        repaint (area);
}

juce::RectangleList<int> EditorCanvas::changedArea()
{
    // Above scale 2 the window's own pixels changed where the stretched picture did.
    const bool upscaled = upscaledScale > 0.0f;
    auto& tiles = upscaled ? upscaler.changed() : compositor.changed();
    if (tiles.all())
        return getLocalBounds();

    // Few large areas cost the window's clipping less than many small ones.
    repaintBlocks.reset (tiles.getWidth(), tiles.getHeight(), 64);
    tiles.forEachRect ([this] (juce::Rectangle<int> r) { repaintBlocks.mark (r); });

    // The window resamples the composite unless the scales agree: a pixel reaches its neighbours.
    const float unitsPerPixel = upscaled ? 1.0f / upscaledScale : (float) width / (float) compositeWidth;
    const float margin = upscaled ? 1.0f : 2.0f;
    juce::RectangleList<int> area;
    repaintBlocks.forEachRect ([&] (juce::Rectangle<int> r)
                               { area.addWithoutMerging ((r.toFloat() * unitsPerPixel).expanded (margin).getSmallestIntegerContainer()); });
    return area;
}

void EditorCanvas::drawBypassVeil (Painter& painter, const Palette& palette)
{
    juce::Path veil;
    veil.addRectangle (0.0f, 0.0f, (float) width, (float) height);
    painter.drawPath (veil, fillStyle (palette.background.withSaturation (0.0f).withAlpha ((juce::uint8) 0xcc)));

    painter.beginGlow (palette.glowLight.withSaturation (0.0f), 5.0f, palette.glowShadow.withSaturation (0.0f));

    bypassButton.draw (painter); // the lit button shows through the veil

    auto word = textToPath ("bypassed", makeFont (110.0f, true), 0.0f, 0.0f, juce::Justification::left);
    word.applyTransform (juce::AffineTransform::rotation (titleTilt));
    const auto centre = word.getBounds().getCentre();
    word.applyTransform (juce::AffineTransform::translation (310.0f - centre.x, 224.5f - centre.y));
    painter.drawPath (word, fillStyle (palette.ink.withSaturation (0.0f)));

    painter.endGlow();
}
} // namespace vorla::ui
