/*
 * Draws the editor's whole face as a display list that a render thread turns into a picture. The
 * constructor places and stacks the controls, and a control's edit calls update at once; update
 * asks refresh whether the layer key (frame, swell, breathe depth, burn activity, mode and every
 * parameter value), the haze, the wobble or the picture scale changed, re-records the display list
 * when the key did, and sends nextRequest to the render thread. The render thread's callback
 * triggers an async update whose handler takes the picture and either pushes its changed pixels to
 * the native window through the presenter or repaints the changed areas, which paint then fills
 * from the composite.
 */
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

    // The frame spans 7..613 across and 7..393 down, and the header line at y 56 spans the same
    // width.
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
        // dx puts the rotated word's left edge at 7 plus half the space its height leaves in the
        // 49-pixel band between 7 and 56; e.g. a box 40 high gives a 4.5 margin, left edge at
        // 11.5. dy moves its vertical centre to 31.5, the band's middle.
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

    // The width of the composite for a physical scale: the canvas at that scale limited to 1..2.
    int compositeWidthAt (float physicalScale)
    {
        // E.g. a physical scale of 1.5 gives 1.5 times the canvas width, 3 gives twice it and 0.5
        // gives it unscaled.
        return (int) std::nearbyint ((float) EditorCanvas::width * juce::jlimit (1.0f, 2.0f, physicalScale));
    }

    // Two elliptical arcs, 88 across and 138 down, around (156, 213) and (464, 213); they mirror
    // each other about x 310, so the same t gives mirrored points.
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
      bypassButton (context, params::bypass.id),
      presenter (createWindowPresenter()),
      renderThread ([this] { triggerAsyncUpdate(); },
                    [shared = presenter] (int w, int h) { return shared != nullptr ? shared->makeImage (w, h) : windowpixels::plainImage (w, h); })
{
    feedSlider.setHelpText ("how much bloom flows back into haze; drag along the arc, scroll or use arrow keys");
    blendSlider.setHelpText ("balance of haze and bloom in the wet sound; drag sideways, scroll or use arrow keys");
    intervalStairs.setHelpText ("interval of the shimmer: click a step or use arrow keys");
    modeButtons.setHelpText ("day and night voicings: click a button to latch it, both lit = dusk; keys d and n");
    bypassButton.setHelpText ("bypass: the dry signal alone, crossfaded; click, space or return");

    setPaintingIsUnclipped (true);
    layoutControls();

    // Controls are added in this order, later ones above earlier ones; the loop below then raises
    // the small knobs.
    for (auto* control : std::initializer_list<juce::Component*> {
             &modeButtons, &intervalStairs, &rateKnob, &widthKnob, &choirKnob, &breatheKnob, &hazeKnob,
             &feedSlider, &blendSlider, &tintKnob, &mixKnob, &verbRange, &hazeRange, &bloomKnob,
             &spaceKnob, &decayKnob, &shineKnob, &burnKnob, &bypassButton })
        addAndMakeVisible (control);

    // The ten small knobs lie above the large knobs and sliders where their bounds overlap.
    for (auto* knob : { &rateKnob, &widthKnob, &choirKnob, &breatheKnob, &spaceKnob,
                        &decayKnob, &shineKnob, &burnKnob, &tintKnob, &mixKnob })
        knob->toFront (false);

    // drawList sets the order in which controls paint into the display list, separate from the
    // component stacking; the two range controls are drawn last.
    drawList = { &modeButtons, &intervalStairs, &bypassButton, &feedSlider, &blendSlider,
                 &hazeKnob, &bloomKnob, &tintKnob, &mixKnob, &rateKnob, &spaceKnob, &decayKnob,
                 &widthKnob, &shineKnob, &choirKnob, &breatheKnob, &burnKnob, &verbRange, &hazeRange };

    setSize (width, height);

    // A control's edit shows at once, not with the next tick.
    context->edited = [this] { update (false); };
}

EditorCanvas::~EditorCanvas()
{
    // Clearing the callback keeps an edit after destruction from calling update on this object.
    context->edited = nullptr;
}

void EditorCanvas::layoutControls()
{
    constexpr int stacked = 0, inlineLabels = 1;

    hazeKnob.setGeometry (172.0f, 196.0f, 144.0f, -3.0f, stacked, 120.0f, 22.0f);
    bloomKnob.setGeometry (448.0f, 196.0f, 144.0f, 2.0f, stacked, 120.0f, 22.0f);

    // The eight small knobs sit on two mirrored arcs, at 124, 163, 197 and 236 degrees.
    const float t124 = 2.1642082f, t163 = 2.8448865f, t197 = 3.4382987f, t236 = 4.118977f;
    // place gives every small knob the same size and label layout, differing only in centre and
    // tilt; mirrored pairs share an angle and take opposite tilts.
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

    // The wobble is not drawn by the controls: the request takes it as it is.
    key.clear();
    // Five context values, then one entry per parameter in the processor's order, so two keys
    // compare equal only when every value matches.
    key.reserve (5 + (size_t) parameters.size());
    key.insert (key.end(), { (float) context->frame, context->swell, context->breatheDepth, context->burnActivity,
                             (float) context->mode });

    for (auto* parameter : parameters)
        key.push_back (parameter->getValue());
}

