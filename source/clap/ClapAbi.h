/*
 * Declares, as plain C structs of data and function pointers, the CLAP entry point, factory,
 * plugin and host objects, the event and process records, and the extension tables both sides
 * exchange. A host reaches a plugin through plugin_entry, whose get_factory yields plugin_factory,
 * whose create_plugin yields a plugin table. Each further capability is fetched by an id string
 * through get_extension and cast to the matching table. Every call takes the plugin or host
 * pointer back as its first argument, so state sits behind plugin_data, host_data or a ctx
 * pointer, never in the tables.
 */
#pragma once

// The subset of the CLAP 1.2 binary interface that a stereo audio effect and a
// small test host need, declared from the published layout (x86_64, Linux and
// Windows: the two lay these structs out alike).
// Plain C layout: every struct here is standard-layout and the static_asserts at
// the end pin sizes and offsets, so a mistake fails the build, not a host.

#include <cstddef>
#include <cstdint>

namespace clap
{
using id = uint32_t;

// All 32 bits set, the id that stands for none, as in an audio port with no in-place partner.
inline constexpr id invalidId = 0xffffffffu;
// Byte capacity of the fixed name arrays, terminating NUL included, so a name holds at most 255
// characters; pathSize does the same for the module path.
inline constexpr uint32_t nameSize = 256;
inline constexpr uint32_t pathSize = 1024;

// Three 32-bit fields with no padding make 12 bytes; wherever a pointer follows, 4 padding bytes
// move it to offset 16.
struct version
{
    uint32_t major, minor, revision;
};

// The version reported to hosts in descriptors and entry points.
inline constexpr version abiVersion { 1, 2, 7 };

// Only the major number is checked: 1.0.0 and 1.9.3 pass, 0.9.0 fails, and any major above 1
// passes too.
inline constexpr bool isCompatible (version v) noexcept { return v.major >= 1; }

//==============================================================================
struct plugin_descriptor
{
    // The 12-byte version is padded to 16, then nine 8-byte pointers follow: id at 16, features at
    // 16 + 8 × 8 = 80, size 88.
    clap::version clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    // An array of C strings ended by a null pointer.
    const char* const* features;
};

// Declared ahead so the factory can name both before their definitions below.
struct host;
struct plugin;

// The exported entry: init with the plug-in's path first, get_factory after it, deinit last; init
// sits at 16 after the padded version, size 40.
struct plugin_entry
{
    version clap_version;
    bool (*init) (const char* pluginPath);
    void (*deinit)();
    const void* (*get_factory) (const char* factoryId);
};

// Passed to get_factory to obtain a plugin_factory.
inline constexpr const char* pluginFactoryId = "clap.plugin-factory";

struct plugin_factory
{
    uint32_t (*get_plugin_count) (const plugin_factory*);
    const plugin_descriptor* (*get_plugin_descriptor) (const plugin_factory*, uint32_t index);
    // Picks the descriptor by its id string and binds the new plugin to the host given.
    const plugin* (*create_plugin) (const plugin_factory*, const host*, const char* pluginId);
};

//==============================================================================
struct event_header
{
    // Byte size of the whole event, header included, e.g. 56 for a parameter value, so a reader
    // can skip types it does not handle.
    uint32_t size;
    // Sample offset of the event inside the current block.
    uint32_t time;
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};

// The space in which every event_type below is numbered; events of other spaces reuse the same
// numbers for other meanings.
inline constexpr uint16_t coreEventSpace = 0;

enum event_type : uint16_t
{
    // The header's type field carries these numbers, so each value must stay as written.
    eventNoteOn = 0,
    eventNoteOff = 1,
    eventNoteChoke = 2,
    eventNoteEnd = 3,
    eventNoteExpression = 4,
    eventParamValue = 5,
    eventParamMod = 6,
    eventParamGestureBegin = 7,
    eventParamGestureEnd = 8,
    eventTransport = 9,
    eventMidi = 10,
    eventMidiSysex = 11,
    eventMidi2 = 12
};

enum event_flags : uint32_t
{
    eventIsLive = 1u << 0,
    eventDontRecord = 1u << 1
};

struct event_param_value
{
    // Header fills 0–15, param_id 16, four padding bytes put cookie at 24, note_id 32, port_index
    // 36, channel 38, key 40, then six padding bytes so value lands on 48: size 56.
    event_header header;
    id param_id;
    void* cookie;
    // In these four fields, -1 selects every note, port, channel or key.
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};

struct event_param_mod
{
    event_header header;
    id param_id;
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    // Same layout as event_param_value, carrying an offset in place of an absolute value.
    double amount;
};

// Header plus one 32-bit id and no pointer, so 4-byte alignment gives 20 bytes.
struct event_param_gesture
{
    event_header header;
    id param_id;
};

enum transport_flags : uint32_t
{
    // Each bit says which fields of event_transport hold meaningful values.
    transportHasTempo = 1u << 0,
    transportHasBeatsTimeline = 1u << 1,
    transportHasSecondsTimeline = 1u << 2,
    transportHasTimeSignature = 1u << 3,
    transportIsPlaying = 1u << 4,
    transportIsRecording = 1u << 5,
    transportIsLoopActive = 1u << 6,
    transportIsWithinPreRoll = 1u << 7
};

// Beat and second positions are fixed point with this many units per beat or second.
inline constexpr int64_t timeFactor = int64_t (1) << 31;

// flags at 16, four padding bytes, eight 8-byte fields from 24 (tempo at 40, bar_start at 88),
// bar_number at 96, then the two 16-bit signature fields fill 100–103: size 104.
struct event_transport
{
    event_header header;
    uint32_t flags;
    // In timeFactor units: beat 1.5 is 1.5 × 2^31 = 3221225472.
    int64_t song_pos_beats;
    int64_t song_pos_seconds;
    double tempo;
    double tempo_inc;
    int64_t loop_start_beats;
    int64_t loop_end_beats;
    int64_t loop_start_seconds;
    int64_t loop_end_seconds;
    int64_t bar_start;
    int32_t bar_number;
    uint16_t tsig_num;
    uint16_t tsig_denom;
};

struct input_events
{
    void* ctx;
    uint32_t (*size) (const input_events*);
    // Valid for indices below what size returns.
    const event_header* (*get) (const input_events*, uint32_t index);
};

struct output_events
{
    void* ctx;
    // False when the host cannot take the event.
    bool (*try_push) (const output_events*, const event_header*);
};

//==============================================================================
struct audio_buffer
{
    // Exactly one of data32 and data64 is used, pointing to channel_count channel pointers.
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    // Bit i set means channel i holds one value for the whole block; 64 bits cover 64 channels.
    uint64_t constant_mask;
};

struct process
{
    int64_t steady_time;
    uint32_t frames_count;
    // Null when the host gives no transport for this block.
    const event_transport* transport;
    const audio_buffer* audio_inputs;
    audio_buffer* audio_outputs;
    // The two counts fill 40–47 after three pointers, so in_events sits at 48 with no padding.
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const input_events* in_events;
    const output_events* out_events;
};

enum process_status : int32_t
{
    processError = 0,
    processContinue = 1,
    processContinueIfNotQuiet = 2,
    processTail = 3,
    processSleep = 4
};

//==============================================================================
struct plugin
{
    // desc and plugin_data come first, then ten function pointers from 16: process is the eighth
    // at 16 + 7 × 8 = 72, on_main_thread last at 88, size 96.
    const plugin_descriptor* desc;
    void* plugin_data;
    bool (*init) (const plugin*);
    void (*destroy) (const plugin*);
    bool (*activate) (const plugin*, double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void (*deactivate) (const plugin*);
    bool (*start_processing) (const plugin*);
    void (*stop_processing) (const plugin*);
    void (*reset) (const plugin*);
    // The member named process hides the struct inside this scope, so the elaborated specifier is
    // needed to name the type.
    int32_t (*process) (const plugin*, const struct process*);
    const void* (*get_extension) (const plugin*, const char* extensionId);
    void (*on_main_thread) (const plugin*);
};

struct host
{
    // Padded version, host_data at 16, four strings to 56, get_extension at 56, three request
    // calls ending at 80: size 88.
    clap::version clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void* (*get_extension) (const host*, const char* extensionId);
    void (*request_restart) (const host*);
    void (*request_process) (const host*);
    void (*request_callback) (const host*);
};

//==============================================================================
struct istream
{
    void* ctx;
    // Returns the byte count moved, 0 at end of stream, negative on error; write behaves likewise.
    int64_t (*read) (const istream*, void* buffer, uint64_t size);
};

struct ostream
{
    void* ctx;
    int64_t (*write) (const ostream*, const void* buffer, uint64_t size);
};

//==============================================================================
// Extension ids.
inline constexpr const char* extParams = "clap.params";
inline constexpr const char* extState = "clap.state";
inline constexpr const char* extAudioPorts = "clap.audio-ports";
inline constexpr const char* extLatency = "clap.latency";
inline constexpr const char* extTail = "clap.tail";
inline constexpr const char* extGui = "clap.gui";
inline constexpr const char* extTimerSupport = "clap.timer-support";
inline constexpr const char* extPosixFdSupport = "clap.posix-fd-support";
inline constexpr const char* extLog = "clap.log";
inline constexpr const char* extThreadCheck = "clap.thread-check";
inline constexpr const char* extRender = "clap.render";

//==============================================================================
enum param_info_flags : uint32_t
{
    // Bits 6–9 and 11–14 are not declared here.
    paramIsStepped = 1u << 0,
    paramIsPeriodic = 1u << 1,
    paramIsHidden = 1u << 2,
    paramIsReadonly = 1u << 3,
    paramIsBypass = 1u << 4,
    paramIsAutomatable = 1u << 5,
    paramIsModulatable = 1u << 10,
    paramRequiresProcess = 1u << 15,
    paramIsEnum = 1u << 16
};

// flags at 4, cookie 8, name 16–271, module 272–1295, then three doubles at 1296, 1304, 1312: 1320
// bytes with no padding.
struct param_info
{
    clap::id id;
    uint32_t flags;
    void* cookie;
    char name[nameSize];
    // A slash-separated group path, empty for the root.
    char module[pathSize];
    double min_value;
    double max_value;
    double default_value;
};

enum param_rescan_flags : uint32_t
{
    paramRescanValues = 1u << 0,
    paramRescanText = 1u << 1,
    paramRescanInfo = 1u << 2,
    paramRescanAll = 1u << 3
};

enum param_clear_flags : uint32_t
{
    paramClearAll = 1u << 0,
    paramClearAutomations = 1u << 1,
    paramClearModulations = 1u << 2
};

struct plugin_params
{
    uint32_t (*count) (const plugin*);
    bool (*get_info) (const plugin*, uint32_t index, param_info*);
    // Looked up by id, not by index as get_info is.
    bool (*get_value) (const plugin*, id paramId, double* value);
    // Writes a NUL-terminated string of at most capacity bytes into buffer.
    bool (*value_to_text) (const plugin*, id paramId, double value, char* buffer, uint32_t capacity);
    bool (*text_to_value) (const plugin*, id paramId, const char* text, double* value);
    // Lets events be applied when processing is not running.
    void (*flush) (const plugin*, const input_events*, const output_events*);
};

struct host_params
{
    void (*rescan) (const host*, uint32_t flags);
    void (*clear) (const host*, id paramId, uint32_t flags);
    void (*request_flush) (const host*);
};

//==============================================================================
struct plugin_state
{
    bool (*save) (const plugin*, const ostream*);
    bool (*load) (const plugin*, const istream*);
};

struct host_state
{
    void (*mark_dirty) (const host*);
};

//==============================================================================
enum audio_port_flags : uint32_t
{
    audioPortIsMain = 1u << 0,
    audioPortSupports64Bits = 1u << 1,
    audioPortPrefers64Bits = 1u << 2,
    audioPortRequiresCommonSampleSize = 1u << 3
};

inline constexpr const char* portStereo = "stereo";
inline constexpr const char* portMono = "mono";

// name fills 4–259 after the id, flags 260, channel_count 264, four padding bytes put port_type at
// 272, in_place_pair 280: size 288.
struct audio_port_info
{
    clap::id id;
    char name[nameSize];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    // invalidId when the port has no partner to process in place.
    clap::id in_place_pair;
};

struct plugin_audio_ports
{
    uint32_t (*count) (const plugin*, bool isInput);
    bool (*get) (const plugin*, uint32_t index, bool isInput, audio_port_info*);
};

struct host_audio_ports
{
    bool (*is_rescan_flag_supported) (const host*, uint32_t flag);
    void (*rescan) (const host*, uint32_t flags);
};

//==============================================================================
struct plugin_latency
{
    // Latency in samples.
    uint32_t (*get) (const plugin*);
};

struct host_latency
{
    void (*changed) (const host*);
};

struct plugin_tail
{
    // Tail length in samples.
    uint32_t (*get) (const plugin*);
};

struct host_tail
{
    void (*changed) (const host*);
};

//==============================================================================
inline constexpr const char* windowApiX11 = "x11";
inline constexpr const char* windowApiWin32 = "win32";

// api at 0 and the union at 8; on Windows unsigned long is 4 bytes, but the pointer members keep
// the union 8 wide, so both targets give 16.
struct window
{
    const char* api;
    union
    {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

// Three bools at 0–2, one padding byte, width at 4, height at 8: 12 bytes.
struct gui_resize_hints
{
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};

struct plugin_gui
{
    bool (*is_api_supported) (const plugin*, const char* api, bool isFloating);
    bool (*get_preferred_api) (const plugin*, const char** api, bool* isFloating);
    bool (*create) (const plugin*, const char* api, bool isFloating);
    void (*destroy) (const plugin*);
    bool (*set_scale) (const plugin*, double scale);
    bool (*get_size) (const plugin*, uint32_t* width, uint32_t* height);
    bool (*can_resize) (const plugin*);
    bool (*get_resize_hints) (const plugin*, gui_resize_hints*);
    // In-out: receives an offered size and returns the nearest size the plugin accepts.
    bool (*adjust_size) (const plugin*, uint32_t* width, uint32_t* height);
    bool (*set_size) (const plugin*, uint32_t width, uint32_t height);
    bool (*set_parent) (const plugin*, const window*);
    bool (*set_transient) (const plugin*, const window*);
    void (*suggest_title) (const plugin*, const char* title);
    bool (*show) (const plugin*);
    bool (*hide) (const plugin*);
};

struct host_gui
{
    void (*resize_hints_changed) (const host*);
    bool (*request_resize) (const host*, uint32_t width, uint32_t height);
    bool (*request_show) (const host*);
    bool (*request_hide) (const host*);
    void (*closed) (const host*, bool wasDestroyed);
};

//==============================================================================
struct plugin_timer_support
{
    // Receives the id that register_timer wrote out.
    void (*on_timer) (const plugin*, id timerId);
};

struct host_timer_support
{
    bool (*register_timer) (const host*, uint32_t periodMs, id* timerId);
    bool (*unregister_timer) (const host*, id timerId);
};

enum posix_fd_flags : uint32_t
{
    fdRead = 1u << 0,
    fdWrite = 1u << 1,
    fdError = 1u << 2
};

struct plugin_posix_fd_support
{
    void (*on_fd) (const plugin*, int fd, uint32_t flags);
};

struct host_posix_fd_support
{
    bool (*register_fd) (const host*, int fd, uint32_t flags);
    bool (*modify_fd) (const host*, int fd, uint32_t flags);
    bool (*unregister_fd) (const host*, int fd);
};

//==============================================================================
enum log_severity : int32_t
{
    logDebug = 0,
    logInfo = 1,
    logWarning = 2,
    logError = 3,
    logFatal = 4,
    logHostMisbehaving = 5,
    logPluginMisbehaving = 6
};

struct host_log
{
    void (*log) (const host*, int32_t severity, const char* message);
};

struct host_thread_check
{
    bool (*is_main_thread) (const host*);
    bool (*is_audio_thread) (const host*);
};

//==============================================================================
// Layout checks (x86_64, 8-byte pointers).
static_assert (sizeof (void*) == 8, "this ABI description is for 64-bit targets");
// The one-byte bool underlies the gui_resize_hints offsets asserted below.
static_assert (sizeof (bool) == 1);

static_assert (sizeof (version) == 12);
static_assert (sizeof (plugin_entry) == 40);
static_assert (offsetof (plugin_entry, init) == 16);
static_assert (sizeof (plugin_factory) == 24);
static_assert (sizeof (plugin_descriptor) == 88);
static_assert (offsetof (plugin_descriptor, id) == 16);
static_assert (offsetof (plugin_descriptor, features) == 80);

static_assert (sizeof (plugin) == 96);
static_assert (offsetof (plugin, process) == 72);
static_assert (offsetof (plugin, on_main_thread) == 88);
static_assert (sizeof (host) == 88);
static_assert (offsetof (host, host_data) == 16);
static_assert (offsetof (host, get_extension) == 56);
static_assert (offsetof (host, request_callback) == 80);

static_assert (sizeof (process) == 64);
static_assert (offsetof (process, frames_count) == 8);
static_assert (offsetof (process, transport) == 16);
static_assert (offsetof (process, audio_inputs_count) == 40);
static_assert (offsetof (process, in_events) == 48);
static_assert (sizeof (audio_buffer) == 32);
static_assert (offsetof (audio_buffer, channel_count) == 16);
static_assert (offsetof (audio_buffer, constant_mask) == 24);
static_assert (sizeof (input_events) == 24);
static_assert (sizeof (output_events) == 16);

static_assert (sizeof (event_header) == 16);
static_assert (offsetof (event_header, space_id) == 8);
static_assert (offsetof (event_header, flags) == 12);
static_assert (sizeof (event_param_value) == 56);
static_assert (offsetof (event_param_value, cookie) == 24);
static_assert (offsetof (event_param_value, note_id) == 32);
static_assert (offsetof (event_param_value, key) == 40);
static_assert (offsetof (event_param_value, value) == 48);
static_assert (sizeof (event_param_mod) == 56);
static_assert (offsetof (event_param_mod, amount) == 48);
static_assert (sizeof (event_param_gesture) == 20);
static_assert (sizeof (event_transport) == 104);
static_assert (offsetof (event_transport, tempo) == 40);
static_assert (offsetof (event_transport, bar_number) == 96);

static_assert (sizeof (istream) == 16);
static_assert (sizeof (ostream) == 16);

static_assert (sizeof (param_info) == 1320);
static_assert (offsetof (param_info, flags) == 4);
static_assert (offsetof (param_info, cookie) == 8);
static_assert (offsetof (param_info, name) == 16);
static_assert (offsetof (param_info, module) == 272);
static_assert (offsetof (param_info, min_value) == 1296);
static_assert (offsetof (param_info, max_value) == 1304);
static_assert (offsetof (param_info, default_value) == 1312);

static_assert (sizeof (audio_port_info) == 288);
static_assert (offsetof (audio_port_info, name) == 4);
static_assert (offsetof (audio_port_info, flags) == 260);
static_assert (offsetof (audio_port_info, channel_count) == 264);
static_assert (offsetof (audio_port_info, port_type) == 272);
static_assert (offsetof (audio_port_info, in_place_pair) == 280);

static_assert (sizeof (window) == 16);
static_assert (offsetof (window, x11) == 8);
static_assert (sizeof (gui_resize_hints) == 12);
static_assert (offsetof (gui_resize_hints, aspect_ratio_width) == 4);

// Extension tables hold only function pointers, so each size is 8 bytes per entry: plugin_gui's 15
// give 120.
static_assert (sizeof (plugin_params) == 48);
static_assert (sizeof (host_params) == 24);
static_assert (sizeof (plugin_audio_ports) == 16);
static_assert (sizeof (host_audio_ports) == 16);
static_assert (sizeof (plugin_gui) == 120);
static_assert (sizeof (host_gui) == 40);
static_assert (sizeof (plugin_state) == 16);
static_assert (sizeof (host_state) == 8);
static_assert (sizeof (plugin_latency) == 8);
static_assert (sizeof (plugin_tail) == 8);
static_assert (sizeof (plugin_timer_support) == 8);
static_assert (sizeof (host_timer_support) == 16);
static_assert (sizeof (plugin_posix_fd_support) == 8);
static_assert (sizeof (host_posix_fd_support) == 24);
static_assert (sizeof (host_thread_check) == 16);
static_assert (sizeof (host_log) == 8);
} // namespace clap
