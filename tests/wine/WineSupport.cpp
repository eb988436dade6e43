/*
 * Shared helpers for the Wine tests: paths into the Windows build and the test output directory,
 * running a program with its output captured, a long-lived editor-host session spoken to a line at
 * a time, and readers for 32-bit float WAV files and hex text. run and ServedEditorHost both start
 * processes through the same spawn helper and reap them with waitFor. A ServedEditorHost is only
 * useful once it has read "ready" at its start. quit, or else the destructor, closes its pipes and
 * waits for the process to end.
 */
#include "WineSupport.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp so that the child inherits this process's environment.
extern char** environ;

namespace winetest
{
std::string windowsBuild (const std::string& relative)
{
    return std::string (VORLA_WINDOWS_BUILD) + "/" + relative;
}

std::string windowsModule (Format format)
{
    return windowsBuild (format == Format::clap ? "vorla_artefacts/Release/CLAP/vorla.clap" : "vorla_artefacts/Release/VST3/vorla.vst3");
}

std::string formatName (Format format)
{
    return format == Format::clap ? "clap" : "vst3";
}

// gtest finds this overload by argument-dependent lookup and uses it to print a Format in
// parameterised test names and failure messages.
void PrintTo (Format format, std::ostream* out)
{
    *out << formatName (format);
}

bool haveWindowsBuild()
{
    struct stat s {};
    // Both formats must be present. One stat buffer is reused because only the return values
    // matter.
    return stat (windowsModule (Format::clap).c_str(), &s) == 0 && stat (windowsModule (Format::vst3).c_str(), &s) == 0;
}

std::string windowsPath (const std::string& path)
{
    // Wine's Z: drive names the Linux root, so "/tmp/a.wav" becomes "Z:\tmp\a.wav".
    std::string result = "Z:" + path;

    for (auto& c : result)
        if (c == '/')
            c = '\\';

    return result;
}

std::string outputFile (const std::string& name)
{
    return std::string (VORLA_TEST_OUTPUT_DIR) + "/" + name;
}

namespace
{
    // Starts the program (a path, or a name on the PATH) with pipes to its
    // standard input and from its standard output and error; returns its
    // process id.
    int spawn (const std::vector<std::string>& arguments, int& input, int& output)
    {
        // in carries the parent's writes to the child's standard input; out carries the child's
        // standard output and error back.
        int in[2], out[2];

        if (pipe (in) != 0 || pipe (out) != 0)
            return -1;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Descriptors 1 and 2 both go to out[1], so the captured text interleaves standard output
        // and error in one stream.
        posix_spawn_file_actions_adddup2 (&actions, in[0], 0);
        posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
        posix_spawn_file_actions_adddup2 (&actions, out[1], 2);

        // The child keeps only its dup2 copies. If it held in[1], closing the parent's input would
        // never give it end of input.
        for (int fd : { in[0], in[1], out[0], out[1] })
            posix_spawn_file_actions_addclose (&actions, fd);

        std::vector<char*> argv;

        for (auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));

        argv.push_back (nullptr);
        pid_t pid = -1;
        // posix_spawnp searches the PATH when argv[0] has no slash.
        const auto status = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        // The parent drops the child's ends, so a read on output sees end of file once the child
        // and its descendants have closed theirs.
        close (in[0]);
        close (out[1]);
        input = in[1];
        output = out[0];
        return status == 0 ? pid : -1;
    }

    int waitFor (int pid)
    {
        int status = 0;
        // Gives -1 both when waitpid fails and when the child ended by a signal, so a crash is
        // never mistaken for an exit code.
        return waitpid (pid, &status, 0) == pid && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }
} // namespace

ProgramRun run (const std::vector<std::string>& arguments)
{
    ProgramRun result;
    int input = -1, output = -1;
    const auto pid = spawn (arguments, input, output);

    if (pid < 0)
        return result;

    // The program gets end of input at once; run never feeds it anything.
    close (input);
    char chunk[4096];

    // Reading everything before waiting keeps a child that writes more than a pipe's buffer from
    // blocking forever.
    for (ssize_t n; (n = read (output, chunk, sizeof (chunk))) > 0;)
        result.output.append (chunk, (size_t) n);

    close (output);
    // exitCode stays -1 when the spawn failed.
    result.exitCode = waitFor (pid);
    return result;
}

ProgramRun runWindows (const std::vector<std::string>& arguments)
{
    // The configured Wine command goes first, so the first caller argument is the Windows program
    // Wine starts.
    std::vector<std::string> all { VORLA_WINE };
    all.insert (all.end(), arguments.begin(), arguments.end());
    return run (all);
}

std::vector<std::string> lines (const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream (text);

    for (std::string line; std::getline (stream, line);)
    {
        // Drops the CR of Windows CRLF line endings.
        if (! line.empty() && line.back() == '\r')
            line.pop_back();

        result.push_back (line);
    }

    return result;
}

//==============================================================================
ServedEditorHost::ServedEditorHost (Format format) : ServedEditorHost (windowsPath (windowsModule (format)))
{
}

