#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace vorla::ui
{
// The two embedded typefaces, shared by every open editor of the process.
struct UiResources
{
    UiResources();

    juce::Typeface::Ptr regular;
    juce::Typeface::Ptr bold;
};

// The process-wide fonts: made on the first request, released with the last holder.
// Safe to call from any thread.
std::shared_ptr<UiResources> sharedResources();
} // namespace vorla::ui
