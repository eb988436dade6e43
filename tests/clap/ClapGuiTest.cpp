// The editor of vorla.clap embedded in an X11 window of the test host. Needs
// an X display (the test runs under xvfb-run); without one every test is
// skipped.

#include "ClapTestSupport.h"
#include "HostWindow.h"

#include <cmath>
#include <cstdlib>
#include <optional>

using namespace claptest;
using claphost::HostWindow;

namespace
{
// Xlib must be told about threads before anyone (the plug-in's framework
// included) opens a connection.
const bool xPrepared = [] { HostWindow::prepareThreads(); return true; }();

bool haveDisplay()
{
    return std::getenv ("DISPLAY") != nullptr && HostWindow (16, 16).isOpen();
}

// Embeds the editor of `p` into `window` the way section 7 of the ABI orders it,
// with the host's scale when there is one.
void embed (claphost::Plugin& p, HostWindow& window, uint32_t& width, uint32_t& height,
            std::optional<double> scale = 1.0)
{
    ASSERT_NE (p.gui, nullptr);
    ASSERT_TRUE (p.gui->is_api_supported (p.raw(), clap::windowApiX11, false));
    EXPECT_FALSE (p.gui->is_api_supported (p.raw(), clap::windowApiX11, true));
    EXPECT_FALSE (p.gui->is_api_supported (p.raw(), "win32", false));
    ASSERT_TRUE (p.gui->create (p.raw(), clap::windowApiX11, false));

    if (scale.has_value())
        EXPECT_TRUE (p.gui->set_scale (p.raw(), *scale));

    ASSERT_TRUE (p.gui->get_size (p.raw(), &width, &height));
    ASSERT_GT (width, 0u);
    ASSERT_GT (height, 0u);
    window.resize (width, height);

    clap::window parent {};
    parent.api = clap::windowApiX11;
    parent.x11 = window.id();
    ASSERT_TRUE (p.gui->set_parent (p.raw(), &parent));
    ASSERT_TRUE (p.gui->show (p.raw()));
}

void pump (claphost::Plugin& p, HostWindow& window, int milliseconds)
{
    for (int elapsed = 0; elapsed < milliseconds; elapsed += 50)
    {
        p.pump (50);
        window.processEvents();
    }
}

// A fresh instance with its editor embedded in a host window of its own.
struct EmbeddedEditor
{
    explicit EmbeddedEditor (claphost::HostOptions options = {}) : instance (options)
    {
        embed (p, window, width, height);
    }

    Instance instance;
    claphost::Plugin& p = instance.plugin;
    HostWindow window { 300, 200 };
    uint32_t width = 0, height = 0;
};

class ClapGui : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! haveDisplay())
            GTEST_SKIP() << "no X display: run under xvfb-run to test the editor";
    }
};
} // namespace

TEST_F (ClapGui, EditorIsEmbeddedAndDraws)
{
    EmbeddedEditor editor;
    auto& p = editor.p;
    auto& window = editor.window;
    pump (p, window, 800);

    EXPECT_EQ (window.childCount(), 1);
    EXPECT_GT (window.nonBackgroundShare(), 0.5) << "the editor paints its whole area";
    EXPECT_TRUE (window.screenshot (VORLA_TEST_OUTPUT_DIR "/clap-editor.png"));

    EXPECT_TRUE (p.gui->hide (p.raw()));
    EXPECT_TRUE (p.gui->show (p.raw()));
    p.gui->destroy (p.raw());
    pump (p, window, 100);
    EXPECT_EQ (window.childCount(), 0);
    EXPECT_FALSE (p.gui->show (p.raw())) << "no editor after destroy";

    // A second editor for the same instance.
    embed (p, window, editor.width, editor.height);
    pump (p, window, 200);
    EXPECT_EQ (window.childCount(), 1);
    p.gui->destroy (p.raw());
}

TEST_F (ClapGui, SizesFollowTheHost)
{
    EmbeddedEditor editor;
    auto& p = editor.p;
    auto& window = editor.window;
    pump (p, window, 200);

    if (! p.gui->can_resize (p.raw()))
    {
        EXPECT_TRUE (p.gui->set_size (p.raw(), editor.width, editor.height));
        EXPECT_FALSE (p.gui->set_size (p.raw(), editor.width + 10, editor.height));
        p.gui->destroy (p.raw());
        return;
    }

    uint32_t w = editor.width + 200, h = editor.height + 100;
    ASSERT_TRUE (p.gui->adjust_size (p.raw(), &w, &h));
    ASSERT_TRUE (p.gui->set_size (p.raw(), w, h));
    window.resize (w, h);
    pump (p, window, 200);

    uint32_t nowW = 0, nowH = 0;
    ASSERT_TRUE (p.gui->get_size (p.raw(), &nowW, &nowH));
    EXPECT_EQ (nowW, w);
    EXPECT_EQ (nowH, h);
    EXPECT_TRUE (p.record.resizeRequests.empty()) << "a size the host set is not asked for again";

    // Physical pixels: at scale 2 the same editor reports twice the size.
    ASSERT_TRUE (p.gui->set_scale (p.raw(), 2.0));
    ASSERT_TRUE (p.gui->get_size (p.raw(), &nowW, &nowH));
    EXPECT_EQ (nowW, 2 * w);
    EXPECT_EQ (nowH, 2 * h);
    p.gui->destroy (p.raw());

    // The next editor keeps the host's scale until the host says otherwise,
    // and fills the window of the size it reports.
    embed (p, window, nowW, nowH, std::nullopt);
    EXPECT_EQ (nowW, 2 * w);
    EXPECT_EQ (nowH, 2 * h);
    pump (p, window, 400);
    EXPECT_GT (window.nonBackgroundShare(), 0.9);
    p.gui->destroy (p.raw());
}

