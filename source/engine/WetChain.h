#pragma once

#include "ParameterTable.h"
#include "blocks/Filters.h"
#include "blocks/Shortcuts.h"
#include "blocks/Smoothers.h"
#include "modules/BloomModule.h"
#include "modules/ChoirModule.h"
#include "modules/CutFilterPair.h"
#include "modules/Diffuser.h"
#include "modules/FeedModule.h"
#include "modules/FeedbackDelayNetwork.h"
#include "modules/HazeModule.h"
#include "modules/InputAnalyser.h"
#include "modules/ModeVoicing.h"

#include <cstdint>
#include <vector>

namespace vorla
{
// What the chain hands the wet mix for a run of samples.
struct ChainRun
{
    static constexpr int32_t capacity = maxRun;

    float hazeLeft[capacity], hazeRight[capacity];   // the haze path
    float choirLeft[capacity], choirRight[capacity]; // the choir's output after its filters
    bool choirHeard[capacity];                       // the choir sang or rang: its pair joins the haze
    float verbLeft[capacity], verbRight[capacity];   // the tank's output with the early tap, coloured
};

// Time for a sound to travel once round the whole loop, in seconds: diffuser,
// haze (its centre shift plus a fixed 16 ms) and the tank's mean line.
double totalLoopSeconds (double diffuserMeanDelay, double hazeCentreShift, double tankMeanLineSeconds) noexcept;

// The swell the feed law sees: the faster of the smoothed and the target
// swell, with a small floor.
float feedSwell (float smoothedSwell, float swellTarget) noexcept;

// The chain from the sanitised input to the tank's output: bloom and feed on
// the tank's previous output, the choir, the haze and its cut, the dry cut,
// the diffuser, the tank with its early tap and tone, and a bell that keeps
// the reverb from getting muddy. It runs module by module over a run of
// samples: every tank line is longer than a run, so the run's reads of the
// tank come first and its writes last. Its control tick runs the modules'
// laws and gives the feed law its inputs.
class WetChain
{
public:
    void prepare (double sampleRate, int32_t controlInterval, int32_t maxBlockSize);
    void reset() noexcept;
    void setParameters (const ParameterSnapshot& s, const ModeVoicing& voicing, bool snap) noexcept;

    // After the analyser's tick. While idle, delay and size changes land at
    // once. Returns the decay time the tank rings with, in seconds.
    double controlTick (bool idle, const InputAnalyser& analyser) noexcept;

    // A choir that is not active is written for the whole sub-block at its
    // start, unless the engine idles; see ChoirModule.
    void beginSubBlock (const float* hostLeft, const float* hostRight, int32_t n, bool idle) noexcept;
    void endSubBlock() noexcept { choir.endSubBlock(); }

    // n samples of host input while the engine idles: the choir keeps running
    // on it (exact +0 when the pointers are null), the early tap's ramp and
    // the cuts move on.
    void idle (const float* hostLeft, const float* hostRight, int32_t n) noexcept;
    // The engine stops idling before the next sample.
    void wake() noexcept;

    // The longest run process takes.
    int32_t longestRun() const noexcept { return runLimit; }
    // A run of the sanitised input pair with the input's swell.
    template <typename Build>
    void process (const float* left, const float* right, const float* swell, int32_t n, ChainRun& out) noexcept;

    void flush() noexcept;

    // The longest time a sound can still be ringing somewhere in the chain.
    int32_t longestTail() const noexcept;
    // The tank's peak for the idle count. A loop state that is not finite
    // would ring for ever and come out when the engine wakes: it counts as
    // loud, and the loop starts again from silence.
    float checkedTankPeak() noexcept;
    // What the idle count needs on top: the choir's tail while it is active.
    int32_t choirTail() const noexcept { return choir.isActive() ? choir.tailSamples() : 0; }

private:
    friend struct EngineTestAccess;

    // The sanitised mono input of n host samples.
    const float* monoInput (const float* hostLeft, const float* hostRight, int32_t n) noexcept;

    int32_t controlInterval = 32;
    int32_t runLimit = 1;

    HazeModule haze;
    ChoirModule choir;
    Diffuser diffuser;
    FeedbackDelayNetwork tank;
    BloomModule bloom;
    FeedModule feed;
    CutFilterPair hazeCut; // "hazelowcut", "hazehighcut"
    CutFilterPair dryCut;  // the same, on the dry input into the reverb

    // The tank's feedback pair of the sample before the run.
    float previousTank[2] {};
    SmoothstepRamp earlyAmount;

    // A -3 dB bell at 300 Hz on the reverb.
    StateVariableFilter bellLeft, bellRight;
    float bellFactor = 0.0f;

    std::vector<float> mono;

    // A run's signals between the modules.
    static constexpr int32_t capacity = ChainRun::capacity;
    float early[capacity];
    float feedbackLeft[capacity], feedbackRight[capacity];
    float tankLeft[capacity], tankRight[capacity];
    float tapLeft[capacity], tapRight[capacity];
    float bloomLeft[capacity], bloomRight[capacity];
    float feedLeft[capacity], feedRight[capacity];
    float hazeInLeft[capacity], hazeInRight[capacity];
    float dryLeft[capacity], dryRight[capacity];
    // The reverb's eight channels, one row each.
    float channels[8][capacity] {};
};
} // namespace vorla
