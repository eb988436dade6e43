#pragma once

#include "ParameterTable.h"
#include "WetChain.h"
#include "blocks/Filters.h"
#include "blocks/Smoothers.h"
#include "modules/BreatheDucker.h"
#include "modules/BurnSaturator.h"
#include "modules/CutFilterPair.h"

#include <cstdint>

namespace vorla
{
struct SideGains
{
    float haze, verb;
};

// Side gains of the width stage. At 0.7 the reverb keeps its own image (0.5)
// while the haze is a little wider; at 1 both are 0.9; at 0 both paths are mono.
SideGains widthSideGains (float width) noexcept;

// The chain's runs into the wet pair: the reverb and choir cuts, the choir
// joining the haze, width with a mono bass, the haze and reverb blend, the
// breathe ducking and the burn.
class WetMix
{
public:
    void prepare (double sampleRate, int32_t controlInterval);
    void reset() noexcept;
    void setParameters (const ParameterSnapshot& s, bool snap) noexcept;
    void controlTick (float inputLevelDb) noexcept;

    // A run of the chain into n samples of the wet pair.
    void render (ChainRun& run, int32_t n, float* wetLeft, float* wetRight) noexcept;

    // samples of idle: the ramps and the ducker's gains move on, the burn's
    // states are cleared and the cuts land on their settings.
    void idle (int32_t samples) noexcept;
    void flush() noexcept;

    float takeBurnActivity() noexcept { return burn.takeActivity(); }
    float breatheDepthDb() const noexcept { return breathe.depthInDb(); }

private:
    friend struct EngineTestAccess;

    void cut (ChainRun& run, int32_t n) noexcept;
    void mix (const ChainRun& run, int32_t n, float* wetLeft, float* wetRight) noexcept;
    void updateSideGains (float w) noexcept;

    CutFilterPair verbCut;  // "lowcut", "highcut"
    CutFilterPair choirCut; // "hazelowcut", "hazehighcut"
    BreatheDucker breathe;
    BurnSaturator burn;
    LinearRamp hazeBlend, verbBlend, hazeGain, width;

    float lastWidth = -1.0f;
    float hazeSideGain = 0.5f;
    float verbSideGain = 0.5f;
    StateVariableFilter sideHighPass[2];
};
} // namespace vorla
