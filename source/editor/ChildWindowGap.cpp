/*
 * Finds a child window that ends exactly one pixel short of its parent's client area on the right
 * or bottom and grows it by that pixel, reading geometry and resizing through the
 * ChildWindowSystem interface. Only Windows has an implementation; elsewhere
 * createChildWindowSystem returns null and nothing is corrected.
 */
#include "editor/ChildWindowGap.h"

#if JUCE_WINDOWS
 #include <windows.h>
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

    // Only a gap of exactly 1 counts: with the parent's client right at 800, a window right of 799
    // gives dx 1, while 798 or 800 give 0, so the window is never shrunk or grown by more.
    const int dx = parentClient.getRight() - window.getRight() == 1 ? 1 : 0;
    const int dy = parentClient.getBottom() - window.getBottom() == 1 ? 1 : 0;

    if (dx == 0 && dy == 0)
        return false;

    // Width and height grow by dx and dy while the position stays.
    system.setSize (nativeWindow, window.getWidth() + dx, window.getHeight() + dy);
    return true;
}

#if JUCE_WINDOWS
namespace
{
    class Win32ChildWindowSystem final : public ChildWindowSystem
    {
    public:
        bool getGeometry (void* nativeWindow, juce::Rectangle<int>& window, juce::Rectangle<int>& parentClient) override
        {
            const auto hwnd = static_cast<HWND> (nativeWindow);

            // Top-level windows are left alone.
            if ((GetWindowLongPtrW (hwnd, GWL_STYLE) & WS_CHILD) == 0)
                return false;

            const auto parent = GetParent (hwnd);
            if (parent == nullptr)
                return false;

            RECT windowRect {}, clientRect {};
            if (! GetWindowRect (hwnd, &windowRect) || ! GetClientRect (parent, &clientRect))
                return false;

            // The window's screen rectangle is mapped into the parent's client coordinates, where
            // GetClientRect's rectangle already lies, so the two edges can be compared.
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
} // namespace

std::unique_ptr<ChildWindowSystem> createChildWindowSystem()
{
    return std::make_unique<Win32ChildWindowSystem>();
}
#else
std::unique_ptr<ChildWindowSystem> createChildWindowSystem()
{
    // Other platforms get no system, so callers skip the correction.
    return nullptr;
}
#endif
} // namespace vorla::ui
