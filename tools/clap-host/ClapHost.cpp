/*
 * A CLAP test host. Module opens a shared library, or takes an entry already in the process,
 * checks its clap_entry and holds its plug-in factory. Plugin creates one instance through that
 * factory, runs its audio-thread calls on a worker thread of its own, and answers the plug-in's
 * host-extension queries while counting requests and recording logs and thread or rule violations
 * in record. EventList and EventCollector present byte-vector event lists as CLAP's input and
 * output event tables, and AudioBlock supplies the buffers that process hands to the plug-in.
 * Calls follow the CLAP lifecycle: construct, init, activate, startProcessing and process, with
 * the destructor stopping, deactivating and destroying whatever is still open. Between calls, pump
 * plays the main thread by running requested callbacks, timers and registered file descriptors.
 */
#include "ClapHost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
 #define WIN32_LEAN_AND_MEAN
 #include <windows.h>
#else
 #include <dlfcn.h>
 #include <poll.h>
#endif

namespace claphost
{
//==============================================================================
namespace
{
#if defined(_WIN32)
    // Windows resolves a module's symbols by itself: there is nothing global to ask for.
    void* openLibrary (const std::string& path, bool)
    {
        return LoadLibraryA (path.c_str());
    }

    std::string libraryError()
    {
        return "LoadLibrary failed with error " + std::to_string (GetLastError());
    }

    void* librarySymbol (void* handle, const char* name)
    {
        return reinterpret_cast<void*> (GetProcAddress (static_cast<HMODULE> (handle), name));
    }

    void closeLibrary (void* handle)
    {
        FreeLibrary (static_cast<HMODULE> (handle));
    }
#else
    void* openLibrary (const std::string& path, bool globalSymbols)
    {
        // RTLD_NOW resolves every symbol at load time, so a missing symbol fails here rather than
        // at first use. RTLD_GLOBAL makes the module's symbols visible to libraries loaded later.
        return dlopen (path.c_str(), RTLD_NOW | (globalSymbols ? RTLD_GLOBAL : RTLD_LOCAL));
    }

    std::string libraryError()
    {
        return "dlopen failed: " + std::string (dlerror());
    }

    void* librarySymbol (void* handle, const char* name)
    {
        return dlsym (handle, name);
    }

