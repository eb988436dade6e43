// The Windows modules under Wine beside the Linux ones: what they link and
// export, what they report to a host, the sound they make and the states they
// save. Skipped when there is no Windows build (scripts/windows-build.sh).

#include "WineSupport.h"

#include "ClapHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <iomanip>
#include <sstream>

using namespace winetest;

namespace
{
// The Linux bundle path is taken as given, while the Windows paths are built by windowsBuild from
// paths inside the Windows build. The VST3 file the Windows host loads is the DLL inside the
// bundle's x86_64-win folder, not the bundle directory.
const std::string linuxVst3 = VORLA_VST3_BUNDLE;
const std::string windowsVst3Bundle = windowsBuild ("vorla_artefacts/Release/VST3/vorla.vst3");
const std::string windowsVst3 = windowsVst3Bundle + "/Contents/x86_64-win/vorla.vst3";
const std::string windowsClap = windowsBuild ("vorla_artefacts/Release/CLAP/vorla.clap");
const std::string windowsHostTool = windowsBuild ("tools/vorla-host/vorla_host_artefacts/Release/vorla-host.exe");
const std::string windowsClapHost = windowsBuild ("tools/clap-host/clap-host.exe");

class WindowsModules : public testing::Test
{
protected:
    // Skipping in SetUp stops the test body before it reaches any missing file; WindowsSound
    // inherits this through WindowsModules.
    void SetUp() override
    {
        if (! haveWindowsBuild())
            GTEST_SKIP() << "no Windows build in " VORLA_WINDOWS_BUILD " (scripts/windows-build.sh makes one)";
    }

    // A vorla-host command ("info", "state save"...) with the Linux module, and
    // with the Windows one under Wine.
    static ProgramRun linuxHost (const std::string& command, std::vector<std::string> arguments)
    {
        arguments.insert (arguments.begin(), linuxVst3);
        return run (withCommand (VORLA_HOST_TOOL, command, arguments));
    }

    static ProgramRun windowsHost (const std::string& command, std::vector<std::string> arguments)
    {
        // The module path is converted with windowsPath so the Windows program under Wine can open
        // it, and runWindows starts the .exe.
        arguments.insert (arguments.begin(), windowsPath (windowsVst3));
        return runWindows (withCommand (windowsHostTool, command, arguments));
    }

    static std::vector<std::string> withCommand (const std::string& tool, const std::string& command, std::vector<std::string> arguments)
    {
        // Only the command is split at whitespace, so "state save" becomes two words. The
        // arguments are appended whole, which keeps a value with spaces such as "haze high cut=5.5
        // khz" as one argument.
        std::istringstream words (command);
        std::vector<std::string> result { tool };

        for (std::string word; words >> word;)
            result.push_back (word);

        result.insert (result.end(), arguments.begin(), arguments.end());
        return result;
    }
};

std::vector<std::string> linesStartingWith (const std::string& text, const std::string& prefix)
{
    std::vector<std::string> result;

    // rfind with position 0 can only match at the start, so this is a prefix test.
    for (auto& line : lines (text))
        if (line.rfind (prefix, 0) == 0)
            result.push_back (line);

    return result;
}

std::vector<uint8_t> fileBytes (const std::string& path)
{
    // The whole file is read as raw bytes; a file that cannot be opened gives an empty vector.
    std::ifstream file (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
}

// The DLLs a module imports, or the names it exports, as objdump lists them.
std::vector<std::string> peTable (const std::string& file, const std::regex& entry)
{
    // Runs objdump -p on the file and keeps capture group 1 of each line the pattern matches, in
    // objdump's order; objdump's exit code is not checked.
    std::vector<std::string> names;
    std::smatch match;

    for (auto& line : lines (run ({ VORLA_OBJDUMP, "-p", file }).output))
        if (std::regex_search (line, match, entry))
            names.push_back (match[1].str());

    return names;
}

std::string lowerCase (std::string text)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 127; names are
    // lower-cased so DLL names compare without regard to case.
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}
} // namespace

