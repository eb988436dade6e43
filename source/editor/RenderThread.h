#pragma once

#include "editor/Mailbox.h"
#include "editor/painter/PictureRenderer.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>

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
class RenderThread : private juce::Thread
{
public:
    // Starts the thread; it calls pictureReady whenever it has finished a picture. The pictures'
    // window pixels are kept in images that makeWindowImage makes.
    RenderThread (std::function<void()> pictureReady, windowpixels::ImageMaker makeWindowImage);

    // Stops the thread, after the stage of a render under way.
    ~RenderThread() override;

    // Message thread: what the next picture is to show.
    void request (const PictureRequest& request);

    // Message thread: whether a picture is finished and not yet taken.
    bool holdsFinished() const { return finished.load (std::memory_order_acquire); }

    // Message thread: the picture finished since the last take, which the window shows from now
    // on (the one shown before goes back to the render thread); null while none is.
    const Picture* take();

    // Message thread: the picture the window shows; null before the first is taken.
    const Picture* shown() const { return shownIndex < 0 ? nullptr : &pictures[(size_t) shownIndex]; }

private:
    void run() override;

    // Makes the picture of the latest request, if there is one and a buffer to make it in; false
    // when there was nothing to do, or the thread is to stop.
    bool renderNext();

    Mailbox<PictureRequest> requests;
    std::array<Picture, 2> pictures;
    std::atomic<bool> finished { false }; // the picture not shown is finished and not yet taken
    int shownIndex = -1;                  // message thread: the picture shown
    int latestIndex = -1;                 // render thread: the picture made last
    PictureRenderer renderer;             // render thread only
    std::function<void()> pictureReady;

    friend struct RenderThreadTestAccess;
};
} // namespace vorla::ui