// The closest usable size inside the one offered, on either side of the
// aspect ratio; only the size limits answer more than was offered.
TEST_F (ClapGui, AdjustedSizesFitInsideTheOffer)
{
    EmbeddedEditor editor;
    auto& p = editor.p;

    struct Case { double scale; uint32_t w, h, expectedW, expectedH; };
    const Case cases[] = {
        { 1.0, 1240, 1000, 1240, 800 },  // too tall
        { 1.0, 1550, 800, 1240, 800 },   // too wide
        { 1.0, 1240, 800, 1240, 800 },
        { 1.0, 1000, 1000, 1000, 645 },
        { 1.0, 2000, 645, 1000, 645 },
        { 1.0, 100, 100, 620, 400 },     // the smallest editor
        { 1.0, 5000, 400, 620, 400 },
        { 1.0, 5000, 5000, 1860, 1200 }, // the largest
        { 2.0, 2480, 1600, 2480, 1600 },
        { 2.0, 2481, 1601, 2480, 1600 },
        { 1.5, 1500, 1500, 1500, 968 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.w << " x " << c.h << " at scale " << c.scale);
        ASSERT_TRUE (p.gui->set_scale (p.raw(), c.scale));
        uint32_t w = c.w, h = c.h;
        ASSERT_TRUE (p.gui->adjust_size (p.raw(), &w, &h));
        EXPECT_EQ (w, c.expectedW);
        EXPECT_EQ (h, c.expectedH);

        // The answer is a size the editor keeps (at a whole scale: at 1.5 the
        // framework's window transform may round the editor a pixel larger).
        if (c.scale != std::floor (c.scale))
            continue;
        ASSERT_TRUE (p.gui->set_size (p.raw(), w, h));
        uint32_t nowW = 0, nowH = 0;
        ASSERT_TRUE (p.gui->get_size (p.raw(), &nowW, &nowH));
        EXPECT_EQ (nowW, w);
        EXPECT_EQ (nowH, h);
    }

    p.gui->destroy (p.raw());
}

// A mouse drag on the mix knob (at its place in the editor's 620 x 400
// drawing) reaches the host as one gesture: begin, values, end.
TEST_F (ClapGui, AKnobDragReachesTheHostAsOneGesture)
{
    EmbeddedEditor editor;
    auto& p = editor.p;
    auto& window = editor.window;
    pump (p, window, 500);

    const double sx = editor.width / 620.0, sy = editor.height / 400.0;
    const int x = (int) (348 * sx), y = (int) (262 * sy);
    window.movePointer (x, y);
    pump (p, window, 50);
    window.pressButton (true);
    pump (p, window, 50);

    for (int step = 1; step <= 8; ++step)
    {
        window.movePointer (x, y - step * 6);
        pump (p, window, 50);
    }

    window.pressButton (false);
    pump (p, window, 100);

    claphost::EventCollector out;
    p.flush ({}, out);
    p.gui->destroy (p.raw());

    const auto mix = idOf ("mix");
    ASSERT_GE (out.events.size(), 3u) << "no gesture arrived: did the knob move?";
    EXPECT_EQ (out.events.front().type, clap::eventParamGestureBegin);
    EXPECT_EQ (out.events.back().type, clap::eventParamGestureEnd);

    for (auto& e : out.events)
        EXPECT_EQ (e.paramId, mix);

    for (size_t i = 1; i + 1 < out.events.size(); ++i)
        EXPECT_EQ (out.events[i].type, clap::eventParamValue);

    EXPECT_GE (p.record.flushRequests.load(), 1);
    EXPECT_DOUBLE_EQ (editor.instance.value ("mix"), out.events[out.events.size() - 2].value);
    EXPECT_NE (editor.instance.value ("mix"), 0.5);
}

TEST_F (ClapGui, WorksWithoutTheHostsLoopSupport)
{
    // No fd or timer support: the module runs its own message thread.
    EmbeddedEditor editor ({ false, false, false });
    auto& p = editor.p;
    auto& window = editor.window;
    pump (p, window, 800);

    EXPECT_EQ (window.childCount(), 1);
    EXPECT_GT (window.nonBackgroundShare(), 0.5);
    p.gui->destroy (p.raw());
}

TEST_F (ClapGui, TwoEditorsAtOnce)
{
    Instance a, b;
    HostWindow windowA (300, 200), windowB (300, 200);
    uint32_t w = 0, h = 0;
    embed (a.plugin, windowA, w, h);
    embed (b.plugin, windowB, w, h);
    pump (a.plugin, windowA, 400);
    windowB.processEvents();

    EXPECT_EQ (windowA.childCount(), 1);
    EXPECT_EQ (windowB.childCount(), 1);
    a.plugin.gui->destroy (a.plugin.raw());
    b.plugin.gui->destroy (b.plugin.raw());
}
