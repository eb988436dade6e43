#include "editor/WindowPresenter.h"

#if JUCE_LINUX || JUCE_BSD

 // The framework's own bindings of Xlib and its shared-memory extension, loaded at run time as it
 // loads them: the module links no X library itself.
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
 #include <juce_gui_basics/juce_gui_basics.h>

 #include <sys/ipc.h>
 #include <sys/shm.h>

 #include <atomic>
 #include <map>
 #include <mutex>
 #include <vector>

namespace vorla::ui
{
namespace
{
    using juce::X11Symbols;

    // A plug-in cannot count on Xlib being safe for threads (only the host may ask for that), so
    // every X call here is the message thread's. Images are made and freed on any thread: their
    // shared memory is attached to the server when first shown, and what the server holds of an
    // image that is gone is let go on the message thread.
    struct Segments
    {
        std::mutex lock;
        bool open = true;                     // the presenter's connection is
        std::vector<XShmSegmentInfo> retired; // attached segments whose images are gone
    };

    // Pixels in shared memory, which the X server copies into a window itself: showing a picture
    // copies nothing here.
    class SharedPixels final : public juce::ImagePixelData
    {
    public:
        SharedPixels (std::shared_ptr<Segments> s, int w, int h, const XShmSegmentInfo& segment)
            : juce::ImagePixelData (juce::Image::ARGB, w, h), segments (std::move (s)), info (segment)
        {
        }

        ~SharedPixels() override
        {
            {
                const std::lock_guard<std::mutex> guard (segments->lock);
                if (attached && segments->open)
                    segments->retired.push_back (info);
            }
            // The server keeps its own mapping until it lets the segment go.
            shmdt (info.shmaddr);
            if (! attached)
                shmctl (info.shmid, IPC_RMID, nullptr);
        }

        std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
        {
            sendDataChangeMessage();
            return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
        }

        void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
        {
            const auto offset = (size_t) x * 4 + (size_t) y * (size_t) lineStride();
            bitmap.data = reinterpret_cast<juce::uint8*> (info.shmaddr) + offset;
            bitmap.size = (size_t) height * (size_t) lineStride() - offset;
            bitmap.pixelFormat = juce::Image::ARGB;
            bitmap.lineStride = lineStride();
            bitmap.pixelStride = 4;

            if (mode != juce::Image::BitmapData::readOnly)
                sendDataChangeMessage();
        }

        ImagePixelData::Ptr clone() override
        {
            juce::Image copy (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
            const juce::Image::BitmapData to (copy, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < height; ++y)
                std::memcpy (to.getLinePointer (y), info.shmaddr + (size_t) y * (size_t) lineStride(), (size_t) width * 4);
            return copy.getPixelData();
        }

        std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

        // Message thread: the image as the server is to read it, its segment attached on first use;
        // null when the server cannot attach it.
        XImage* attach (::Display* display, int depth)
        {
            if (! attached)
            {
                if (X11Symbols::getInstance()->xShmAttach (display, &info) == 0)
                    return nullptr;
                X11Symbols::getInstance()->xSync (display, False);
                // Removed now, the segment goes with its last attachment, whatever becomes of the process.
                shmctl (info.shmid, IPC_RMID, nullptr);
                attached = true;

                image.width = width;
                image.height = height;
                image.format = ZPixmap;
                image.data = info.shmaddr;
                image.byte_order = LSBFirst;
                image.bitmap_unit = 32;
                image.bitmap_bit_order = LSBFirst;
                image.bitmap_pad = 32;
                image.depth = depth;
                image.bytes_per_line = lineStride();
                image.bits_per_pixel = 32;
                image.red_mask = 0xff0000;
                image.green_mask = 0xff00;
                image.blue_mask = 0xff;
                image.obdata = reinterpret_cast<char*> (&info);
            }
            return &image;
        }

        const Segments* owner() const { return segments.get(); }

    private:
        int lineStride() const { return width * 4; }

        std::shared_ptr<Segments> segments;
        XShmSegmentInfo info;
        std::atomic<bool> attached { false }; // set on the message thread, once shown; read by the destructor
        XImage image {};
    };