    void closeLibrary (void* handle)
    {
        dlclose (handle);
    }
#endif
} // namespace

Module::Module (const std::string& path, bool globalSymbols)
    : filePath (path)
{
    handle = openLibrary (path, globalSymbols);

    if (handle == nullptr)
        throw Error (libraryError());

    // A missing clap_entry leaves the pointer null, and initialise then throws.
    entryPointer = static_cast<const clap::plugin_entry*> (librarySymbol (handle, "clap_entry"));

    // The destructor never runs for a constructor that throws, so the library is closed here
    // before the error goes on.
    try
    {
        initialise();
    }
    catch (const Error&)
    {
        closeLibrary (handle);
        throw;
    }
}

// Opens no library. It uses an entry already in the process, and init still receives path.
Module::Module (const clap::plugin_entry& entry, const std::string& path)
    : filePath (path), entryPointer (&entry)
{
    initialise();
}

void Module::initialise()
{
    // The version is checked before any call into the entry.
    if (entryPointer == nullptr || ! clap::isCompatible (entryPointer->clap_version))
        throw Error ("no compatible clap_entry in " + filePath);

    if (! entryPointer->init (filePath.c_str()))
        throw Error ("clap_entry.init failed");

    factoryPointer = static_cast<const clap::plugin_factory*> (entryPointer->get_factory (clap::pluginFactoryId));

    // Undoes the successful init, since no destructor will.
    if (factoryPointer == nullptr)
    {
        entryPointer->deinit();
        throw Error ("no plug-in factory");
    }
}

Module::~Module()
{
    // Pairs with the init that initialise completed.
    entryPointer->deinit();

    if (handle != nullptr)
        closeLibrary (handle);
}

std::vector<const clap::plugin_descriptor*> Module::descriptors() const
{
    std::vector<const clap::plugin_descriptor*> result;

    // Null descriptors are skipped, so positions in the result may differ from factory indices.
    for (uint32_t i = 0, n = factoryPointer->get_plugin_count (factoryPointer); i < n; ++i)
        if (auto* d = factoryPointer->get_plugin_descriptor (factoryPointer, i))
            result.push_back (d);

    return result;
}

//==============================================================================
EventList::EventList()
{
    // Captureless lambdas convert to the C function pointers CLAP expects. ctx carries the
    // EventList.
    table.size = [] (const clap::input_events* list)
    {
        return static_cast<const EventList*> (list->ctx)->size();
    };
    table.get = [] (const clap::input_events* list, uint32_t index) -> const clap::event_header*
    {
        auto& events = static_cast<const EventList*> (list->ctx)->events;
        // An out-of-range index answers null.
        return index < events.size() ? reinterpret_cast<const clap::event_header*> (events[index].data()) : nullptr;
    };
}

const clap::input_events* EventList::get() const
{
    // ctx is set on every get, so a table obtained from a copied or moved list points at that list
    // and not at the original.
    table.ctx = const_cast<EventList*> (this);
    return &table;
}

void EventList::insertSorted (std::vector<uint8_t> bytes)
{
    // The new event goes after every event with an equal or earlier time. With times 0, 5, 5, a
    // new event at 5 lands after both 5s, so the list stays time-ordered and same-time events keep
    // their insertion order.
    auto time = reinterpret_cast<const clap::event_header*> (bytes.data())->time;
    auto pos = std::find_if (events.begin(), events.end(), [time] (const auto& e)
                             { return reinterpret_cast<const clap::event_header*> (e.data())->time > time; });
    events.insert (pos, std::move (bytes));
}

template <typename Event>
static std::vector<uint8_t> bytesOf (const Event& e)
{
    // Events are stored as raw bytes, so events of different types and sizes share one list.
    std::vector<uint8_t> bytes (sizeof (Event));
    std::memcpy (bytes.data(), &e, sizeof (Event));
    return bytes;
}

void EventList::addParamValue (uint32_t time, clap::id paramId, double value, void* cookie)
{
    clap::event_param_value e {};
    e.header = { sizeof (e), time, clap::coreEventSpace, clap::eventParamValue, 0 };
    e.param_id = paramId;
    e.cookie = cookie;
    // -1 leaves note, port, channel and key unspecified, so the value applies to the parameter as
    // a whole.
    e.note_id = -1;
    e.port_index = e.channel = e.key = -1;
    e.value = value;
    insertSorted (bytesOf (e));
}

void EventList::addGesture (uint32_t time, clap::id paramId, bool begin)
{
    clap::event_param_gesture e {};
    e.header = { sizeof (e), time, clap::coreEventSpace, uint16_t (begin ? clap::eventParamGestureBegin : clap::eventParamGestureEnd), 0 };
    e.param_id = paramId;
    insertSorted (bytesOf (e));
}

void EventList::addTransport (uint32_t time, double tempo, bool playing)
{
    clap::event_transport e {};
    e.header = { sizeof (e), time, clap::coreEventSpace, clap::eventTransport, 0 };
    e.flags = 1u | (playing ? 16u : 0u);
    e.tempo = tempo;
    e.tsig_num = 4;
    e.tsig_denom = 4;
    insertSorted (bytesOf (e));
}

void EventList::addRaw (const clap::event_header& header)
{
    // Copies header.size bytes starting at header, so the caller must pass a header that begins a
    // complete event of that size. A smaller size is raised to the header's own.
    std::vector<uint8_t> bytes (std::max<size_t> (header.size, sizeof (header)));
    std::memcpy (bytes.data(), &header, bytes.size());
    insertSorted (std::move (bytes));
}

EventCollector::EventCollector()
{
    // Room is reserved up front so pushes made during process rarely reallocate.
    events.reserve (4096);
    table.try_push = [] (const clap::output_events* list, const clap::event_header* e)
    {
        auto& self = *static_cast<EventCollector*> (list->ctx);

        // Answering false tells the plug-in that the push failed.
        if (e == nullptr || e->size < sizeof (clap::event_header))
            return false;

        Event copy;
        // Events outside the core space are recorded as type 0xffff, so they can't be taken for a
        // core type.
        copy.type = e->space_id == clap::coreEventSpace ? e->type : uint16_t (0xffff);
        copy.time = e->time;

        // An event earlier than the previously collected one is flagged but still kept.
        if (! self.events.empty() && e->time < self.events.back().time)
            self.timeOrderBroken = true;

        // Sizes are checked before the casts, so a short event is never read past its end.
        if (e->type == clap::eventParamValue && e->size >= sizeof (clap::event_param_value))
        {
            auto* v = reinterpret_cast<const clap::event_param_value*> (e);
            copy.paramId = v->param_id;
            copy.value = v->value;
        }
        else if ((e->type == clap::eventParamGestureBegin || e->type == clap::eventParamGestureEnd)
                 && e->size >= sizeof (clap::event_param_gesture))
        {
            copy.paramId = reinterpret_cast<const clap::event_param_gesture*> (e)->param_id;
        }

        self.events.push_back (copy);
        return true;
    };
}

const clap::output_events* EventCollector::get() const
{
    table.ctx = const_cast<EventCollector*> (this);
    return &table;
}

//==============================================================================
AudioBlock::AudioBlock (uint32_t inChannels, uint32_t outChannels, uint32_t numFrames)
    : in (inChannels, std::vector<float> (numFrames, 0.0f)),
      out (outChannels, std::vector<float> (numFrames, 0.0f)),
      frames (numFrames)
{
}

//==============================================================================
Plugin& Plugin::from (const clap::host* h)
{
    // host_data is set to this in the constructor, and every host callback recovers its Plugin
    // this way.
    return *static_cast<Plugin*> (h->host_data);
}

void Plugin::violation (const std::string& what)
{
    // Host callbacks may come from the worker thread, so record is changed under its lock.
    std::lock_guard<std::mutex> guard (record.lock);
    record.violations.push_back (what);
}

Plugin::Plugin (Module& m, const std::string& pluginId, HostOptions o)
    : module (m), options (o), mainThread (std::this_thread::get_id())
{
    host.clap_version = clap::abiVersion;
    host.host_data = this;
    host.name = "vorla test host";
    host.vendor = "vorla";
    host.url = "";
    host.version = "1.0.0";
    host.get_extension = hostGetExtension;
    host.request_restart = [] (const clap::host* h) { ++from (h).record.restartRequests; };
    host.request_process = [] (const clap::host* h) { ++from (h).record.processRequests; };
    host.request_callback = [] (const clap::host* h) { ++from (h).record.callbackRequests; };

    // The worker runs one task at a time and reports taskDone. It ends only when it wakes with
    // quitting set and no task pending.
    audioThread = std::thread ([this]
    {
        std::unique_lock<std::mutex> lock (taskLock);

        for (;;)
        {
            taskSignal.wait (lock, [this] { return quitting || task != nullptr; });

            if (task == nullptr)
                return;

            // The task runs with taskLock held; the caller waits in onAudioThread, which has
            // released the lock.
            task();
            task = nullptr;
            taskDone = true;
            taskSignal.notify_all();
        }
    });
    // The worker's id is kept so that thread-check queries can tell when the plug-in is on the
    // audio thread.
    audioThreadId = audioThread.get_id();

    // While this is set, any get_extension call is recorded as a violation.
    insideCreate = true;
    auto& f = module.factory();
    plugin = f.create_plugin (&f, &host, pluginId.c_str());
    insideCreate = false;

    // The worker is stopped and joined before throwing, because destroying a joinable std::thread
    // calls std::terminate and the destructor won't run.
    if (plugin == nullptr)
    {
        {
            std::lock_guard<std::mutex> lock (taskLock);
            quitting = true;
        }
        taskSignal.notify_all();
        audioThread.join();
        throw Error ("create_plugin failed for " + pluginId);
    }
}

Plugin::~Plugin()
{
    // Teardown follows CLAP order: stop processing on the worker, then deactivate, then destroy.
    // It is skipped after destroyAsIs.
    if (! destroyed)
    {
        if (processing)
            stopProcessing();

        if (active)
            deactivate();

        plugin->destroy (plugin);
    }

    {
        // quitting is set under the lock so the worker can't miss the wake-up.
        std::lock_guard<std::mutex> lock (taskLock);
        quitting = true;
    }
    taskSignal.notify_all();
    audioThread.join();
}

void Plugin::onAudioThread (const std::function<void()>& fn)
{
    std::unique_lock<std::mutex> lock (taskLock);
    // taskDone is reset before the task is published. The caller blocks until the worker finishes,
    // so references captured by fn stay valid.
    taskDone = false;
    task = fn;
    taskSignal.notify_all();
    taskSignal.wait (lock, [this] { return taskDone; });
}

void Plugin::destroyAsIs()
{
    // Destroys the plug-in in whatever state it is in, with no stop or deactivate first. destroyed
    // keeps the destructor from destroying it again.
    if (! destroyed)
        plugin->destroy (plugin);

    destroyed = true;
}

bool Plugin::init()
{
    if (! plugin->init (plugin))
        return false;

    initialised = true;
    // Extensions are queried only after a successful init. Ones the plug-in lacks stay null, and
    // the methods that use them check for that.
    params = extension<clap::plugin_params> (clap::extParams);
    state = extension<clap::plugin_state> (clap::extState);
    audioPorts = extension<clap::plugin_audio_ports> (clap::extAudioPorts);
    latency = extension<clap::plugin_latency> (clap::extLatency);
    tail = extension<clap::plugin_tail> (clap::extTail);
    gui = extension<clap::plugin_gui> (clap::extGui);
    timerSupport = extension<clap::plugin_timer_support> (clap::extTimerSupport);
    fdSupport = extension<clap::plugin_posix_fd_support> (clap::extPosixFdSupport);

    if (audioPorts != nullptr)
    {
        // Records the channel count of each port, inputs then outputs, in port order. process
        // sizes its buffers from these.
        for (bool input : { true, false })
        {
            for (uint32_t i = 0, n = audioPorts->count (plugin, input); i < n; ++i)
            {
                clap::audio_port_info info {};
                // info starts zeroed, so a port whose get fails records 0 channels.
                audioPorts->get (plugin, i, input, &info);
                (input ? inputPorts : outputPorts).push_back (info.channel_count);
            }
        }
    }

    return true;
}

bool Plugin::activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    // active mirrors the plug-in's answer, so the destructor deactivates only what actually
    // activated.
    active = plugin->activate (plugin, sampleRate, minFrames, maxFrames);
    return active;
}

