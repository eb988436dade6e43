#include "editor/RenderThread.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vorla::ui
{
bool RenderThread::Shared::renderNext()
{
    // A finished picture not yet taken holds the only buffer the window does not show.
    if (finished.load (std::memory_order_acquire))
        return false;

    auto* next = requests.take();
    if (next == nullptr)
        return false;

    const int target = latestIndex < 0 ? 0 : 1 - latestIndex;
    const auto* latest = latestIndex < 0 ? nullptr : &pictures[(size_t) latestIndex];
    const bool made = renderer.render (*next, pictures[(size_t) target], latest, [this] { return stopping.load(); });
    next->list.reset(); // the renderer keeps what it shows
    if (! made)
        return false;

    latestIndex = target;
    finished.store (true, std::memory_order_release);

    const std::lock_guard<std::mutex> guard (readyLock);
    if (pictureReady)
        pictureReady();
    return true;
}

void RenderThread::Shared::run()
{
    while (! stopping.load())
        if (! renderNext())
        {
            std::unique_lock<std::mutex> lock (sleepLock);
            woken.wait (lock, [this] { return wake || stopping.load(); });
            wake = false;
        }
}

void RenderThread::Shared::notify()
{
    {
        const std::lock_guard<std::mutex> guard (sleepLock);
        wake = true;
    }
    woken.notify_one();
}

namespace
{
    // The render threads of closed editors, until they are joined: the next time one is left, for
    // those that have ended, and all of them when the framework shuts down.
    class LeftThreads final : public juce::DeletedAtShutdown
    {
    public:
        ~LeftThreads() override
        {
            for (auto& left : threads)
                left.thread.join();
            clearSingletonInstance();
        }

        void leave (std::thread thread, std::shared_ptr<std::atomic<bool>> ended)
        {
            const auto joined = std::remove_if (threads.begin(), threads.end(), [] (Left& left)
            {
                if (! left.ended->load())
                    return false;
                left.thread.join();
                return true;
            });
            threads.erase (joined, threads.end());
            threads.push_back ({ std::move (thread), std::move (ended) });
        }

        JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (LeftThreads)

    private:
        struct Left
        {
            std::thread thread;
            std::shared_ptr<std::atomic<bool>> ended;
        };

        std::vector<Left> threads;
    };

    JUCE_IMPLEMENT_SINGLETON (LeftThreads)
} // namespace

RenderThread::RenderThread (std::function<void()> onPictureReady, windowpixels::ImageMaker makeWindowImage)
    : shared (std::make_shared<Shared> (std::move (makeWindowImage)))
{
    shared->pictureReady = std::move (onPictureReady);
    thread = std::thread ([state = shared, done = ended]() mutable
    {
        juce::Thread::setCurrentThreadName ("vorla render"); // within the 15 characters Linux keeps
        state->run();
        state.reset();
        done->store (true);
    });
}

RenderThread::~RenderThread()
{
    {
        const std::lock_guard<std::mutex> guard (shared->readyLock); // a call under way ends first
        shared->pictureReady = nullptr;
    }
    shared->stopping = true;
    shared->notify();

    shared.reset();
    LeftThreads::getInstance()->leave (std::move (thread), ended);
}

void RenderThread::request (const PictureRequest& next)
{
    auto& requests = shared->requests;
    requests.toPost() = next;
    requests.post();
    requests.toPost().list.reset(); // an older request's: no display list kept longer than it is needed
    shared->notify();
}

bool RenderThread::holdsFinished() const
{
    return shared->finished.load (std::memory_order_acquire);
}

const Picture* RenderThread::take()
{
    if (! shared->finished.load (std::memory_order_acquire))
        return nullptr;

    // The render thread makes each picture in the buffer not shown. It is woken only when a
    // request waits for the buffer handed back (a request posted later wakes it itself).
    shownIndex = shownIndex < 0 ? 0 : 1 - shownIndex;
    shared->finished.store (false, std::memory_order_release);
    if (shared->requests.holdsPost())
        shared->notify();
    return &shared->pictures[(size_t) shownIndex];
}

const Picture* RenderThread::shown() const
{
    return shownIndex < 0 ? nullptr : &shared->pictures[(size_t) shownIndex];
}
} // namespace vorla::ui