    class X11Presenter final : public WindowPresenter
    {
    public:
        X11Presenter (::Display* d, int depthToUse) : display (d), depth (depthToUse)
        {
            completionEvent = X11Symbols::getInstance()->xShmGetEventBase (display) + ShmCompletion;
        }

        ~X11Presenter() override
        {
            {
                const std::lock_guard<std::mutex> guard (segments->lock);
                segments->open = false;
                segments->retired.clear();
            }
            // Closing the connection lets go of everything the server holds for it; the graphics
            // contexts' own memory is Xlib's to free.
            for (const auto& [window, gc] : contexts)
                X11Symbols::getInstance()->xFreeGC (display, gc);
            X11Symbols::getInstance()->xCloseDisplay (display);
        }

        juce::Image makeImage (int width, int height) override
        {
            XShmSegmentInfo info {};
            info.shmid = shmget (IPC_PRIVATE, (size_t) width * (size_t) height * 4, IPC_CREAT | 0600);
            info.shmaddr = info.shmid < 0 ? (char*) -1 : (char*) shmat (info.shmid, nullptr, 0);
            info.readOnly = True;

            if (info.shmaddr == (char*) -1)
            {
                if (info.shmid >= 0)
                    shmctl (info.shmid, IPC_RMID, nullptr);
                return { juce::Image::ARGB, width, height, false, juce::SoftwareImageType() };
            }
            return juce::Image (juce::ImagePixelData::Ptr (new SharedPixels (segments, width, height, info)));
        }

        bool isOnScreen (void* nativeWindow) override
        {
            // Viewable: mapped, and so is every window it lies in (a minimised top-level window is
            // unmapped). A window the server cannot tell about counts as shown.
            XWindowAttributes attributes {};
            if (X11Symbols::getInstance()->xGetWindowAttributes (display, windowOf (nativeWindow), &attributes) == 0)
                return true;
            depths[windowOf (nativeWindow)] = attributes.depth;
            return attributes.map_state == IsViewable;
        }

        bool show (void* nativeWindow, const juce::Image& picture, const juce::RectangleList<int>& area) override
        {
            letGoOfRetired();

            auto* pixels = dynamic_cast<SharedPixels*> (picture.getPixelData());
            const auto window = windowOf (nativeWindow);
            if (pixels == nullptr || pixels->owner() != segments.get() || depthOf (window) != depth)
                return false;

            auto* image = pixels->attach (display, depth);
            if (image == nullptr)
                return false;

            auto* x11 = X11Symbols::getInstance();
            const auto gc = contextFor (window);
            int left = area.getNumRectangles();
            for (const auto& r : area)
            {
                // The server says when it has read the last copy, and so all before it.
                const bool last = --left == 0;
                x11->xShmPutImage (display, window, gc, image, r.getX(), r.getY(), r.getX(), r.getY(),
                                   (unsigned int) r.getWidth(), (unsigned int) r.getHeight(), last ? True : False);
            }
            if (! area.isEmpty())
                ++copiesUnread;
            x11->xFlush (display);
            return true;
        }

        void finishReading() override
        {
            if (copiesUnread == 0)
                return;

            takeCompletions();
            if (copiesUnread > 0)
            {
                // Past a round trip the server has read them all; a copy that failed (the window
                // gone) says nothing.
                X11Symbols::getInstance()->xSync (display, False);
                takeCompletions();
                copiesUnread = 0;
            }
        }

    private:
        static ::Window windowOf (void* nativeWindow) { return (::Window) (juce::pointer_sized_uint) nativeWindow; }

        int depthOf (::Window window)
        {
            if (const auto known = depths.find (window); known != depths.end())
                return known->second;

            XWindowAttributes attributes {};
            const int d = X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) != 0 ? attributes.depth : 0;
            depths[window] = d;
            return d;
        }