void Plugin::deactivate()
{
    plugin->deactivate (plugin);
    active = false;
}

bool Plugin::startProcessing()
{
    bool ok = false;
    // start_processing runs on the worker thread, which thread-check queries report as the audio
    // thread.
    onAudioThread ([&] { ok = plugin->start_processing (plugin); });
    processing = ok;
    return ok;
}

void Plugin::stopProcessing()
{
    onAudioThread ([&] { plugin->stop_processing (plugin); });
    processing = false;
}

void Plugin::reset()
{
    onAudioThread ([&] { plugin->reset (plugin); });
}

int32_t Plugin::process (AudioBlock& block, const EventList& in, EventCollector& out, const clap::event_transport* transport)
{
    // In place, the input is first copied into the output, and input port 0 later shares output
    // port 0's pointers, so the plug-in reads and writes the same memory.
    if (block.inPlace)
        for (size_t c = 0; c < std::min (block.in.size(), block.out.size()); ++c)
            block.out[c] = block.in[c];

    // The block feeds the first port of each side; further ports (side chains,
    // extra outputs) get silent buffers of their own.
    std::vector<std::vector<float*>> pointers;
    std::vector<clap::audio_buffer> inputs, outputs;
    // Without the audio-ports extension there is one output port, and one input port if the block
    // has inputs. Their counts don't matter because port 0 always uses the block's channels.
    const auto inCounts = audioPorts != nullptr ? inputPorts : std::vector<uint32_t> (block.in.empty() ? 0 : 1, 0);
    const auto outCounts = audioPorts != nullptr ? outputPorts : std::vector<uint32_t> (1, 0);
    size_t spare = 0;

    auto channelsFor = [&] (std::vector<std::vector<float>>& first, size_t port, uint32_t count)
    {
        std::vector<float*> result;

        // Port 0 uses the block's own channels whatever count the plug-in declared.
        if (port == 0)
        {
            for (auto& channel : first)
                result.push_back (channel.data());

            return result;
        }

        // Later ports get zeroed spare buffers that are reused between calls. spare counts across
        // outputs and then inputs: with outputs {2,2} and inputs {2,1}, output port 1 takes spares
        // 0 and 1 and input port 1 takes spare 2.
        for (uint32_t c = 0; c < count; ++c, ++spare)
        {
            if (spareBuffers.size() <= spare)
                spareBuffers.emplace_back();

            spareBuffers[spare].assign (block.frames, 0.0f);
            result.push_back (spareBuffers[spare].data());
        }

        return result;
    };

    // Reserved in full, so pointers never reallocates while push_back copies one of its own
    // elements.
    pointers.reserve (inCounts.size() + outCounts.size());

    for (size_t i = 0; i < outCounts.size(); ++i)
    {
        pointers.push_back (channelsFor (block.out, i, outCounts[i]));
        clap::audio_buffer b {};
        b.data32 = pointers.back().data();
        b.channel_count = (uint32_t) pointers.back().size();
        // Every bit is set before the call, and whatever the plug-in leaves in the masks is copied
        // to outputConstantMasks afterwards.
        b.constant_mask = ~uint64_t { 0 };
        outputs.push_back (b);
    }

    for (size_t i = 0; i < inCounts.size(); ++i)
    {
        if (i == 0 && block.inPlace)
            pointers.push_back (pointers.front());
        else
            pointers.push_back (channelsFor (block.in, i, inCounts[i]));

        clap::audio_buffer b {};
        b.data32 = pointers.back().data();
        b.channel_count = (uint32_t) pointers.back().size();
        inputs.push_back (b);
    }

    clap::process p {};
    // steady_time counts frames since creation. Each block's frames are added before it is
    // processed.
    p.steady_time = steadyTime;
    p.frames_count = block.frames;
    p.transport = transport;
    p.audio_inputs = inputs.data();
    p.audio_inputs_count = (uint32_t) inputs.size();
    p.audio_outputs = outputs.data();
    p.audio_outputs_count = (uint32_t) outputs.size();
    p.in_events = in.get();
    p.out_events = out.get();
    steadyTime += block.frames;

    int32_t status = clap::processError;
    onAudioThread ([&] { status = plugin->process (plugin, &p); });

    outputConstantMasks.clear();
    for (const auto& b : outputs)
        outputConstantMasks.push_back (b.constant_mask);

    return status;
}

