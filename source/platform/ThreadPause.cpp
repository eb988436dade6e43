/*
 * Implements both pauses with Win32 calls on Windows and with sched_yield elsewhere, where the two
 * do the same.
 */
#include "platform/ThreadPause.h"

#if defined(_WIN32)
 #define WIN32_LEAN_AND_MEAN
 #include <windows.h>
#else
 #include <sched.h>
#endif

namespace vorla::platform
{
#if defined(_WIN32)
void yieldThread() noexcept
{
    SwitchToThread();
}

void sleepZero() noexcept
{
    Sleep (0);
}
#else
void yieldThread() noexcept
{
    sched_yield();
}

void sleepZero() noexcept
{
    sched_yield();
}
#endif
} // namespace vorla::platform
