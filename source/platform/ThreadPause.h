#pragma once

namespace vorla::platform
{
// Gives the rest of this thread's time slice to another ready thread, if
// there is one: the operating system's thread yield (SwitchToThread on
// Windows, sched_yield elsewhere).
void yieldThread() noexcept;

// A sleep of zero length: on Windows Sleep(0), which lets a ready thread of
// the same priority run; elsewhere a thread yield, its nearest equivalent.
void sleepZero() noexcept;
} // namespace vorla::platform
