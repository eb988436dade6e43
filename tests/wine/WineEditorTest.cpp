// The editor of the Windows vorla.clap under Wine, in a host window of the
// Windows test host (clap-host --serve), seen and touched from outside on the
// X display that Wine draws on: its pictures, the host's resizing, the
// one-pixel child-window correction, a real mouse drag, the editor width in
// the saved state, and closing. Needs an X display and the Windows build.

#include "WineSupport.h"

#include "ClapHost.h"
#include "HostWindow.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

using namespace winetest;

namespace
{
// Where the host window sits on the screen.
constexpr int hostX = 40, hostY = 40;

struct Screen
{
    Screen() : display (std::getenv ("DISPLAY") != nullptr ? XOpenDisplay (nullptr) : nullptr) {}
    ~Screen()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    claphost::Pixels grab (int x, int y, uint32_t w, uint32_t h) const
    {
        return claphost::grabPixels (display, DefaultRootWindow (display), x, y, w, h);
    }

    void movePointer (int x, int y) const
    {
        XTestFakeMotionEvent (display, DefaultScreen (display), x, y, CurrentTime);
        XSync (display, False);
    }

    void pressButton (bool down) const
    {
        XTestFakeButtonEvent (display, 1, down ? True : False, CurrentTime);
        XSync (display, False);
    }

    Display* display;
};

double backgroundShare (const claphost::Pixels& p, uint8_t r, uint8_t g, uint8_t b)
{
    size_t same = 0;

    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
        same += p.rgb[i] == r && p.rgb[i + 1] == g && p.rgb[i + 2] == b ? 1 : 0;

    return p.rgb.empty() ? 1.0 : (double) same / (double) (p.rgb.size() / 3);
}

// Mean difference of the two pictures' 8 x 8 blocks, 0..255: the haze
// animation and the outlines' wobble move a little between any two moments,
// the layout, colours and text do not.
double blockDifference (const claphost::Pixels& a, const claphost::Pixels& b)
{
    constexpr uint32_t block = 8;
    double total = 0.0;
    size_t blocks = 0;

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

                total += std::abs (sumA - sumB) / (block * block);
            }

            ++blocks;
        }
    }

    return blocks == 0 ? 255.0 : total / (3.0 * (double) blocks);
}

std::vector<std::string> words (const std::string& line)
{
    std::istringstream stream (line);
    std::vector<std::string> result;

    for (std::string word; stream >> word;)
        result.push_back (word);

    return result;
}

class WindowsEditor : public testing::Test
{
protected:
    void SetUp() override
    {
        if (! haveWindowsBuild())
            GTEST_SKIP() << "no Windows build in " VORLA_WINDOWS_BUILD " (scripts/windows-build.sh makes one)";

        if (screen.display == nullptr)
            GTEST_SKIP() << "no X display: run under xvfb-run to test the editor";

        ASSERT_TRUE (host.isReady());
    }

    // Opens the editor; returns its size.
    std::pair<int, int> open()
    {
        const auto answer = words (host.ask ("open " + std::to_string (hostX) + " " + std::to_string (hostY)));

        if (answer.size() != 3 || answer[0] != "editor")
        {
            ADD_FAILURE() << "the editor did not open";
            return { 0, 0 };
        }

        return { std::stoi (answer[1]), std::stoi (answer[2]) };
    }

    // The editor's child window in the host's client area: x, y, width, height.
    std::vector<int> childBounds()
    {
        const auto answer = words (host.ask ("geometry"));

        if (answer.size() != 10 || answer[0] != "child")
        {
            ADD_FAILURE() << "no child window";
            return {};
        }

        return { std::stoi (answer[1]), std::stoi (answer[2]), std::stoi (answer[3]), std::stoi (answer[4]) };
    }

    Screen screen;
    ServedEditorHost host;
};
} // namespace

