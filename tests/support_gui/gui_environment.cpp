// JUCE's GUI side and message manager for the whole run of a test executable; none of it needs a
// screen. Held through the shared pointer so that plug-in code linked into the same executable
// shares this one instance instead of making its own.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class JuceGuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { gui = std::make_unique<juce::SharedResourcePointer<juce::ScopedJuceInitialiser_GUI>>(); }
    void TearDown() override { gui.reset(); }

private:
    std::unique_ptr<juce::SharedResourcePointer<juce::ScopedJuceInitialiser_GUI>> gui;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceGuiEnvironment);
}

// The editor's font asks fontconfig for a typeface that covers Japanese. fontconfig loses a few
// hundred bytes parsing the system's configuration, once per process, in any program that uses
// it; that loss is not ours for the leak checker to report.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