void Plugin::flush (const EventList& in, EventCollector& out)
{
    if (params == nullptr)
        return;

    // While active, flush runs on the worker thread. Otherwise it runs directly on the calling
    // thread.
    if (active)
        onAudioThread ([&] { params->flush (plugin, in.get(), out.get()); });
    else
        params->flush (plugin, in.get(), out.get());
}

//==============================================================================
std::vector<clap::param_info> Plugin::paramInfos() const
{
    std::vector<clap::param_info> result;

    if (params == nullptr)
        return result;

    for (uint32_t i = 0, n = params->count (plugin); i < n; ++i)
    {
        clap::param_info info {};

        // Parameters whose get_info fails are left out.
        if (params->get_info (plugin, i, &info))
            result.push_back (info);
    }

    return result;
}

std::optional<clap::param_info> Plugin::findParam (const std::string& name) const
{
    // Returns the first parameter whose name matches exactly. It re-reads every info on each call.
    for (auto& info : paramInfos())
        if (name == info.name)
            return info;

    return std::nullopt;
}

std::optional<double> Plugin::value (clap::id paramId) const
{
    double v = 0.0;

    if (params != nullptr && params->get_value (plugin, paramId, &v))
        return v;

    return std::nullopt;
}

std::optional<std::string> Plugin::valueText (clap::id paramId, double v) const
{
    char buffer[256] = {};

    if (params != nullptr && params->value_to_text (plugin, paramId, v, buffer, sizeof (buffer)))
        return std::string (buffer, strnlen (buffer, sizeof (buffer)));

    return std::nullopt;
}

