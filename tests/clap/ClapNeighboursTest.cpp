// vorla.clap among other code: what it exports, the VST3 module in the same
// process, an independent scanner, and the test host proven on a third-party
// module.

#include "ClapTestSupport.h"

#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <sstream>
#include <sys/stat.h>

using namespace claptest;

namespace
{
// True when stat succeeds on the path, whether it names a file or a directory; the tests use it to
// skip when a module or tool is absent.
bool exists (const std::string& path)
{
    struct stat s {};
    return stat (path.c_str(), &s) == 0;
}

// Runs a shell command and returns everything it wrote to standard output. Standard error is not
// captured, the exit status from pclose is discarded, and a failed popen yields an empty string.
std::string run (const std::string& command)
{
    std::string output;

    if (auto* pipe = popen (command.c_str(), "r"))
    {
        char buffer[4096];

        // fread returns 0 at end of stream, which ends the loop; each chunk is appended by its
        // real length, so the output may hold any bytes.
        while (auto n = fread (buffer, 1, sizeof (buffer), pipe))
            output.append (buffer, n);

        pclose (pipe);
    }

    return output;
}

// Cuts text at each separator with getline: "a||b" gives "a", "", "b", a trailing separator adds
// no empty last part, and empty text gives no parts at all.
std::vector<std::string> split (const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream stream (text);

    for (std::string part; std::getline (stream, part, separator);)
        parts.push_back (part);

    return parts;
}

// Walks one instance through a short session and a state round trip.
void exerciseClap()
{
    std::vector<uint8_t> saved;

    {
        // The inner scope destroys this instance before the fresh one loads the state, so only the
        // saved bytes carry over.
        Instance instance;
        instance.activateAndStart();
        claphost::AudioBlock block (2, 2, 256);
        double phase = 0.0;
        claphost::EventList in;
        // The decay value at sample 10 is sent with the first block only; the other 19 blocks get
        // an empty list, and the fresh instance must still report 6 after loading.
        in.addParamValue (10, idOf ("decay"), 6.0);

        for (int i = 0; i < 20; ++i)
        {
            claphost::fillSine (block, 440.0, sampleRate, phase);
            claphost::EventCollector out;
            // An ASSERT here returns from this helper only; the failure is still recorded against
            // the calling test.
            ASSERT_EQ (instance.plugin.process (block, i == 0 ? in : claphost::EventList(), out), clap::processContinue);
            ASSERT_TRUE (claphost::allFinite (block));
        }

        saved = *instance.plugin.saveState();
    }

    Instance fresh;
    ASSERT_TRUE (fresh.plugin.loadState (saved));
    EXPECT_FLOAT_EQ ((float) fresh.value ("decay"), 6.0f);
}
} // namespace

//==============================================================================
TEST (ClapModuleFile, ExportsOnlyClapEntry)
{
    // Lists the module's defined dynamic symbols. A line such as "0000000000012340 T clap_entry"
    // gives the name as its third space-separated field, and lines with fewer fields, such as the
    // empty one after the final newline, are skipped.
    const auto symbols = run (std::string (VORLA_NM) + " -D --defined-only '" VORLA_CLAP_MODULE "'");
    std::vector<std::string> names;

    for (auto& line : split (symbols, '\n'))
        if (auto fields = split (line, ' '); fields.size() >= 3)
            names.push_back (fields[2]);

    EXPECT_EQ (names, std::vector<std::string> { "clap_entry" }) << symbols;
}

