#pragma once

#include "editor/haze/HazeState.h"

#include <array>

namespace vorla::ui
{
// What a render of the haze picture is made from: the tick's state and where the followers and
// phases stood then.
struct HazeFrame
{
    HazeState state;
    float driftPhase = 0.0f;   // slow phase that moves the landscape
    float sparkle = 0.0f;      // texture contrast
    float twinklePhase = 0.0f; // phase of the texture's twinkle
    float intensity = 0.0f;    // strength of the landscape shading
    float bloomAmount = 0.0f;  // strength of the bloom layer
    float onset = 0.0f;        // input transients
    float breathe = 0.0f;      // the breathe meter, followed
    float burnHeat = 0.0f;     // the burn activity, followed
};

// The haze picture's motion: the followers and phases that every tick moves on, cheap enough
// for the message thread. It says when the picture must be rendered again: only when an input of
// the render moved.
class HazeMotion
{
public:
    static constexpr int numInputs = 26;

    // Moves the followers and phases by dt seconds; true when the picture is to be rendered again
    // from frame().
    bool update (const HazeState& state, float dt);

    // What the picture is to be rendered from: as of the last update that returned true.
    const HazeFrame& frame() const { return toRender; }

private:
    HazeFrame moving;   // the followers as every update leaves them (its state unused)
    HazeFrame toRender;
    bool firstUpdate = true;
    float tailDb = -70.0f;   // held level of the wet signal
    float inputDb = -70.0f;  // smoothed input level
    std::array<float, numInputs> lastInputs {};
    bool hasLastInputs = false;
};
} // namespace vorla::ui
