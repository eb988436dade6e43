#pragma once

#include "editor/painter/DirtyTiles.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

// Plain pixel copies between images the painter keeps, for the parts of a picture that are
// put back rather than drawn again.
namespace vorla::ui::cairo
{
// Sets the pixels of the dirty tiles to transparent.
void clearTiles (const juce::Image::BitmapData& pixels, DirtyTiles& tiles);

// Copies the pixels of the dirty tiles between two images of the same size and format.
void copyTiles (const juce::Image::BitmapData& from, const juce::Image::BitmapData& to, DirtyTiles& tiles);

// Copies the rows of an image of the same size and format.
void copyRows (const juce::Image::BitmapData& from, const juce::Image::BitmapData& to);

// An image's width, height and pixel rows in one block, to compare with a kept one.
std::vector<uint8_t> copyPixels (const juce::Image& image);
} // namespace vorla::ui::cairo
