/*
 * Draws the "blend" slider and maps drags along it back to a value. The left half is an animated
 * sine wave whose amplitude, stroke width and opacity grow with the haze share. The right half is
 * a row of dots, alternating periwinkle and blush, that grow and brighten with the bloom share.
 * The handle sits on a track inset 8 units from each side and bobs with the context frame, and a
 * name and word label are drawn below.
 */
#include "editor/controls/BlendSlider.h"

#include "editor/Palette.h"
#include "editor/controls/GlyphShapes.h"
#include "editor/controls/ValueWords.h"

#include <algorithm>
#include <cmath>

namespace vorla::ui
{
// Passes the five words, listed from the haze end to the bloom end, to wordForValue.
const char* blendWord (float normalised)
{
    static const WordList words { "haze", "mostly haze", "both", "mostly bloom", "bloom" };
    return wordForValue (words, normalised);
}

float BlendSlider::positionToValue (float x) const
{
    // Inverse of the handle placement in draw: x 8 maps to 0 and x width - 8 maps to 1. The result
    // is not clamped here, so x 0 on a 216-wide control gives -8 / 200 = -0.04.
    return (x - 8.0f) / ((float) getWidth() - 16.0f);
}

void BlendSlider::draw (Painter& painter)
{
    const Palette palette = paletteFor (context->mode);
    const float v = parameter->getValue();
    const float frame = (float) context->frame;
    const float w = (float) getWidth();

    // Both paths sound at full level in the middle; each fades towards the other's end.
    const float c = std::isnan (v) ? 0.5f : juce::jlimit (0.0f, 1.0f, v);
    // At c 0.5 both shares are 1. At c 0.25 haze stays at 1 and bloom is 0.5. At c 1 haze is 0.
    const float hazeShare = std::min (2.0f * (1.0f - c), 1.0f);
    const float bloomShare = std::min (2.0f * c, 1.0f);

    // The wave is skipped when the left half is too narrow to fit its first sample at x 8 before
    // its end at w / 2 - 4.
    if (w / 2.0f - 4.0f >= 8.0f)
    {
        juce::Path wave;

        for (float x = 8.0f; x <= w / 2.0f - 4.0f; x += 1.5f)
        {
            const float y = 12.0f + (1.0f + 2.0f * hazeShare) * std::sin (0.35f * x + 0.3f * frame);

            // The loop starts at exactly 8.0f, so only the first sample opens the subpath.
            if (x == 8.0f)
                wave.startNewSubPath (x, y);
            else
                wave.lineTo (x, y);
        }

        drawPath (painter, wave, strokeStyle (palette.accent, 2.0f * hazeShare + 1.5f, 0.85f * hazeShare + 0.15f));
    }

    // Dot size runs from 1 at no bloom share to 2.6 at full share. Dots start 6 units right of the
    // centre and step 7 units apart.
    const float s = 1.6f * bloomShare + 1.0f;
    juce::Path dots[2];
    int k = 0;

    // k alternates between the two paths, so neighbouring dots get different colours.
    for (float x = w / 2.0f + 6.0f; x <= w - 8.0f; x += 7.0f, ++k)
        dots[k % 2].addEllipse (x - 1.3f * s, 12.0f - s, 2.6f * s, 2.0f * s);

    drawPath (painter, dots[0], fillStyle (palette.periwinkle, 0.85f * bloomShare + 0.15f));
    drawPath (painter, dots[1], fillStyle (palette.blush, 0.85f * bloomShare + 0.15f));

    juce::Path handle;
    // The handle x uses the same 8-unit inset as positionToValue. Its y rises by up to 1.5 units
    // with the frame.
    addCircle (handle, (w - 16.0f) * v + 8.0f, 12.0f - 1.5f * std::abs (std::sin (0.3f * frame)), 6.0f);
    drawPath (painter, handle, fillStrokeStyle (palette.rose, palette.ink, 2.5f));

    const juce::Font nameFont = makeFont (15.0f, true);
    drawLabelPair (painter, "blend", nameFont, blendWord (v), makeFont (12.0f, false),
                   w / 2.0f, nameFont.getAscent() + 21.0f);
}
} // namespace vorla::ui
