#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace vorla::ui
{
// Settings of the hand-drawn outline wobble.
struct WobbleParams
{
    int32_t seed = 1;         // noise seed 1..7, also the key of the noise images
    float amplitude = 6.0f;   // span of the displacement in canvas units (-amplitude/2 .. +amplitude/2)
    float frequency = 0.03f;  // base frequency of the wobble noise, cycles per canvas unit
};

struct PathStyle
{
    juce::Colour fillColour;
    bool fill = false;
    juce::Colour strokeColour;
    bool stroke = false;
    float strokeWidth = 0.0f; // canvas units; no outline unless above 0
    float opacity = 1.0f;     // multiplies both alphas; nothing is drawn unless above 0
};

struct StyledPath
{
    juce::Path path;
    PathStyle style;
};

// What the frame, the title and the controls draw with: paths in canvas units (620 x 400), some
// of them wobbled, some glowing. Everything drawn between beginWobble and endWobble lies over
// what is drawn outside it; a glow group is closed inside the wobble that holds it.
class Painter
{
public:
    virtual ~Painter() = default;

    virtual void beginWobble() = 0;
    virtual void drawPath (const juce::Path& path, const PathStyle& style) = 0;
    virtual void endWobble() = 0;
    virtual void beginGlow (juce::Colour glow, float radius, juce::Colour shadow) = 0;
    virtual void endGlow() = 0;
};
} // namespace vorla::ui
