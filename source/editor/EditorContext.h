#pragma once

#include "editor/UiResources.h"
#include "editor/haze/HazeMotion.h"
#include "editor/painter/Painter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace vorla::ui
{
// The editor's shared state, handed by pointer to the canvas and every control.
// Written by the editor's tick, read while painting; message thread only.
struct EditorContext
{
    explicit EditorContext (juce::AudioProcessorValueTreeState& tree)
        : parameters (tree), resources (sharedResources())
    {
    }

    juce::AudioProcessorValueTreeState& parameters;
    std::shared_ptr<UiResources> resources;
    int32_t frame = 0;                     // +1 every 100 ms
    WobbleParams wobble { 1, 6.0f, 0.03f };
    int32_t mode = 0;                      // 0 off, 1 day, 2 night, 3 dusk
    float swell = 0.0f;                    // not clamped
    float breatheDepth = 0.0f;             // 0..1
    float burnActivity = 0.0f;             // 0..1
    HazeMotion haze;
    std::function<void()> edited;          // a control changed a parameter: the canvas shows it at once
};
} // namespace vorla::ui
