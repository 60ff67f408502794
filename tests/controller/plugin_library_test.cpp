// The controller inside the plug-in's own Audio Unit library, as a host loads it: its own copy of
// JUCE, its own message loop and timer, reached only through the exported entry.
#include "controller_fixture.h"

namespace
{
using namespace controllertest;

tarahost::PlugIn& libraryPlugIn()
{
    static std::unique_ptr<tarahost::PlugIn> plugIn = []
    {
        std::string error;
        auto loaded = tarahost::PlugIn::load (TANDRIX_PLUGIN_LIBRARY, &error);
        EXPECT_NE (loaded, nullptr) << error;
        return loaded;
    }();

    return *plugIn;
}

// Without roles nothing is aligned and the host hears of no change, however the document changes.
TEST (PluginLibrary, DocumentWithoutRolesStaysQuietThroughEditsAndTimerTicks)
{
    auto& plugIn = libraryPlugIn();
    tarahost::Document doc (plugIn);
    const auto& takes = demoTakes();

    doc.beginEdit();
    auto& guideTrack = doc.addTrack ("Guide", 0);
    auto& dubTrack = doc.addTrack ("Double", 1);
    auto& guideMod = doc.addModification (doc.addSource ("guide", monoAudio (takes.guide, takes.sampleRate)), "guide");
    auto& dubMod = doc.addModification (doc.addSource ("double", monoAudio (takes.dub, takes.sampleRate)), "double");
    doc.addRegion (guideMod, &guideTrack, placementAt (0.0, demoSeconds()));
    auto& dubRegion = doc.addRegion (dubMod, &dubTrack, placementAt (0.0, demoSeconds()));
    doc.endEdit();

    plugIn.pump (400);

    doc.beginEdit();
    doc.updateRegion (dubRegion, placementAt (1.0, demoSeconds() - 1.0, 1.0), &dubTrack);
    doc.cloneModification (dubMod, "double-copy");
    doc.endEdit();

    plugIn.pump (400);

    EXPECT_TRUE (doc.contentChanges().empty());
    EXPECT_EQ (doc.readCount (*doc.sources().back()), 0);

    const auto violations = doc.violations();
    EXPECT_TRUE (violations.empty()) << violations.front();
}

} // namespace
