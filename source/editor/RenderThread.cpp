#include "editor/RenderThread.h"

#include <utility>

namespace vorla::ui
{
RenderThread::RenderThread (std::function<void()> onPictureReady, windowpixels::ImageMaker makeWindowImage)
    : juce::Thread ("vorla editor render"), renderer (std::move (makeWindowImage)), pictureReady (std::move (onPictureReady))
{
    startThread();
}

RenderThread::~RenderThread()
{
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
}

void RenderThread::request (const PictureRequest& next)
{
    requests.toPost() = next;
    requests.post();
    requests.toPost().list.reset(); // an older request's: no display list kept longer than it is needed
    notify();
}

const Picture* RenderThread::take()
{
    if (! finished.load (std::memory_order_acquire))
        return nullptr;

    // The render thread makes each picture in the buffer not shown. It is woken only when a
    // request waits for the buffer handed back (a request posted later wakes it itself).
    shownIndex = shownIndex < 0 ? 0 : 1 - shownIndex;
    finished.store (false, std::memory_order_release);
    if (requests.holdsPost())
        notify();
    return &pictures[(size_t) shownIndex];
}

void RenderThread::run()
{
    while (! threadShouldExit())
        if (! renderNext())
            wait (-1);
}

bool RenderThread::renderNext()
{
    // A finished picture not yet taken holds the only buffer the window does not show.
    if (finished.load (std::memory_order_acquire))
        return false;

    auto* next = requests.take();
    if (next == nullptr)
        return false;

    const int target = latestIndex < 0 ? 0 : 1 - latestIndex;
    const auto* latest = latestIndex < 0 ? nullptr : &pictures[(size_t) latestIndex];
    const bool made = renderer.render (*next, pictures[(size_t) target], latest, [this] { return threadShouldExit(); });
    next->list.reset(); // the renderer keeps what it shows
    if (! made)
        return false;

    latestIndex = target;
    finished.store (true, std::memory_order_release);
    pictureReady();
    return true;
}
} // namespace vorla::ui
