#pragma once

#include <string>
#include <vector>

namespace vorla::host
{
// One class as the module's VST3 factory describes it.
struct FactoryClass
{
    std::string name;
    std::string category;
    std::string subCategories;
    std::string vendor;
    std::string version;
    std::string sdkVersion;
};

// What the factory itself says, read straight from the module (not through the
// framework's hosting), so the raw strings a host sees can be checked.
struct FactoryInfo
{
    std::string vendor;
    std::string url;
    std::string email;
    std::vector<FactoryClass> classes;
};

// Loads the module of a .vst3 bundle (or a module file), reads its factory and
// unloads it again. Returns false and sets error when that fails.
bool readFactoryInfo (const std::string& path, FactoryInfo& info, std::string& error);
} // namespace vorla::host
