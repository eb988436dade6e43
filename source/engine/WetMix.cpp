/*
 * Renders the wet stereo pair from a chain run. The optional reverb and choir cuts run first. A
 * per-sample mix then folds the choir into the haze, widens both paths in mid/side with the
 * reverb's side high-passed at 120 Hz, applies the ramped blend and gain weights and the breathe
 * ducking, and burn then runs on the result. setParameters sets ramp and module targets,
 * controlTick advances the modules at control rate, and idle keeps ramps moving between renders.
 * prepare must come first, since it sets the ramp lengths and the high-pass coefficients.
 */
#include "WetMix.h"

#include "ParameterMapping.h"
#include "blocks/Maths.h"
#include "blocks/Shortcuts.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vorla
{
SideGains widthSideGains (float w) noexcept
{
    // Negative widths clamp to 0, and NaN fails the comparison and also lands on 0.
    const float n = w > 0.0f ? w : 0.0f; // NaN gives 0
    float haze;
    if (n <= 0.7f)
    {
        haze = 1.4f * maths::pow (n, 0.8f);
    }
    else
    {
        const float p = 1.4f * maths::pow (0.7f, 0.8f);
        // p is about 1.0525, so the haze curve is continuous at 0.7 and rises linearly to 1.8 at
        // 1. After halving, that gives about 0.526 at 0.7 and 0.9 at 1; widths above 1 stay at
        // 0.9.
        haze = p + std::min ((n - 0.7f) / 0.3f, 1.0f) * (1.8f - p);
    }

    float verb;
    // The verb curve is linear up to 1 at 0.7, which halves to 0.5, the reverb's own image. It
    // then climbs to 1.8 at 1, which halves to 0.9, and the min caps it there for larger widths.
    if (std::isnan (w))
        verb = 0.0f;
    else if (w <= 0.7f)
        verb = std::clamp (w / 0.7f, 0.0f, 1.0f);
    else
        verb = 1.0f + std::min ((w - 0.7f) / 0.3f, 1.0f) * 0.79999995f;

    return { 0.5f * haze, 0.5f * verb };
}

void WetMix::prepare (double sampleRate, int32_t controlInterval)
{
    // The ramps last 50 ms and never less than one sample; at 48 kHz that is 2400 samples.
    const int32_t rampLength = std::max (static_cast<int32_t> (0.05 * sampleRate), 1);
    for (auto* r : { &hazeBlend, &verbBlend, &hazeGain, &width })
        r->setLength (rampLength);
    designButterworth4 (sideHighPass, 120.0, sampleRate);
    burn.prepare (sampleRate, controlInterval);
    breathe.prepare (sampleRate, controlInterval);
    for (auto* pair : { &verbCut, &choirCut })
        pair->prepare (sampleRate, controlInterval);
}

void WetMix::reset() noexcept
{
    // This makes the next mix recompute the side gains for any width other than -1.
    lastWidth = -1.0f;
    for (auto& section : sideHighPass)
        section.clear();
    burn.reset();
    breathe.reset();
    for (auto* pair : { &verbCut, &choirCut })
        pair->reset();
}

void WetMix::setParameters (const ParameterSnapshot& s, bool snap) noexcept
{
    const auto blend = blendGains (s.blend);
    hazeBlend.setTarget (blend.haze, snap);
    verbBlend.setTarget (blend.verb, snap);
    hazeGain.setTarget (hazeGainFor (s.haze), snap);
    width.setTarget (s.width, snap);
    burn.setBurn (s.burn, snap);
    breathe.setAmount (s.breathe, snap);
    verbCut.setCutoffs (s.lowcut, s.highcut, snap);
    choirCut.setCutoffs (s.hazelowcut, s.hazehighcut, snap);
}

void WetMix::controlTick (float inputLevelDb) noexcept
{
    burn.controlTick();
    breathe.controlTick (inputLevelDb);
    for (auto* pair : { &verbCut, &choirCut })
        pair->controlTick();
}

void WetMix::render (ChainRun& run, int32_t n, float* wetLeft, float* wetRight) noexcept
{
    // Part after part, each in a loop of its own that keeps its state in
    // registers: each part keeps state of its own, so this gives what sample
    // after sample gives.
    if (verbCut.isActive() || choirCut.isActive())
        cut (run, n);
    mix (run, n, wetLeft, wetRight);
    if (burn.isActive())
        burn.process (wetLeft, wetRight, n);
}

void WetMix::cut (ChainRun& run, int32_t n) noexcept
{
    // The register path processes both pairs together and marks the choir as heard on every sample
    // of the run.
    if (! plainRendering && verbCut.inRegisters() && choirCut.inRegisters())
    {
        for (int32_t k = 0; k < n; ++k)
            run.choirHeard[k] = true;
        CutFilterPair::processTwoInRegisters (verbCut, choirCut, n, [&run] (int32_t k) {
            return std::array<float*, 4> { &run.verbLeft[k], &run.verbRight[k], &run.choirLeft[k], &run.choirRight[k] };
        });
    }
    else
    {
        for (int32_t k = 0; k < n; ++k)
        {
            // Once a sample is flagged as heard it stays flagged; mix adds the choir into the haze
            // only on flagged samples.
            run.choirHeard[k] = run.choirHeard[k] || choirCut.isActive();
            CutFilterPair::processActive (verbCut, &run.verbLeft[k], &run.verbRight[k], choirCut, &run.choirLeft[k], &run.choirRight[k]);
        }
    }
}

void WetMix::updateSideGains (float w) noexcept
{
    lastWidth = w;
    const auto gains = widthSideGains (w);
    hazeSideGain = gains.haze;
    verbSideGain = gains.verb;
}

void WetMix::mix (const ChainRun& run, int32_t n, float* wetLeft, float* wetRight) noexcept
{
    // The ramps held in registers over the run.
    auto widthNow = width, hazeGainNow = hazeGain, hazeBlendNow = hazeBlend, verbBlendNow = verbBlend;
    for (int32_t k = 0; k < n; ++k)
    {
        float hazeLeft = run.hazeLeft[k], hazeRight = run.hazeRight[k];
        if (run.choirHeard[k])
        {
            hazeLeft += run.choirLeft[k];
            hazeRight += run.choirRight[k];
        }

        const float w = widthNow.next();
        if (! (w == lastWidth)) // NaN counts as a change
            updateSideGains (w);

        const float hazeWeight = hazeGainNow.next() * 1.78f * hazeBlendNow.next();
        const float verbWeight = verbBlendNow.next() * 1.78f;

        const float hazeMid = (hazeLeft + hazeRight) * 0.5f;
        // The haze side is not filtered. At width 0 both side gains are 0, so both outputs get
        // only the mid.
        const float hazeSide = (hazeLeft - hazeRight) * hazeSideGain;

        // Below 120 Hz the reverb is mono: only the high-passed side is widened.
        const float verbLeft = run.verbLeft[k], verbRight = run.verbRight[k];
        // The side filter's state runs sample by sample, so its cost lands in this loop.
        const float verbSide = highPass4 (sideHighPass, verbLeft - verbRight) * verbSideGain;
        const float verbMid = (verbLeft + verbRight) * 0.5f;
        float verbL = (verbMid + verbSide) * verbWeight;
        float verbR = (verbMid - verbSide) * verbWeight;

        float hazeDuck = 1.0f;
        if (breathe.isActive())
        {
            const auto duck = breathe.nextGains();
            verbL *= duck.verb;
            verbR *= duck.verb;
            hazeDuck = duck.haze;
        }

        wetLeft[k] = (hazeMid + hazeSide) * hazeDuck * hazeWeight + verbL;
        wetRight[k] = (hazeMid - hazeSide) * hazeDuck * hazeWeight + verbR;
    }
    // The advanced ramp copies are written back so that the next render continues from where this
    // run ended.
    width = widthNow;
    hazeGain = hazeGainNow;
    hazeBlend = hazeBlendNow;
    verbBlend = verbBlendNow;
}

void WetMix::idle (int32_t samples) noexcept
{
    // Smoothers keep moving while idle, so the chain wakes up on current values.
    for (auto* r : { &hazeBlend, &verbBlend, &hazeGain, &width })
        r->advance (samples);

    burn.idle();
    breathe.idle (samples);

    for (auto* pair : { &verbCut, &choirCut })
        pair->idleTick();
}

void WetMix::flush() noexcept
{
    // flush is applied to the side filter sections and to every module, the same set that reset
    // clears.
    for (auto& section : sideHighPass)
        section.flush();
    burn.flush();
    breathe.flush();
    for (auto* pair : { &verbCut, &choirCut })
        pair->flush();
}
} // namespace vorla
