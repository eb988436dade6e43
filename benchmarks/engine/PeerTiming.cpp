// vorla-peer-timing: the engine's cost beside two open-source reverbs that a
// user might pick instead, hosted as LV2 plug-ins through lilv, all fed the
// same stereo pink noise at 48 kHz in blocks of 512, in one run. Rounds go
// through every subject in turn, so that a busy moment of the machine falls on
// all of them alike; each figure is the median over the rounds of the CPU time
// of the processing thread per second of audio.
//
//   vorla-peer-timing [--rounds N] [--seconds S]

#include "EngineSettings.h"

#include "engine/ReverbEngine.h"

#include "engine/blocks/ScopedFlushToZero.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Paul Kellet's economy pink-noise filter on a fixed white-noise sequence:
// the same samples for every subject.
std::vector<float> pinkNoise (uint32_t seed, size_t n)
{
    std::vector<float> out (n);
    uint32_t state = seed;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    for (auto& x : out)
    {
        // A 32-bit xorshift step with shifts 13, 17 and 5: the same seed gives the same white
        // sequence on every run.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Dividing by 2^31 maps the state, 0 to 2^32 - 1, onto [-1, 1).
        const float white = static_cast<float> (state) / 2147483648.0f - 1.0f;
        // Three one-pole low-passes of the white noise, summed with a little of it direct; 0.12
        // sets the level.
        b0 = 0.99765f * b0 + white * 0.0990460f;
        b1 = 0.96300f * b1 + white * 0.2965164f;
        b2 = 0.57000f * b2 + white * 1.0526913f;
        x = 0.12f * (b0 + b1 + b2 + white * 0.1848f);
    }
    return out;
}

double threadSeconds()
{
    timespec t {};
    // CPU time of the calling thread alone: time it spends waiting, and work done on other
    // threads, are not counted.
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1e-9 * static_cast<double> (t.tv_nsec);
}

// Something that processes stereo blocks in place.
struct Subject
{
    std::string name;
    std::function<void (float*, float*)> processBlock;
    // One entry per round, in CPU milliseconds per second of audio.
    std::vector<double> msPerSecond;
};