std::optional<double> Plugin::textValue (clap::id paramId, const std::string& text) const
{
    double v = 0.0;

    if (params != nullptr && params->text_to_value (plugin, paramId, text.c_str(), &v))
        return v;

    return std::nullopt;
}

//==============================================================================
namespace
{
    struct ChunkWriter
    {
        std::vector<uint8_t> bytes;
        // maxChunk caps the bytes taken per write or read call, so the plug-in gets short
        // transfers and must loop.
        size_t maxChunk;
    };

    struct ChunkReader
    {
        const std::vector<uint8_t>& bytes;
        size_t maxChunk;
        bool failAtEnd;
        size_t position = 0;
    };
} // namespace

std::optional<std::vector<uint8_t>> Plugin::saveState (size_t maxChunk) const
{
    if (state == nullptr)
        return std::nullopt;

    // A maxChunk of 0 is treated as 1, so the stream always makes progress.
    ChunkWriter writer { {}, std::max<size_t> (1, maxChunk) };
    clap::ostream stream { &writer, [] (const clap::ostream* s, const void* data, uint64_t size) -> int64_t
    {
        auto& w = *static_cast<ChunkWriter*> (s->ctx);
        // Accepts at most maxChunk bytes and reports how many. With maxChunk 3, a write of 10
        // bytes returns 3.
        auto n = std::min<uint64_t> (size, w.maxChunk);
        auto* p = static_cast<const uint8_t*> (data);
        w.bytes.insert (w.bytes.end(), p, p + n);
        return (int64_t) n;
    } };

    if (! state->save (plugin, &stream))
        return std::nullopt;

    return writer.bytes;
}

