// Both Windows editors at the display scales that most Windows machines run:
// 125, 150 and 200 % (Wine's LogPixels 120, 144 and 192). The host is aware
// of each monitor's scale, as the hosts that users run are, and gives the
// editor no scale of its own: each format takes its host window's, and the
// editor opens at its size times that scale, drawn as the Linux editor draws
// at the same physical scale, with nothing stretched by the system. Then the
// host's window moves to a monitor of another scale: the host gives the new
// scale (CLAP set_scale, VST3 setContentScaleFactor) and a size there, and
// the editor fills the window to its edges, as the Linux editor draws it
// (above a physical scale of 2 its canvas is drawn at 2 and stretched).
// Wine reads LogPixels when a program starts: one setting per test, back to
// 96 dpi after it.

#include "EditorPictures.h"
#include "WineSupport.h"

#include <cmath>

using namespace winetest;

namespace
{
constexpr int hostX = 40, hostY = 40;

struct DisplayScale
{
    int dpi;
    // The other monitor's scale, and the size the host then gives the editor.
    double otherScale;
    uint32_t width, height;
};

void setLogPixels (int dpi)
{
    const auto set = runWindows ({ "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                                   "/d", std::to_string (dpi), "/f" });
    ASSERT_EQ (set.exitCode, 0) << set.output;
}

std::string sizeText (uint32_t width, uint32_t height)
{
    return std::to_string (width) + " " + std::to_string (height);
}

std::string geometryOf (uint32_t width, uint32_t height)
{
    return "child 0 0 " + sizeText (width, height) + " client " + sizeText (width, height) + " children 1";
}

class WindowsDisplayScale : public testing::TestWithParam<DisplayScale>
{
protected:
    void SetUp() override
    {
        if (const auto missing = missingForEditors (screen); ! missing.empty())
            GTEST_SKIP() << missing;

        setLogPixels (GetParam().dpi);
    }

    void TearDown() override
    {
        if (missingForEditors (screen).empty())
            setLogPixels (96);
    }

    // The host's client area on the screen as the editor drew it, written
    // where a person can look at it.
    claphost::Pixels grab (uint32_t width, uint32_t height, const std::string& name)
    {
        auto picture = screen.grab (hostX, hostY, width, height);
        EXPECT_TRUE (claphost::writePng (outputFile ("scale-" + std::to_string (GetParam().dpi) + "-" + name + ".png"),
                                         picture.rgb.data(), picture.width, picture.height));
        return picture;
    }

    // The share of the host's background in the client area's last column and row: a gap
    // between the editor and the window's edges.
    double gapAtTheEdges (uint32_t width, uint32_t height)
    {
        return std::max (colourShare (screen.grab (hostX + (int) width - 1, hostY, 1, height), 0x20, 0x20, 0x20),
                         colourShare (screen.grab (hostX, hostY + (int) height - 1, width, 1), 0x20, 0x20, 0x20));
    }

    Screen screen;
};

void PrintTo (const DisplayScale& display, std::ostream* out)
{
    *out << display.dpi << " dpi";
}
} // namespace

TEST_P (WindowsDisplayScale, EditorsOpenAtThePhysicalScaleAndFollowTheHostToAnotherMonitor)
{
    const auto& display = GetParam();
    const double scale = display.dpi / 96.0;
    const auto width = (uint32_t) std::lround (620 * scale), height = (uint32_t) std::lround (400 * scale);
    const auto movedWidth = (uint32_t) std::lround (620 * display.otherScale), movedHeight = (uint32_t) std::lround (400 * display.otherScale);

    const auto linuxHere = linuxEditorPicture (screen, scale, 0, 0, 500);
    const auto linuxMoved = linuxEditorPicture (screen, display.otherScale, display.width, display.height, 500);
    ASSERT_EQ (linuxHere.width, width);
    ASSERT_EQ (linuxMoved.width, display.width);
    ASSERT_EQ (linuxMoved.height, display.height);

    // What a system stretch of the picture drawn at 96 dpi would leave of its edges.
    const auto sharp = sharpness (linuxHere), stretched = sharpness (stretchedFrom96Dpi (linuxHere, scale));

    for (const auto format : { Format::clap, Format::vst3 })
    {
        const auto name = formatName (format);
        SCOPED_TRACE (name);
        ServedEditorHost host (format);
        ASSERT_TRUE (host.isReady()) << host.startOutput();

        EXPECT_EQ (host.ask ("open " + sizeText (hostX, hostY)), "editor " + sizeText (width, height));
        EXPECT_EQ (host.ask ("pump 500"), "ok");
        EXPECT_EQ (host.ask ("geometry"), geometryOf (width, height));
        const auto here = grab (width, height, name);
        EXPECT_LT (blockDifference (here, linuxHere), sameEditorPicture) << "as the Linux editor draws at scale " << scale;
        EXPECT_GT (sharpness (here), (sharp + stretched) / 2.0)
            << "blurred: the Linux picture's sharpness is " << sharp << ", stretched from 96 dpi " << stretched;

        EXPECT_EQ (host.ask ("scale " + std::to_string (display.otherScale)), "size " + sizeText (movedWidth, movedHeight));
        EXPECT_EQ (host.ask ("setsize " + sizeText (display.width, display.height)), "size " + sizeText (display.width, display.height));
        EXPECT_EQ (host.ask ("pump 500"), "ok");
        EXPECT_EQ (host.ask ("geometry"), geometryOf (display.width, display.height));
        EXPECT_LT (blockDifference (grab (display.width, display.height, name + "-moved"), linuxMoved), sameEditorPicture)
            << "as the Linux editor draws at scale " << display.otherScale << ", " << sizeText (display.width, display.height);
        EXPECT_EQ (gapAtTheEdges (display.width, display.height), 0.0);

        EXPECT_EQ (host.ask ("close"), "children 0 windows 0");
        int exitCode = -1;
        EXPECT_EQ (host.quit (exitCode), "violations 0");
    }
}

// 150 % to 100 % with the editor at 930 x 600 (a canvas at 1.5); 125 % to
// 150 % and 200 % to 125 % with physical scales above 2 (2.25 and 2.5).
INSTANTIATE_TEST_SUITE_P (Displays, WindowsDisplayScale,
    testing::Values (DisplayScale { 120, 1.5, 1395, 900 },
                     DisplayScale { 144, 1.0, 930, 600 },
                     DisplayScale { 192, 1.25, 1550, 1000 }),
    [] (const testing::TestParamInfo<DisplayScale>& info) { return "dpi" + std::to_string (info.param.dpi); });