// The few LV2 features the two plug-ins ask for: URIDs, options with the
// block length and rate, and a worker that is never needed while timing.
class Lv2Host
{
public:
    Lv2Host()
    {
        // Both callback tables carry this as their handle and the options point at minBlock,
        // maxBlock and rate, so the host has to stay alive and at its address while instances use
        // it.
        uridMap.handle = this;
        uridMap.map = [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<Lv2Host*> (h)->map (uri); };
        schedule.handle = this;
        // Every work request is refused with an error.
        schedule.schedule_work = [] (LV2_Worker_Schedule_Handle, uint32_t, const void*) { return LV2_WORKER_ERR_UNKNOWN; };

        const LV2_URID intType = map (LV2_ATOM__Int), floatType = map (LV2_ATOM__Float);
        // The nominal length points at maxBlock, so plug-ins are told 512 as both the largest and
        // the usual block, with 1 as the smallest. The all-zero last entry ends the list, as LV2
        // options require.
        options = {
            { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock },
            { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, map ("http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof (float), floatType, &rate },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        features[0] = { LV2_URID__map, &uridMap };
        features[1] = { LV2_OPTIONS__options, options.data() };
        features[2] = { LV2_WORKER__schedule, &schedule };
        // The null pointer ends the feature list, as LV2 expects.
        featureList = { &features[0], &features[1], &features[2], nullptr };
    }

    LV2_URID map (const char* uri)
    {
        // size() + 1 is taken before the insertion, so a new URI gets the next id counting from 1
        // (LV2 keeps 0 for no URID) and a URI seen before keeps its id: first URI 1, second 2, the
        // first again 1.
        auto [it, added] = urids.try_emplace (uri, static_cast<LV2_URID> (urids.size() + 1));
        return it->second;
    }

    const LV2_Feature* const* featuresForInstances() const { return featureList.data(); }

private:
    std::map<std::string, LV2_URID> urids;
    LV2_URID_Map uridMap {};
    LV2_Worker_Schedule schedule {};
    int32_t minBlock = 1, maxBlock = blockSize;
    float rate = static_cast<float> (sampleRate);
    std::vector<LV2_Options_Option> options;
    LV2_Feature features[3] {};
    std::vector<const LV2_Feature*> featureList;
};

// One LV2 plug-in at its default settings, its stereo audio ports on the block.
class Lv2Plugin
{
public:
    Lv2Plugin (LilvWorld* world, Lv2Host& host, const char* uri)
    {
        LilvNode* uriNode = lilv_new_uri (world, uri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
        lilv_node_free (uriNode);
        // An unknown URI or a failed instantiation leaves instance null; usable() then reports
        // false, and processBlock must not be called.
        if (plugin == nullptr)
            return;
        instance = lilv_plugin_instantiate (plugin, sampleRate, host.featuresForInstances());
        if (instance == nullptr)
            return;

        LilvNode* audio = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* input = lilv_new_uri (world, LV2_CORE__InputPort);
        LilvNode* atom = lilv_new_uri (world, LV2_ATOM__AtomPort);
        const uint32_t ports = lilv_plugin_get_num_ports (plugin);
        std::vector<float> defaults (ports, 0.0f);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());
        // controls and atoms are sized once, before any port is connected, and never resized, so
        // the addresses handed to the plug-in stay valid for its life.
        controls.resize (ports);
        atoms.resize (ports);
        for (uint32_t i = 0; i < ports; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
            const bool isInput = lilv_port_is_a (plugin, port, input);
            // Audio ports are only recorded here; they are connected on every block in
            // processBlock.
            if (lilv_port_is_a (plugin, port, audio))
                (isInput ? audioIn : audioOut).push_back (i);
            else if (lilv_port_is_a (plugin, port, control))
            {
                controls[i] = defaults[i];
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
            else if (lilv_port_is_a (plugin, port, atom))
            {
                // An empty sequence in, room for one out.
                atoms[i].assign (1024, 0);
                // The buffer holds 1024 uint64_t, 8192 bytes, so the sequence starts 8-byte
                // aligned.
                auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atoms[i].data());
                sequence->atom.type = host.map (LV2_ATOM__Sequence);
                // An input sequence is only its body header and carries no events; an output's
                // size tells the plug-in how many bytes it may write, 4096 less the atom header.
                sequence->atom.size = isInput ? sizeof (LV2_Atom_Sequence_Body) : 4096 - sizeof (LV2_Atom);
                atomCapacity.push_back ({ i, isInput });
                lilv_instance_connect_port (instance, i, sequence);
            }
            else
            {
                // Any other kind of port is connected to nothing.
                lilv_instance_connect_port (instance, i, nullptr);
            }
        }
        for (auto* node : { audio, control, input, atom })
            lilv_node_free (node);
        // Activated once here and deactivated in the destructor, before the instance is freed.
        lilv_instance_activate (instance);
    }

    ~Lv2Plugin()
    {
        if (instance == nullptr)
            return;
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    // Only a plug-in with exactly two audio inputs and two audio outputs can take the stereo
    // block.
    bool usable() const { return instance != nullptr && audioIn.size() == 2 && audioOut.size() == 2; }

    void processBlock (float* left, float* right)
    {
        // The outputs are written over left and right, so the input is copied out first and the
        // plug-in reads its own copy.
        std::copy_n (left, blockSize, inLeft);
        std::copy_n (right, blockSize, inRight);
        // Ports are connected again on every block, so the caller's buffers may differ from one
        // call to the next.
        lilv_instance_connect_port (instance, audioIn[0], inLeft);
        lilv_instance_connect_port (instance, audioIn[1], inRight);
        lilv_instance_connect_port (instance, audioOut[0], left);
        lilv_instance_connect_port (instance, audioOut[1], right);
        // The plug-in writes the size it used into an output sequence, so the capacity is set
        // again before each run.
        for (const auto& [port, isInput] : atomCapacity)
            if (! isInput)
                reinterpret_cast<LV2_Atom*> (atoms[port].data())->size = 4096 - sizeof (LV2_Atom);
        lilv_instance_run (instance, blockSize);
    }

private:
    LilvInstance* instance = nullptr;
    std::vector<uint32_t> audioIn, audioOut;
    std::vector<float> controls;
    std::vector<std::vector<uint64_t>> atoms;
    std::vector<std::pair<uint32_t, bool>> atomCapacity;
    float inLeft[blockSize] {}, inRight[blockSize] {};
};

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    // The middle element after sorting; for an even count, the upper of the two middles. rounds is
    // at least 1, so no list here is empty.
    return v[v.size() / 2];
}
} // namespace

int main (int argc, char** argv)
{
    int rounds = 7;
    double seconds = 10.0;
    // Options come in pairs: an unknown option is skipped together with the value after it, and a
    // last argument without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--rounds") == 0)
            rounds = std::max (1, std::atoi (argv[i + 1]));
        else if (std::strcmp (argv[i], "--seconds") == 0)
            seconds = std::max (1.0, std::atof (argv[i + 1]));
    }

    // As a host's audio thread runs: tiny values flushed to zero for every subject.
    const vorla::ScopedFlushToZero flushToZero;

    // Freed after the plug-ins, which it describes.
    const std::unique_ptr<LilvWorld, void (*) (LilvWorld*)> world (lilv_world_new(), lilv_world_free);
    // Loads every installed LV2 bundle, so that the lookups by URI below can find the peers.
    lilv_world_load_all (world.get());
    Lv2Host host;
    Lv2Plugin shimmizita (world.get(), host, "http://guitarix.sourceforge.net/plugins/gx_shimmizita_#_shimmizita_");
    Lv2Plugin dragonfly (world.get(), host, "https://github.com/michaelwillis/dragonfly-reverb");
    // Both peers must load with stereo ports, or nothing is timed.
    if (! shimmizita.usable() || ! dragonfly.usable())
    {
        std::fprintf (stderr, "the peers are not installed: ./bench.sh --peers installs them (guitarix-lv2, dragonfly-reverb-lv2)\n");
        return 1;
    }

    // One engine per subject, so each keeps its own tail and state across the rounds.
    auto engineAtDefaults = std::make_unique<vorla::ReverbEngine>();
    auto engineAtWork = std::make_unique<vorla::ReverbEngine>();
    for (auto* engine : { engineAtDefaults.get(), engineAtWork.get() })
        engine->prepare (sampleRate, blockSize);
    // The snapshot's own default values.
    const vorla::ParameterSnapshot defaults {};
    const auto atWork = vorla::bench::everyModuleActive();

    std::vector<Subject> subjects;
    // The lambdas capture by reference; the engines, snapshots and plug-ins are declared earlier
    // in main and outlive every call. The same snapshot is set before each block.
    subjects.push_back ({ "vorla, defaults", [&] (float* l, float* r) {
                             engineAtDefaults->setParameters (defaults);
                             engineAtDefaults->process (l, r, blockSize);
                         }, {} });
    subjects.push_back ({ "vorla, every module at work", [&] (float* l, float* r) {
                             engineAtWork->setParameters (atWork);
                             engineAtWork->process (l, r, blockSize);
                         }, {} });
    subjects.push_back ({ "Shimmizita (guitarix), defaults", [&] (float* l, float* r) { shimmizita.processBlock (l, r); }, {} });
    subjects.push_back ({ "Dragonfly Hall, defaults", [&] (float* l, float* r) { dragonfly.processBlock (l, r); }, {} });

    // Four seconds of noise in a loop, independent on each side.
    const auto loopLength = static_cast<size_t> (4.0 * sampleRate) / blockSize * blockSize;
    const auto noiseLeft = pinkNoise (0x70696e6b, loopLength), noiseRight = pinkNoise (0x6e6f6973, loopLength);
    // Truncated to whole blocks: 10 s gives 937 blocks, 9.995 s of audio, and audioSeconds below
    // comes from the same count, so the truncation does not skew the figure.
    const auto blocks = static_cast<int> (seconds * sampleRate / blockSize);
    float left[blockSize], right[blockSize];
    const auto run = [&] (Subject& s, int count, size_t& position)
    {
        for (int b = 0; b < count; ++b)
        {
            std::copy_n (noiseLeft.data() + position, blockSize, left);
            std::copy_n (noiseRight.data() + position, blockSize, right);
            // The loop holds a whole number of blocks, 4 s at 48 kHz being 375 of them, so a copy
            // never runs past its end and the position wraps to exactly 0.
            position = (position + blockSize) % loopLength;
            s.processBlock (left, right);
        }
    };

    // Each subject keeps its own place in the loop, carried from the warm-up into every round.
    std::vector<size_t> positions (subjects.size(), 0);
    // The warm-up plays 187 blocks per subject and is not timed.
    for (size_t i = 0; i < subjects.size(); ++i)
        run (subjects[i], static_cast<int> (2.0 * sampleRate / blockSize), positions[i]); // warm-up: the tails fill
    for (int round = 0; round < rounds; ++round)
        for (size_t i = 0; i < subjects.size(); ++i)
        {
            const double start = threadSeconds();
            run (subjects[i], blocks, positions[i]);
            const double audioSeconds = blocks * blockSize / sampleRate;
            // For example, 0.1 s of CPU over 9.995 s of audio gives 10.0 ms per second.
            subjects[i].msPerSecond.push_back (1000.0 * (threadSeconds() - start) / audioSeconds);
        }

    std::printf ("Stereo pink noise, 48 kHz, block 512, one thread; median of %d rounds of %.0f s of audio\n", rounds, seconds);
    std::printf ("%-34s %12s %12s\n", "subject", "cpu ms / s", "x realtime");
    for (const auto& s : subjects)
    {
        const double ms = median (s.msPerSecond);
        // 1000 over the milliseconds per second is the real-time factor: 10 ms per second is 100x.
        std::printf ("%-34s %12.2f %12.1f\n", s.name.c_str(), ms, 1000.0 / ms);
    }

    // The peer's median over the engine's: above 1 means the engine used less CPU, so 13 ms/s
    // against 10 ms/s is 1.3x. The indices follow the order the subjects were pushed, 0 and 1 the
    // engine, 2 and 3 the peers.
    const auto speed = [&] (size_t peer, size_t engine) { return median (subjects[peer].msPerSecond) / median (subjects[engine].msPerSecond); };
    const double defaultsRatio = speed (2, 0), atWorkRatio = speed (3, 1);
    std::printf ("\nvorla at defaults against Shimmizita at defaults:  %.2fx as fast, goal >= 1.3x: %s\n", defaultsRatio,
                 defaultsRatio >= 1.3 ? "met" : "MISSED");
    std::printf ("vorla, every module at work, against Dragonfly Hall: %.2fx as fast, goal >= 1x: %s\n", atWorkRatio,
                 atWorkRatio >= 1.0 ? "met" : "MISSED");

    return 0;
}
