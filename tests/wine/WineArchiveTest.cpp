// The archive that ./build.sh --windows leaves for Windows users: what it
// holds, and both modules unpacked from it into the folders where Windows
// hosts look for them (in the Wine prefix), stripped, and loaded from there.

#include "WineSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace winetest;

namespace
{
// A Windows path of the Wine prefix's drive C as a Linux one.
std::string prefixPath (const std::string& windows)
{
    const auto* chosen = std::getenv ("VORLA_WINEPREFIX");
    auto path = std::string (chosen != nullptr ? chosen : VORLA_WINE_PREFIX) + "/drive_c/" + windows.substr (3);
    std::replace (path.begin(), path.end(), '\\', '/');
    return path;
}

std::string textOf (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    return std::string ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
}
} // namespace

TEST (WindowsArchive, UnpacksIntoTheStandardFoldersAndLoadsFromThere)
{
    if (! haveWindowsBuild() || ! std::filesystem::exists (VORLA_WINDOWS_ARCHIVE))
        GTEST_SKIP() << "no archive " VORLA_WINDOWS_ARCHIVE " (scripts/windows-build.sh makes one)";

    // Both modules, the licences and where the modules go, at the top.
    const auto listing = run ({ "unzip", "-Z1", VORLA_WINDOWS_ARCHIVE });
    ASSERT_EQ (listing.exitCode, 0) << listing.output;
    std::vector<std::string> top;

    for (auto& entry : lines (listing.output))
        if (auto name = entry.substr (0, entry.find ('/')); std::find (top.begin(), top.end(), name) == top.end())
            top.push_back (name);

    std::sort (top.begin(), top.end());
    EXPECT_EQ (top, (std::vector<std::string> { "INSTALL.txt", "LICENSE.txt", "OFL.txt", "vorla.clap", "vorla.vst3" }));
    EXPECT_NE (listing.output.find ("vorla.vst3/Contents/x86_64-win/vorla.vst3"), std::string::npos) << listing.output;

    // The folders as this prefix names them.
    const auto folders = lines (runWindows ({ "cmd", "/c", "echo %CommonProgramFiles%& echo %LOCALAPPDATA%" }).output);
    ASSERT_GE (folders.size(), 2u);
    const auto common = folders[folders.size() - 2], local = folders.back();
    ASSERT_EQ (common.rfind ("C:\\", 0), 0u) << common;
    ASSERT_EQ (local.rfind ("C:\\", 0), 0u) << local;

    const struct
    {
        std::string entry, folder;
    } unpacked[] = {
        { "vorla.vst3/*", common + "\\VST3" },
        { "vorla.clap", common + "\\CLAP" },
        { "vorla.clap", local + "\\Programs\\Common\\CLAP" },
        { "INSTALL.txt", local + "\\Temp" },
    };

    for (auto& u : unpacked)
    {
        std::filesystem::create_directories (prefixPath (u.folder));
        ASSERT_EQ (run ({ "unzip", "-q", "-o", VORLA_WINDOWS_ARCHIVE, u.entry, "-d", prefixPath (u.folder) }).exitCode, 0) << u.folder;
    }

    // The modules are shipped without symbols and debug sections.
    for (const auto* module : { "\\VST3\\vorla.vst3\\Contents\\x86_64-win\\vorla.vst3", "\\CLAP\\vorla.clap" })
    {
        const auto headers = run ({ VORLA_OBJDUMP, "-f", "-h", prefixPath (common + module) });
        ASSERT_EQ (headers.exitCode, 0) << headers.output;
        EXPECT_EQ (headers.output.find ("HAS_SYMS"), std::string::npos) << headers.output;
        EXPECT_EQ (headers.output.find ("HAS_DEBUG"), std::string::npos) << headers.output;
        EXPECT_EQ (headers.output.find (".debug"), std::string::npos) << headers.output;
    }

    // The text names the three folders, in Windows' line ends.
    const auto install = textOf (prefixPath (local + "\\Temp\\INSTALL.txt"));
    EXPECT_NE (install.find ("C:\\Program Files\\Common Files\\VST3\r\n"), std::string::npos) << install;
    EXPECT_NE (install.find ("C:\\Program Files\\Common Files\\CLAP\r\n"), std::string::npos);
    EXPECT_NE (install.find ("%LOCALAPPDATA%\\Programs\\Common\\CLAP\r\n"), std::string::npos);

    // Each module from its folder, as a host finds it.
    for (const auto* module : { "%CommonProgramFiles%\\VST3\\vorla.vst3", "%CommonProgramFiles%\\CLAP\\vorla.clap",
                                "%LOCALAPPDATA%\\Programs\\Common\\CLAP\\vorla.clap" })
    {
        SCOPED_TRACE (module);
        ServedEditorHost host (module);
        ASSERT_TRUE (host.isReady()) << host.startOutput();
        EXPECT_EQ (host.ask ("value mix"), "value 0.5 text 50%");
        int exitCode = -1;
        EXPECT_EQ (host.quit (exitCode), "violations 0");
    }
}
