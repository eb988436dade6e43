/*
 * Sees and drives editors from outside through the X display, and measures pictures. Screen opens
 * the display only when DISPLAY is set, and grab, movePointer and pressButton all act through it.
 * The XTest calls sync before returning. linuxEditorPicture loads the Linux CLAP module, embeds
 * its editor in a HostWindow of this process, pumps it, then grabs that window. colourShare,
 * blockDifference and sharpness reduce pictures, stored as row-major RGB triples, to single
 * numbers. stretchedFrom96Dpi makes a picture to compare against those measures.
 */
#include "EditorPictures.h"

#include "ClapHost.h"
#include "WineSupport.h"

// Before Xlib, whose macros (None, Bool) its templates would meet.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace winetest
{
Screen::Screen()
{
    // Without DISPLAY the display stays null, so isOpen is false and missingForEditors names the
    // missing display.
    if (std::getenv ("DISPLAY") == nullptr)
        return;

    // The Linux editors of this process share the display's threads.
    claphost::HostWindow::prepareThreads();
    // A null argument makes Xlib use DISPLAY. The result stays null if the display cannot be
    // opened.
    display = XOpenDisplay (nullptr);
}

Screen::~Screen()
{
    if (display != nullptr)
        XCloseDisplay (display);
}

claphost::Pixels Screen::grab (int x, int y, uint32_t width, uint32_t height) const
{
    // Taken from the root window, so the coordinates are screen coordinates and the picture shows
    // whatever window lies there.
    return claphost::grabPixels (display, DefaultRootWindow (display), x, y, width, height);
}

void Screen::movePointer (int x, int y) const
{
    XTestFakeMotionEvent (display, DefaultScreen (display), x, y, CurrentTime);
    // The sync ensures the server has the fake motion before the caller pumps the host.
    XSync (display, False);
}

void Screen::pressButton (bool down) const
{
    // Button 1 is the left button.
    XTestFakeButtonEvent (display, 1, down ? True : False, CurrentTime);
    XSync (display, False);
}

std::string missingForEditors (const Screen& screen)
{
    // The Windows build is checked first, so its message is the one given when both are missing.
    if (! haveWindowsBuild())
        return "no Windows build in " VORLA_WINDOWS_BUILD " (scripts/windows-build.sh makes one)";

    return screen.isOpen() ? "" : "no X display: run under xvfb-run to test the editors";
}

claphost::Pixels linuxEditorPicture (const Screen& screen, double scale, uint32_t width, uint32_t height, int milliseconds)
{
    claphost::Module module (VORLA_CLAP_MODULE);
    claphost::Plugin linux (module, "com.quorbel.vorla");
    uint32_t w = 0, h = 0;

    // If either init or create fails, a failure is recorded and an empty picture is returned.
    if (! linux.init() || ! linux.gui->create (linux.raw(), clap::windowApiX11, false))
    {
        ADD_FAILURE() << "no Linux editor";
        return {};
    }

    linux.gui->set_scale (linux.raw(), scale);

    // A width of 0 keeps the editor's own size, and height is used only together with width.
    if (width > 0)
    {
        EXPECT_TRUE (linux.gui->set_size (linux.raw(), width, height));
    }

    EXPECT_TRUE (linux.gui->get_size (linux.raw(), &w, &h));
    // The host window takes whatever size the editor reports after any resize.
    claphost::HostWindow window (w, h);
    clap::window parent {};
    parent.api = clap::windowApiX11;
    parent.x11 = window.id();
    EXPECT_TRUE (linux.gui->set_parent (linux.raw(), &parent));
    linux.gui->show (linux.raw());

    // Rounded down to whole 50 ms rounds: 800 gives 16 rounds, and anything under 50 gives none.
    for (int i = 0; i < milliseconds / 50; ++i)
    {
        linux.pump (50);
        window.processEvents();
    }

    // The editor's own window is grabbed from its origin, so where it sits on the screen does not
    // matter.
    auto picture = claphost::grabPixels (screen.get(), window.id(), 0, 0, w, h);
    linux.gui->destroy (linux.raw());
    return picture;
}

double colourShare (const claphost::Pixels& p, uint8_t r, uint8_t g, uint8_t b)
{
    size_t same = 0;

    // The check i + 2 < size skips a trailing partial triple.
    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
        same += p.rgb[i] == r && p.rgb[i + 1] == g && p.rgb[i + 2] == b ? 1 : 0;

    // An empty picture counts as entirely this colour, 1.0, so a failed grab cannot pass a "less
    // than 0.05" check.
    return p.rgb.empty() ? 1.0 : (double) same / (double) (p.rgb.size() / 3);
}

double blockDifference (const claphost::Pixels& a, const claphost::Pixels& b)
{
    constexpr uint32_t block = 8;

    // Pictures of different sizes get the largest difference.
    if (a.width != b.width || a.height != b.height)
        return 255.0;

    double total = 0.0;
    size_t blocks = 0;

    // Only whole 8 x 8 blocks count. For 620 x 400 that is 77 x 50 = 3850 blocks, and the
    // rightmost 4 columns are left out.
    for (uint32_t by = 0; by + block <= a.height; by += block)
    {
        for (uint32_t bx = 0; bx + block <= a.width; bx += block)
        {
            for (int c = 0; c < 3; ++c)
            {
                double sumA = 0.0, sumB = 0.0;

                for (uint32_t y = by; y < by + block; ++y)
                    for (uint32_t x = bx; x < bx + block; ++x)
                    {
                        sumA += a.rgb[(y * a.width + x) * 3 + (uint32_t) c];
                        sumB += b.rgb[(y * b.width + x) * 3 + (uint32_t) c];
                    }

                // Block means are compared per channel, so small shifts of pixels within a block
                // largely cancel.
                total += std::abs (sumA - sumB) / (block * block);
            }

            ++blocks;
        }
    }

    // The mean over blocks and three channels, kept within 0..255. A picture smaller than one
    // block gives 255.
    return blocks == 0 ? 255.0 : total / (3.0 * (double) blocks);
}

double sharpness (const claphost::Pixels& p)
{
    const auto brightness = [&] (uint32_t x, uint32_t y)
    {
        const auto* rgb = &p.rgb[(y * p.width + x) * 3];
        return ((double) rgb[0] + rgb[1] + rgb[2]) / 3.0;
    };

    double total = 0.0;
    size_t count = 0;

    // Each pixel outside the last row and column adds its differences to the right and below,
    // hence count += 2.
    for (uint32_t y = 0; y + 1 < p.height; ++y)
    {
        for (uint32_t x = 0; x + 1 < p.width; ++x, count += 2)
        {
            const auto here = brightness (x, y);
            total += std::abs (brightness (x + 1, y) - here) + std::abs (brightness (x, y + 1) - here);
        }
    }

    // A picture with fewer than two rows or columns has no neighbours and gives 0.
    return count == 0 ? 0.0 : total / (double) count;
}

claphost::Pixels stretchedFrom96Dpi (const claphost::Pixels& p, double scale)
{
    claphost::Pixels small;
    // For example, 930 wide at scale 1.5 shrinks to 620. The max keeps each side at least one
    // pixel.
    small.width = std::max (1u, (uint32_t) std::lround (p.width / scale));
    small.height = std::max (1u, (uint32_t) std::lround (p.height / scale));
    small.rgb.resize ((size_t) small.width * small.height * 3);

    // Each small pixel the mean of the picture's pixels under it.
    for (uint32_t y = 0; y < small.height; ++y)
    {
        // The source rows under small row y. For 600 shrunk to 400, y = 1 covers rows 1 and 2. The
        // max keeps at least one row when the small picture is the taller one.
        const auto y0 = y * p.height / small.height, y1 = std::max (y0 + 1, (y + 1) * p.height / small.height);

        for (uint32_t x = 0; x < small.width; ++x)
        {
            const auto x0 = x * p.width / small.width, x1 = std::max (x0 + 1, (x + 1) * p.width / small.width);

            for (int c = 0; c < 3; ++c)
            {
                double sum = 0.0;

                for (auto sy = y0; sy < y1; ++sy)
                    for (auto sx = x0; sx < x1; ++sx)
                        sum += p.rgb[(sy * p.width + sx) * 3 + (uint32_t) c];

                small.rgb[(y * small.width + x) * 3 + (uint32_t) c] = (uint8_t) std::lround (sum / ((x1 - x0) * (y1 - y0)));
            }
        }
    }

    // Stretched back with linear interpolation between pixel centres.
    claphost::Pixels stretched;
    stretched.width = p.width;
    stretched.height = p.height;
    stretched.rgb.resize (p.rgb.size());

    const auto at = [&] (double position, uint32_t size, uint32_t& i0, uint32_t& i1)
    {
        // Clamping repeats the edge pixels, and i1 stays in range at the last index.
        const auto u = std::clamp (position, 0.0, (double) size - 1.0);
        i0 = (uint32_t) u;
        i1 = std::min (i0 + 1, size - 1);
        return u - i0;
    };

    for (uint32_t y = 0; y < p.height; ++y)
    {
        uint32_t y0 = 0, y1 = 0;
        // Pixel centres are matched. For 600 to 400, y = 0 maps to -0.17, which clamps to row 0
        // with fraction 0.
        const auto fy = at ((y + 0.5) * small.height / p.height - 0.5, small.height, y0, y1);

        for (uint32_t x = 0; x < p.width; ++x)
        {
            uint32_t x0 = 0, x1 = 0;
            const auto fx = at ((x + 0.5) * small.width / p.width - 0.5, small.width, x0, x1);

            for (int c = 0; c < 3; ++c)
            {
                const auto v = [&] (uint32_t sx, uint32_t sy) { return (double) small.rgb[(sy * small.width + sx) * 3 + (uint32_t) c]; };
                const auto top = v (x0, y0) + (v (x1, y0) - v (x0, y0)) * fx;
                const auto bottom = v (x0, y1) + (v (x1, y1) - v (x0, y1)) * fx;
                // Bilinear: first across within each row, then down between the two rows, rounded
                // to a byte.
                stretched.rgb[(y * p.width + x) * 3 + (uint32_t) c] = (uint8_t) std::lround (top + (bottom - top) * fy);
            }
        }
    }

    // The result keeps the input's size, so blockDifference and sharpness can set it beside the
    // original.
    return stretched;
}
} // namespace winetest