        GC contextFor (::Window window)
        {
            if (const auto known = contexts.find (window); known != contexts.end())
                return known->second;

            XGCValues values {};
            values.graphics_exposures = False;
            const auto gc = X11Symbols::getInstance()->xCreateGC (display, window, GCGraphicsExposures, &values);
            contexts[window] = gc;
            return gc;
        }

        void takeCompletions()
        {
            auto* x11 = X11Symbols::getInstance();
            while (x11->xPending (display) > 0)
            {
                XEvent event;
                x11->xNextEvent (display, &event);
                if (event.type == completionEvent && copiesUnread > 0)
                    --copiesUnread;
            }
        }

        void letGoOfRetired()
        {
            std::vector<XShmSegmentInfo> gone;
            {
                const std::lock_guard<std::mutex> guard (segments->lock);
                gone.swap (segments->retired);
            }
            for (auto& info : gone)
                X11Symbols::getInstance()->xShmDetach (display, &info);
        }

        ::Display* display;
        const int depth;                    // the only depth shown into: the pixels are 32-bit words of it
        int completionEvent = 0;
        std::shared_ptr<Segments> segments = std::make_shared<Segments>();
        std::map<::Window, GC> contexts;
        std::map<::Window, int> depths;
        int copiesUnread = 0;               // shows whose copy the server may still be reading
    };
    // Whether the server can attach this process's shared memory: not when it runs on another
    // machine. Its refusal comes as an error, which is caught for the while, as the framework
    // catches it when it asks the same.
    bool serverAttachesSharedMemory (::Display* display)
    {
        static int errors = 0;
        auto* x11 = X11Symbols::getInstance();
        XShmSegmentInfo info {};
        info.shmid = shmget (IPC_PRIVATE, 4096, IPC_CREAT | 0600);
        if (info.shmid < 0)
            return false;

        info.shmaddr = (char*) shmat (info.shmid, nullptr, 0);
        info.readOnly = True;
        bool attached = false;
        if (info.shmaddr != (char*) -1)
        {
            x11->xSync (display, False);
            errors = 0;
            const auto previous = x11->xSetErrorHandler ([] (::Display*, XErrorEvent*) { ++errors; return 0; });
            if (x11->xShmAttach (display, &info) != 0)
            {
                x11->xSync (display, False);
                attached = errors == 0;
                if (attached)
                    x11->xShmDetach (display, &info);
                x11->xSync (display, False);
            }
            x11->xSetErrorHandler (previous);
            shmdt (info.shmaddr);
        }
        shmctl (info.shmid, IPC_RMID, nullptr);
        return attached;
    }
} // namespace

std::unique_ptr<WindowPresenter> createWindowPresenter()
{
    auto* windowSystem = juce::XWindowSystem::getInstance();
    if (windowSystem->getDisplay() == nullptr)
        return nullptr;

    auto* x11 = X11Symbols::getInstance();
    auto* display = x11->xOpenDisplay (nullptr);
    if (display == nullptr)
        return nullptr;

    // Shared memory, and a depth of the root window whose pixels are 32-bit words as the
    // framework keeps ARGB.
    int major = 0, minor = 0;
    Bool sharedPixmaps = False;
    XWindowAttributes root {};
    XShmSegmentInfo probe {};
    XImage* format = nullptr;
    if (x11->xShmQueryVersion (display, &major, &minor, &sharedPixmaps) != 0 && serverAttachesSharedMemory (display)
        && x11->xGetWindowAttributes (display, x11->xDefaultRootWindow (display), &root) != 0)
        format = x11->xShmCreateImage (display, root.visual, (unsigned int) root.depth, ZPixmap, nullptr, &probe, 4, 1);

    const bool words = format != nullptr && format->bits_per_pixel == 32 && format->bytes_per_line == 16 && format->byte_order == LSBFirst
                    && format->red_mask == 0xff0000 && format->green_mask == 0xff00 && format->blue_mask == 0xff;
    if (format != nullptr)
        x11->xDestroyImage (format);

    if (! words)
    {
        x11->xCloseDisplay (display);
        return nullptr;
    }
    return std::make_unique<X11Presenter> (display, root.depth);
}
} // namespace vorla::ui

#endif
