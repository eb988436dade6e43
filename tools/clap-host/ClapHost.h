#pragma once

// A small CLAP host for tests and manual checks: loads a module, creates
// instances, drives them from a "main" thread (the caller) and a dedicated
// audio thread, and records everything the plug-in asks of the host, including
// calls made on the wrong thread or at the wrong time.

#include "ClapAbi.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace claphost
{
struct Error : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

//==============================================================================
// One loaded .clap file, initialised through its entry.
class Module
{
public:
    // Throws Error when the file cannot be loaded or is not a usable CLAP module.
    explicit Module (const std::string& path, bool globalSymbols = false);
    // An entry linked into this program (a fuzzer's), under a path of its own.
    Module (const clap::plugin_entry& entry, const std::string& path);
    ~Module();

    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;

    const clap::plugin_entry& entry() const { return *entryPointer; }
    const clap::plugin_factory& factory() const { return *factoryPointer; }
    std::vector<const clap::plugin_descriptor*> descriptors() const;
    const std::string& path() const { return filePath; }

private:
    // Checks the entry, initialises it and finds its plug-in factory.
    void initialise();

    std::string filePath;
    void* handle = nullptr;
    const clap::plugin_entry* entryPointer = nullptr;
    const clap::plugin_factory* factoryPointer = nullptr;
};

//==============================================================================
// Input events, kept sorted by time as the ABI requires.
class EventList
{
public:
    EventList();

    void addParamValue (uint32_t time, clap::id paramId, double value, void* cookie = nullptr);
    void addGesture (uint32_t time, clap::id paramId, bool begin);
    void addTransport (uint32_t time, double tempo, bool playing);
    // Any event as raw bytes (its header.size must match), for malformed-input tests.
    void addRaw (const clap::event_header& header);
    void clear() { events.clear(); }
    uint32_t size() const { return (uint32_t) events.size(); }

    // The ABI view of this list (valid while the list lives and is not moved).
    const clap::input_events* get() const;

private:
    void insertSorted (std::vector<uint8_t> bytes);

    std::vector<std::vector<uint8_t>> events;
    mutable clap::input_events table {};
};

// Output events as the plug-in pushed them.
class EventCollector
{
public:
    struct Event
    {
        uint16_t type = 0;
        uint32_t time = 0;
        clap::id paramId = clap::invalidId;
        double value = 0.0;
    };

    EventCollector();

    std::vector<Event> events; // room reserved: collecting does not allocate
    bool timeOrderBroken = false;

    void clear() { events.clear(); timeOrderBroken = false; }
    // The ABI view of this collector (valid while it lives and is not moved).
    const clap::output_events* get() const;

private:
    mutable clap::output_events table {};
};

//==============================================================================
struct HostOptions
{
    bool timerSupport = true;
    bool fdSupport = true;
    bool echoLog = false;
};

// Stereo float buffers for one process call, separate in and out (or shared).
struct AudioBlock
{
    AudioBlock (uint32_t inChannels, uint32_t outChannels, uint32_t frames);

    std::vector<std::vector<float>> in, out;
    bool inPlace = false; // when true the plug-in gets the output buffers as input too
    uint32_t frames;
};

class Plugin
{
public:
    // Creates (but does not init) an instance of pluginId; throws Error on failure.
    Plugin (Module& module, const std::string& pluginId, HostOptions options = {});
    // Tears down in the order the ABI asks for: stop, deactivate, destroy.
    ~Plugin();

    Plugin (const Plugin&) = delete;
    Plugin& operator= (const Plugin&) = delete;

    bool init();
    // Calls destroy now, whatever state the instance is in (for tests of call
    // orders the ABI forbids); the destructor then leaves it alone.
    void destroyAsIs();

    const clap::plugin* raw() const { return plugin; }
    template <typename Ext>
    const Ext* extension (const char* id) const { return static_cast<const Ext*> (plugin->get_extension (plugin, id)); }

    const clap::plugin_params* params = nullptr;
    const clap::plugin_state* state = nullptr;
    const clap::plugin_audio_ports* audioPorts = nullptr;
    const clap::plugin_latency* latency = nullptr;
    const clap::plugin_tail* tail = nullptr;
    const clap::plugin_gui* gui = nullptr;
    const clap::plugin_timer_support* timerSupport = nullptr;
    const clap::plugin_posix_fd_support* fdSupport = nullptr;

    // Lifecycle; the processing calls run on the host's audio thread.
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    int32_t process (AudioBlock& block, const EventList& in, EventCollector& out, const clap::event_transport* transport = nullptr);
    // Flush: on the audio thread while active, else on the calling (main) thread.
    void flush (const EventList& in, EventCollector& out);

    bool isActive() const { return active; }
    bool isProcessing() const { return processing; }

    // Parameters.
    std::vector<clap::param_info> paramInfos() const;
    std::optional<clap::param_info> findParam (const std::string& name) const;
    std::optional<double> value (clap::id paramId) const;
    std::optional<std::string> valueText (clap::id paramId, double value) const;
    std::optional<double> textValue (clap::id paramId, const std::string& text) const;

    // State through streams that move at most maxChunk bytes per call.
    std::optional<std::vector<uint8_t>> saveState (size_t maxChunk = 7) const;
    bool loadState (const std::vector<uint8_t>& bytes, size_t maxChunk = 7, bool failAtEnd = false);

    // Main-thread service: answers request_callback and runs timers and fds
    // (on Windows: the thread's window messages) for the given time (at least
    // one round).
    void pump (int milliseconds);

    // Runs fn on the host's audio thread and waits for it.
    void onAudioThread (const std::function<void()>& fn);
    std::thread::id audioThreadIdentity() const { return audioThreadId; }

    // What the plug-in asked of the host.
    struct Record
    {
        std::atomic<int> restartRequests { 0 }, processRequests { 0 }, callbackRequests { 0 };
        std::atomic<int> flushRequests { 0 }, dirtyMarks { 0 }, latencyChanges { 0 }, tailChanges { 0 };
        std::atomic<uint32_t> paramRescanFlags { 0 };
        std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;
        std::vector<std::string> logs;
        std::vector<std::string> violations; // ABI rules the plug-in broke
        std::mutex lock;
    };
    Record record;

    // Each output buffer's constant_mask after the last process call. The
    // host hands them in with every bit set: the plug-in must write them.
    std::vector<uint64_t> outputConstantMasks;

    std::map<clap::id, uint32_t> timers;        // id -> period ms
    std::map<int, uint32_t> fds;                // fd -> flags
    bool guiResizeAccepted = true;              // what request_resize answers

    void violation (const std::string& what);

private:
    static const void* hostGetExtension (const clap::host*, const char*);
    void waitForEvents (int milliseconds);
    static Plugin& from (const clap::host*);
    bool onMainThread() const { return std::this_thread::get_id() == mainThread; }
    bool onAudioThreadNow() const { return std::this_thread::get_id() == audioThreadId; }

    Module& module;
    HostOptions options;
    clap::host host {};
    const clap::plugin* plugin = nullptr;
    bool initialised = false, active = false, processing = false, destroyed = false;
    bool insideCreate = false;
    std::vector<uint32_t> inputPorts, outputPorts; // channel counts, from audio-ports
    std::vector<std::vector<float>> spareBuffers;   // silent buffers for ports beyond the first
    std::thread::id mainThread;
    clap::id nextTimerId = 1;
    int64_t steadyTime = 0;

    // The audio thread: one persistent worker, tasks run one at a time.
    std::thread audioThread;
    std::thread::id audioThreadId;
    std::mutex taskLock;
    std::condition_variable taskSignal;
    std::function<void()> task;
    bool taskDone = false, quitting = false;
};

//==============================================================================
// Fills the block with a sine, in every input channel.
void fillSine (AudioBlock& block, double frequency, double sampleRate, double& phase, float gain = 0.25f);
double rms (const std::vector<float>& samples);
bool allFinite (const AudioBlock& block);
} // namespace claphost