bool Plugin::loadState (const std::vector<uint8_t>& bytes, size_t maxChunk, bool failAtEnd)
{
    if (state == nullptr)
        return false;

    ChunkReader reader { bytes, std::max<size_t> (1, maxChunk), failAtEnd };
    clap::istream stream { &reader, [] (const clap::istream* s, void* data, uint64_t size) -> int64_t
    {
        auto& r = *static_cast<ChunkReader*> (s->ctx);
        // Takes the smallest of the bytes asked for, maxChunk and the bytes remaining.
        auto n = std::min<uint64_t> ({ size, (uint64_t) r.maxChunk, (uint64_t) (r.bytes.size() - r.position) });

        if (n == 0)
            return r.failAtEnd ? -1 : 0;

        std::memcpy (data, r.bytes.data() + r.position, n);
        r.position += n;
        return (int64_t) n;
    } };

    return state->load (plugin, &stream);
}

//==============================================================================
void Plugin::pump (int milliseconds)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds (milliseconds);
    // due holds each timer's next firing time. A timer not yet seen is due at once.
    std::map<clap::id, Clock::time_point> due;

    do
    {
        // exchange clears the count, so several request_callback calls between passes lead to a
        // single on_main_thread.
        if (record.callbackRequests.exchange (0) > 0)
            plugin->on_main_thread (plugin);

        auto now = Clock::now();

        // Iterates over a copy because on_timer may register or unregister timers. The count check
        // skips a timer removed earlier in the same pass.
        for (auto& [timerId, period] : std::map<clap::id, uint32_t> (timers))
        {
            auto& next = due.try_emplace (timerId, now).first->second;

            if (now >= next && timerSupport != nullptr && timers.count (timerId) != 0)
            {
                timerSupport->on_timer (plugin, timerId);
                // The next firing is measured from now, so a late pass never fires a timer twice
                // to catch up.
                next = now + std::chrono::milliseconds (period);
            }
        }

        // Waits up to 5 ms per pass. The do-loop runs at least once even for 0 ms.
        waitForEvents (5);
    } while (Clock::now() < end);
}

