#pragma once

#include "BloomModule.h"
#include "BreatheDucker.h"
#include "BurnSaturator.h"
#include "ChoirModule.h"
#include "CutFilterPair.h"
#include "Diffuser.h"
#include "FeedModule.h"
#include "FeedbackDelayNetwork.h"
#include "HazeModule.h"
#include "InputAnalyser.h"
#include "LawMemo.h"
#include "LinearRamp.h"
#include "OutputMix.h"
#include "PeakHold.h"
#include "SignalChain.h"
#include "SmoothstepRamp.h"
#include "StateVariableFilter.h"
#include "ParameterTable.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace vorla
{
// Values the editor shows. Written by the audio thread, read by the editor's
// timer without a lock (relaxed atomics: only the value matters, not its order).
struct EngineMeters
{
    std::atomic<float> swell { 0.0f };
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> wetPeak { 0.0f };
    std::atomic<float> burnActivity { 0.0f };
    std::atomic<float> breatheDepth { 0.0f };
};

// The whole signal processing of one plug-in instance.
//
// prepare runs on the host's thread while no process call is under way; reset
// never overlaps a process call (hosts call it between blocks, on either
// thread); setParameters and process run on the audio thread once per block.
// Nothing on the audio thread allocates, locks or throws.
struct ReverbEngine
{
    void prepare (double newSampleRate, int32_t newMaxBlockSize);
    void setParameters (const ParameterSnapshot& snapshot) noexcept;
    void process (float* left, float* right, int32_t numSamples) noexcept;
    void reset();

    // Internal steps of process, public like the rest of the engine's data.
    void processSubBlock (float* left, float* right, int32_t n) noexcept;
    void controlTick() noexcept;
    void processSample (int32_t index) noexcept;
    void idleSample (float monoInput) noexcept;
    float analyseInput (int32_t index, float& left, float& right) noexcept;
    int32_t silentStretch (int32_t index, int32_t limit) const noexcept;
    void processIdleStretch (int32_t index, int32_t count) noexcept;
    void idleUpkeep (int32_t samples) noexcept;
    void writeChoirSilence() noexcept;
    void runChain (float left, float right, float swell, ChainFrame& frame) noexcept;
    void renderOutput (int32_t end) noexcept;
    void shapeOutput (ChainFrame& frame) noexcept;
    void cutOutput (ChainFrame* frames, int32_t count) noexcept;
    void mixOutput (int32_t index, ChainFrame& frame) noexcept;
    float applyTilt (int32_t n) noexcept;
    void mixToOutput (float* left, float* right, int32_t n) noexcept;
    void mixSteadyDry (float* left, float* right, int32_t n) noexcept;
    void flushStates() noexcept;
    void updateSideGains (float w) noexcept;
    int32_t computeIdleThreshold() const noexcept;

    double sampleRate = 48000.0;
    int32_t maxBlockSize = 512;
    bool snap = true;
    int32_t controlInterval = 32;
    int32_t controlCountdown = 0;
    bool idle = true;
    int32_t silentSamples = 0;
    int32_t idleThreshold = 0;
    float inputPeakSinceTick = 0.0f;

    HazeModule haze;
    ChoirModule choir;
    Diffuser diffuser;
    FeedbackDelayNetwork tank;
    BloomModule bloom;
    InputAnalyser analyser;
    FeedModule feed;
    BreatheDucker breathe;
    BurnSaturator burn;
    CutFilterPair verbCut;  // reverb path: "lowcut", "highcut"
    CutFilterPair hazeCut;  // the rest: "hazelowcut", "hazehighcut"
    CutFilterPair dryCut;
    CutFilterPair choirCut;
    OutputLimiters limiters;

    // The tank's feedback pair of the previous sample: what the bloom and feed paths hear.
    float previousTank[2] {};

    // Scratch for one sub-block; the dry copies hold the host input as received.
    std::vector<float> dryLeft, dryRight, wetLeft, wetRight;
    // The sub-block's host input is +0 on both channels, bit for bit.
    bool inputPositiveZero = false;
    // The sub-block's wet pair was all +0 before the tilt stage, and is so
    // after it (both set by applyTilt).
    bool wetSilent = false;
    bool wetZeroAfterTilt = false;
    // Samples of the sub-block whose wet pair the idle upkeep set to +0.
    int32_t idleWetSamples = 0;
    // An inactive choir is written for the whole sub-block ahead of the chain,
    // from the sanitised mono input kept here.
    std::vector<float> choirInput;
    bool choirWrittenAhead = false;
    // +0 samples of idle the choir still has to be written with: they are
    // written together, before anything else reaches the choir and at the
    // sub-block's end.
    int32_t choirSilence = 0;

    // The chain's frames of the samples since the last tick (or the sub-block's
    // start) still to pass the output stage.
    std::vector<ChainFrame> chainFrames;
    int32_t pendingFrames = 0;

    // Laws of the control tick, evaluated again only when their inputs change.
    LawMemo<4> decayInputs;
    double decaySeconds = 0.0;
    LawMemo<1> hazeRateInput;
    float hazeRateHz = 0.0f;
    LawMemo<4> bloomLevelInputs;
    float bloomLevel = 0.0f;

    LinearRamp dryGain, wetGain, hazeBlend, verbBlend, tiltLow, tiltHigh, bypass, hazeGain, width;

    float lastWidth = -1.0f;
    float hazeSideGain = 0.5f;
    float verbSideGain = 0.5f;
    StateVariableFilter sideHighPass[2];
    StateVariableFilter bellLeft, bellRight;
    float bellFactor = 0.0f;
    SmoothstepRamp earlyAmount;

    float tiltCoefLeft = 0.0f;
    float tiltStateLeft = 0.0f;
    float tiltCoefRight = 0.0f;
    float tiltStateRight = 0.0f;

    EngineMeters meters;
    PeakHold inputHold, wetHold, burnHold;
    int32_t holdSamples = 4800;
};
} // namespace vorla
