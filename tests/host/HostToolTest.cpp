/*
 * Runs the command-line host tool as a child process through a shell and checks its printed report
 * on the built VST3 bundle: identity, bus layouts, parameters, bypass, state save and load,
 * rendering, hostile component states and the installed modules. shell collects the combined
 * output and exit status of one command, and host and bundle wrap paths in single quotes for it.
 * linesStartingWith, hasLine and field pick lines and key=value fields out of that text. The
 * fixture runs "info" once per suite, and every TEST_F reads that shared output, so those tests
 * depend on SetUpTestSuite having run first.
 */
#include "common/ParameterDefaults.h"
#include "support/HostileStates.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{
// Result of one command; exitCode stays -1 when popen fails or the shell does not exit normally.
struct HostRun
{
    int exitCode = -1;
    std::string output;
};

HostRun shell (const std::string& commandLine)
{
    // Folding stderr into the pipe puts the tool's error messages into output, where the
    // assertions print them.
    const auto command = commandLine + " 2>&1";
    HostRun run;

    if (auto* pipe = popen (command.c_str(), "r"))
    {
        // fgets reads at most 4095 characters plus the terminator per call, so a longer line
        // arrives in several chunks; appending each one keeps the text whole.
        std::array<char, 4096> chunk {};

        while (fgets (chunk.data(), static_cast<int> (chunk.size()), pipe) != nullptr)
            run.output += chunk.data();

        // pclose gives the shell's wait status; when the shell was ended by a signal, WIFEXITED is
        // false and the run reports -1 instead of a code.
        const auto status = pclose (pipe);
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    return run;
}

HostRun host (const std::string& arguments)
{
    // The tool path is single-quoted so that spaces in the build directory survive the shell.
    return shell (std::string ("'") + VORLA_HOST_TOOL + "' " + arguments);
}

std::string bundle()
{
    return std::string ("'") + VORLA_VST3_BUNDLE + "'";
}

std::string outputFile (const std::string& name)
{
    return std::string (VORLA_TEST_OUTPUT_DIR) + "/" + name;
}

std::vector<std::string> linesStartingWith (const std::string& text, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream stream (text);

    // rfind with position 0 only tests whether the line begins with prefix.
    for (std::string line; std::getline (stream, line);)
        if (line.rfind (prefix, 0) == 0)
            lines.push_back (line);

    return lines;
}

bool hasLine (const std::string& text, const std::string& line)
{
    // Only the first line that begins with the text is compared: if that line is "ab", then
    // hasLine for "a" is false even when a later line is exactly "a".
    return ! linesStartingWith (text, line).empty() && linesStartingWith (text, line).front() == line;
}

std::string field (const std::string& line, const std::string& name)
{
    std::smatch match;
    // The value is either a double-quoted string, kept with its quotes, or a run of non-spaces,
    // and the leading space anchors the name at the start of a field. For ' name="mix"
    // text="50%"', field(line, "text") gives "\"50%\"", and a missing field gives an empty string.
    const std::regex pattern (" " + name + "=(\"[^\"]*\"|[^ ]*)");
    return std::regex_search (line, match, pattern) ? match[1].str() : std::string();
}

class HostToolTest : public testing::Test
{
protected:
    // Runs "info" on the bundle once for all tests of the fixture; afterwards they only read the
    // stored result.
    static void SetUpTestSuite() { info = host ("info " + bundle()); }
    static HostRun info;
};

HostRun HostToolTest::info;

TEST_F (HostToolTest, LoadsTheBundleAndReportsItsIdentity)
{
    ASSERT_EQ (info.exitCode, 0) << info.output;

    for (const auto* line : { "name: vorla", "manufacturer: quorbel", "version: 1.0.0", "format: VST3",
                              "category: Fx|Reverb", "instrument: no", "input bus 0: \"Input\" Stereo",
                              "output bus 0: \"Output\" Stereo", "latency: 0 samples", "tail: 30.000 s",
                              "midi in: no, midi out: no" })
        EXPECT_TRUE (hasLine (info.output, line)) << line << "\n" << info.output;

    // Straight from the factory: the maker has no web address, and the SDK
    // version is whatever the bundled SDK says.
    EXPECT_TRUE (hasLine (info.output, "factory vendor: \"quorbel\" url: \"\" email: \"\"")) << info.output;
    // The subcategories, version and sdk fields are taken from the first "class:" line only.
    const auto classes = linesStartingWith (info.output, "class:");
    ASSERT_FALSE (classes.empty());
    EXPECT_EQ (field (classes.front(), "subcategories"), "\"Fx|Reverb\"");
    EXPECT_EQ (field (classes.front(), "version"), "\"1.0.0\"");
    // rfind at 0 checks that the sdk field begins with its opening quote and "VST 3.", and leaves
    // the rest of the version open.
    EXPECT_EQ (field (classes.front(), "sdk").rfind ("\"VST 3.", 0), 0u) << classes.front();
}

TEST_F (HostToolTest, HostCanUseMonoOrStereoInputAndStereoOutputOnly)
{
    EXPECT_TRUE (hasLine (info.output, "layout Stereo -> Stereo: supported")) << info.output;
    EXPECT_TRUE (hasLine (info.output, "layout Mono -> Stereo: supported")) << info.output;
    EXPECT_TRUE (hasLine (info.output, "layout Stereo -> Mono: refused")) << info.output;
    EXPECT_TRUE (hasLine (info.output, "layout 5.1 Surround -> 5.1 Surround: refused")) << info.output;
}

TEST_F (HostToolTest, ReportsTheParametersWithTheirDefaultTexts)
{
    // The printed count has to agree with the number of param lines and with the defaults table.
    // The loop also relies on the lines coming out in table order.
    EXPECT_TRUE (hasLine (info.output, "parameters: 21")) << info.output;
    const auto parameters = linesStartingWith (info.output, "param ");
    ASSERT_EQ (parameters.size(), std::size (parameterDefaults)) << info.output;

    for (size_t i = 0; i < parameters.size(); ++i)
    {
        EXPECT_EQ (field (parameters[i], "name"), "\"" + std::string (parameterDefaults[i].name) + "\"") << parameters[i];
        EXPECT_EQ (field (parameters[i], "text"), "\"" + std::string (parameterDefaults[i].text) + "\"") << parameters[i];
        // The info run is on a fresh instance, so each parameter's current text must equal its
        // default text.
        EXPECT_EQ (field (parameters[i], "defaultText"), field (parameters[i], "text")) << parameters[i];
    }
}

TEST_F (HostToolTest, BypassIsThePluginsOwnBypassParameter)
{
    const auto bypass = linesStartingWith (info.output, "bypass: ");
    const auto parameters = linesStartingWith (info.output, "param ");
    ASSERT_EQ (bypass.size(), 1u) << info.output;
    ASSERT_FALSE (parameters.empty());

    EXPECT_EQ (field (bypass.front(), "name"), "\"bypass\"");
    // The bypass the tool reports shares its id with the last param line, so bypass has to stay
    // the final parameter.
    EXPECT_EQ (field (bypass.front(), "id"), field (parameters.back(), "id"));
}

TEST (HostTool, StateSavedByOneInstanceRestoresIntoAFreshOne)
{
    const auto stateFile = outputFile ("roundtrip.state");
    // Deleting any leftover file keeps a failed save from passing on an earlier run's output.
    std::remove (stateFile.c_str());

    // Values are given as text, and a name containing spaces is quoted for the shell. The indices
    // checked below assume the table order: 4 decay, 9 mix, 15 lowcut, 18 haze high cut, 19 mode,
    // 20 bypass.
    const auto saved = host ("state save " + bundle() + " '" + stateFile + "'"
                             + " --set decay=8 --set mix=30 --set mode=dusk --set lowcut=2k --set 'haze high cut=5k' --set bypass=1");
    ASSERT_EQ (saved.exitCode, 0) << saved.output;

    const auto savedParameters = linesStartingWith (saved.output, "param ");
    ASSERT_EQ (savedParameters.size(), 21u) << saved.output;
    EXPECT_EQ (field (savedParameters[4], "text"), "\"8.0 s\"");
    EXPECT_EQ (field (savedParameters[9], "text"), "\"30%\"");
    EXPECT_EQ (field (savedParameters[15], "text"), "\"2.00 kHz\"");
    EXPECT_EQ (field (savedParameters[18], "text"), "\"5.00 kHz\"");
    EXPECT_EQ (field (savedParameters[19], "text"), "\"dusk\"");
    EXPECT_EQ (field (savedParameters[20], "text"), "\"On\"");

    const auto loaded = host ("state load " + bundle() + " '" + stateFile + "'");
    ASSERT_EQ (loaded.exitCode, 0) << loaded.output;
    // The load runs in a new process, so identical param lines show that the state file alone
    // carries every value.
    EXPECT_EQ (linesStartingWith (loaded.output, "param "), savedParameters);
}

TEST (HostTool, RendersAGeneratedSignalToAWavFile)
{
    const auto wav = outputFile ("render.wav");
    std::remove (wav.c_str());

    // A quarter second of signal plus a quarter second of tail at 44100 Hz is 22050 frames. With
    // blocks of 100 that is 220.5 blocks, so the last block is partial.
    const auto run = host ("render " + bundle() + " '" + wav + "' --signal impulse --seconds 0.25 --tail 0.25 --rate 44100 --block 100 --set mix=100");
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_NE (run.output.find ("2 channels, 44100 Hz, 22050 samples"), std::string::npos) << run.output;

    std::ifstream file (wav, std::ios::binary | std::ios::ate);
    ASSERT_TRUE (file.good());
    // 22050 frames times 2 channels times 4 bytes is 176400 bytes, a lower bound that leaves room
    // for the header and assumes 32-bit samples.
    EXPECT_GE (static_cast<long> (file.tellg()), 22050L * 2 * 4);
}

// The states that crashed or froze a host through the module: each is refused,
// and the parameters keep their values.
TEST_F (HostToolTest, HostileComponentStatesLeaveEveryValueAsItWas)
{
    const auto defaults = linesStartingWith (info.output, "param ");
    ASSERT_EQ (defaults.size(), 21u);

    for (const auto& [name, bytes] : vorla::test::hostileStates())
    {
        // Only these three named hostile states run here, and every other entry is skipped.
        if (name != "100000 elements in overlong forms" && name != "4 MB of references" && name != "markup in overlong forms")
            continue;

        const auto file = outputFile ("hostile.state");
        // Each case overwrites the same file before it is loaded.
        std::ofstream (file, std::ios::binary).write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));

        // A Watchdog labelled with the case name lives for one load, with a 20-second duration.
        const vorla::test::Watchdog watchdog ("loading through the module: " + name, std::chrono::seconds (20));
        const auto loaded = host ("state load-component " + bundle() + " '" + file + "'");
        // Exit code 0 only says the tool came through the load; the refusal shows in the param
        // lines staying at their defaults.
        ASSERT_EQ (loaded.exitCode, 0) << name << "\n" << loaded.output;
        EXPECT_EQ (linesStartingWith (loaded.output, "param "), defaults) << name;
    }
}

