#pragma once

#include "BloomModule.h"
#include "ChoirModule.h"
#include "CutFilterPair.h"
#include "Diffuser.h"
#include "FeedModule.h"
#include "FeedbackDelayNetwork.h"
#include "HazeModule.h"
#include "InputAnalyser.h"
#include "LawMemo.h"
#include "ModeVoicing.h"
#include "ParameterTable.h"
#include "SmoothstepRamp.h"
#include "StateVariableFilter.h"

#include <cstdint>
#include <vector>

namespace vorla
{
// The signals of one sample between the chain and the wet mix.
struct ChainFrame
{
    float hazeLeft = 0.0f, hazeRight = 0.0f;   // haze output; the choir is added to it later
    float choirLeft = 0.0f, choirRight = 0.0f; // 0 while the choir is not active
    float chorusLeft = 0.0f, chorusRight = 0.0f; // the choir's chorus and output gain as the chain left them
    float choirOutputGain = 0.0f;
    float verbLeft = 0.0f, verbRight = 0.0f;   // tank output plus the early tap
    bool choirActive = false;
    bool choirHeard = false; // the choir's output or its cut ran: their sum joins the haze
};

// The chain from the sanitised input to the tank's output: bloom and feed on
// the tank's previous output, the choir, the haze and its cut, the dry cut,
// the diffuser, the tank and its early tap; then the shaping of the tank's
// and the choir's outputs. Its control tick runs the modules' laws and gives
// the feed law its inputs.
class WetChain
{
public:
    void prepare (double sampleRate, int32_t controlInterval, int32_t maxBlockSize);
    void reset() noexcept;
    void setParameters (const ParameterSnapshot& s, const ModeVoicing& voicing, bool snap) noexcept;

    // After the analyser's tick. While idle, delay and size changes land at
    // once. Returns the decay time the tank rings with, in seconds.
    double controlTick (bool idle, const InputAnalyser& analyser) noexcept;

    // The choir's parameters change only between blocks, so one that is not
    // active now stays so for the sub-block and nothing hears it: its voices
    // are kept running for the whole sub-block at once (the sanitised mono
    // input) instead of sample by sample, unless the engine idles.
    void beginSubBlock (const float* hostLeft, const float* hostRight, int32_t n, bool idle) noexcept;
    void endSubBlock() noexcept;

    // n samples of host input while the engine idles: the choir keeps running
    // on it (exact +0 when the pointers are null: those samples are written
    // together later), the early tap's ramp and the cuts move on.
    void idle (const float* hostLeft, const float* hostRight, int32_t n) noexcept;
    // The engine stops idling before this sample.
    void wake() noexcept;

    // One sample of the sanitised input.
    void process (float left, float right, float swell, ChainFrame& frame) noexcept;
    // The tank's tone and bell and the choir's output filters on frames the
    // chain made, in their order.
    void shape (ChainFrame* frames, int32_t count) noexcept;

    void flush() noexcept;

    // The longest time a sound can still be ringing somewhere in the chain.
    int32_t longestTail() const noexcept;
    // The tank's peak for the idle count. A loop state that is not finite
    // would ring for ever and come out when the engine wakes: it counts as
    // loud, and the loop starts again from silence.
    float checkedTankPeak() noexcept;
    // What the idle count needs on top: the choir's tail while it is active.
    int32_t choirTail() const noexcept { return choir.isActive() ? choir.tailSamples : 0; }

private:
    friend struct EngineTestAccess;

    void writeChoirSilence() noexcept;
    // The sanitised mono input of n host samples, into choirInput.
    const float* monoInput (const float* hostLeft, const float* hostRight, int32_t n) noexcept;

    double sampleRate = 48000.0;
    int32_t controlInterval = 32;

    HazeModule haze;
    ChoirModule choir;
    Diffuser diffuser;
    FeedbackDelayNetwork tank;
    BloomModule bloom;
    FeedModule feed;
    CutFilterPair hazeCut; // "hazelowcut", "hazehighcut"
    CutFilterPair dryCut;  // the same, on the dry input into the reverb

    // The tank's feedback pair of the previous sample: what the bloom and feed paths hear.
    float previousTank[2] {};
    SmoothstepRamp earlyAmount;

    // A -3 dB bell at 300 Hz that keeps the reverb from getting muddy.
    StateVariableFilter bellLeft, bellRight;
    float bellFactor = 0.0f;

    // The choir's input written at once, and the +0 samples of idle it
    // still has to be written with: they are written together, before
    // anything else reaches the choir and at the sub-block's end.
    std::vector<float> choirInput;
    bool choirWrittenAhead = false;
    int32_t choirSilence = 0;

    // Laws of the control tick, evaluated again only when their inputs change.
    LawMemo<4> decayInputs;
    double decaySeconds = 0.0;
    LawMemo<1> hazeRateInput;
    float hazeRateHz = 0.0f;
    LawMemo<4> bloomLevelInputs;
    float bloomLevel = 0.0f;
};
} // namespace vorla
