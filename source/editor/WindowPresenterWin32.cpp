#include "editor/WindowPresenter.h"

#if JUCE_WINDOWS
 #include <windows.h>

namespace vorla::ui
{
namespace
{
    // GDI copies the pixels into the window at once, from any memory; it needs no vertical blank.
    class Win32Presenter final : public WindowPresenter
    {
    public:
        juce::Image makeImage (int width, int height) override
        {
            return { juce::Image::ARGB, width, height, false, juce::SoftwareImageType() };
        }

        bool isOnScreen (void* nativeWindow) override
        {
            // Not visible when it or a window it lies in is hidden; a minimised top-level window
            // keeps its visibility.
            const auto hwnd = static_cast<HWND> (nativeWindow);
            return IsWindowVisible (hwnd) && ! IsIconic (GetAncestor (hwnd, GA_ROOT));
        }

        bool show (void* nativeWindow, const juce::Image& image, const juce::RectangleList<int>& area) override
        {
            const auto hwnd = static_cast<HWND> (nativeWindow);
            const auto dc = GetDC (hwnd);
            if (dc == nullptr)
                return false;

            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
            bool copied = true;
            for (const auto& r : area)
            {
                const auto band = r.getIntersection (image.getBounds());
                if (band.isEmpty())
                    continue;

                // The rows of the area as a top-down bitmap of their own, as wide as the image.
                BITMAPINFO info {};
                info.bmiHeader.biSize = sizeof (BITMAPINFOHEADER);
                info.bmiHeader.biWidth = pixels.lineStride / 4;
                info.bmiHeader.biHeight = -band.getHeight();
                info.bmiHeader.biPlanes = 1;
                info.bmiHeader.biBitCount = 32;
                info.bmiHeader.biCompression = BI_RGB;

                copied = StretchDIBits (dc, band.getX(), band.getY(), band.getWidth(), band.getHeight(), band.getX(), 0, band.getWidth(),
                                        band.getHeight(), pixels.getLinePointer (band.getY()), &info, DIB_RGB_COLORS, SRCCOPY)
                          != 0
                      && copied;
            }

            ReleaseDC (hwnd, dc);
            return copied;
        }

        void finishReading() override {}
    };
} // namespace

std::unique_ptr<WindowPresenter> createWindowPresenter()
{
    return std::make_unique<Win32Presenter>();
}
} // namespace vorla::ui

#elif ! (JUCE_LINUX || JUCE_BSD)

namespace vorla::ui
{
std::unique_ptr<WindowPresenter> createWindowPresenter()
{
    return nullptr;
}
} // namespace vorla::ui

#endif