const juce::Image& EditorCanvas::composite() const
{
    // A static empty image is returned before any picture exists, so callers always get a valid
    // reference.
    static const juce::Image none;
    const auto* shown = renderThread.shown();
    return shown != nullptr ? shown->composite : none;
}

void EditorCanvas::paint (juce::Graphics& g)
{
    notePaintScale (g.getInternalContext().getPhysicalPixelScaleFactor());

    // A paint at a scale the pictures are not made at asks for one at it; meanwhile the last
    // picture is stretched.
    if (pictureScale() != lastRequest.physicalScale)
        renderThread.request (nextRequest());

    const auto* picture = renderThread.shown();
    if (picture == nullptr)
    {
        // With no picture yet, the current mode's background fills the canvas.
        g.fillAll (paletteFor (context->mode).background);
        return;
    }

    const auto& composite = picture->composite;
    const int cw = composite.getWidth(), ch = composite.getHeight();
    const auto area = getLocalBounds().toFloat();
    const bool fading = fadeSnapshot.isValid() && fade > 0.0f;

    // Above scale 2 the window's own pixels are the picture stretched already, pixel for pixel as
    // the window would. (Up to it they are the composite, which the framework copies faster.)
    if (picture->stretched && picture->physicalScale == paintedScale && ! fading)
    {
        windowpixels::paint (g, paintedScale, picture->window);
        return;
    }

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    for (const auto& strip : edgeStrips (cw, ch))
    {
        const auto d = strip.destination, s = strip.source;
        g.drawImage (composite, d.getX(), d.getY(), d.getWidth(), d.getHeight(), s.getX(), s.getY(), s.getWidth(), s.getHeight());
    }

    g.drawImage (composite, area, juce::RectanglePlacement::stretchToFit);

    if (fading)
    {
        // Opacity follows the smoothstep 3f² − 2f³: fade 0.5 gives 0.5, 0.25 about 0.156, and 1
        // gives full opacity.
        g.setOpacity ((3.0f - 2.0f * fade) * fade * fade);
        g.drawImage (fadeSnapshot, area, juce::RectanglePlacement::stretchToFit);
    }
}

void EditorCanvas::notePaintScale (float physicalScale)
{
    paintedScale = physicalScale;
    // The time of the last width change lets pictureScale keep the old scale for 150 ms during a
    // live resize.
    const int w = compositeWidthAt (paintedScale);
    if (w != lastWidth)
    {
        lastWidth = w;
        widthChangedAt = juce::Time::getMillisecondCounterHiRes();
    }
}

float EditorCanvas::pictureScale() const
{
    // Before the first paint: the scale the window has on a display of scale 1.
    if (paintedScale <= 0.0f)
        return juce::Component::getApproximateScaleFactorForComponent (this);

    // During a live resize the last picture is stretched until the width has settled.
    const auto* shown = renderThread.shown();
    // E.g. a width change 100 ms ago keeps the previous request's scale; from 150 ms on, the
    // painted scale is used.
    if (getPeer() != nullptr && shown != nullptr && shown->composite.getWidth() != lastWidth
        && juce::Time::getMillisecondCounterHiRes() - widthChangedAt < 150.0)
        return lastRequest.physicalScale;

    return paintedScale;
}

void EditorCanvas::update (bool hazeMoved)
{
    if (refresh (hazeMoved))
        renderThread.request (nextRequest());
}

bool EditorCanvas::refresh (bool hazeMoved)
{
    makeLayerKey (nextLayerKey);
    const bool keyChanged = nextLayerKey != layerKey; // NaN never compares equal, so it forces a new list
    if (keyChanged)
    {
        std::swap (layerKey, nextLayerKey);
        // The display list is re-recorded only when the key changed, with the palette of the
        // current mode.
        recordDisplayList (paletteFor (context->mode));
    }

    if (hazeMoved)
        ++hazeSerial;

    const auto& wobble = context->wobble, & shown = lastRequest.wobble;
    const bool wobbleChanged = wobble.seed != shown.seed || wobble.amplitude != shown.amplitude || wobble.frequency != shown.frequency;

    // Serial 0 means no request has been sent yet, so the first update always asks for a picture.
    return keyChanged || hazeMoved || wobbleChanged || pictureScale() != lastRequest.physicalScale || lastRequest.serial == 0;
}