#if defined(_WIN32)
// The thread's window messages: the plug-in's windows and its framework's queue.
void Plugin::waitForEvents (int milliseconds)
{
    // Waits up to the given time for any message, then dispatches every message that is queued.
    MsgWaitForMultipleObjects (0, nullptr, FALSE, (DWORD) milliseconds, QS_ALLINPUT);

    for (MSG message; PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE);)
    {
        TranslateMessage (&message);
        DispatchMessageW (&message);
    }
}
#else
// The file descriptors the plug-in registered.
void Plugin::waitForEvents (int milliseconds)
{
    std::vector<pollfd> pfds;

    // With no registered descriptors, poll simply sleeps for the given time.
    for (auto& [fd, flags] : fds)
        pfds.push_back ({ fd, short ((flags & clap::fdRead ? POLLIN : 0) | (flags & clap::fdWrite ? POLLOUT : 0)), 0 });

    poll (pfds.data(), pfds.size(), milliseconds);

    for (auto& p : pfds)
    {
        // Skips a descriptor that an earlier on_fd in this pass unregistered.
        if (p.revents == 0 || fds.count (p.fd) == 0 || fdSupport == nullptr)
            continue;

        // POLLERR and POLLHUP are both reported as the error flag.
        uint32_t flags = ((p.revents & POLLIN) ? clap::fdRead : 0u) | ((p.revents & POLLOUT) ? clap::fdWrite : 0u)
                         | ((p.revents & (POLLERR | POLLHUP)) ? clap::fdError : 0u);
        fdSupport->on_fd (plugin, p.fd, flags);
    }
}
#endif

//==============================================================================
const void* Plugin::hostGetExtension (const clap::host* h, const char* id)
{
    auto& self = from (h);

    // A query made during create_plugin is recorded as a violation but still answered.
    if (self.insideCreate)
        self.violation ("host queried during create_plugin");

    if (id == nullptr)
        return nullptr;

    const std::string name (id);

    if (name == clap::extLog)
    {
        // The static tables are shared by every Plugin. Each callback finds its own Plugin through
        // from(host).
        static const clap::host_log log { [] (const clap::host* hh, int32_t severity, const char* message)
        {
            auto& p = from (hh);
            std::lock_guard<std::mutex> guard (p.record.lock);
            // Each entry is the severity and the message. A null message is recorded as "(null)".
            p.record.logs.push_back (std::to_string (severity) + ": " + (message != nullptr ? message : "(null)"));

            if (p.options.echoLog)
                std::fprintf (stderr, "[plug-in log %d] %s\n", severity, message != nullptr ? message : "(null)");
        } };
        return &log;
    }

    if (name == clap::extThreadCheck)
    {
        static const clap::host_thread_check check {
            [] (const clap::host* hh) { return from (hh).onMainThread(); },
            [] (const clap::host* hh) { return from (hh).onAudioThreadNow(); }
        };
        return &check;
    }

    if (name == clap::extParams)
    {
        static const clap::host_params hostParams {
            [] (const clap::host* hh, uint32_t flags)
            {
                auto& p = from (hh);

                if (! p.onMainThread())
                    p.violation ("params.rescan off the main thread");

                // A rescan of everything while active is recorded as a violation, besides the
                // thread check.
                if ((flags & clap::paramRescanAll) != 0 && p.active)
                    p.violation ("params.rescan(ALL) while active");

                p.record.paramRescanFlags |= flags;
            },
            [] (const clap::host* hh, clap::id, uint32_t)
            {
                if (! from (hh).onMainThread())
                    from (hh).violation ("params.clear off the main thread");
            },
            [] (const clap::host* hh)
            {
                auto& p = from (hh);

                // A flush requested from the audio thread is recorded as a violation but still
                // counted.
                if (p.onAudioThreadNow())
                    p.violation ("params.request_flush from the audio thread");

                ++p.record.flushRequests;
            }
        };
        return &hostParams;
    }

    if (name == clap::extState)
    {
        static const clap::host_state hostState { [] (const clap::host* hh)
        {
            auto& p = from (hh);

            if (! p.onMainThread())
                p.violation ("state.mark_dirty off the main thread");

            ++p.record.dirtyMarks;
        } };
        return &hostState;
    }

    if (name == clap::extLatency)
    {
        static const clap::host_latency hostLatency { [] (const clap::host* hh) { ++from (hh).record.latencyChanges; } };
        return &hostLatency;
    }

    if (name == clap::extTail)
    {
        static const clap::host_tail hostTail { [] (const clap::host* hh) { ++from (hh).record.tailChanges; } };
        return &hostTail;
    }

    if (name == clap::extAudioPorts)
    {
        // No rescan flag is reported as supported, and any rescan call is recorded as a violation.
        static const clap::host_audio_ports hostPorts {
            [] (const clap::host*, uint32_t) { return false; },
            [] (const clap::host* hh, uint32_t) { from (hh).violation ("audio-ports.rescan although nothing changed"); }
        };
        return &hostPorts;
    }

    if (name == clap::extGui)
    {
        // A resize request is recorded with its size and answered with guiResizeAccepted. The
        // other calls do nothing or answer false.
        static const clap::host_gui hostGui {
            [] (const clap::host*) {},
            [] (const clap::host* hh, uint32_t width, uint32_t height)
            {
                auto& p = from (hh);
                std::lock_guard<std::mutex> guard (p.record.lock);
                p.record.resizeRequests.emplace_back (width, height);
                return p.guiResizeAccepted;
            },
            [] (const clap::host*) { return false; },
            [] (const clap::host*) { return false; },
            [] (const clap::host*, bool) {}
        };
        return &hostGui;
    }

    // The timer extension is offered only when the options enable it. Otherwise the query falls
    // through to null, as an unknown id does.
    if (name == clap::extTimerSupport && self.options.timerSupport)
    {
        static const clap::host_timer_support hostTimers {
            [] (const clap::host* hh, uint32_t period, clap::id* timerId)
            {
                auto& p = from (hh);

                if (! p.onMainThread())
                {
                    p.violation ("register_timer off the main thread");
                    return false;
                }

                if (timerId == nullptr)
                    return false;

                *timerId = p.nextTimerId++;
                // Ids come from nextTimerId in sequence. A period of 0 is raised to 1 ms so pump
                // can't fire a timer on every pass.
                p.timers[*timerId] = std::max<uint32_t> (period, 1);
                return true;
            },
            [] (const clap::host* hh, clap::id timerId)
            {
                auto& p = from (hh);

                if (! p.onMainThread())
                    p.violation ("unregister_timer off the main thread");

                return p.timers.erase (timerId) > 0;
            }
        };
        return &hostTimers;
    }

    if (name == clap::extPosixFdSupport && self.options.fdSupport)
    {
        static const clap::host_posix_fd_support hostFds {
            [] (const clap::host* hh, int fd, uint32_t flags)
            {
                auto& p = from (hh);

                if (! p.onMainThread())
                    p.violation ("register_fd off the main thread");

                // A second register for the same descriptor is refused and recorded as a
                // violation.
                if (p.fds.count (fd) != 0)
                {
                    p.violation ("register_fd twice for one fd");
                    return false;
                }

                p.fds[fd] = flags;
                return true;
            },
            [] (const clap::host* hh, int fd, uint32_t flags)
            {
                auto& p = from (hh);

                // Modifying an unknown descriptor answers false. No thread check is made here.
                if (p.fds.count (fd) == 0)
                    return false;

                p.fds[fd] = flags;
                return true;
            },
            [] (const clap::host* hh, int fd)
            {
                auto& p = from (hh);

                if (! p.onMainThread())
                    p.violation ("unregister_fd off the main thread");

                return p.fds.erase (fd) > 0;
            }
        };
        return &hostFds;
    }

    return nullptr;
}