//==============================================================================
TEST_F (WindowsModules, LinkOnlyWindowsOwnLibrariesAndExportTheirEntries)
{
    // Every imported DLL is one that Windows itself has (Wine carries its own
    // build of each): no MinGW runtime, no library of ours.
    std::set<std::string> systemDlls;

    // Each file name in Wine's system DLL directory counts as a library that Windows itself has.
    for (auto& entry : std::filesystem::directory_iterator (VORLA_WINE_SYSTEM_DLLS))
        systemDlls.insert (lowerCase (entry.path().filename().string()));

    // More than 100 entries shows that the directory is the real one, so an empty or wrong path
    // cannot make every import fail for the wrong reason.
    ASSERT_GT (systemDlls.size(), 100u) << VORLA_WINE_SYSTEM_DLLS;

    struct Module
    {
        std::string file;
        std::vector<std::string> exports;
    };

    // The expected exports are written in sorted order because the listed ones are sorted before
    // the comparison, and vector equality then rejects any extra or missing export.
    const Module modules[] = {
        { windowsVst3, { "ExitDll", "GetPluginFactory", "InitDll" } },
        { windowsClap, { "clap_entry" } },
    };

    for (auto& m : modules)
    {
        SCOPED_TRACE (m.file);
        const auto imports = peTable (m.file, std::regex ("DLL Name: (\\S+)"));
        // At least three imports shows that the import table was found and parsed at all.
        EXPECT_GE (imports.size(), 3u);

        for (auto& dll : imports)
            EXPECT_EQ (systemDlls.count (lowerCase (dll)), 1u) << dll << " is not a Windows library";

        // Matches export lines of the form "[ n] name", where the name ends the line.
        auto exports = peTable (m.file, std::regex ("^\\s*\\[\\s*\\d+\\] (\\S+)$"));
        std::sort (exports.begin(), exports.end());
        EXPECT_EQ (exports, m.exports);
    }
}

TEST_F (WindowsModules, Vst3ReportsWhatTheLinuxModuleReports)
{
    const auto linux = linuxHost ("info", {});
    const auto windows = windowsHost ("info", {});
    ASSERT_EQ (linux.exitCode, 0) << linux.output;
    ASSERT_EQ (windows.exitCode, 0) << windows.output;

    // Identity, buses and layouts, latency, tail, MIDI, bypass and the 21
    // parameters with their values, texts and ranges, line for line.
    EXPECT_EQ (lines (windows.output), lines (linux.output));
    // Besides matching line for line, exactly 21 parameter lines must appear.
    EXPECT_EQ (linesStartingWith (windows.output, "param ").size(), 21u);
}

TEST_F (WindowsModules, Vst3ReadsTypedValuesAsLinuxDoesAndSavesTheSameBytes)
{
    // Every value is given as text, with units, suffixes, signs and names with spaces, so both
    // modules' text parsing is exercised.
    const std::vector<std::string> typed { "--set", "decay=8", "--set", "mix=30", "--set", "mode=dusk", "--set", "lowcut=2k",
                                           "--set", "haze high cut=5.5 khz", "--set", "tint=35% warm", "--set", "interval=+7",
                                           "--set", "rate=3", "--set", "haze=150", "--set", "bypass=1", "--set", "width=-5" };
    const auto linuxFile = outputFile ("typed-linux.state"), windowsFile = outputFile ("typed-windows.state");
    // Old files are removed so that a leftover from an earlier run cannot pass the byte
    // comparison.
    std::remove (linuxFile.c_str());
    std::remove (windowsFile.c_str());

    auto linuxArguments = typed, windowsArguments = typed;
    linuxArguments.insert (linuxArguments.begin(), linuxFile);
    // Only the Windows argument is converted; the file is read back here through its Linux path.
    windowsArguments.insert (windowsArguments.begin(), windowsPath (windowsFile));
    const auto linuxRun = linuxHost ("state save", linuxArguments);
    const auto windowsRun = windowsHost ("state save", windowsArguments);
    ASSERT_EQ (linuxRun.exitCode, 0) << linuxRun.output;
    ASSERT_EQ (windowsRun.exitCode, 0) << windowsRun.output;

    EXPECT_EQ (linesStartingWith (windowsRun.output, "param "), linesStartingWith (linuxRun.output, "param "));
    // These texts show that the Windows module turned the typed values back into the expected
    // display texts.
    EXPECT_NE (windowsRun.output.find ("text=\"5.50 kHz\""), std::string::npos) << windowsRun.output;
    EXPECT_NE (windowsRun.output.find ("text=\"35% warm\""), std::string::npos) << windowsRun.output;

    const auto linuxBytes = fileBytes (linuxFile);
    // An empty Linux file is refused, since two empty files would compare equal.
    ASSERT_FALSE (linuxBytes.empty());
    EXPECT_EQ (fileBytes (windowsFile), linuxBytes) << "the same settings save the same state";
}

