/*
 * Drives a processor and its editor through a fixed sequence of named steps, and names each
 * resulting picture by a hash to compare with a stored file of step hashes. Each step acts on the
 * same processor and editor in turn, so every step starts from the state the earlier ones left.
 * tick advances the editor's clock and runs any action a test installed with EachTick after each
 * tick.
 */
#pragma once

#include "EditorTestSupport.h"

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

// A fixed script of editor states: animation ticks, meters as while audio plays, every
// parameter, modes, bypass, cross-fades and seeds. Each step acts on a processor and its editor.
namespace vorla::test
{
// One named state; its name is the key of its line in a hash file.
struct ScriptStep
{
    const char* name;
    std::function<void (VorlaProcessor&, VorlaEditor&)> apply;
};

// What a test does after every tick of the script, while it is set: wait for the tick's picture, say.
inline std::function<void (VorlaEditor&)> afterEachTick;

// Sets afterEachTick for its own life.
struct EachTick
{
    // Replaces any action already set; destruction empties afterEachTick rather than restoring an
    // earlier one.
    explicit EachTick (std::function<void (VorlaEditor&)> action) { afterEachTick = std::move (action); }
    ~EachTick() { afterEachTick = nullptr; }
};

// Runs count ticks of dt ms each, calling the after-tick action once per tick; a count of zero
// does nothing. For example, tick (e, 33.0, 4) moves the clock 132 ms.
inline void tick (VorlaEditor& editor, double dt, int count = 1)
{
    for (int i = 0; i < count; ++i)
    {
        VorlaEditorTestAccess::tick (editor, dt);
        if (afterEachTick)
            afterEachTick (editor);
    }
}

// Writes the engine's meters as audio would; the editor reads them only into its own copies on
// later ticks.
inline void setMeters (VorlaProcessor& processor, float swell, float inputPeak, float wetPeak, float breathe, float burn)
{
    auto& meters = vorla::EngineTestAccess::meters (processor.engine);
    meters.swell = swell;
    meters.inputPeak = inputPeak;
    meters.wetPeak = wetPeak;
    meters.breatheDepth = breathe;
    meters.burnActivity = burn;
}

// Meters as a phrase of audio moves them, one 33 ms tick at a time.
inline ScriptStep playing (const char* name, int ticks, int phase)
{
    // t continues from phase, so consecutive steps carry the waves on: playing-c (phase 2, 3
    // ticks) uses t = 2..4, and playing-d starts at 5.
    return { name, [=] (VorlaProcessor& p, VorlaEditor& e)
    {
        for (int i = 0; i < ticks; ++i)
        {
            const float t = (float) (phase + i);
            // Each meter swings about its own centre at its own rate: swell stays within
            // 0.05..0.95, and breathe and burn within 0..1.
            setMeters (p, 0.5f + 0.45f * std::sin (0.31f * t), 0.3f + 0.25f * std::sin (0.9f * t),
                       0.6f + 0.3f * std::sin (0.23f * t), 0.5f + 0.5f * std::sin (0.17f * t),
                       0.5f + 0.5f * std::cos (0.41f * t));
            tick (e, 33.0);
        }
    } };
}

inline ScriptStep setting (const char* name, std::vector<std::pair<const char*, float>> values, double dt = 33.0)
{
    // The values are copied into the step, and all are set before its single tick, so that tick
    // sees them together.
    return { name, [=] (VorlaProcessor& p, VorlaEditor& e)
    {
        for (const auto& [id, v] : values)
            setParameter (p, id, v);
        tick (e, dt);
    } };
}

inline std::vector<ScriptStep> script()
{
    // Order matters: all-high leaves mode at the 0 that all-low set, and steps with 100, 200 or
    // 500 ms ticks move the clock further than one 33 ms tick.
    return {
        { "open", [] (VorlaProcessor&, VorlaEditor&) {} },
        { "silent-ticks", [] (VorlaProcessor&, VorlaEditor& e) { tick (e, 33.0, 4); } },
        playing ("playing-a", 1, 0),
        playing ("playing-b", 1, 1),
        playing ("playing-c", 3, 2),
        playing ("playing-d", 7, 5),
        playing ("playing-e", 16, 12),
        setting ("knobs-a", { { "haze", 0.8f }, { "rate", 0.6f }, { "width", 0.9f }, { "bloom", 0.75f }, { "decay", 0.7f }, { "shine", 0.9f } }),
        playing ("knobs-a-playing", 2, 30),
        setting ("knobs-b", { { "tint", 0.7f }, { "mix", 0.6f }, { "space", 0.8f }, { "choir", 0.9f }, { "breathe", 0.6f }, { "burn", 0.7f } }),
        playing ("knobs-b-playing", 3, 33),
        setting ("sliders", { { "feed", 0.3f }, { "blend", 0.65f }, { "lowcut", 0.2f }, { "highcut", 0.75f }, { "hazelowcut", 0.35f }, { "hazehighcut", 0.5f } }),
        setting ("feed-high", { { "feed", 0.95f }, { "blend", 0.1f } }),
        setting ("interval-fourth", { { "interval", 0.0f } }),
        playing ("interval-hop", 2, 40),
        playing ("interval-landed", 6, 42),
        setting ("interval-fifth", { { "interval", 0.5f } }, 100.0),
        setting ("day", { { "mode", 1.0f / 3.0f } }),
        playing ("day-fading", 4, 50),
        playing ("day-faded", 12, 54),
        setting ("night", { { "mode", 2.0f / 3.0f } }, 100.0),
        { "night-second-change", [] (VorlaProcessor& p, VorlaEditor& e) { setParameter (p, "mode", 1.0f); tick (e, 100.0, 2); } },
        playing ("dusk-faded", 12, 70),
        setting ("bypass", { { "bypass", 1.0f } }),
        playing ("bypass-fading", 3, 80),
        playing ("bypassed", 12, 83),
        setting ("bypass-off", { { "bypass", 0.0f } }, 200.0),
        { "seeds", [] (VorlaProcessor&, VorlaEditor& e) { tick (e, 100.0, 8); } },
        { "seed-4", [] (VorlaProcessor&, VorlaEditor& e) { tick (e, 500.0); } },
        { "seed-5", [] (VorlaProcessor&, VorlaEditor& e) { tick (e, 500.0); } },
        setting ("all-low", { { "haze", 0.0f }, { "rate", 0.0f }, { "width", 0.0f }, { "bloom", 0.0f }, { "decay", 0.0f },
                              { "shine", 0.0f }, { "tint", 0.0f }, { "feed", 0.0f }, { "mix", 0.0f }, { "blend", 0.0f },
                              { "space", 0.0f }, { "choir", 0.0f }, { "breathe", 0.0f }, { "burn", 0.0f }, { "mode", 0.0f } }, 500.0),
        playing ("all-low-playing", 4, 100),
        setting ("all-high", { { "haze", 1.0f }, { "rate", 1.0f }, { "width", 1.0f }, { "bloom", 1.0f }, { "decay", 1.0f },
                               { "shine", 1.0f }, { "tint", 1.0f }, { "feed", 1.0f }, { "mix", 1.0f }, { "blend", 1.0f },
                               { "space", 1.0f }, { "choir", 1.0f }, { "breathe", 1.0f }, { "burn", 1.0f } }, 500.0),
        playing ("all-high-playing", 4, 110),
        { "silence", [] (VorlaProcessor& p, VorlaEditor& e) { setMeters (p, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f); tick (e, 100.0, 30); } },
    };
}

// FNV-1a over the pixel rows, in hexadecimal: a picture's name in the hashes kept beside the tests.
inline juce::String pictureHash (const juce::Image& picture)
{
    // Reads width * 4 bytes of each line, four per pixel, through the line pointer, so any padding
    // past a line's end is left out.
    const juce::Image::BitmapData data (picture, juce::Image::BitmapData::readOnly);
    uint64_t h = 14695981039346656037ull;
    for (int y = 0; y < data.height; ++y)
        for (int i = 0; i < data.width * 4; ++i)
            h = (h ^ data.getLinePointer (y)[i]) * 1099511628211ull;
    return juce::String::toHexString ((juce::int64) h);
}

// A file of hashes, one "step hash" a line.
inline juce::StringPairArray readHashes (const juce::File& file)
{
    // Each line splits at its first space, with the text before it as the key and the rest as the
    // value. A line with no space becomes a key with an empty value, and a key seen twice keeps
    // its last line.
    juce::StringPairArray hashes;
    for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
        hashes.set (line.upToFirstOccurrenceOf (" ", false, false), line.fromFirstOccurrenceOf (" ", false, false));
    return hashes;
}
} // namespace vorla::test
