#pragma once

#include "ClapAbi.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace vorla
{
// Runs the framework's message loop for the whole module. On Linux, while any
// instance's host lends its posix-fd or timer support, the loop runs on the
// host's main thread: the framework's file descriptors are registered with
// that host and serviced from its callbacks (a timer pumps the queue where fds
// are missing). Without such a host, a message thread of our own runs the
// loop instead. On Windows the host's own message loop serves the framework's
// queue.
// Every function here is for the host's main thread.
class ClapMessageLoop
{
public:
    static ClapMessageLoop& get();

    // An instance joins after the framework is initialised and leaves before
    // its framework initialiser goes away.
    void attach (const void* owner, const clap::host& host);
    void detach (const void* owner);

    void onFd (const void* owner, int fd);
    void onTimer (const void* owner, clap::id timerId);
    // The answer to a request_callback made on behalf of the loop.
    void onMainThread (const void* owner);

    // Runs fn with the framework's message thread rights: directly on the host
    // thread when that is the message thread, otherwise under the framework's
    // message manager lock.
    static void callWithMessageThreadRights (const std::function<void()>& fn);

    ~ClapMessageLoop();

private:
    ClapMessageLoop() = default;

    struct HostLink
    {
        const void* owner;
        const clap::host* host;
        const clap::host_timer_support* timers;
        const clap::host_posix_fd_support* fds;
    };

    void drive (HostLink& link);
    void release (HostLink& link);
    void syncFds();
    HostLink* driver();
    void startOwnThread();
    void stopOwnThread();

    std::vector<HostLink> links;
    std::vector<int> hostFds;        // fds registered with the driving host
    clap::id timerId = clap::invalidId;
    const void* driverOwner = nullptr;
    std::atomic<const clap::host*> drivingHost { nullptr }; // for requests from other threads

    struct Internals;
    std::unique_ptr<Internals> internals;
};
} // namespace vorla
