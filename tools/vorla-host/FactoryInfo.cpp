/*
 * Reads a VST3 module's factory strings by loading its binary directly with a dynamic library. A
 * bundle directory is first resolved to its platform binary. Then the module's entry function
 * runs, followed by the factory queries. The exit function runs after the factory is released.
 * Results are appended to the caller's FactoryInfo, and the library closes when the DynamicLibrary
 * goes out of scope on return.
 */
#include "FactoryInfo.h"

#include <juce_core/juce_core.h>
#include <pluginterfaces/base/ipluginbase.h>

#include <filesystem>

namespace vorla::host
{
namespace
{
using GetFactoryFunction = Steinberg::IPluginFactory* (*) ();

// A module's own entry and exit calls, which the host makes around its use.
#if JUCE_WINDOWS
constexpr const char* platformFolder = "x86_64-win";
constexpr const char* moduleSuffix = ".vst3";
constexpr const char* entryName = "InitDll";
constexpr const char* exitName = "ExitDll";

// The Windows entry takes no argument; the Linux entry below receives the library's native handle.
bool enter (void* entry, juce::DynamicLibrary&) { return reinterpret_cast<bool (*)()> (entry)(); }
#else
constexpr const char* platformFolder = "x86_64-linux";
constexpr const char* moduleSuffix = ".so";
constexpr const char* entryName = "ModuleEntry";
constexpr const char* exitName = "ModuleExit";

bool enter (void* entry, juce::DynamicLibrary& library) { return reinterpret_cast<bool (*) (void*)> (entry) (library.getNativeHandle()); }
#endif

std::filesystem::path modulePath (const std::filesystem::path& path)
{
    if (! std::filesystem::is_directory (path))
        return path;

    // For example, the directory "Foo.vst3" resolves to Foo.vst3/Contents/x86_64-win/Foo.vst3 on
    // Windows; a plain file is used as given.
    return path / "Contents" / platformFolder / (path.stem().string() + moduleSuffix);
}

// The factory's strings are fixed-size arrays that need not end in a zero.
template <size_t size>
std::string text (const Steinberg::char8 (&chars)[size])
{
    size_t length = 0;

    // Stops at the first zero or at the end of the array, whichever comes first.
    while (length < size && chars[length] != 0)
        ++length;

    return { chars, length };
}

void readClasses (Steinberg::IPluginFactory& factory, FactoryInfo& info)
{
    Steinberg::IPluginFactory2* factory2 = nullptr;

    // Only IPluginFactory2 gives PClassInfo2; a factory without it leaves the class list
    // untouched.
    if (factory.queryInterface (Steinberg::IPluginFactory2_iid, reinterpret_cast<void**> (&factory2)) != Steinberg::kResultOk
        || factory2 == nullptr)
    {
        return;
    }

    for (Steinberg::int32 i = 0; i < factory2->countClasses(); ++i)
    {
        Steinberg::PClassInfo2 classInfo;

        // Indexes whose class info cannot be read are skipped, not reported.
        if (factory2->getClassInfo2 (i, &classInfo) == Steinberg::kResultOk)
            info.classes.push_back ({ text (classInfo.name), text (classInfo.category), text (classInfo.subCategories),
                                      text (classInfo.vendor), text (classInfo.version), text (classInfo.sdkVersion) });
    }

    // queryInterface added a reference to the factory, which this releases.
    factory2->release();
}
} // namespace

bool readFactoryInfo (const std::string& path, FactoryInfo& info, std::string& error)
{
    juce::DynamicLibrary library;

    if (! library.open (juce::String (modulePath (path).string())))
    {
        error = "cannot load " + modulePath (path).string();
        return false;
    }

    auto* const entry = library.getFunction (entryName);
    auto* const exit = library.getFunction (exitName);
    const auto getFactory = reinterpret_cast<GetFactoryFunction> (library.getFunction ("GetPluginFactory"));

    // Returning here leaves the entry function uncalled, so no exit call is owed.
    if (entry == nullptr || exit == nullptr || getFactory == nullptr)
    {
        error = std::string ("the module lacks ") + entryName + ", " + exitName + " or GetPluginFactory";
        return false;
    }

    // When the entry fails, the exit function is not called.
    if (! enter (entry, library))
    {
        error = std::string (entryName) + " failed";
        return false;
    }

    bool ok = false;

    if (auto* factory = getFactory())
    {
        Steinberg::PFactoryInfo factoryInfo;

        // The vendor, url and email fields keep their earlier values when getFactoryInfo fails.
        if (factory->getFactoryInfo (&factoryInfo) == Steinberg::kResultOk)
        {
            info.vendor = text (factoryInfo.vendor);
            info.url = text (factoryInfo.url);
            info.email = text (factoryInfo.email);
        }

        readClasses (*factory, info);
        factory->release();
        ok = true;
    }
    else
    {
        error = "GetPluginFactory returned no factory";
    }

    // The exit function runs whether or not a factory was returned, and only after the factory has
    // been released.
    reinterpret_cast<bool (*)()> (exit)();
    return ok;
}
} // namespace vorla::host
