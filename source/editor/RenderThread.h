#pragma once

#include "editor/Mailbox.h"
#include "editor/painter/PictureRenderer.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace vorla::ui
{
// The editor's own thread, which makes the pictures the window shows, so that the message thread
// (the host's user interface thread) only hands it requests and shows what it finished.
//
// The hand-over, both ways without a lock: requests go through a mailbox (only the latest
// counts: each holds all a picture is made from). Pictures take turns in two buffers: the render
// thread makes one while the message thread shows the other, and marks it finished with a
// release store; the message thread takes it with an acquire load, shows it from then on, and
// hands the one it showed back with a release store. Until then the render thread starts no
// other picture: at every moment each buffer is written by one thread at most, and only while
// the other does not read it. The message thread never waits for the render thread: it shows
// the last finished picture until the next one is, and only wakes the render thread (setting the
// flag of its sleep, under that flag's own short lock). The render thread sleeps while it has
// nothing to do or its finished picture is not yet taken.
//
// Nor does the message thread wait when the editor closes: the thread finishes the stage of a
// render under way on its own and then lets go of what it owns (the pictures, the renderer); it
// is joined later, at the latest when the framework shuts down, before the module can go.
class RenderThread
{
public:
    // Starts the thread; it calls pictureReady whenever it has finished a picture. The pictures'
    // window pixels are kept in images that makeWindowImage makes.
    RenderThread (std::function<void()> pictureReady, windowpixels::ImageMaker makeWindowImage);

    // Tells the thread to stop after the stage of a render under way, without waiting for it;
    // pictureReady is not called from now on.
    ~RenderThread();

    // Message thread: what the next picture is to show.
    void request (const PictureRequest& request);

    // Message thread: whether a picture is finished and not yet taken.
    bool holdsFinished() const;

    // Message thread: the picture finished since the last take, which the window shows from now
    // on (the one shown before goes back to the render thread); null while none is.
    const Picture* take();

    // Message thread: the picture the window shows; null before the first is taken.
    const Picture* shown() const;

private:
    // All the thread works with: it goes with whichever of the two lets go of it last.
    struct Shared
    {
        explicit Shared (windowpixels::ImageMaker maker) : renderer (std::move (maker)) {}

        // Render thread: makes the picture of the latest request, if there is one and a buffer to
        // make it in; false when there was nothing to do, or the thread is to stop.
        bool renderNext();
        void run();

        // Wakes the render thread.
        void notify();

        Mailbox<PictureRequest> requests;
        std::array<Picture, 2> pictures;
        std::atomic<bool> finished { false }; // the picture not shown is finished and not yet taken
        std::atomic<bool> stopping { false };
        int latestIndex = -1;                 // render thread: the picture made last
        PictureRenderer renderer;             // render thread only

        std::mutex readyLock;                 // held while pictureReady is called or let go
        std::function<void()> pictureReady;

        std::mutex sleepLock;
        std::condition_variable woken;
        bool wake = false;
    };

    std::shared_ptr<Shared> shared;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>> (false); // set by the thread as it ends
    std::thread thread;
    int shownIndex = -1; // message thread: the picture shown

    friend struct RenderThreadTestAccess;
};
} // namespace vorla::ui
