// The plug-in library as a host meets it: its exported entry, the component it describes, the ARA
// factory it carries and the binding of an instance's roles.
#include "ara_fixture.h"

#include <cstring>
#include <dlfcn.h>

namespace
{
using namespace aratest;

TEST (AraEntry, LibraryExportsOnlyTheTwoIdenticalEntries)
{
    // The later dlopen uses RTLD_NOLOAD, which succeeds only for a library already loaded, so this
    // load must come first.
    probePlugIn(); // loaded and initialised through the entry

    auto* library = dlopen (TANDRIX_ARA_PROBE_PLUGIN, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE (library, nullptr);

    auto* tandrix = reinterpret_cast<TandrixAUFactoryFunction> (dlsym (library, "TANDRIXAUFactory"));
    auto* juceName = reinterpret_cast<TandrixAUFactoryFunction> (dlsym (library, "JuceAUFactory"));
    ASSERT_NE (tandrix, nullptr);
    ASSERT_NE (juceName, nullptr);
    // Both exported names return the same entry, and it is the one the host already reached
    // through its loader.
    EXPECT_EQ (tandrix(), juceName());
    EXPECT_EQ (tandrix(), &probePlugIn().entry());

    // The plug-in's own functions and its copy of JUCE stay inside.
    EXPECT_EQ (dlsym (library, "createPluginFilter"), nullptr);
    EXPECT_EQ (dlsym (library, "_Z16createARAFactoryv"), nullptr);
    EXPECT_EQ (dlsym (library, "_ZN4juce14MessageManager11getInstanceEv"), nullptr);

    // This drops only the reference that dlopen added; the host's own load stays.
    dlclose (library);
}

TEST (AraEntry, ComponentDescribesTheProcessor)
{
    tarahost::Instance instance (probePlugIn());
    ASSERT_TRUE (instance.valid());

    const auto& au = instance.entry();
    const auto handle = instance.auInstance();

    EXPECT_STREQ (au.getName (handle), "ARA probe");
    EXPECT_EQ (au.getNumPrograms (handle), 1);
    EXPECT_EQ (au.getCurrentProgram (handle), 0);
    // Program 0 has an empty name, while index 1 is past the one program and gives null.
    EXPECT_STREQ (au.getProgramName (handle, 0), "");
    EXPECT_EQ (au.getProgramName (handle, 1), nullptr);
    EXPECT_EQ (au.getNumParameters (handle), 0);
    EXPECT_EQ (au.acceptsMidi (handle), 0);
    EXPECT_EQ (au.producesMidi (handle), 0);
    EXPECT_EQ (au.getTailSeconds (handle), 0.0);
    EXPECT_EQ (au.getState (handle, nullptr, 0), 0);
    EXPECT_EQ (au.getNumBuses (handle, 1), 1);
    EXPECT_EQ (au.getBusChannels (handle, 1, 0), 2);
    // Direction 0 has a single bus, so bus index 1 reads -1.
    EXPECT_EQ (au.getBusChannels (handle, 0, 0), 2);
    EXPECT_EQ (au.getBusChannels (handle, 0, 1), -1);
    EXPECT_EQ (au.hasEditor (handle), 1);
}

TEST (AraEntry, BusLayoutsAreAskedOfTheProcessor)
{
    tarahost::Instance instance (probePlugIn());

    struct Layout { int in, out; bool accepted; };
    const Layout layouts[] = { { 1, 1, true }, { 2, 2, true }, { 1, 2, false }, { 2, 1, false }, { 0, 2, false }, { 6, 6, false } };

    // Only matching mono or stereo layouts are accepted. Mismatched, empty or six-channel layouts
    // are refused.
    for (const auto& layout : layouts)
        EXPECT_EQ (instance.setLayout (layout.in, layout.out), layout.accepted) << layout.in << " in, " << layout.out << " out";

    ASSERT_TRUE (instance.setLayout (1, 1));
    // An accepted layout shows up in the bus's channel count.
    EXPECT_EQ (instance.entry().getBusChannels (instance.auInstance(), 0, 0), 1);
}

TEST (AraEntry, FactoryCarriesThePlugInsSettings)
{
    const auto& factory = probePlugIn().araFactory();

    EXPECT_EQ (factory.lowestSupportedApiGeneration, 3);
    EXPECT_EQ (factory.highestSupportedApiGeneration, 4);
    EXPECT_STREQ (factory.plugInName, "ARA probe");
    EXPECT_STREQ (factory.manufacturerName, "TANDRIX tests");
    EXPECT_STREQ (factory.version, "0.1.0");
    EXPECT_STREQ (factory.factoryID, "invalid.example.probe.arafactory.0.1.0");
    EXPECT_STREQ (factory.documentArchiveID, "invalid.example.probe.aradocumentarchive.1");
    EXPECT_EQ (factory.compatibleDocumentArchiveIDsCount, 0);
    EXPECT_EQ (factory.compatibleDocumentArchiveIDs, nullptr);
    EXPECT_EQ (factory.analyzeableContentTypesCount, 0);
    EXPECT_EQ (factory.supportedPlaybackTransformationFlags, 0u);
    EXPECT_EQ (factory.supportsStoringAudioFileChunks, 0);

    // Generations outside the range 3 to 4 both return 0.
    EXPECT_EQ (factory.initializeARA (2), 0);
    EXPECT_EQ (factory.initializeARA (5), 0);

    // Every instance hands out the one process-wide factory.
    tarahost::Instance a (probePlugIn()), b (probePlugIn());
    EXPECT_EQ (a.entry().getARAFactory (a.auInstance()), &factory);
    EXPECT_EQ (b.entry().getARAFactory (b.auInstance()), &factory);
}

//==============================================================================
struct RoleCase
{
    const char* what;
    // known holds the roles the host understands, assigned the roles it gives this instance; a
    // zero in either means none are named.
    TaraPlugInInstanceRoleFlags known, assigned;
    bool playback, editorRenderer, editorView;
};

// GoogleTest prints each case by its description in failure output.
void PrintTo (const RoleCase& c, std::ostream* os) { *os << c.what; }

class AraBinding : public ProbeDocument, public ::testing::WithParamInterface<RoleCase> {};

TEST_P (AraBinding, RolesAreMadeAsTheHostAsks)
{
    const auto& c = GetParam();
    tarahost::Instance instance (probePlugIn());
    // The binding makes each role as the case's flags ask.
    ASSERT_TRUE (instance.bind (doc, c.known, c.assigned));

    const auto* roles = instance.extension();
    EXPECT_EQ (roles->playbackRendererRef != nullptr, c.playback);
    EXPECT_EQ (roles->playbackRendererInterface != nullptr, c.playback);
    EXPECT_EQ (roles->editorRendererRef != nullptr, c.editorRenderer);
    EXPECT_EQ (roles->editorViewRef != nullptr, c.editorView);

    const auto lines = journal (doc);
    EXPECT_EQ (contains (lines, "create-playback-renderer"), c.playback);
    EXPECT_EQ (contains (lines, "create-editor-renderer"), c.editorRenderer);
    EXPECT_EQ (contains (lines, "create-editor-view"), c.editorView);
}

INSTANTIATE_TEST_SUITE_P (Roles, AraBinding, ::testing::Values (
    RoleCase { "none named: all three", 0, 0, true, true, true },
    RoleCase { "playback only", TARA_ALL_ROLES, TARA_PLAYBACK_RENDERER_ROLE, true, false, false },
    RoleCase { "editor view only", TARA_ALL_ROLES, TARA_EDITOR_VIEW_ROLE, false, false, true },
    RoleCase { "unknown roles are given", TARA_PLAYBACK_RENDERER_ROLE, TARA_PLAYBACK_RENDERER_ROLE, true, true, true },
    RoleCase { "renderers without a view", TARA_ALL_ROLES, TARA_PLAYBACK_RENDERER_ROLE | TARA_EDITOR_RENDERER_ROLE, true, true, false }));

TEST_F (ProbeDocument, SecondBindingIsRefused)
{
    tarahost::Document other (probePlugIn());
    tarahost::Instance instance (probePlugIn());

    ASSERT_TRUE (instance.bind (doc, TARA_ALL_ROLES, TARA_PLAYBACK_RENDERER_ROLE));
    const auto* first = instance.extension();

    // Rebinding to the same document and binding to another are both refused, and the extension
    // stays the first one.
    EXPECT_FALSE (instance.bind (doc));
    EXPECT_FALSE (instance.bind (other));
    EXPECT_EQ (instance.extension(), first);
    EXPECT_EQ (doc.violations(), std::vector<std::string> { "bindToDocumentController: plug-in instance is already bound" });
    EXPECT_EQ (other.violations(), std::vector<std::string> { "bindToDocumentController: plug-in instance is already bound" });

    // The refused bindings made no roles: one playback renderer, nothing else.
    EXPECT_EQ (startingWith (journal (doc), "create-").size(), 2u); // the modification and the renderer
    EXPECT_TRUE (startingWith (journal (other), "create-").empty());

    // Clears the expected violation so TearDown does not fail on it.
    doc.clearRecords();
}

TEST_F (ProbeDocument, EditorMarksTheEditorViewOpenWhileItExists)
{
    tarahost::Instance instance (probePlugIn());
    ASSERT_TRUE (instance.bind (doc));
    // The probe writes open/total editor views: one view exists after binding, and none is open
    // yet.
    EXPECT_TRUE (contains (journal (doc), "views 0/1"));

    int width = 0, height = 0;
    // Opening succeeds with 1 and reports a 320 by 200 editor, and the count of open views rises
    // to 1 until the editor is closed.
    ASSERT_EQ (instance.entry().openEditor (instance.auInstance(), &width, &height), 1);
    EXPECT_EQ (width, 320);
    EXPECT_EQ (height, 200);
    EXPECT_TRUE (contains (journal (doc), "views 1/1"));

    instance.entry().closeEditor (instance.auInstance());
    EXPECT_TRUE (contains (journal (doc), "views 0/1"));
}

} // namespace