// What ./build.sh installs for this user: both modules without their symbol
// tables, loading and answering as the built ones do.
TEST_F (HostToolTest, InstalledModulesCarryNoSymbolsAndLoad)
{
    const auto home = outputFile ("home");
    std::filesystem::remove_all (home);
    // Going up two directories from the bundle path gives the artefacts directory that is handed
    // to the install script.
    const auto artefacts = std::filesystem::path (VORLA_VST3_BUNDLE).parent_path().parent_path().string();
    // HOME points at a scratch directory, so the script installs under it and not under the real
    // home directory.
    const auto installed = shell ("HOME='" + home + "' '" VORLA_INSTALL_SCRIPT "' '" + artefacts + "'");
    ASSERT_EQ (installed.exitCode, 0) << installed.output;

    const auto vst3 = home + "/.vst3/vorla.vst3", clap = home + "/.clap/vorla.clap";
    // For the VST3 the binary inside the bundle is inspected, while the CLAP module is a single
    // file.
    for (const auto& module : { vst3 + "/" VORLA_VST3_BINARY_IN_BUNDLE, clap })
    {
        const auto sections = shell ("readelf -S -W '" + module + "'");
        ASSERT_EQ (sections.exitCode, 0) << sections.output;
        // readelf -S lists section headers, so the absence of .symtab and of any .debug section
        // name shows that both modules were stripped.
        EXPECT_EQ (sections.output.find (".symtab"), std::string::npos) << module;
        EXPECT_EQ (sections.output.find (".debug"), std::string::npos) << module;
    }

    const auto loaded = host ("info '" + vst3 + "'");
    ASSERT_EQ (loaded.exitCode, 0) << loaded.output;
    // The installed bundle has to report the same param lines as the built one.
    EXPECT_EQ (linesStartingWith (loaded.output, "param "), linesStartingWith (info.output, "param "));
    const auto hosted = shell ("'" VORLA_CLAP_HOST "' '" + clap + "'");
    // The leading newline requires "all ok" to start a line of the CLAP host's output.
    EXPECT_NE (hosted.output.find ("\nall ok"), std::string::npos) << hosted.output;
}

TEST (HostTool, RefusesWhatItCannotLoad)
{
    EXPECT_NE (host ("info /nonexistent/thing.vst3").exitCode, 0);
    // An unknown parameter name in --set must make the save exit with a nonzero code.
    EXPECT_NE (host ("state save " + bundle() + " '" + outputFile ("bad.state") + "' --set nosuchparameter=1").exitCode, 0);
}
} // namespace
