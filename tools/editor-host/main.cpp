// editor-host: opens the editor of vorla.clap or of a VST3 bundle in a Win32
// window of its own, as a Windows host does, and serves the tests that drive
// it from outside (tests/wine), one command a line (Serve.h).
//
//   editor-host MODULE.clap|MODULE.vst3
// The path may name environment variables ("%LOCALAPPDATA%\...") as hosts'
// search paths do.
//
// Like the hosts that users run, it is aware of each monitor's scale: its
// windows are sized in physical pixels and the system never stretches them.

#include "Serve.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace
{
bool endsWith (const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare (text.size() - end.size(), end.size(), end) == 0;
}

std::string expanded (const std::string& path)
{
    char result[MAX_PATH * 4] = {};
    const auto length = ExpandEnvironmentStringsA (path.c_str(), result, (DWORD) sizeof (result));
    return length > 0 && length <= sizeof (result) ? std::string (result) : path;
}

void becomeAwareOfEachMonitorsScale()
{
    using SetContext = BOOL (WINAPI*) (HANDLE);
    const auto setContext = reinterpret_cast<SetContext> (
        reinterpret_cast<void*> (GetProcAddress (GetModuleHandleW (L"user32.dll"), "SetProcessDpiAwarenessContext")));

    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, or before it (and under
    // Wine, which makes every program so) PER_MONITOR_AWARE.
    if (setContext != nullptr && ! setContext (reinterpret_cast<HANDLE> (-4)))
        setContext (reinterpret_cast<HANDLE> (-3));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s MODULE.clap|MODULE.vst3\n", argv[0]);
        return 2;
    }

    becomeAwareOfEachMonitorsScale();

    try
    {
        const auto path = expanded (argv[1]);
        const auto session = endsWith (path, ".vst3") ? editorhost::makeVst3Session (path) : editorhost::makeClapSession (path);
        return editorhost::serve (*session);
    }
    catch (const std::exception& e)
    {
        std::cout << "error " << e.what() << std::endl;
        return 1;
    }
}