TEST_F (WindowsEditor, DrawsLikeTheLinuxEditorAndClosesCleanly)
{
    const auto [width, height] = open();
    ASSERT_EQ (width, 620);
    ASSERT_EQ (height, 400);
    EXPECT_EQ (host.ask ("pump 1500"), "ok");
    EXPECT_EQ (childBounds(), (std::vector<int> { 0, 0, 620, 400 }));

    const auto windows = screen.grab (hostX, hostY, 620, 400);
    ASSERT_EQ (windows.rgb.size(), 620u * 400u * 3u);
    EXPECT_LT (backgroundShare (windows, 0x20, 0x20, 0x20), 0.05) << "the editor paints its whole area";
    EXPECT_TRUE (claphost::writePng (outputFile ("editor-windows.png"), windows.rgb.data(), windows.width, windows.height));

    // The Linux module's editor at the same settings, in this process.
    claphost::HostWindow::prepareThreads();
    claphost::Module module (VORLA_CLAP_MODULE);
    claphost::Plugin linux (module, "com.quorbel.vorla");
    ASSERT_TRUE (linux.init());
    claphost::HostWindow window (620, 400);
    ASSERT_TRUE (linux.gui->create (linux.raw(), clap::windowApiX11, false));
    linux.gui->set_scale (linux.raw(), 1.0);
    clap::window parent {};
    parent.api = clap::windowApiX11;
    parent.x11 = window.id();
    ASSERT_TRUE (linux.gui->set_parent (linux.raw(), &parent));
    linux.gui->show (linux.raw());

    for (int i = 0; i < 30; ++i)
    {
        linux.pump (50);
        window.processEvents();
    }

    const auto linuxPicture = claphost::grabPixels (screen.display, window.id(), 0, 0, 620, 400);
    linux.gui->destroy (linux.raw());
    ASSERT_EQ (linuxPicture.rgb.size(), windows.rgb.size());
    EXPECT_TRUE (claphost::writePng (outputFile ("editor-linux.png"), linuxPicture.rgb.data(), 620, 400));
    EXPECT_LT (blockDifference (windows, linuxPicture), 12.0) << "see editor-windows.png and editor-linux.png";

    // Closing leaves no child window and no window of the plug-in's behind.
    EXPECT_EQ (host.ask ("close"), "children 0 windows 0");
    int exitCode = -1;
    EXPECT_EQ (host.quit (exitCode), "violations 0");
    EXPECT_EQ (exitCode, 0);
}

TEST_F (WindowsEditor, FollowsTheHostsSize)
{
    open();
    EXPECT_EQ (host.ask ("setsize 930 600"), "size 930 600");
    EXPECT_EQ (host.ask ("pump 600"), "ok");
    EXPECT_EQ (childBounds(), (std::vector<int> { 0, 0, 930, 600 }));

    const auto picture = screen.grab (hostX, hostY, 930, 600);
    EXPECT_LT (backgroundShare (picture, 0x20, 0x20, 0x20), 0.05) << "the editor paints its new area";
    EXPECT_TRUE (claphost::writePng (outputFile ("editor-windows-930.png"), picture.rgb.data(), picture.width, picture.height));

    // The aspect ratio holds.
    const auto square = words (host.ask ("setsize 1000 1000"));
    ASSERT_EQ (square.size(), 3u);
    EXPECT_NEAR (std::stod (square[1]) / std::stod (square[2]), 1.55, 0.005);
}

// Hosts that leave their client area one pixel larger than the plug-in
// window get it filled: the child grows by that pixel, right or down, and
// never moves; any other difference is left alone.
TEST_F (WindowsEditor, GrowsIntoAOnePixelGapOnly)
{
    open();

    struct Case
    {
        int clientWidth, clientHeight;
        std::vector<int> child;
    };

    const Case cases[] = {
        { 621, 400, { 0, 0, 621, 400 } },
        { 620, 401, { 0, 0, 620, 401 } },
        { 621, 401, { 0, 0, 621, 401 } },
        { 622, 400, { 0, 0, 620, 400 } },
        { 620, 402, { 0, 0, 620, 400 } },
        { 620, 400, { 0, 0, 620, 400 } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.clientWidth) + " x " + std::to_string (c.clientHeight));
        EXPECT_EQ (host.ask ("setsize 620 400"), "size 620 400");
        EXPECT_EQ (host.ask ("client " + std::to_string (c.clientWidth) + " " + std::to_string (c.clientHeight)), "ok");
        EXPECT_EQ (host.ask ("pump 400"), "ok"); // a dozen of the editor's 33 ms ticks
        EXPECT_EQ (childBounds(), c.child);
    }
}

