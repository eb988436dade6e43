// The editors of the Windows vorla.clap and vorla.vst3 under Wine, each
// embedded as its format's Windows host embeds it (editor-host), seen and
// touched from outside on the X display that Wine draws on: their pictures,
// the host's resizing and the editor's own, the one-pixel child-window
// correction, a real mouse drag, the editor width in the saved state, and
// closing and opening again. Needs an X display and the Windows build.

#include "EditorPictures.h"
#include "WineSupport.h"

#include "ClapHost.h"

#include <cmath>
#include <map>
#include <memory>
#include <sstream>

using namespace winetest;

namespace
{
// Where the host window sits on the screen.
constexpr int hostX = 40, hostY = 40;

std::vector<std::string> words (const std::string& line)
{
    std::istringstream stream (line);
    std::vector<std::string> result;

    for (std::string word; stream >> word;)
        result.push_back (word);

    return result;
}

class WindowsEditor : public testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        if (const auto missing = missingForEditors (screen); ! missing.empty())
            GTEST_SKIP() << missing;

        host = std::make_unique<ServedEditorHost> (GetParam());
        ASSERT_TRUE (host->isReady()) << host->startOutput();
    }

    std::string ask (const std::string& command) { return host->ask (command); }

    // Opens the editor; returns its size.
    std::pair<int, int> open()
    {
        const auto answer = words (ask ("open " + std::to_string (hostX) + " " + std::to_string (hostY)));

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
        const auto answer = words (ask ("geometry"));

        if (answer.size() != 10 || answer[0] != "child")
        {
            ADD_FAILURE() << "no child window";
            return {};
        }

        return { std::stoi (answer[1]), std::stoi (answer[2]), std::stoi (answer[3]), std::stoi (answer[4]) };
    }

    // The host's client area.
    std::pair<int, int> clientSize()
    {
        const auto answer = words (ask ("geometry"));
        return answer.size() == 10 ? std::pair { std::stoi (answer[6]), std::stoi (answer[7]) } : std::pair { 0, 0 };
    }

    std::string picturePath (const std::string& name) const
    {
        return outputFile ("editor-" + formatName (GetParam()) + "-" + name + ".png");
    }

    // The host's client area on the screen as the editor drew it (the host
    // never has the system draw its window again), written where a person
    // can look at it.
    claphost::Pixels grab (uint32_t width, uint32_t height, const std::string& name)
    {
        auto picture = screen.grab (hostX, hostY, width, height);
        EXPECT_TRUE (claphost::writePng (picturePath (name), picture.rgb.data(), picture.width, picture.height));
        return picture;
    }

    // A drag of the left button from one point of the screen to another, in eight steps.
    void drag (int x, int y, int toX, int toY)
    {
        screen.movePointer (x, y);
        ask ("pump 50");
        screen.pressButton (true);
        ask ("pump 50");

        for (int step = 1; step <= 8; ++step)
        {
            screen.movePointer (x + (toX - x) * step / 8, y + (toY - y) * step / 8);
            ask ("pump 50");
        }

        screen.pressButton (false);
        ask ("pump 100");
    }

    // The CPU time (ms) of each of the host's threads, by thread.
    std::map<std::string, long> threadTimes()
    {
        std::map<std::string, long> times;
        const auto answer = words (ask ("threads"));

        for (size_t i = 2; i < answer.size(); ++i)
        {
            const auto colon = answer[i].find (':');
            times[answer[i].substr (0, colon)] = std::stol (answer[i].substr (colon + 1));
        }

        return times;
    }

    Screen screen;
    std::unique_ptr<ServedEditorHost> host;
};

} // namespace

TEST_P (WindowsEditor, DrawsLikeTheLinuxEditorAndClosesAndOpensCleanly)
{
    const auto [width, height] = open();
    ASSERT_EQ (width, 620);
    ASSERT_EQ (height, 400);
    EXPECT_EQ (ask ("pump 800"), "ok");
    EXPECT_EQ (childBounds(), (std::vector<int> { 0, 0, 620, 400 }));

    const auto windows = grab (620, 400, "windows");
    ASSERT_EQ (windows.rgb.size(), 620u * 400u * 3u);
    EXPECT_LT (colourShare (windows, 0x20, 0x20, 0x20), 0.05) << "the editor paints its whole area";

    const auto linuxPicture = linuxEditorPicture (screen, 1.0);
    EXPECT_TRUE (claphost::writePng (outputFile ("editor-linux.png"), linuxPicture.rgb.data(), linuxPicture.width, linuxPicture.height));
    EXPECT_LT (blockDifference (windows, linuxPicture), sameEditorPicture) << "see " << picturePath ("windows") << " and editor-linux.png";

    // Closing leaves no child window and no window of the plug-in's behind;
    // the editor opens again as it was.
    EXPECT_EQ (ask ("close"), "children 0 windows 0");
    EXPECT_EQ (open(), (std::pair { 620, 400 }));
    EXPECT_EQ (ask ("pump 300"), "ok");
    EXPECT_EQ (childBounds(), (std::vector<int> { 0, 0, 620, 400 }));
    EXPECT_LT (blockDifference (grab (620, 400, "reopened"), linuxPicture), sameEditorPicture);
    EXPECT_EQ (ask ("close"), "children 0 windows 0");

    int exitCode = -1;
    EXPECT_EQ (host->quit (exitCode), "violations 0");
    EXPECT_EQ (exitCode, 0);
}

