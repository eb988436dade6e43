#pragma once

// Drives the Windows build under Wine from Linux: runs its programs, serves
// its editors (editor-host) and reads what it wrote, so that the tests can set
// it beside the Linux build.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace winetest
{
// Where the Windows build put something (VORLA_WINDOWS_BUILD/...).
std::string windowsBuild (const std::string& relative);
// The Windows modules are built: otherwise the tests skip.
bool haveWindowsBuild();
// Z:\ path of a Linux path, as a Windows program under Wine names it.
std::string windowsPath (const std::string& path);
std::string outputFile (const std::string& name);

struct ProgramRun
{
    int exitCode = -1;
    std::string output; // standard output and error
};

ProgramRun run (const std::vector<std::string>& arguments);
// A Windows program of the Windows build under Wine (scripts/wine.sh).
ProgramRun runWindows (const std::vector<std::string>& arguments);

std::vector<std::string> lines (const std::string& text);

enum class Format
{
    clap,
    vst3
};

// The module of the Windows build: vorla.clap, or the bundle vorla.vst3.
std::string windowsModule (Format format);
std::string formatName (Format format);
void PrintTo (Format format, std::ostream* out);

// editor-host with a module under Wine, one question and answer a line (see
// tools/editor-host/Serve.h): the Windows build's, or one at a Windows path.
class ServedEditorHost
{
public:
    explicit ServedEditorHost (Format format = Format::clap);
    explicit ServedEditorHost (const std::string& windowsModulePath);
    ~ServedEditorHost();

    bool isReady() const { return ready; }
    // What the host printed at its start other than that it is ready.
    const std::string& startOutput() const { return started; }
    std::string ask (const std::string& command);
    // Ends the session: the answer to quit, then the exit code.
    std::string quit (int& exitCode);

private:
    std::string readLine();
    // Closes the pipes and waits for the host to end; its exit code.
    int end();

    int pid = -1, toHost = -1, fromHost = -1;
    std::string pending;
    bool ready = false;
    std::string started;
};

// 32-bit float WAV as vorla-host writes it.
struct Audio
{
    std::vector<std::vector<float>> channels;
    double sampleRate = 0.0;
};

Audio readWav (const std::string& path);

// Bytes as two hex digits each, and back.
std::string toHex (const std::vector<uint8_t>& bytes);
std::vector<uint8_t> fromHex (const std::string& hex);
} // namespace winetest