ServedEditorHost::ServedEditorHost (const std::string& windowsModulePath)
{
    // A host that has gone answers a question as not running, rather than ending the test.
    signal (SIGPIPE, SIG_IGN);

    // Wine may report on the way to "ready", and on a loaded machine a start has ended before
    // the program answered: a second start is made then, and what was printed on the way is
    // kept for the failure's message.
    for (int attempt = 0; attempt < 2 && ! ready; ++attempt)
    {
        // Only on the second attempt: the earlier process is killed and reaped before a new one
        // starts.
        if (pid > 0)
        {
            kill (pid, SIGKILL); // it ended, or gave no answer in a minute
            end();
        }

        pid = spawn ({ VORLA_WINE, windowsBuild ("tools/editor-host/editor-host.exe"), windowsModulePath }, toHost, fromHost);
        if (pid <= 0)
            break;

        for (;;)
        {
            const auto line = readLine();
            // ready is set here, and it also ends the outer loop.
            if ((ready = line == "ready"))
                break;

            started += line + "\n";
            // Any line starting "error: " ends this attempt, including readLine's own "error: no
            // answer" after a timeout or end of output.
            if (line.rfind ("error: ", 0) == 0)
                break;
        }
    }
}

ServedEditorHost::~ServedEditorHost()
{
    // Only a session still running is quit. Its exit code is discarded.
    if (pid > 0)
    {
        int exitCode = 0;
        quit (exitCode);
    }
}

std::string ServedEditorHost::readLine()
{
    // A minute at most: Wine's first start in a fresh prefix is the slowest answer.
    for (;;)
    {
        // pending keeps bytes read past the last returned line, so several lines that arrive in
        // one read are handed out one call at a time.
        if (const auto end = pending.find ('\n'); end != std::string::npos)
        {
            auto line = pending.substr (0, end);
            pending.erase (0, end + 1);

            if (! line.empty() && line.back() == '\r')
                line.pop_back();

            return line;
        }

        pollfd p { fromHost, POLLIN, 0 };
        char chunk[65536];
        ssize_t n = 0;

        // A timeout, poll failure, end of file or read error all give a line that the callers
        // treat as an error. An unfinished line stays in pending.
        if (poll (&p, 1, 60000) <= 0 || (n = read (fromHost, chunk, sizeof (chunk))) <= 0)
            return "error: no answer";

        pending.append (chunk, (size_t) n);
    }
}

std::string ServedEditorHost::ask (const std::string& command)
{
    const auto line = command + "\n";

    // With SIGPIPE ignored, writing to a host that has gone fails here instead of killing the
    // test. A short write also counts as not running.
    if (pid <= 0 || write (toHost, line.data(), line.size()) != (ssize_t) line.size())
        return "error: not running";

    return readLine();
}

std::string ServedEditorHost::quit (int& exitCode)
{
    const auto answer = ask ("quit");
    // The pipes are closed and the host reaped even when "quit" got no answer. waitpid blocks
    // until the host exits.
    exitCode = end();
    return answer;
}

int ServedEditorHost::end()
{
    close (toHost);
    close (fromHost);
    const auto exitCode = waitFor (pid);
    // pid -1 marks the session as ended, so ask answers "not running" and the destructor does
    // nothing.
    pid = -1;
    pending.clear();
    return exitCode;
}

//==============================================================================
Audio readWav (const std::string& path)
{
    Audio audio;
    std::ifstream file (path, std::ios::binary);
    // Reads the whole file. A missing file gives no bytes and so an empty Audio.
    std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());

    // memcpy reads 16- and 32-bit fields at any byte offset without needing alignment.
    auto u16 = [&] (size_t at) { uint16_t v; std::memcpy (&v, &bytes[at], 2); return v; };
    auto u32 = [&] (size_t at) { uint32_t v; std::memcpy (&v, &bytes[at], 4); return v; };

    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (&bytes[8], "WAVE", 4) != 0)
        return audio;

    uint16_t channels = 0, bits = 0;

    // Walks the chunks. Each has a 4-byte id, a 4-byte body size, then the body.
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const auto size = u32 (at + 4);

        // In the fmt body, channels sits at offset 2, the sample rate at 4 and the bits per sample
        // at 14.
        if (std::memcmp (&bytes[at], "fmt ", 4) == 0 && at + 24 <= bytes.size())
        {
            channels = u16 (at + 10);
            audio.sampleRate = u32 (at + 12);
            bits = u16 (at + 22);
        }
        else if (std::memcmp (&bytes[at], "data", 4) == 0 && bits == 32 && channels > 0)
        {
            // Frames are limited to the bytes actually present. For example, 2 channels and a size
            // of 800 give 800 / 8 = 100 frames.
            const auto frames = std::min<size_t> (size, bytes.size() - at - 8) / (4u * channels);
            audio.channels.assign (channels, std::vector<float> (frames));

            for (size_t i = 0; i < frames; ++i)
                for (size_t c = 0; c < channels; ++c)
                    std::memcpy (&audio.channels[c][i], &bytes[at + 8 + (i * channels + c) * 4], 4);
        }

        // Chunk bodies are padded to an even length, so an odd size skips one more byte.
        at += 8 + size + (size & 1);
    }

    return audio;
}

std::string toHex (const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;

    for (auto b : bytes)
    {
        // The high nibble comes first: 0x3f becomes "3f".
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }

    return hex;
}

std::vector<uint8_t> fromHex (const std::string& hex)
{
    std::vector<uint8_t> bytes;

    // Reads two characters per byte in base 16. An odd trailing character is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back ((uint8_t) std::stoi (hex.substr (i, 2), nullptr, 16));

    return bytes;
}
} // namespace winetest