// The host resizes the editor; then the editor resizes itself (its resize
// corner dragged inwards: under Wine without a window manager, a drag whose
// pointer leaves the window ends), asking the host for each new size on the
// way, and the host's window takes it.
TEST_P (WindowsEditor, FollowsTheHostsSizeAndAsksForItsOwn)
{
    open();
    EXPECT_EQ (ask ("setsize 930 600"), "size 930 600");
    EXPECT_EQ (ask ("pump 300"), "ok");
    EXPECT_EQ (childBounds(), (std::vector<int> { 0, 0, 930, 600 }));
    EXPECT_LT (colourShare (grab (930, 600, "930"), 0x20, 0x20, 0x20), 0.05) << "the editor paints its new area";

    drag (hostX + 926, hostY + 596, hostX + 926 - 155, hostY + 596 - 100);
    EXPECT_EQ (childBounds(), (std::vector<int> { 0, 0, 775, 500 }));
    EXPECT_EQ (clientSize(), (std::pair { 775, 500 })) << "the host's window follows the editor";
    EXPECT_LT (colourShare (grab (775, 500, "775"), 0x20, 0x20, 0x20), 0.05);

    // The aspect ratio holds.
    const auto square = words (ask ("setsize 1000 1000"));
    ASSERT_EQ (square.size(), 3u);
    EXPECT_NEAR (std::stod (square[1]) / std::stod (square[2]), 1.55, 0.005);
}

// Hosts that leave their client area one pixel larger than the plug-in
// window get it filled: the child grows by that pixel, right or down, and
// never moves; any other difference is left alone.
TEST_P (WindowsEditor, GrowsIntoAOnePixelGapOnly)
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
        EXPECT_EQ (ask ("setsize 620 400"), "size 620 400");
        EXPECT_EQ (ask ("client " + std::to_string (c.clientWidth) + " " + std::to_string (c.clientHeight)), "ok");
        EXPECT_EQ (ask ("pump 300"), "ok"); // nine of the editor's 33 ms ticks
        EXPECT_EQ (childBounds(), c.child);
    }
}

