// The plug-in library as a host loads it: once per test executable, through its exported entry.
#pragma once

#include "TaraHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace testsupport
{

// Loads the library at `path` on the first call; every later call gets the same library (an
// executable's suites test one plug-in binary).
inline tarahost::PlugIn& loadedPlugIn (const char* path)
{
    static const std::string firstPath = path;
    static std::unique_ptr<tarahost::PlugIn> loaded = [&]
    {
        std::string error;
        auto p = tarahost::PlugIn::load (path, &error);
        EXPECT_NE (p, nullptr) << error;
        return p;
    }();

    EXPECT_EQ (firstPath, path);
    return *loaded;
}

} // namespace testsupport
