#include "editor/UiResources.h"

#include "BinaryData.h"
#include "platform/ThreadPause.h"

#include <atomic>
#include <cstdint>

namespace vorla::ui
{
UiResources::UiResources()
    : regular (juce::Typeface::createSystemTypefaceFor (BinaryData::GaeguRegularlatin_ttf,
                                                        (size_t) BinaryData::GaeguRegularlatin_ttfSize)),
      bold (juce::Typeface::createSystemTypefaceFor (BinaryData::GaeguBoldlatin_ttf,
                                                     (size_t) BinaryData::GaeguBoldlatin_ttfSize))
{
}

TextLayout UiResources::layOut (const juce::String& text, const juce::Font& font)
{
    const LayoutKey key { text, font.getTypefacePtr().get(), font.getHeight(), font.getExtraKerningFactor(), font.getHorizontalScale() };
    const std::lock_guard<std::mutex> hold (layoutLock);

    if (const auto found = layouts.find (key); found != layouts.end())
        return found->second;

    if (layouts.size() >= 512)
        layouts.clear();

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    TextLayout layout;
    layout.width = glyphs.getBoundingBox (0, -1, true).getWidth();
    glyphs.createPath (layout.path);
    return layouts.emplace (key, std::move (layout)).first->second;
}

namespace
{
    // One per process: editors of every plug-in instance share the fonts, which live as long
    // as someone holds them. A spin lock, because the lock is held only for the lookup (and
    // the rare creation) and may be taken from any thread.
    class UiResourceCache
    {
    public:
        std::shared_ptr<UiResources> acquire()
        {
            lock();

            struct Unlock
            {
                std::atomic<uint32_t>& word;
                ~Unlock() { word.exchange (0, std::memory_order_release); }
            } unlock { lockWord };

            auto resources = cached.lock();

            if (resources == nullptr)
            {
                resources = std::make_shared<UiResources>();
                cached = resources;
            }

            return resources;
        }

    private:
        void lock()
        {
            // 21 quick attempts, then give the holder the core before each further one.
            for (int attempt = 0; ! tryLock(); ++attempt)
                if (attempt >= 20)
                    platform::sleepZero();
        }

        bool tryLock()
        {
            uint32_t expected = 0;
            return lockWord.compare_exchange_strong (expected, 1, std::memory_order_acquire);
        }

        std::atomic<uint32_t> lockWord { 0 };
        std::weak_ptr<UiResources> cached;
    };
} // namespace

std::shared_ptr<UiResources> sharedResources()
{
    static UiResourceCache cache;
    return cache.acquire();
}
} // namespace vorla::ui
