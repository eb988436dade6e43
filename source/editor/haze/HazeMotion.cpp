/*
 * Moves the haze picture's followers each tick and decides whether a new render is needed. update
 * turns the wet and input peaks into decibels, eases each follower toward a target built from the
 * current and default parameters, and advances the drift and twinkle phases. It then compares the
 * render's inputs with the last ones it rendered from, and copies the followers and state into the
 * frame only when one of them moved, or on the first call.
 */
#include "editor/haze/HazeMotion.h"

#include <algorithm>
#include <cmath>

namespace vorla::ui
{
namespace
{
    float decibels (float v)
    {
        // At or below 1e-6 reads as the -70 dB floor; larger values are capped at 10000, which is
        // 80 dB.
        return v > 1.0e-6f ? 20.0f * std::log10 (std::min (v, 10000.0f)) : -70.0f;
    }
} // namespace

bool HazeMotion::update (const HazeState& state, float dt)
{
    const auto& p = state.current;
    const auto& def = state.defaults;
    auto& f = moving;

    // A long gap counts as a quarter second, so followers never jump far; a negative dt counts as
    // zero.
    const float d = std::clamp (dt, 0.0f, 0.25f);

    const float decayTime = 0.5f * std::pow (24.0f, p.decay);
    // Holds the wet peak, then falls 60 dB per decayTime: decay 0 gives 0.5 s (120 dB/s), decay 1
    // gives 12 s (5 dB/s).
    tailDb = std::max ({ decibels (state.wetPeak), tailDb - (60.0f / decayTime) * d, -70.0f });
    const float loud = std::clamp ((tailDb + 50.0f) / 40.0f, 0.0f, 1.0f);

    const float inDb = decibels (state.inputPeak);
    inputDb += (1.0f - std::exp (-d / 0.6f)) * (inDb - inputDb);
    const float rise = std::clamp ((inDb - inputDb) / 12.0f, 0.0f, 1.0f);
    f.onset += (1.0f - std::exp (-d / 0.15f)) * (0.7f * rise - f.onset);

    // The first update snaps every follower to its target.
    const float k = firstUpdate ? 1.0f : 1.0f - std::exp (-d / 0.12f);
    firstUpdate = false;

    const float swell = state.swell;

    f.breathe += (std::clamp (state.breatheDepth, 0.0f, 1.0f) - f.breathe) * k;
    f.burnHeat += ((0.7f * std::clamp (state.burnActivity, 0.0f, 1.0f) + 0.3f) * std::max (p.burn - def.burn, 0.0f) - f.burnHeat) * k;

    const float intensityTarget = (0.29f * loud + 0.19f + 0.08f * f.burnHeat)
                                * std::min (p.mix / std::max (def.mix, 0.01f), 2.0f)
                                * (1.0f - 0.6f * f.breathe);
    f.intensity += (intensityTarget - f.intensity) * k;

    const float bloomTarget = 0.4f * swell * (p.bloom / std::max (def.bloom, 0.01f)) + 0.35f * f.burnHeat;
    f.bloomAmount += (bloomTarget - f.bloomAmount) * k;

    const float sparkleTarget = std::min (0.16f * std::pow (2.0f, 3.0f * (p.shine - def.shine)) * (1.0f + 0.6f * swell), 0.6f);
    f.sparkle += (sparkleTarget - f.sparkle) * k;

    f.driftPhase += d * 0.35f * loud * (2.0f * p.rate + 0.4f) / (2.0f * def.rate + 0.4f);
    f.twinklePhase += std::min (loud + f.onset + 0.5f * swell, 1.5f) * (0.8f * p.shine + 0.2f) * 3.0f * d;

    const std::array<float, numInputs> inputs {
        f.driftPhase, f.sparkle, f.twinklePhase, f.intensity, f.bloomAmount, f.onset, swell,
        p.haze, p.width, p.shine, p.tint, p.feed, p.blend, p.space,
        (float) state.mode, (float) p.interval,
        def.haze, def.width, def.shine, def.tint, def.blend, def.space,
        p.choir, def.choir, f.breathe, f.burnHeat
    };

    if (hasLastInputs)
    {
        bool moved = false;
        for (size_t i = 0; i < inputs.size(); ++i)
            moved = moved || ! (std::abs (inputs[i] - lastInputs[i]) < 1.0e-4f);

        if (! moved)
            return false;
    }

    lastInputs = inputs;
    hasLastInputs = true;
    toRender = f;
    toRender.state = state;
    return true;
}
} // namespace vorla::ui