TEST_F (WindowsModules, Vst3StatesLoadOnTheOtherPlatform)
{
    const auto linuxFile = outputFile ("cross-linux.state"), windowsFile = outputFile ("cross-windows.state");
    // The two platforms save different settings, so a load that kept the defaults or the other
    // file's values would fail.
    const auto savedOnLinux = linuxHost ("state save", { linuxFile, "--set", "decay=11", "--set", "mode=night",
                                                    "--set", "choir=40", "--set", "highcut=3k" });
    const auto savedOnWindows = windowsHost ("state save", { windowsPath (windowsFile), "--set", "decay=2", "--set", "mode=day",
                                                        "--set", "burn=70" });
    ASSERT_EQ (savedOnLinux.exitCode, 0) << savedOnLinux.output;
    ASSERT_EQ (savedOnWindows.exitCode, 0) << savedOnWindows.output;

    // Each platform loads the file the other one wrote; the Windows host gets the Linux-written
    // file through windowsPath.
    const auto loadedOnWindows = windowsHost ("state load", { windowsPath (linuxFile) });
    const auto loadedOnLinux = linuxHost ("state load", { windowsFile });
    ASSERT_EQ (loadedOnWindows.exitCode, 0) << loadedOnWindows.output;
    ASSERT_EQ (loadedOnLinux.exitCode, 0) << loadedOnLinux.output;

    // The parameters after loading must equal those printed when the file was saved.
    EXPECT_EQ (linesStartingWith (loadedOnWindows.output, "param "), linesStartingWith (savedOnLinux.output, "param "));
    EXPECT_EQ (linesStartingWith (loadedOnLinux.output, "param "), linesStartingWith (savedOnWindows.output, "param "));
}

//==============================================================================
struct Sound
{
    const char* name;
    std::vector<std::string> settings;
    // For an exact sound, the comparison skips the crossfade and requires every sample to be
    // equal.
    bool exact; // dry signal only after the bypass crossfade, or no wet part
};

class WindowsSound : public WindowsModules, public testing::WithParamInterface<Sound>
{
};