// A real mouse drag (XTest) on the mix knob, at its place in the 620 x 400
// drawing, reaches the host as one gesture: begin, values, end.
TEST_F (WindowsEditor, AKnobDragReachesTheHostAsOneGesture)
{
    open();
    EXPECT_EQ (host.ask ("pump 500"), "ok");
    const int x = hostX + 348, y = hostY + 262;
    screen.movePointer (x, y);
    host.ask ("pump 50");
    screen.pressButton (true);
    host.ask ("pump 50");

    for (int step = 1; step <= 8; ++step)
    {
        screen.movePointer (x, y - step * 6);
        host.ask ("pump 50");
    }

    screen.pressButton (false);
    host.ask ("pump 100");

    const auto events = words (host.ask ("events"));
    ASSERT_GE (events.size(), 5u) << "no gesture arrived: did the knob move?";
    ASSERT_EQ (events[0], "events");
    const auto mix = host.ask ("value mix");

    // TYPE:ID:VALUE, with the types of the ABI: 7 begin, 5 value, 8 end.
    std::vector<std::string> types, ids;

    for (size_t i = 2; i < events.size(); ++i)
    {
        const auto first = events[i].find (':'), second = events[i].find (':', first + 1);
        types.push_back (events[i].substr (0, first));
        ids.push_back (events[i].substr (first + 1, second - first - 1));
    }

    EXPECT_EQ (types.front(), "7");
    EXPECT_EQ (types.back(), "8");

    for (size_t i = 1; i + 1 < types.size(); ++i)
        EXPECT_EQ (types[i], "5");

    for (auto& id : ids)
        EXPECT_EQ (id, ids.front());

    EXPECT_NE (mix.rfind ("value 0.5 ", 0), 0u) << mix;
}

// The editor width travels in the state: a state saved by either platform
// opens the other's editor at that width, and the same settings save the same
// bytes.
TEST_F (WindowsEditor, StatesCarryTheEditorWidthAcrossPlatforms)
{
    open();
    host.ask ("set decay 9.5");
    host.ask ("set mode 2");
    EXPECT_EQ (host.ask ("setsize 930 600"), "size 930 600");
    host.ask ("close");
    const auto saved = words (host.ask ("savestate"));
    ASSERT_EQ (saved.size(), 2u);
    const auto windowsState = fromHex (saved[1]);

    claphost::Module module (VORLA_CLAP_MODULE);
    const auto linuxSaves = [&] (const std::vector<uint8_t>* load)
    {
        claphost::Plugin linux (module, "com.quorbel.vorla");
        EXPECT_TRUE (linux.init());

        if (load != nullptr)
        {
            EXPECT_TRUE (linux.loadState (*load));
        }
        else
        {
            claphost::EventList events;
            claphost::EventCollector echoed;
            events.addParamValue (0, linux.findParam ("decay")->id, 9.5);
            events.addParamValue (0, linux.findParam ("mode")->id, 2.0);
            linux.flush (events, echoed);
            EXPECT_TRUE (linux.gui->create (linux.raw(), clap::windowApiX11, false));
            EXPECT_TRUE (linux.gui->set_size (linux.raw(), 930, 600));
            linux.gui->destroy (linux.raw());
        }

        uint32_t w = 0, h = 0;
        EXPECT_TRUE (linux.gui->create (linux.raw(), clap::windowApiX11, false));
        EXPECT_TRUE (linux.gui->get_size (linux.raw(), &w, &h));
        EXPECT_EQ (w, 930u);
        EXPECT_EQ (h, 600u);
        linux.gui->destroy (linux.raw());
        return *linux.saveState();
    };

    claphost::HostWindow::prepareThreads();
    const auto linuxState = linuxSaves (nullptr);
    EXPECT_EQ (windowsState, linuxState) << "the same settings save the same bytes";
    EXPECT_EQ (linuxSaves (&windowsState), windowsState) << "the Windows state loads on Linux";

    // And the Linux state on Windows, in a fresh instance.
    ServedEditorHost fresh;
    ASSERT_TRUE (fresh.isReady());
    EXPECT_EQ (fresh.ask ("loadstate " + toHex (linuxState)), "ok");
    // The value within float rounding: the decay range's logarithmic mapping
    // runs through each platform's maths library.
    const auto decay = words (fresh.ask ("value decay"));
    ASSERT_EQ (decay.size(), 5u);
    EXPECT_NEAR (std::stod (decay[1]), 9.5, 9.5e-6);
    EXPECT_EQ (decay[4], "s");
    EXPECT_EQ (fresh.ask ("value mode"), "value 2 text night");
    EXPECT_EQ (fresh.ask ("open 60 60"), "editor 930 600");
    EXPECT_EQ (fresh.ask ("close"), "children 0 windows 0");
}
