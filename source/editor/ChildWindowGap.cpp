#include "editor/ChildWindowGap.h"

#if JUCE_WINDOWS
 #include <windows.h>
#elif JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
#endif

namespace vorla::ui
{
bool closeChildWindowGap (ChildWindowSystem& system, void* nativeWindow)
{
    if (nativeWindow == nullptr)
        return false;

    juce::Rectangle<int> window, parentClient;
    if (! system.getGeometry (nativeWindow, window, parentClient))
        return false;

    const int dx = parentClient.getRight() - window.getRight() == 1 ? 1 : 0;
    const int dy = parentClient.getBottom() - window.getBottom() == 1 ? 1 : 0;

    if (dx == 0 && dy == 0)
        return false;

    system.setSize (nativeWindow, window.getWidth() + dx, window.getHeight() + dy);
    return true;
}

namespace
{
#if JUCE_WINDOWS
    class Win32ChildWindowSystem final : public ChildWindowSystem
    {
    public:
        bool getGeometry (void* nativeWindow, juce::Rectangle<int>& window, juce::Rectangle<int>& parentClient) override
        {
            const auto hwnd = static_cast<HWND> (nativeWindow);

            if ((GetWindowLongPtrW (hwnd, GWL_STYLE) & WS_CHILD) == 0)
                return false;

            const auto parent = GetParent (hwnd);
            if (parent == nullptr)
                return false;

            RECT windowRect {}, clientRect {};
            if (! GetWindowRect (hwnd, &windowRect) || ! GetClientRect (parent, &clientRect))
                return false;

            MapWindowPoints (nullptr, parent, reinterpret_cast<POINT*> (&windowRect), 2);

            window = juce::Rectangle<int>::leftTopRightBottom (windowRect.left, windowRect.top, windowRect.right, windowRect.bottom);
            parentClient = juce::Rectangle<int>::leftTopRightBottom (clientRect.left, clientRect.top, clientRect.right, clientRect.bottom);
            return true;
        }

        void setSize (void* nativeWindow, int width, int height) override
        {
            SetWindowPos (static_cast<HWND> (nativeWindow), nullptr, 0, 0, width, height,
                          SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    };

    using PlatformChildWindowSystem = Win32ChildWindowSystem;
#elif JUCE_LINUX || JUCE_BSD
    // An X11 window is a child window when its parent is not the root window; a parent's
    // client area is all of it. Uses a connection of its own, opened on first use.
    class X11ChildWindowSystem final : public ChildWindowSystem
    {
    public:
        ~X11ChildWindowSystem() override
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }

        bool getGeometry (void* nativeWindow, juce::Rectangle<int>& window, juce::Rectangle<int>& parentClient) override
        {
            auto* d = getDisplay();
            if (d == nullptr)
                return false;

            const auto handle = (::Window) (juce::pointer_sized_uint) nativeWindow;
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int numChildren = 0;

            if (XQueryTree (d, handle, &root, &parent, &children, &numChildren) == 0)
                return false;

            if (children != nullptr)
                XFree (children);

            if (parent == 0 || parent == root)
                return false;

            XWindowAttributes windowAttributes {}, parentAttributes {};
            if (XGetWindowAttributes (d, handle, &windowAttributes) == 0
                || XGetWindowAttributes (d, parent, &parentAttributes) == 0)
                return false;

            window = { windowAttributes.x, windowAttributes.y, windowAttributes.width, windowAttributes.height };
            parentClient = { 0, 0, parentAttributes.width, parentAttributes.height };
            return true;
        }

        void setSize (void* nativeWindow, int width, int height) override
        {
            if (auto* d = getDisplay())
            {
                XResizeWindow (d, (::Window) (juce::pointer_sized_uint) nativeWindow, (unsigned int) width, (unsigned int) height);
                XFlush (d);
            }
        }

    private:
        Display* getDisplay()
        {
            if (! triedToOpen)
            {
                triedToOpen = true;
                display = XOpenDisplay (nullptr);
            }

            return display;
        }

        Display* display = nullptr;
        bool triedToOpen = false;
    };

    using PlatformChildWindowSystem = X11ChildWindowSystem;
#else
    class NoChildWindowSystem final : public ChildWindowSystem
    {
    public:
        bool getGeometry (void*, juce::Rectangle<int>&, juce::Rectangle<int>&) override { return false; }
        void setSize (void*, int, int) override {}
    };

    using PlatformChildWindowSystem = NoChildWindowSystem;
#endif
} // namespace

std::unique_ptr<ChildWindowSystem> createChildWindowSystem()
{
    return std::make_unique<PlatformChildWindowSystem>();
}
} // namespace vorla::ui