// The same noise (the host tool's own generator: integer arithmetic, the same
// on both) through both modules. The engine's maths library differs (MinGW's
// last bits are not glibc's), so the wet sound may differ by rounding: the
// difference's level at least 100 dB below the signal's. The dry path is exact.
TEST_P (WindowsSound, MatchesTheLinuxModule)
{
    const auto& sound = GetParam();
    const auto linuxFile = outputFile (std::string ("sound-linux-") + sound.name + ".wav");
    const auto windowsFile = outputFile (std::string ("sound-windows-") + sound.name + ".wav");
    // One second of noise plus a one second tail, rendered in blocks of 512 samples.
    const std::vector<std::string> render { "--signal", "noise", "--seconds", "1", "--tail", "1", "--block", "512" };

    auto linuxArguments = render, windowsArguments = render;
    linuxArguments.insert (linuxArguments.begin(), linuxFile);
    windowsArguments.insert (windowsArguments.begin(), windowsPath (windowsFile));
    // The sound's settings go after the render options.
    linuxArguments.insert (linuxArguments.end(), sound.settings.begin(), sound.settings.end());
    windowsArguments.insert (windowsArguments.end(), sound.settings.begin(), sound.settings.end());
    const auto linuxRun = linuxHost ("render", linuxArguments);
    const auto windowsRun = windowsHost ("render", windowsArguments);
    ASSERT_EQ (linuxRun.exitCode, 0) << linuxRun.output;
    ASSERT_EQ (windowsRun.exitCode, 0) << windowsRun.output;

    const auto linux = readWav (linuxFile), windows = readWav (windowsFile);
    ASSERT_EQ (linux.channels.size(), 2u);
    ASSERT_EQ (windows.channels.size(), 2u);
    ASSERT_EQ (windows.channels[0].size(), linux.channels[0].size());

    // The bypass crossfade lasts 30 ms.
    const size_t from = sound.exact ? (size_t) (0.03 * linux.sampleRate) + 1 : 0;
    // Sums of squares over both channels; count gives the number of samples compared, for the mean
    // power.
    double signal = 0.0, difference = 0.0, largest = 0.0;
    size_t differing = 0, count = 0;

    for (size_t c = 0; c < 2; ++c)
    {
        for (size_t i = from; i < linux.channels[c].size(); ++i, ++count)
        {
            const auto a = linux.channels[c][i], b = windows.channels[c][i];
            // A non-finite Windows sample stops the test, because the sums below would be
            // meaningless with it.
            ASSERT_TRUE (std::isfinite (b));
            signal += (double) a * a;
            difference += ((double) a - b) * ((double) a - b);
            largest = std::max (largest, (double) std::abs (a - b));
            differing += a != b ? 1 : 0;
        }
    }

    // A mean power above 1e-6 (-60 dB) makes sure there was sound to compare.
    ASSERT_GT (signal / (double) count, 1e-6) << "silence proves nothing";

    if (sound.exact)
        EXPECT_EQ (differing, 0u) << "largest difference " << largest;
    else
        EXPECT_LE (10.0 * std::log10 (std::max (difference, 1e-300) / signal), -100.0)
            << differing << " samples differ, the largest by " << largest;
}

// gtest prints the sound's name instead of its bytes.
void PrintTo (const Sound& sound, std::ostream* out)
{
    *out << sound.name;
}

