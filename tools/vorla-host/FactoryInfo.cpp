#include "FactoryInfo.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>
#include <filesystem>

namespace vorla::host
{
namespace
{
using ModuleEntryFunction = bool (*) (void*);
using ModuleExitFunction = bool (*)();
using GetFactoryFunction = Steinberg::IPluginFactory* (*) ();

std::filesystem::path modulePath (const std::filesystem::path& path)
{
    if (! std::filesystem::is_directory (path))
        return path;

    return path / "Contents" / "x86_64-linux" / (path.stem().string() + ".so");
}

// The factory's strings are fixed-size arrays that need not end in a zero.
template <size_t size>
std::string text (const Steinberg::char8 (&chars)[size])
{
    size_t length = 0;

    while (length < size && chars[length] != 0)
        ++length;

    return { chars, length };
}

void readClasses (Steinberg::IPluginFactory& factory, FactoryInfo& info)
{
    Steinberg::IPluginFactory2* factory2 = nullptr;

    if (factory.queryInterface (Steinberg::IPluginFactory2_iid, reinterpret_cast<void**> (&factory2)) != Steinberg::kResultOk
        || factory2 == nullptr)
    {
        return;
    }

    for (Steinberg::int32 i = 0; i < factory2->countClasses(); ++i)
    {
        Steinberg::PClassInfo2 classInfo;

        if (factory2->getClassInfo2 (i, &classInfo) == Steinberg::kResultOk)
            info.classes.push_back ({ text (classInfo.name), text (classInfo.category), text (classInfo.subCategories),
                                      text (classInfo.vendor), text (classInfo.version), text (classInfo.sdkVersion) });
    }

    factory2->release();
}
} // namespace

bool readFactoryInfo (const std::string& path, FactoryInfo& info, std::string& error)
{
    const auto file = modulePath (path);
    auto* handle = dlopen (file.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        error = dlerror();
        return false;
    }

    const auto entry = reinterpret_cast<ModuleEntryFunction> (dlsym (handle, "ModuleEntry"));
    const auto exit = reinterpret_cast<ModuleExitFunction> (dlsym (handle, "ModuleExit"));
    const auto getFactory = reinterpret_cast<GetFactoryFunction> (dlsym (handle, "GetPluginFactory"));
    bool ok = false;

    if (entry == nullptr || exit == nullptr || getFactory == nullptr)
    {
        error = "the module lacks ModuleEntry, ModuleExit or GetPluginFactory";
    }
    else if (! entry (handle))
    {
        error = "ModuleEntry failed";
    }
    else
    {
        if (auto* factory = getFactory())
        {
            Steinberg::PFactoryInfo factoryInfo;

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

        exit();
    }

    dlclose (handle);
    return ok;
}
} // namespace vorla::host
