/*
 * Fills and copies rows of locked bitmap data, within the rectangles of DirtyTiles or over whole
 * images, and packs an image's pixels into one flat block; each works one row at a time through
 * the bitmap's own line pointers, so padding at the end of a line is never touched.
 */
#include "editor/painter/PixelCopies.h"

#include <cstring>

namespace vorla::ui::cairo
{
void clearTiles (const juce::Image::BitmapData& pixels, DirtyTiles& tiles)
{
    tiles.forEachRect ([&] (juce::Rectangle<int> r)
    {
        for (int y = r.getY(); y < r.getBottom(); ++y)
            std::memset (pixels.getPixelPointer (r.getX(), y), 0, (size_t) (r.getWidth() * pixels.pixelStride));
    });
}

void copyTiles (const juce::Image::BitmapData& from, const juce::Image::BitmapData& to, DirtyTiles& tiles)
{
    tiles.forEachRect ([&] (juce::Rectangle<int> r)
    {
        for (int y = r.getY(); y < r.getBottom(); ++y)
            std::memcpy (to.getPixelPointer (r.getX(), y), from.getPixelPointer (r.getX(), y), (size_t) (r.getWidth() * from.pixelStride));
    });
}

void copyRows (const juce::Image::BitmapData& from, const juce::Image::BitmapData& to)
{
    for (int y = 0; y < to.height; ++y)
        std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) (to.width * to.pixelStride));
}

std::vector<uint8_t> copyPixels (const juce::Image& image)
{
    std::vector<uint8_t> pixels;
    // An invalid image yields an empty block, which can never equal the block of a valid image,
    // since that holds at least its two size ints.
    if (! image.isValid())
        return pixels;

    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const size_t rowBytes = (size_t) (data.width * data.pixelStride);
    // Two leading ints hold width and height, then the rows are packed without line padding: a 3 x
    // 2 ARGB image gives 2 * 12 + 8 = 32 bytes.
    pixels.resize (rowBytes * (size_t) data.height + 2 * sizeof (int));
    std::memcpy (pixels.data(), &data.width, sizeof (int));
    std::memcpy (pixels.data() + sizeof (int), &data.height, sizeof (int));
    for (int y = 0; y < data.height; ++y)
        std::memcpy (pixels.data() + 2 * sizeof (int) + rowBytes * (size_t) y, data.getLinePointer (y), rowBytes);
    return pixels;
}
} // namespace vorla::ui::cairo