// Each case is named after its sound, as in MatchesTheLinuxModule/night.
INSTANTIATE_TEST_SUITE_P (Settings, WindowsSound,
    testing::Values (Sound { "defaults", {}, false },
                     Sound { "day", { "--set", "mode=day" }, false },
                     Sound { "night", { "--set", "mode=night" }, false },
                     Sound { "dusk", { "--set", "mode=dusk", "--set", "interval=+5" }, false },
                     Sound { "everything", { "--set", "choir=100", "--set", "bloom=100", "--set", "feed=80", "--set", "breathe=60",
                                             "--set", "burn=70", "--set", "haze=90", "--set", "shine=90", "--set", "tint=50",
                                             "--set", "width=100", "--set", "lowcut=200", "--set", "highcut=6k",
                                             "--set", "hazelowcut=100", "--set", "hazehighcut=8k", "--set", "mix=80" }, false },
                     Sound { "bypass", { "--set", "bypass=1", "--set", "choir=100", "--set", "bloom=100" }, true },
                     Sound { "dry", { "--set", "mix=0", "--set", "choir=100", "--set", "bloom=100" }, true }),
    [] (const testing::TestParamInfo<Sound>& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (WindowsModules, ClapReportsWhatTheLinuxModuleReports)
{
    // Each CLAP host runs its own checks on a module; the last line of its output must read "all
    // ok".
    const auto linux = run ({ VORLA_CLAP_HOST, VORLA_CLAP_MODULE });
    const auto windows = runWindows ({ windowsClapHost, windowsPath (windowsClap) });
    ASSERT_EQ (linux.exitCode, 0) << linux.output;
    ASSERT_EQ (windows.exitCode, 0) << windows.output;

    // Identity, ports, the 21 parameters with their ranges, defaults and
    // texts, latency, tail, processing, the state round trip: line for line,
    // but for the sound's level, which may differ in its last digits.
    auto linuxLines = lines (linux.output), windowsLines = lines (windows.output);
    // The line counts must match before the lines are paired by index.
    ASSERT_EQ (windowsLines.size(), linuxLines.size()) << windows.output;

    for (size_t i = 0; i < linuxLines.size(); ++i)
    {
        float linuxLevel = 0, windowsLevel = 0;

        // A "process: mean rms" line is compared numerically within 1e-4, and every other line is
        // compared exactly.
        if (std::sscanf (linuxLines[i].c_str(), "process: mean rms %f", &linuxLevel) == 1)
        {
            ASSERT_EQ (std::sscanf (windowsLines[i].c_str(), "process: mean rms %f", &windowsLevel), 1) << windowsLines[i];
            EXPECT_NEAR (windowsLevel, linuxLevel, 1e-4);
        }
        else
        {
            EXPECT_EQ (windowsLines[i], linuxLines[i]);
        }
    }

    EXPECT_EQ (windowsLines.back(), "all ok");
}

TEST_F (WindowsModules, ClapReadsAndWritesValueTextsAsLinuxDoes)
{
    // Commands go to windows through ask, while the Linux module is loaded in this process through
    // claphost and answered by the lambda below.
    ServedEditorHost windows;
    ASSERT_TRUE (windows.isReady()) << windows.startOutput();
    claphost::Module module (VORLA_CLAP_MODULE);
    claphost::Plugin linux (module, "com.quorbel.vorla");
    ASSERT_TRUE (linux.init());

    // What the Linux module answers, in the words of editor-host.
    const auto linuxAnswer = [&] (const std::string& command)
    {
        // "parse tint 35% warm" splits into verb "parse", name "tint" and rest "35% warm".
        // Underscores in the name become spaces, so verb_low_cut is looked up as "verb low cut".
        std::istringstream in (command);
        std::string verb, name, rest;
        in >> verb >> name;
        std::getline (in >> std::ws, rest);
        std::replace (name.begin(), name.end(), '_', ' ');
        // findParam's result is dereferenced, so every name in the commands must belong to a
        // parameter.
        const auto id = linux.findParam (name)->id;
        std::ostringstream out;
        // Nine significant digits print a float's value in full, so both answers can be compared
        // as text.
        out << std::setprecision (9) << "value ";

        if (verb == "parse")
        {
            // A text that does not parse prints -12345.
            out << linux.textValue (id, rest).value_or (-12345.0);
            return out.str();
        }

        claphost::EventList events;
        claphost::EventCollector echoed;
        // A set command sends the value as an event at time 0, flushes it, then reads the value
        // back with its text.
        events.addParamValue (0, id, std::stod (rest));
        linux.flush (events, echoed);
        const auto value = linux.value (id).value_or (-12345.0);
        out << value << " text " << linux.valueText (id, value).value_or ("-");
        return out.str();
    };

    // Texts typed into the host, and the texts shown for values set by it.
    const char* const commands[] = {
        "parse verb_low_cut 2k", "parse verb_low_cut 2.0khz", "parse verb_low_cut 30k", "parse tint 35% warm",
        "parse haze inf",        "parse decay 20",            "parse interval +7",      "parse mode night",
        "parse haze_high_cut 5.5 khz",
        "set haze 0.125",        "set verb_low_cut 1000",     "set decay 4",            "set mode 3",
        "set bypass 1",          "set tint -0.35",            "set rate 2.05",
    };

    // Each command's answer from windows must equal the Linux module's answer, word for word.
    for (auto* command : commands)
        EXPECT_EQ (windows.ask (command), linuxAnswer (command)) << command;
}
