#include "editor/painter/Upscaler.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorla::ui
{
std::vector<Upscaler::Tap> Upscaler::taps (int firstHiRes, int lastHiRes, int count, int sourceSize)
{
    // The framework walks a line of pixels from one end's position to the other's in whole
    // steps, spreading the remainder evenly; each position is in 1/256 pixel, half a pixel back.
    std::vector<Tap> out ((size_t) count);
    int step = (lastHiRes - firstHiRes) / count, remainder = (lastHiRes - firstHiRes) % count, modulo = remainder;
    int position = firstHiRes - 128;
    if (modulo <= 0)
    {
        modulo += count;
        remainder += count;
        --step;
    }
    modulo -= count;

    const int last = sourceSize - 1;
    for (auto& tap : out)
    {
        // Between two pixels inside, the edge pixel alone outside.
        const int low = position >> 8;
        if (low >= 0 && low < last)
            tap = { low, low + 1, position & 255 };
        else
            tap = { std::clamp (low, 0, last), std::clamp (low, 0, last), 0 };

        modulo += remainder;
        position += step;
        if (modulo > 0)
        {
            modulo -= count;
            ++position;
        }
    }
    return out;
}

bool Upscaler::setGeometry (int compositeWidth, int compositeHeight, juce::Rectangle<float> canvasArea, float physicalScale)
{
    // The composite as the canvas draws it: stretched over its area, then to the device.
    const auto toDevice = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                              .getTransformToFit ({ 0.0f, 0.0f, (float) compositeWidth, (float) compositeHeight }, canvasArea)
                              .followedBy (juce::AffineTransform::scale (physicalScale));
    const auto device = canvasArea.transformedBy (juce::AffineTransform::scale (physicalScale));
    const bool whole = device.getX() == 0.0f && device.getY() == 0.0f && device.getWidth() == std::floor (device.getWidth())
                    && device.getHeight() == std::floor (device.getHeight()) && device.getWidth() >= 1.0f && device.getHeight() >= 1.0f;
    if (! whole || toDevice.isSingularity())
        return false;

    const int width = (int) device.getWidth(), height = (int) device.getHeight();
    if (image.getWidth() == width && image.getHeight() == height && sourceWidth == compositeWidth && sourceHeight == compositeHeight)
        return true;

    // The framework takes a row's first pixel alone, then all but the last as one span (the last,
    // only partly covered, it blends over what lies under it), each sampled at its pixels'
    // centres from the span's two ends.
    const auto inverse = toDevice.inverted();
    const auto span = [&] (int first, int count)
    {
        float x1 = (float) first + 0.5f, y1 = 0.5f, x2 = (float) (first + count) + 0.5f, y2 = 0.5f;
        inverse.transformPoints (x1, y1, x2, y2);
        return taps ((int) (x1 * 256.0f), (int) (x2 * 256.0f), count, compositeWidth);
    };
    columns = span (0, 1);
    for (const auto& part : { width > 2 ? span (1, width - 2) : std::vector<Tap>(), width > 1 ? span (width - 1, 1) : std::vector<Tap>() })
        columns.insert (columns.end(), part.begin(), part.end());

    rows.resize ((size_t) height);
    for (int y = 0; y < height; ++y)
    {
        float a = 0.5f, b = (float) y + 0.5f, c = 0.5f + (float) width, d = (float) y + 0.5f;
        inverse.transformPoints (a, b, c, d);
        rows[(size_t) y] = taps ((int) (b * 256.0f), (int) (d * 256.0f), 1, compositeHeight)[0];
    }

    image = juce::Image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    sourceWidth = compositeWidth;
    sourceHeight = compositeHeight;
    stale = true;
    return true;
}

void Upscaler::update (const juce::Image& composite, DirtyTiles& compositeChanged)
{
    const int width = image.getWidth(), height = image.getHeight();
    changedPixels.reset (width, height, 32);
    if (! image.isValid() || composite.getWidth() != sourceWidth || composite.getHeight() != sourceHeight)
        return;

    // The window's columns and rows reading a composite area: the taps rise with the window's.
    const auto reach = [] (const std::vector<Tap>& taps, int first, int end)
    {
        const auto from = std::find_if (taps.begin(), taps.end(), [first] (const Tap& t) { return t.second >= first; });
        const auto to = std::find_if (from, taps.end(), [end] (const Tap& t) { return t.first >= end; });
        return std::make_pair ((int) (from - taps.begin()), (int) (to - taps.begin()));
    };

    if (stale)
        changedPixels.markAll();
    else
        compositeChanged.forEachRect ([&] (juce::Rectangle<int> r)
        {
            const auto [x0, x1] = reach (columns, r.getX(), r.getRight());
            const auto [y0, y1] = reach (rows, r.getY(), r.getBottom());
            changedPixels.mark (juce::Rectangle<int>::leftTopRightBottom (x0, y0, x1, y1));
        });
    stale = false;

    const juce::Image::BitmapData source (composite, juce::Image::BitmapData::readOnly);
    changedPixels.forEachRect ([&] (juce::Rectangle<int> r) { stretch (source, r); });
}

void Upscaler::stretch (const juce::Image::BitmapData& source, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData target (image, juce::Image::BitmapData::writeOnly);
    const int x0 = area.getX(), count = area.getWidth();
    for (auto& row : across)
        row.resize ((size_t) (count + 2) * 4);
    acrossRow[0] = acrossRow[1] = -1;

    // A composite row stretched across the area: per channel (256 - w) * left + w * right, two
    // window pixels at a time (the products fit 16 bits, and so does their sum).
    const auto stretchAcross = [&] (int sourceRow, int slot)
    {
        const auto* pixels = reinterpret_cast<const uint32_t*> (source.getLinePointer (sourceRow));
        auto* out = across[slot].data();
        const __m128i none = _mm_setzero_si128(), full = _mm_set1_epi16 (256);
        int i = 0;
        for (; i + 2 <= count; i += 2)
        {
            const auto& t0 = columns[(size_t) (x0 + i)];
            const auto& t1 = columns[(size_t) (x0 + i + 1)];
            const __m128i left = _mm_unpacklo_epi8 (_mm_setr_epi32 ((int) pixels[t0.first], (int) pixels[t1.first], 0, 0), none);
            const __m128i right = _mm_unpacklo_epi8 (_mm_setr_epi32 ((int) pixels[t0.second], (int) pixels[t1.second], 0, 0), none);
            const __m128i weight = _mm_setr_epi16 ((short) t0.weight, (short) t0.weight, (short) t0.weight, (short) t0.weight,
                                                   (short) t1.weight, (short) t1.weight, (short) t1.weight, (short) t1.weight);
            const __m128i sum = _mm_add_epi16 (_mm_mullo_epi16 (left, _mm_sub_epi16 (full, weight)), _mm_mullo_epi16 (right, weight));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + i * 4), sum);
        }
        for (; i < count; ++i)
        {
            const auto& tap = columns[(size_t) (x0 + i)];
            const auto* a = reinterpret_cast<const uint8_t*> (pixels + tap.first);
            const auto* b = reinterpret_cast<const uint8_t*> (pixels + tap.second);
            for (int c = 0; c < 4; ++c)
                out[i * 4 + c] = (uint16_t) ((256 - tap.weight) * a[c] + tap.weight * b[c]);
        }
        acrossRow[slot] = sourceRow;
    };

    // Consecutive window rows read the same composite rows, or the next ones down.
    const auto prepare = [&] (int first, int second)
    {
        if (acrossRow[0] != first && acrossRow[1] == first)
        {
            std::swap (across[0], across[1]);
            std::swap (acrossRow[0], acrossRow[1]);
        }
        if (acrossRow[0] != first)
            stretchAcross (first, 0);
        if (acrossRow[1] != second)
            stretchAcross (second, 1);
    };

    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32 (32768);
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const auto& tap = rows[(size_t) y];
        prepare (tap.first, tap.second);

        // Down: (32768 + (256 - w) * top + w * bottom) >> 16, two pixels at a time.
        const __m128i upper = _mm_set1_epi16 ((short) (256 - tap.weight)), lower = _mm_set1_epi16 ((short) tap.weight);
        const auto* top = across[0].data();
        const auto* bottom = across[1].data();
        auto* out = reinterpret_cast<uint32_t*> (target.getLinePointer (y)) + x0;

        int i = 0;
        for (; i + 2 <= count; i += 2)
        {
            const __m128i t = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (top + i * 4));
            const __m128i b = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (bottom + i * 4));
            const __m128i tLow = _mm_mullo_epi16 (t, upper), tHigh = _mm_mulhi_epu16 (t, upper);
            const __m128i bLow = _mm_mullo_epi16 (b, lower), bHigh = _mm_mulhi_epu16 (b, lower);
            const __m128i first = _mm_srli_epi32 (_mm_add_epi32 (_mm_add_epi32 (_mm_unpacklo_epi16 (tLow, tHigh), _mm_unpacklo_epi16 (bLow, bHigh)), half), 16);
            const __m128i second = _mm_srli_epi32 (_mm_add_epi32 (_mm_add_epi32 (_mm_unpackhi_epi16 (tLow, tHigh), _mm_unpackhi_epi16 (bLow, bHigh)), half), 16);
            const __m128i words = _mm_packs_epi32 (first, second);
            _mm_storel_epi64 (reinterpret_cast<__m128i*> (out + i), _mm_packus_epi16 (words, zero));
        }
        for (; i < count; ++i)
        {
            uint32_t pixel = 0;
            for (int c = 0; c < 4; ++c)
                pixel |= ((32768u + (uint32_t) (256 - tap.weight) * top[i * 4 + c] + (uint32_t) tap.weight * bottom[i * 4 + c]) >> 16) << (8 * c);
            out[i] = pixel;
        }
    }
}
} // namespace vorla::ui