// A real mouse drag (XTest) on the mix knob, at its place in the 620 x 400
// drawing, reaches the host as one gesture: begin, values, end.
TEST_P (WindowsEditor, AKnobDragReachesTheHostAsOneGesture)
{
    open();
    EXPECT_EQ (ask ("pump 300"), "ok");
    const auto before = ask ("value mix");
    drag (hostX + 348, hostY + 262, hostX + 348, hostY + 262 - 48);

    const auto events = words (ask ("events"));
    ASSERT_GE (events.size(), 5u) << "no gesture arrived: did the knob move?";
    ASSERT_EQ (events[0], "events");

    // KIND:ID[:VALUE]
    std::vector<std::string> kinds, ids;

    for (size_t i = 2; i < events.size(); ++i)
    {
        const auto first = events[i].find (':'), second = events[i].find (':', first + 1);
        kinds.push_back (events[i].substr (0, first));
        ids.push_back (events[i].substr (first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
    }

    EXPECT_EQ (kinds.front(), "begin");
    EXPECT_EQ (kinds.back(), "end");

    for (size_t i = 1; i + 1 < kinds.size(); ++i)
        EXPECT_EQ (kinds[i], "value");

    for (auto& id : ids)
        EXPECT_EQ (id, ids.front());

    EXPECT_NE (ask ("value mix"), before);
}

// The editor width travels in the state: the Windows state holds the Linux
// module's for the same settings and width (the VST3 wrapper adds data of its
// own after it), and a state saved on Linux opens the Windows editor at its
// width.
TEST_P (WindowsEditor, StatesCarryTheEditorWidthAcrossPlatforms)
{
    open();
    ask ("type decay 9.5");
    ask ("type mode night");
    EXPECT_EQ (ask ("setsize 930 600"), "size 930 600");
    ask ("close");
    const auto saved = words (ask ("savestate"));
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
            const auto decay = linux.findParam ("decay")->id, mode = linux.findParam ("mode")->id;
            events.addParamValue (0, decay, *linux.textValue (decay, "9.5"));
            events.addParamValue (0, mode, *linux.textValue (mode, "night"));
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

    const auto linuxState = linuxSaves (nullptr);
    ASSERT_GE (windowsState.size(), linuxState.size());
    EXPECT_EQ (std::vector<uint8_t> (windowsState.begin(), windowsState.begin() + (long) linuxState.size()), linuxState)
        << "the same settings save the same bytes";

    if (GetParam() == Format::clap)
    {
        EXPECT_EQ (windowsState.size(), linuxState.size());
        EXPECT_EQ (linuxSaves (&windowsState), windowsState) << "the Windows state loads on Linux";
    }

    // And the Linux state on Windows, in a fresh instance.
    ServedEditorHost fresh (GetParam());
    ASSERT_TRUE (fresh.isReady()) << fresh.startOutput();
    EXPECT_EQ (fresh.ask ("loadstate " + toHex (linuxState)), "ok");
    const auto decay = words (fresh.ask ("value decay"));
    ASSERT_EQ (decay.size(), 5u);
    EXPECT_EQ (decay[3] + " " + decay[4], "9.5 s");
    EXPECT_EQ (words (fresh.ask ("value mode")).back(), "night");
    EXPECT_EQ (fresh.ask ("open 60 60"), "editor 930 600");
    EXPECT_EQ (fresh.ask ("close"), "children 0 windows 0");
}

// Wine reports no vertical blank, for which the framework holds a window's
// repaints: the editor's pictures reach the window by themselves all the
// same. Its first within a second of opening, then its animation, and a click
// on the bypass button, which cross-fades to the veil.
TEST_P (WindowsEditor, ShowsItsPicturesWithoutTheSystemDrawingItsWindow)
{
    open();
    EXPECT_EQ (ask ("pump 1000"), "ok");
    const auto first = grab (620, 400, "first");
    const auto linuxPicture = linuxEditorPicture (screen, 1.0);
    EXPECT_LT (blockDifference (first, linuxPicture), sameEditorPicture) << "see " << picturePath ("first");

    EXPECT_EQ (ask ("pump 500"), "ok");
    const auto later = grab (620, 400, "later");
    EXPECT_NE (later.rgb, first.rgb) << "the editor animates";

    // The bypass button, at its place in the 620 x 400 drawing.
    screen.movePointer (hostX + 556, hostY + 32);
    ask ("pump 50");
    screen.pressButton (true);
    ask ("pump 50");
    screen.pressButton (false);
    EXPECT_EQ (ask ("pump 700"), "ok");
    EXPECT_EQ (words (ask ("value bypass"))[1], "1");
    EXPECT_GT (blockDifference (grab (620, 400, "bypassed"), later), sameEditorPicture) << "the veil shows";
}

// Hidden as the format's host hides it (CLAP's hide; a VST3 host hides its
// window), the editor makes no picture: the thread that makes them, the
// busiest of those the editor started while it was shown and changing, does
// not run at all. Shown again, it shows its picture.
TEST_P (WindowsEditor, MakesNoPictureWhileHidden)
{
    const auto linuxPicture = linuxEditorPicture (screen, 1.0);
    const auto beforeTheEditor = threadTimes();
    open();
    const auto atOpen = threadTimes();

    // The haze knob turned to and fro, then back where it was.
    const auto haze = words (ask ("value haze"));
    ASSERT_EQ (haze.size(), 4u);
    const double value = std::stod (haze[1]);
    for (int i = 0; i < 20; ++i)
    {
        ask ("set haze " + std::to_string (value * (i % 2 == 0 ? 0.5 : 0.8)));
        ask ("pump 50");
    }
    ask ("set haze " + haze[1]);
    ask ("pump 200");

    const auto changing = threadTimes();
    std::string renderThread;
    long busiest = -1;
    for (const auto& [id, time] : changing)
        if (beforeTheEditor.count (id) == 0 && atOpen.count (id) != 0 && time - atOpen.at (id) > busiest)
        {
            busiest = time - atOpen.at (id);
            renderThread = id;
        }
    ASSERT_FALSE (renderThread.empty());

    EXPECT_EQ (ask ("hide"), "ok");
    EXPECT_EQ (ask ("pump 300"), "ok");
    const auto hidden = threadTimes().at (renderThread);
    EXPECT_EQ (ask ("pump 1000"), "ok");
    EXPECT_EQ (threadTimes().at (renderThread), hidden) << "the picture thread ran while the editor was hidden";

    EXPECT_EQ (ask ("show"), "ok");
    EXPECT_EQ (ask ("pump 800"), "ok");
    EXPECT_LT (blockDifference (grab (620, 400, "shown-again"), linuxPicture), sameEditorPicture);
}

INSTANTIATE_TEST_SUITE_P (Formats, WindowsEditor, testing::Values (Format::clap, Format::vst3),
                          [] (const testing::TestParamInfo<Format>& info) { return formatName (info.param); });