//==============================================================================
void fillSine (AudioBlock& block, double frequency, double sampleRate, double& phase, float gain)
{
    // The phase advance per sample. For example, 441 Hz at 44100 Hz gives 2π/100, which is 100
    // samples per cycle.
    const double step = 2.0 * M_PI * frequency / sampleRate;

    for (uint32_t i = 0; i < block.frames; ++i)
    {
        const auto s = gain * (float) std::sin (phase);
        // Wrapping keeps the phase within [0, 2π), which preserves precision over long runs.
        // Carrying it out through the reference makes consecutive blocks join smoothly.
        phase = std::fmod (phase + step, 2.0 * M_PI);

        // The same sample goes into every input channel.
        for (auto& channel : block.in)
            channel[i] = s;
    }
}

double rms (const std::vector<float>& samples)
{
    double sum = 0.0;

    for (auto s : samples)
        sum += (double) s * s;

    // An empty vector gives 0 instead of dividing by zero.
    return samples.empty() ? 0.0 : std::sqrt (sum / (double) samples.size());
}

bool allFinite (const AudioBlock& block)
{
    // Only output channels are checked. Any NaN or infinity fails.
    for (auto& channel : block.out)
        for (auto s : channel)
            if (! std::isfinite (s))
                return false;

    return true;
}
} // namespace claphost