const PictureRequest& EditorCanvas::nextRequest()
{
    auto& next = lastRequest;
    // next is lastRequest itself, so what is returned is also what refresh and paint compare
    // against next time.
    next.list = displayList;
    next.wobble = context->wobble;
    next.background = paletteFor (context->mode).background;
    // The haze frame is fetched only when hazeSerial has moved since the last request.
    if (next.hazeSerial != hazeSerial)
    {
        next.haze = context->haze.frame();
        next.hazeSerial = hazeSerial;
    }
    next.physicalScale = pictureScale();
    ++next.serial;
    return next;
}

void EditorCanvas::handleAsyncUpdate()
{
    takePicture();
}

const Picture* EditorCanvas::takePicture()
{
    // The picture shown goes back to the render thread to be drawn over: the window system must
    // have read it.
    if (presenter != nullptr && renderThread.holdsFinished())
        presenter->finishReading();

    const auto* picture = renderThread.take();
    // When the presenter cannot show the picture, its changed areas repaint through paint instead.
    if (picture != nullptr && ! showInWindow (*picture))
        for (const auto& area : picture->changedArea)
            repaint (area);
    return picture;
}

bool EditorCanvas::showInWindow (const Picture& picture)
{
    auto* peer = getPeer();
    // Falls back to repainting with no presenter or peer, an invalid window image, a picture made
    // for another scale, or while a fade snapshot exists.
    if (presenter == nullptr || peer == nullptr || ! picture.window.isValid() || picture.physicalScale != paintedScale
        || fadeSnapshot.isValid())
        return false;

    // What lies over the canvas (the window's resize corner) is the framework's to draw: the
    // pixels beneath it are repainted with it.
    juce::RectangleList<int> covered;
    if (auto* parent = getParentComponent())
        for (int i = parent->getIndexOfChildComponent (this) + 1; i < parent->getNumChildComponents(); ++i)
            if (auto* above = parent->getChildComponent (i); above->isVisible())
                covered.addWithoutMerging (getLocalArea (parent, above->getBounds()));

    juce::RectangleList<int> pixels (picture.changedPixels);
    for (const auto& r : covered)
        pixels.subtract ((r.toFloat() * paintedScale).getSmallestIntegerContainer().expanded (1));

    // An empty pixel list skips the presenter but still counts as shown.
    if (! pixels.isEmpty() && ! presenter->show (peer->getNativeHandle(), picture.window, pixels))
        return false;

    // The covered parts of changed areas repaint through the framework, so the siblings above draw
    // over current content.
    for (const auto& area : picture.changedArea)
        for (const auto& r : covered)
            if (area.intersects (r))
                repaint (area.getIntersection (r));
    return true;
}

bool EditorCanvas::onScreen()
{
    auto* peer = getPeer();
    // Without a peer the canvas counts as on screen.
    if (peer == nullptr)
        return true;

    // Any hidden component up the parent chain hides the canvas.
    for (juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;

    // The native window knows of every window it lies in, the framework only of its own.
    return presenter != nullptr ? presenter->isOnScreen (peer->getNativeHandle()) : ! peer->isMinimised();
}

void EditorCanvas::recordDisplayList (const Palette& palette)
{
    auto list = std::make_shared<DisplayList>();
    DisplayListRecorder painter (*list);

    drawFrame (painter, palette); // crisp: drawn before the wobble
    painter.beginWobble();
    painter.beginGlow (palette.glowLight, 5.0f, palette.glowShadow);
    drawTitle (painter, palette);

    for (auto* control : drawList)
        control->draw (painter);

    painter.endGlow();

    // The veil is drawn inside the wobble, over everything else, once bypass's raw value reaches
    // 0.5.
    if (context->parameters.getRawParameterValue (params::bypass.id)->load() >= 0.5f)
        drawBypassVeil (painter, palette);

    painter.endWobble();
    displayList = std::move (list);
}

void EditorCanvas::drawBypassVeil (Painter& painter, const Palette& palette)
{
    juce::Path veil;
    veil.addRectangle (0.0f, 0.0f, (float) width, (float) height);
    // A desaturated, partly transparent copy of the background covers the whole canvas.
    painter.drawPath (veil, fillStyle (palette.background.withSaturation (0.0f).withAlpha ((juce::uint8) 0xcc)));

    painter.beginGlow (palette.glowLight.withSaturation (0.0f), 5.0f, palette.glowShadow.withSaturation (0.0f));

    bypassButton.draw (painter); // the lit button shows through the veil

    auto word = textToPath ("bypassed", makeFont (110.0f, true), 0.0f, 0.0f, juce::Justification::left);
    word.applyTransform (juce::AffineTransform::rotation (titleTilt));
    const auto centre = word.getBounds().getCentre();
    // The rotated word is moved so that its centre lands at (310, 224.5).
    word.applyTransform (juce::AffineTransform::translation (310.0f - centre.x, 224.5f - centre.y));
    painter.drawPath (word, fillStyle (palette.ink.withSaturation (0.0f)));

    painter.endGlow();
}
} // namespace vorla::ui