// The VST3 module is loaded first and with its symbols global (the worst a
// host can do), its framework brought up by creating an instance; the CLAP
// module then runs a whole session next to it.
TEST (ClapModuleFile, WorksInOneProcessWithTheVst3Module)
{
    if (! exists (VORLA_VST3_BINARY))
        GTEST_SKIP() << "VST3 module not built: " << VORLA_VST3_BINARY;

    void* vst3 = dlopen (VORLA_VST3_BINARY, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE (vst3, nullptr) << dlerror();

    using ModuleEntry = bool (*) (void*);
    using ModuleExit = bool (*)();
    using GetFactory = void* (*)();
    auto entry = reinterpret_cast<ModuleEntry> (dlsym (vst3, "ModuleEntry"));
    auto exit = reinterpret_cast<ModuleExit> (dlsym (vst3, "ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactory> (dlsym (vst3, "GetPluginFactory"));
    ASSERT_TRUE (entry != nullptr && exit != nullptr && getFactory != nullptr);
    // The module handle is passed to its entry function, which must succeed before the factory is
    // used.
    ASSERT_TRUE (entry (vst3));

    // The factory's interface by hand: the functions after the three of the
    // reference-counted base, and the first class description.
    struct ClassInfo
    {
        // The module writes this layout through the pointer given to getClassInfo: 16 id bytes, a
        // count, then fixed-size category and name strings.
        char cid[16];
        int32_t cardinality;
        char category[32];
        char name[64];
    };

    void* factory = getFactory();
    ASSERT_NE (factory, nullptr);
    // The factory's first word points to its function table; slots 4 to 6 are called as count,
    // describe and create, and slot 2 as release.
    auto** table = *reinterpret_cast<void***> (factory);
    auto countClasses = reinterpret_cast<int32_t (*) (void*)> (table[4]);
    auto getClassInfo = reinterpret_cast<int32_t (*) (void*, int32_t, ClassInfo*)> (table[5]);
    auto createInstance = reinterpret_cast<int32_t (*) (void*, const char*, const char*, void**)> (table[6]);
    auto release = reinterpret_cast<uint32_t (*) (void*)> (table[2]);

    ASSERT_GE (countClasses (factory), 1);
    ClassInfo info {};
    // Zero is the success result, for createInstance as well.
    ASSERT_EQ (getClassInfo (factory, 0, &info), 0);
    EXPECT_STREQ (info.name, "vorla");

    const char unknownInterface[16] = { 0, 0, 0, 0, 0, 0, 0, 0, (char) 0xc0, 0, 0, 0, 0, 0, 0, 0x46 };
    void* component = nullptr;
    // The class id just read names the class to create, and the 16-byte array names the interface
    // asked for.
    ASSERT_EQ (createInstance (factory, info.cid, unknownInterface, &component), 0);
    ASSERT_NE (component, nullptr);

    {
        claphost::Module clapModule (VORLA_CLAP_MODULE);
        // dlsym on the VST3 handle must find no clap_entry, so the globally loaded VST3 module
        // offers no symbol of that name beside the CLAP module's.
        EXPECT_EQ (dlsym (vst3, "clap_entry"), nullptr);
        exerciseClap();
    }

    // Teardown runs in reverse: the component is released through slot 2 of its own table, then
    // the factory, then the module's exit function, and only then is the library unloaded.
    auto** componentTable = *reinterpret_cast<void***> (component);
    reinterpret_cast<uint32_t (*) (void*)> (componentTable[2]) (component);
    release (factory);
    EXPECT_TRUE (exit());
    dlclose (vst3);
}

//==============================================================================
// qtractor's plug-in scanner reads "CLAP:<path>" lines and prints one line per
// plug-in: type|name|audio ins:outs|midi ins:outs|params ins:outs|flags|path|index|id.
TEST (IndependentScanner, ListsVorlaWithItsIdentity)
{
    if (! exists (VORLA_QTRACTOR_SCAN))
        GTEST_SKIP() << "qtractor's scanner is not installed (" << VORLA_QTRACTOR_SCAN << ")";

    // The scanner reads the module path from standard input; its stderr is discarded so that only
    // its result lines are parsed.
    const auto output = run ("echo 'CLAP:" VORLA_CLAP_MODULE "' | '" VORLA_QTRACTOR_SCAN "' 2>/dev/null");
    auto lines = split (output, '\n');
    // rfind at position 0 tests for a prefix: the first line that starts with "CLAP|" is the
    // plug-in's.
    auto line = std::find_if (lines.begin(), lines.end(), [] (auto& l) { return l.rfind ("CLAP|", 0) == 0; });
    ASSERT_NE (line, lines.end()) << output;

    const auto fields = split (*line, '|');
    ASSERT_GE (fields.size(), 8u) << *line;
    EXPECT_EQ (fields[1], "vorla");
    EXPECT_EQ (fields[2], "2:2");
    EXPECT_EQ (fields[3], "0:0");
    // 21 parameters in and none out; field 5 holds the flags, and GUI must be among them.
    EXPECT_EQ (fields[4], "21:0");
    EXPECT_NE (fields[5].find ("GUI"), std::string::npos);
    EXPECT_EQ (fields[6], VORLA_CLAP_MODULE);
}

TEST (IndependentScanner, TestHostDrivesAThirdPartyModule)
{
    const std::string path = "/usr/lib/clap/ZamComp.clap";

    if (! exists (path))
        GTEST_SKIP() << "zam-plugins is not installed (" << path << ")";

    claphost::Module module (path);
    auto descriptors = module.descriptors();
    ASSERT_EQ (descriptors.size(), 1u);
    EXPECT_STREQ (descriptors.front()->name, "ZamComp");

    claphost::Plugin p (module, descriptors.front()->id);
    ASSERT_TRUE (p.init());
    EXPECT_EQ (p.paramInfos().size(), 10u);
    ASSERT_TRUE (p.audioPorts != nullptr);
    // The second argument asks for input ports; the compressor has two.
    EXPECT_EQ (p.audioPorts->count (p.raw(), true), 2u); // main and side chain
    ASSERT_TRUE (p.activate (48000.0, 1, 256));
    ASSERT_TRUE (p.startProcessing());

    auto threshold = p.findParam ("Threshold");
    ASSERT_TRUE (threshold.has_value());
    claphost::AudioBlock block (1, 1, 256);
    double phase = 0.0;

    for (int i = 0; i < 40; ++i)
    {
        claphost::EventList in;

        // The threshold change arrives at sample 0 of the second block, which leaves 38 more
        // blocks for the compressor to settle.
        if (i == 1)
            in.addParamValue (0, threshold->id, -40.0);

        claphost::fillSine (block, 440.0, 48000.0, phase, 0.5f);
        claphost::EventCollector out;
        ASSERT_EQ (p.process (block, in, out), clap::processContinue);
        ASSERT_TRUE (claphost::allFinite (block));
    }

    // value_or(0.0) keeps a missing value from throwing; 0 lies far from -40, so the check still
    // fails.
    EXPECT_NEAR (p.value (threshold->id).value_or (0.0), -40.0, 1e-6);
    // A sine of amplitude 0.5 has an RMS of 0.5/√2 ≈ 0.354. The last block must come out below
    // half of that, about 0.177, which is more than 6 dB of reduction.
    EXPECT_LT (claphost::rms (block.out[0]), 0.5 * 0.5 / std::sqrt (2.0)) << "the compressor works on the signal";
    EXPECT_TRUE (p.record.violations.empty());
}
