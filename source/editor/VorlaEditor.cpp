#include "editor/VorlaEditor.h"

#include "editor/controls/SketchControl.h"
#include "processor/VorlaProcessor.h"

#include <utility>

using namespace vorla::ui;

VorlaEditor::VorlaEditor (VorlaProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      context (p.parameters),
      canvas (std::make_unique<EditorCanvas> (&context)),
      windowSystem (createChildWindowSystem())
{
    // The canvas paints every pixel of the window (its edge strips reach past its own bounds), so
    // nothing behind the editor needs painting.
    setOpaque (true);
    setPaintingIsUnclipped (true);
    addAndMakeVisible (*canvas);

    const int w = juce::jlimit (minWidth, maxWidth, (int) p.editorWidth.load (std::memory_order_relaxed));

    setResizable (true, true);
    setResizeLimits (minWidth, 400, maxWidth, 1200);
    getConstrainer()->setFixedAspectRatio (1.55);
    setSize (w, juce::roundToInt (w * 400.0 / 620.0));

    // One 100 ms step at once: the frame counter starts at 1 and the haze picture exists
    // before the first paint.
    tick (100.0);
    startTimer (33);
}

VorlaEditor::~VorlaEditor()
{
    stopTimer();
    canvas.reset();
}

void VorlaEditor::resized()
{
    canvas->setBounds (0, 0, EditorCanvas::width, EditorCanvas::height);
    canvas->setTransform (juce::AffineTransform::scale ((float) getWidth() / (float) EditorCanvas::width));
    processor.editorWidth.store (getWidth(), std::memory_order_relaxed);
}

void VorlaEditor::timerCallback()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    const double dt = lastTimeMs > 0.0 ? juce::jlimit (0.0, 100.0, now - lastTimeMs) : 33.0;
    lastTimeMs = now;

    tick (dt);

    if (auto* peer = getPeer())
    {
        if (windowSystem != nullptr)
            closeChildWindowGap (*windowSystem, peer->getNativeHandle());
        repaintWithoutVBlank (*peer);
    }
}

void VorlaEditor::repaintWithoutVBlank (juce::ComponentPeer& peer)
{
    if (std::exchange (vBlanksSeen, vBlanks) != vBlanks)
        ticksWithoutVBlank = 0;
    else if (++ticksWithoutVBlank >= 2)
        peer.performAnyPendingRepaintsNow();
}

void VorlaEditor::tick (double dt)
{
    bool advanced = false;

    frameClock += dt;
    if (frameClock >= 100.0)
    {
        ++context.frame;
        frameClock -= 100.0;
        advanced = true;
    }

    seedClock += dt;
    if (seedClock >= 500.0)
    {
        context.wobble.seed = context.wobble.seed % 7 + 1;
        seedClock -= 500.0;
        advanced = true;
    }

    const auto& meters = processor.engine.meters();
    const float swell = meters.swell.load (std::memory_order_relaxed);
    const float inputPeak = meters.inputPeak.load (std::memory_order_relaxed);
    const float wetPeak = meters.wetPeak.load (std::memory_order_relaxed);
    const float breatheDepth = juce::jlimit (0.0f, 1.0f, meters.breatheDepth.load (std::memory_order_relaxed));
    const float burnActivity = juce::jlimit (0.0f, 1.0f, meters.burnActivity.load (std::memory_order_relaxed));
    const float swellShare = juce::jlimit (0.0f, 1.0f, swell);

    auto& parameters = context.parameters;

    if (advanced)
    {
        context.swell = swell;
        context.breatheDepth = breatheDepth;
        context.burnActivity = burnActivity;
        context.wobble.amplitude = (parameters.getParameter (vorla::params::haze.id)->getValue() + 2.2f) + 0.7f * swellShare;
    }

    const int mode = juce::jlimit (0, 3, juce::roundToInt (plainValueOf (*parameters.getParameter (vorla::params::mode.id))));
    const bool bypass = parameters.getRawParameterValue (vorla::params::bypass.id)->load() >= 0.5f;

    // While nobody sees the canvas its clocks and state go on, so that the first picture shown
    // again is the one it would have been, but no picture is made.
    const bool seen = canvas->onScreen();

    // A change of mode or bypass fades the previous picture out. A second change during a fade
    // keeps what was still visible of the first. Nobody saw the picture of a change made unseen.
    if ((mode != context.mode || bypass != lastBypass) && ticked && seen && canvas->composite().isValid())
    {
        auto copy = canvas->composite().createCopy();

        if (canvas->fadeSnapshot.isValid() && canvas->fade > 0.0f)
        {
            const float f = canvas->fade;
            juce::Graphics g (copy);
            g.setOpacity ((3.0f - 2.0f * f) * f * f);
            g.drawImageAt (canvas->fadeSnapshot, 0, 0);
        }

        canvas->fadeSnapshot = copy;
        canvas->fade = 1.0f;
    }

    context.mode = mode;
    lastBypass = bypass;
    ticked = true;

    // A cross-fade, to its last step, changes every pixel.
    const bool fading = canvas->fade > 0.0f;
    if (fading)
    {
        canvas->fade = std::max (canvas->fade - (float) (dt / 450.0), 0.0f);
        if (canvas->fade <= 0.0f)
            canvas->fadeSnapshot = {};
    }

    HazeState state;
    state.mode = mode;
    state.wetPeak = wetPeak;
    state.inputPeak = inputPeak;
    state.swell = swellShare;
    state.breatheDepth = breatheDepth;
    state.burnActivity = burnActivity;

    for (const auto& entry : hazeParamTable)
    {
        auto* parameter = parameters.getParameter (entry.id);
        state.current.*entry.field = parameter->getValue();
        state.defaults.*entry.field = parameter->getDefaultValue();
    }

    state.current.interval = juce::roundToInt (parameters.getParameter (vorla::params::interval.id)->getValue() * 2.0f);

    hazeMovedUnseen = context.haze.update (state, (float) (dt / 1000.0)) || hazeMovedUnseen;
    if (! seen)
        return;

    canvas->update (std::exchange (hazeMovedUnseen, false));

    if (fading)
        canvas->repaint();
}
