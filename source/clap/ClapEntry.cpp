// The module's one exported symbol, clap_entry, and its plug-in factory.
// Identity comes from the plug-in's build settings: the framework's JucePlugin_*
// values and the CLAP id and features set in this folder's CMakeLists.txt.

#include "ClapAbi.h"
#include "ClapPlugin.h"

#include <atomic>
#include <cstring>

#if JUCE_WINDOWS
 #define WIN32_LEAN_AND_MEAN
 #include <windows.h>
#endif

#ifndef VORLA_CLAP_ID
 #error "VORLA_CLAP_ID must name the plug-in's CLAP id"
#endif

#ifndef VORLA_CLAP_FEATURES
 #error "VORLA_CLAP_FEATURES must list the plug-in's CLAP features"
#endif

namespace vorla
{
namespace
{
    const char* const features[] = { VORLA_CLAP_FEATURES, nullptr };

    const clap::plugin_descriptor descriptor {
        clap::abiVersion,
        VORLA_CLAP_ID,
        JucePlugin_Name,
        JucePlugin_Manufacturer,
        JucePlugin_ManufacturerWebsite,
        "", // manual
        "", // support
        JucePlugin_VersionString,
        JucePlugin_Desc,
        features
    };

    // init and deinit come in pairs and may nest; plug-ins exist only between
    // them. create_plugin may come from any thread.
    std::atomic<int> initCount { 0 };

    const clap::plugin_factory factory {
        [] (const clap::plugin_factory*) -> uint32_t { return 1; },
        [] (const clap::plugin_factory*, uint32_t index) { return index == 0 ? &descriptor : nullptr; },
        [] (const clap::plugin_factory*, const clap::host* host, const char* pluginId) -> const clap::plugin*
        {
            if (initCount == 0 || host == nullptr || pluginId == nullptr || std::strcmp (pluginId, descriptor.id) != 0
                || ! clap::isCompatible (host->clap_version) || host->get_extension == nullptr
                || host->request_callback == nullptr || host->request_restart == nullptr)
                return nullptr;

            return (new ClapPlugin (*host, descriptor))->object();
        }
    };

    bool entryInit (const char*)
    {
       #if JUCE_WINDOWS
        // The framework registers its window classes with the module that
        // holds them: this one, not the host's executable.
        HMODULE module = nullptr;
        GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR> (&initCount), &module);
        juce::Process::setCurrentModuleInstanceHandle (module);
       #endif

        ++initCount;
        return true;
    }

    void entryDeinit()
    {
        auto count = initCount.load();

        while (count > 0 && ! initCount.compare_exchange_weak (count, count - 1))
        {
        }
    }

    const void* entryGetFactory (const char* factoryId)
    {
        return factoryId != nullptr && std::strcmp (factoryId, clap::pluginFactoryId) == 0 ? &factory : nullptr;
    }
} // namespace
} // namespace vorla

#if JUCE_WINDOWS
 #define VORLA_CLAP_EXPORT __declspec (dllexport)
#else
 #define VORLA_CLAP_EXPORT __attribute__ ((visibility ("default")))
#endif

// Declared extern first: a const object would otherwise be local to this file.
extern "C"
{
    VORLA_CLAP_EXPORT extern const clap::plugin_entry clap_entry;
}

extern "C" VORLA_CLAP_EXPORT const clap::plugin_entry clap_entry {
    clap::abiVersion,
    vorla::entryInit,
    vorla::entryDeinit,
    vorla::entryGetFactory
};
