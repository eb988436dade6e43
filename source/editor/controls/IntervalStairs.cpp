/*
 * Implements the interval stairs: three steps chosen by click or arrow keys through a plain-value
 * gesture, with a figure that hops and bounces on them. figurePose is a pure function of the start
 * step, the target step and the frames elapsed. draw keeps the hop state in shownStep, hopFrom and
 * hopStartFrame, and starts a new hop whenever the current step differs from shownStep. It paints
 * the steps, label, shadow and figure in a 130-unit box scaled to the control's width.
 */
#include "editor/controls/IntervalStairs.h"

#include "editor/Palette.h"
#include "editor/controls/GlyphShapes.h"

#include <cmath>

namespace vorla::ui
{
namespace
{
    // Step tops rise 11 units per step; y grows downward, so the octave step stands highest.
    constexpr float stepTops[] = { 28.0f, 17.0f, 6.0f };
    constexpr const char* stepWords[] = { "fourth", "fifth", "octave" };

    // Each step is 40 wide with a 3-unit gap after a 4-unit margin, so the centres are 24, 67 and
    // 110.
    float stepCentre (int step) { return 43.0f * (float) step + 24.0f; }
} // namespace

FigurePose figurePose (int hopFrom, int step, int elapsed)
{
    FigurePose pose;

    // Zero or negative elapsed frames mean the hop has not begun.
    if (elapsed <= 0)
    {
        // Crouched on the old step, about to jump.
        pose.x = stepCentre (hopFrom);
        pose.top = stepTops[hopFrom];
        pose.scaleX = 1.25f;
        pose.scaleY = 0.75f;
        return pose;
    }

    if (elapsed < 5)
    {
        // m is a smoothstep of the frame fraction. At elapsed 2, u is 0.4 and m is 0.352, so the
        // figure is about a third of the way across with lift 28 × 0.4 × 0.6 = 6.72.
        const float u = (float) elapsed / 5.0f;
        const float m = (3.0f - 2.0f * u) * u * u;
        pose.x = stepCentre (hopFrom) + (stepCentre (step) - stepCentre (hopFrom)) * m;
        pose.top = stepTops[hopFrom] + (stepTops[step] - stepTops[hopFrom]) * m;
        pose.lift = 28.0f * u * (1.0f - u);
        pose.scaleX = 0.9f;
        pose.scaleY = 1.12f;
        return pose;
    }

    // Higher steps bounce faster and higher.
    constexpr int periods[] = { 10, 8, 6 };
    constexpr float heights[] = { 2.5f, 3.5f, 4.5f };
    const float height = heights[step];
    // The bounce phase restarts every period frames. On the octave step (period 6), elapsed 8
    // gives u 0.5 and lift 4 × 4.5 × 0.25 = 4.5, the peak.
    const float u = (float) ((elapsed - 5) % periods[step]) / (float) periods[step];

    pose.x = stepCentre (step);
    pose.top = stepTops[step];
    pose.lift = 4.0f * height * u * (1.0f - u);
    pose.shadow = true;

    // Squashed on landing and at each touch-down, stretched while rising and falling near the step.
    auto squash = [&pose] (float sx, float sy)
    {
        pose.scaleX = sx;
        pose.scaleY = sy;
    };

    // Elapsed 5 also has u 0, so it is tested first to get the deeper landing squash instead of
    // the ordinary touch-down.
    if (elapsed == 5)
        squash (1.35f, 0.65f);
    else if (u == 0.0f)
        squash (1.2f, 0.8f);
    else if (pose.lift < 0.6f * height)
        squash (0.93f, 1.08f);

    return pose;
}

IntervalStairs::IntervalStairs (EditorContext* editorContext, const char* parameterId)
    : SketchControl (editorContext, parameterId)
{
}

int IntervalStairs::currentStep() const
{
    // The plain value is rounded, then clamped to 0..2, so 1.6 reads as the octave step.
    return juce::jlimit (0, 2, juce::roundToInt (denormalisedValue()));
}

void IntervalStairs::selectStep (int step)
{
    setPlainInGesture ((float) juce::jlimit (0, 2, step));
}

void IntervalStairs::mouseDown (const juce::MouseEvent& event)
{
    const float s = (float) getWidth() / 130.0f;
    // The click is converted to box units, the 4-unit margin is removed and the result is divided
    // by the 43-unit pitch. A click in a gap counts as the step on its left, and clicks beyond
    // either end are clamped by selectStep.
    selectStep ((int) std::floor ((event.position.x / s - 4.0f) / 43.0f));
}

bool IntervalStairs::keyPressed (const juce::KeyPress& key)
{
    const int direction = arrowDirection (key);

    if (direction == 0)
        return false;

    // At either end the key is still consumed; the clamp in selectStep keeps the step where it is.
    selectStep (currentStep() + direction);
    return true;
}

void IntervalStairs::draw (Painter& painter)
{
    const Palette palette = paletteFor (context->mode);
    const float s = (float) getWidth() / 130.0f;
    const auto box = juce::AffineTransform::scale (s);
    const int k = currentStep();

    // Paths arrive in box units. Both the geometry and the stroke width are scaled by s, so lines
    // thicken as the control grows.
    auto drawInBox = [&] (juce::Path path, PathStyle style)
    {
        path.applyTransform (box);
        style.strokeWidth *= s;
        drawPath (painter, std::move (path), style);
    };

    // Small fixed offsets make the steps slightly uneven, as if drawn by hand.
    constexpr float offsets[3][2] = { { 0.6f, -0.8f }, { -0.5f, 0.7f }, { 0.8f, -0.4f } };

    for (int i = 0; i < 3; ++i)
    {
        const float x = 43.0f * (float) i + 4.0f;
        const float top = stepTops[i];
        const float a = offsets[i][0];
        const float b = offsets[i][1];
        // Steps below the chosen one use the panel colour, the chosen one the accent colour, and
        // higher steps the background colour.
        const juce::Colour fill = i < k ? palette.panel : (i == k ? palette.accent : palette.background);
        drawInBox (polylinePath ({ { x, 41.0f }, { x + a, top }, { x + 40.0f + b, top + a }, { x + 40.0f, 41.0f } }),
                   fillStrokeStyle (fill, palette.ink, 3.0f));
    }

    const juce::Font nameFont = makeFont (14.0f, true);
    // The label sits just below the step bases at box y 41, converted to pixels.
    drawLabelPair (painter, "interval", nameFont, stepWords[k], makeFont (11.0f, false),
                   (float) getWidth() / 2.0f, 42.0f * s + 3.0f + 0.72f * nameFont.getAscent());

    // The figure moves on only when the canvas redraws, which every frame step causes.
    const int frame = context->frame;

    // On the first draw, hopStartFrame is set five frames back, so figurePose begins in the bounce
    // phase and the figure appears already standing on its step.
    if (shownStep < 0)
    {
        hopFrom = k;
        hopStartFrame = frame - 5; // starts landed
        shownStep = k;
    }
    else if (k != shownStep)
    {
        // A step change during a hop starts the new hop from shownStep, the step the old hop was
        // heading to, not from where the figure was drawn.
        hopFrom = shownStep;
        hopStartFrame = frame;
        shownStep = k;
    }

    const FigurePose pose = figurePose (hopFrom, k, frame - hopStartFrame);

    if (pose.shadow)
    {
        // The shadow shrinks to half width and fades to 40% of its opacity as lift reaches 9. Lift
        // 4.5 gives n 0.5, width 8.25 and opacity 0.21.
        const float n = glyphmath::clamp01 (pose.lift / 9.0f);
        juce::Path shadow;
        shadow.addEllipse (pose.x - 5.5f * (1.0f - n / 2.0f), pose.top - 2.3f, 11.0f * (1.0f - n / 2.0f), 2.2f);
        drawInBox (shadow, fillStyle (palette.ink, 0.3f * (1.0f - 0.6f * n)));
    }

    // The body's bottom stays at the step top minus lift, so squashing keeps it resting on the
    // step instead of shrinking about its centre.
    const float cy = pose.top - 5.5f * pose.scaleY - pose.lift;
    juce::Path body;
    body.addEllipse (pose.x - 5.5f * pose.scaleX, cy - 5.5f * pose.scaleY, 11.0f * pose.scaleX, 11.0f * pose.scaleY);
    drawInBox (body, fillStrokeStyle (palette.rose, palette.ink, 2.5f));

    juce::Path gleam;
    // A short arc on the upper left of the body, scaled with it, serves as a highlight.
    gleam.addCentredArc (pose.x, cy, 3.1899998f * pose.scaleX, 3.1899998f * pose.scaleY, 0.0f, -1.45f, -0.45f, true);
    drawInBox (gleam, strokeStyle (palette.rose.brighter (0.9f), 1.6f));
}
} // namespace vorla::ui
