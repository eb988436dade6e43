#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace vorla::ui
{
// One line of text laid out at the origin: the path of its glyphs and the width of their box.
struct TextLayout
{
    juce::Path path;
    float width = 0.0f;
};

// The two embedded typefaces, shared by every open editor of the process, and the layouts of the
// texts drawn with them: laying glyphs out is most of what recording the controls' shapes costs,
// and the same words come back frame after frame.
struct UiResources
{
    UiResources();

    // The layout of a text in a font made from these typefaces, laid out once; safe from any thread.
    TextLayout layOut (const juce::String& text, const juce::Font& font);

    juce::Typeface::Ptr regular;
    juce::Typeface::Ptr bold;

private:
    using LayoutKey = std::tuple<juce::String, const juce::Typeface*, float, float, float>;

    std::mutex layoutLock;
    std::map<LayoutKey, TextLayout> layouts; // emptied when it grows past a bound (values change as they are edited)
};

// The process-wide fonts: made on the first request, released with the last holder.
// Safe to call from any thread.
std::shared_ptr<UiResources> sharedResources();
} // namespace vorla::ui
