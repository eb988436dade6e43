/*
 * Creates a borderless popup top-level window of a window class registered once per process, and
 * shows it without taking focus. Because the style is WS_POPUP, the window rectangle and the
 * client area are the same, so screenBounds converts the client rectangle to screen coordinates
 * and childBounds converts a child's screen rectangle back into client coordinates. childCount and
 * childBounds look only at direct child windows.
 */
#include "Win32Window.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace editorhost
{
namespace
{
    constexpr wchar_t className[] = L"vorla test host window";
    constexpr COLORREF background = RGB (0x20, 0x20, 0x20);

    void registerClass()
    {
        // The lambda runs once, on the first call, even when several threads call at once; later
        // calls reuse the stored result.
        static const bool registered = []
        {
            WNDCLASSW c {};
            // DefWindowProcW as the procedure means this code handles no message itself.
            c.lpfnWndProc = DefWindowProcW;
            c.hInstance = GetModuleHandleW (nullptr);
            c.hCursor = LoadCursor (nullptr, IDC_ARROW);
            c.hbrBackground = CreateSolidBrush (background);
            c.lpszClassName = className;
            return RegisterClassW (&c) != 0;
        }();
        (void) registered;
    }
} // namespace

Win32Window::Win32Window (int x, int y, uint32_t width, uint32_t height)
{
    registerClass();
    // WS_CLIPCHILDREN keeps the parent's background brush from painting over an embedded child
    // window.
    window = CreateWindowExW (0, className, L"editor-host", WS_POPUP | WS_CLIPCHILDREN, x, y, (int) width, (int) height,
                              nullptr, nullptr, GetModuleHandleW (nullptr), nullptr);
    // SW_SHOWNOACTIVATE shows the window without taking keyboard focus from the current foreground
    // window.
    ShowWindow (window, SW_SHOWNOACTIVATE);
    UpdateWindow (window);
}

Win32Window::~Win32Window()
{
    DestroyWindow (window);
}

void Win32Window::setClientSize (uint32_t width, uint32_t height)
{
    SetWindowPos (window, nullptr, 0, 0, (int) width, (int) height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Window::setShown (bool shown)
{
    ShowWindow (window, shown ? SW_SHOWNOACTIVATE : SW_HIDE);
}

Bounds Win32Window::screenBounds() const
{
    RECT r {};
    GetClientRect (window, &r);
    // RECT is two POINTs in a row, so this maps both corners at once; nullptr as the target means
    // screen coordinates.
    MapWindowPoints (window, nullptr, reinterpret_cast<POINT*> (&r), 2);
    return { r.left, r.top, r.right - r.left, r.bottom - r.top };
}

int Win32Window::childCount() const
{
    int count = 0;

    // GW_CHILD gives the first direct child and GW_HWNDNEXT walks its siblings, so grandchildren
    // are never counted.
    for (auto child = GetWindow (window, GW_CHILD); child != nullptr; child = GetWindow (child, GW_HWNDNEXT))
        ++count;

    return count;
}

bool Win32Window::childBounds (Bounds& bounds) const
{
    const auto child = GetWindow (window, GW_CHILD);
    RECT r {};

    if (child == nullptr || ! GetWindowRect (child, &r))
        return false;

    // GetWindowRect gives screen coordinates; mapping from nullptr to the window turns them into
    // the client area's coordinates.
    MapWindowPoints (nullptr, window, reinterpret_cast<POINT*> (&r), 2);
    bounds = { r.left, r.top, r.right - r.left, r.bottom - r.top };
    return true;
}
} // namespace editorhost
