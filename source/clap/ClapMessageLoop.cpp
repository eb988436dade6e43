#include "ClapMessageLoop.h"

#include <juce_events/juce_events.h>

#if JUCE_WINDOWS
// On Windows the framework's queue is a hidden window of the thread that
// starts the framework: the host's main thread, whose own message loop
// dispatches it. Nothing is registered with the host and no thread of our
// own is needed.
namespace vorla
{
struct ClapMessageLoop::Internals
{
};

void ClapMessageLoop::attach (const void*, const clap::host&)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

void ClapMessageLoop::detach (const void*) {}
void ClapMessageLoop::onFd (const void*, int) {}
void ClapMessageLoop::onTimer (const void*, clap::id) {}
void ClapMessageLoop::onMainThread (const void*) {}
} // namespace vorla
#else
// The framework's Linux event-loop hooks are internal: this is the one file
// that uses them.
 #include <juce_events/native/juce_linux_EventLoopInternal.h>

 #include <algorithm>

namespace juce
{
// Defined in the framework's Linux messaging code: dispatches what is pending
// on its file descriptors and returns false when nothing was.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace vorla
{
namespace
{
    constexpr uint32_t pumpPeriodMs = 20;
    constexpr int maxDispatchesPerTick = 64;

    // Used only while no host drives the loop.
    class OwnMessageThread : public juce::Thread
    {
    public:
        OwnMessageThread() : juce::Thread ("vorla message thread")
        {
            startThread();
            ready.wait (10000);
        }

        ~OwnMessageThread() override
        {
            signalThreadShouldExit();
            stopThread (-1);
        }

        void run() override
        {
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            ready.signal();

            while (! threadShouldExit())
                if (! juce::dispatchNextMessageOnSystemQueue (true))
                    juce::Thread::sleep (1);
        }

    private:
        juce::WaitableEvent ready;
    };
} // namespace

struct ClapMessageLoop::Internals : juce::LinuxEventLoopInternal::Listener
{
    explicit Internals (ClapMessageLoop& o) : loop (o)
    {
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
    }

    ~Internals() override
    {
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
    }

    // The framework added or removed a descriptor (its X connection opens with
    // the first editor). The host may only be told on its main thread; our own
    // message thread watches every descriptor by itself.
    void fdCallbacksChanged() override
    {
        auto* host = loop.drivingHost.load();

        if (host == nullptr)
            return;

        if (juce::MessageManager::existsAndIsCurrentThread())
            loop.syncFds();
        else
            host->request_callback (host);
    }

    ClapMessageLoop& loop;
    std::unique_ptr<OwnMessageThread> ownThread;
};

ClapMessageLoop::HostLink* ClapMessageLoop::driver()
{
    auto it = std::find_if (links.begin(), links.end(), [this] (auto& l) { return l.owner == driverOwner; });
    return it != links.end() && driverOwner != nullptr ? &*it : nullptr;
}

void ClapMessageLoop::attach (const void* owner, const clap::host& host)
{
    if (internals == nullptr)
        internals = std::make_unique<Internals> (*this);

    HostLink link { owner, &host,
                    static_cast<const clap::host_timer_support*> (host.get_extension (&host, clap::extTimerSupport)),
                    static_cast<const clap::host_posix_fd_support*> (host.get_extension (&host, clap::extPosixFdSupport)) };

    if (link.timers != nullptr && (link.timers->register_timer == nullptr || link.timers->unregister_timer == nullptr))
        link.timers = nullptr;

    if (link.fds != nullptr && (link.fds->register_fd == nullptr || link.fds->unregister_fd == nullptr))
        link.fds = nullptr;

    links.push_back (link);

    if (driver() == nullptr)
    {
        if (link.timers != nullptr || link.fds != nullptr)
            drive (links.back());
        else
            startOwnThread();
    }
}

void ClapMessageLoop::detach (const void* owner)
{
    auto it = std::find_if (links.begin(), links.end(), [owner] (auto& l) { return l.owner == owner; });

    if (it == links.end())
        return;

    if (owner == driverOwner)
        release (*it);

    links.erase (it);

    if (links.empty())
    {
        stopOwnThread();
        internals.reset();
        return;
    }

    if (driver() == nullptr)
    {
        auto next = std::find_if (links.begin(), links.end(), [] (auto& l) { return l.timers != nullptr || l.fds != nullptr; });

        if (next != links.end())
            drive (*next);
        else
            startOwnThread();
    }
}

void ClapMessageLoop::drive (HostLink& link)
{
    stopOwnThread();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    driverOwner = link.owner;
    drivingHost = link.host;

    // With fds the queue is serviced as soon as something arrives; the timer
    // only stands in for hosts that offer no fd support.
    if (link.fds != nullptr)
        syncFds();
    else if (! link.timers->register_timer (link.host, pumpPeriodMs, &timerId))
        timerId = clap::invalidId;
}

void ClapMessageLoop::release (HostLink& link)
{
    if (link.fds != nullptr)
        for (auto fd : hostFds)
            link.fds->unregister_fd (link.host, fd);

    if (link.timers != nullptr && timerId != clap::invalidId)
        link.timers->unregister_timer (link.host, timerId);

    hostFds.clear();
    timerId = clap::invalidId;
    driverOwner = nullptr;
    drivingHost = nullptr;
}

void ClapMessageLoop::syncFds()
{
    auto* link = driver();

    if (link == nullptr || link->fds == nullptr)
        return;

    auto wanted = juce::LinuxEventLoopInternal::getRegisteredFds();

    for (auto it = hostFds.begin(); it != hostFds.end();)
    {
        if (std::find (wanted.begin(), wanted.end(), *it) == wanted.end())
        {
            link->fds->unregister_fd (link->host, *it);
            it = hostFds.erase (it);
        }
        else
        {
            ++it;
        }
    }

    for (auto fd : wanted)
        if (std::find (hostFds.begin(), hostFds.end(), fd) == hostFds.end()
            && link->fds->register_fd (link->host, fd, clap::fdRead | clap::fdError))
            hostFds.push_back (fd);
}

void ClapMessageLoop::onFd (const void* owner, int fd)
{
    if (owner == driverOwner)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

void ClapMessageLoop::onTimer (const void* owner, clap::id id)
{
    if (owner != driverOwner || id != timerId)
        return;

    for (int i = 0; i < maxDispatchesPerTick; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
}

void ClapMessageLoop::onMainThread (const void* owner)
{
    if (owner == driverOwner)
        syncFds();
}

void ClapMessageLoop::startOwnThread()
{
    if (internals != nullptr && internals->ownThread == nullptr)
        internals->ownThread = std::make_unique<OwnMessageThread>();
}

void ClapMessageLoop::stopOwnThread()
{
    if (internals == nullptr || internals->ownThread == nullptr)
        return;

    internals->ownThread.reset();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}
} // namespace vorla
#endif

namespace vorla
{
ClapMessageLoop& ClapMessageLoop::get()
{
    static ClapMessageLoop instance;
    return instance;
}

ClapMessageLoop::~ClapMessageLoop() = default;

void ClapMessageLoop::callWithMessageThreadRights (const std::function<void()>& fn)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        fn();
        return;
    }

    const juce::MessageManagerLock lock;
    fn();
}
} // namespace vorla
