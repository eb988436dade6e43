#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

// The window's own pixels of a picture: what the canvas paints into the window, made on the
// render thread, so that the window only has to copy them.
namespace vorla::ui::windowpixels
{
// Makes the premultiplied ARGB image a picture's window pixels are kept in, of a size: memory
// that the window system can read where the pictures are shown directly (see WindowPresenter).
using ImageMaker = std::function<juce::Image (int width, int height)>;

// An image of ordinary memory.
juce::Image plainImage (int width, int height);

// Draws the window's pixels one for one with a context whose transform is the physical scale.
void paint (juce::Graphics& g, float physicalScale, const juce::Image& window);
} // namespace vorla::ui::windowpixels
