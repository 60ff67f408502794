// The window as a host opens it: its size and limits, the way to the document controller through
// the instance's ARA binding, the instance's own track, and the state it shows without ARA.
#include "editor_window_fixture.h"

namespace
{
using namespace editorwin;
using corvane::Role;

TEST_F (EditorWindow, OpensAtItsSizeWithThePanelFillingItWhileTheEditorViewCountsOpen)
{
    // With no flags, bind passes zero as both the known and the assigned roles to bindToARA, which
    // the fixture takes as a host binding all three roles. The instance has to be bound before
    // open, so that the window finds the controller when it is made.
    bind();
    auto& window = open();

    EXPECT_EQ (window.getWidth(), 980);
    EXPECT_EQ (window.getHeight(), 560);
    EXPECT_EQ (window.panel.getBounds(), juce::Rectangle<int> (0, 0, 980, 560));
    EXPECT_TRUE (window.isResizable());

    auto* limits = window.getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 640);
    EXPECT_EQ (limits->getMaximumWidth(), 4000);
    EXPECT_EQ (limits->getMinimumHeight(), 400);
    EXPECT_EQ (limits->getMaximumHeight(), 3000);

    // Resizing the window must resize the panel to fill it again.
    window.setSize (700, 450);
    EXPECT_EQ (window.panel.getBounds(), juce::Rectangle<int> (0, 0, 700, 450));

    // The window listens to the controller it reached through the instance's binding, so that
    // controller must be the fixture's own. The editor view counts as open while the window
    // exists.
    EXPECT_EQ (window.listenedController.get(), &controller);
    EXPECT_TRUE (window.panel.state.ara);
    EXPECT_TRUE (window.getARAEditorView()->isEditorOpen());

    // The window is gone here, so the check goes through the processor: destroying the window has
    // to mark the editor view closed again.
    editor.reset();
    EXPECT_FALSE (processor->getEditorView()->isEditorOpen());
}

TEST_F (EditorWindow, HostOpensAndClosesTheWindowThroughTheAudioUnitEntry)
{
    // This test skips the fixture's processor. The simulated host makes its own instance of the
    // linked plug-in and opens the window through the Audio Unit entry, which must report the same
    // 980 by 560.
    tarahost::Instance instance (linkedPlugIn());
    ASSERT_TRUE (instance.valid());
    ASSERT_TRUE (instance.bind (doc));

    const auto& entry = instance.entry();
    EXPECT_TRUE (entry.hasEditor (instance.auInstance()));

    int32_t width = 0, height = 0;
    ASSERT_TRUE (entry.openEditor (instance.auInstance(), &width, &height));
    EXPECT_EQ (width, 980);
    EXPECT_EQ (height, 560);

    // Each pump delivers what opening or closing queued while the instance still exists.
    pump();
    entry.closeEditor (instance.auInstance());
    pump();
}

TEST_F (EditorWindow, WithoutAraShowsTheStateWithoutAraAndDoesNothing)
{
    // Nothing is bound, so the processor has no ARA extension and the window finds no controller.
    auto& window = open();
    auto& view = window.panel.laneView;

    EXPECT_EQ (window.findController(), nullptr);
    EXPECT_FALSE (window.panel.state.ara);
    EXPECT_TRUE (window.panel.state.lanes.empty());
    EXPECT_EQ (window.panel.state.trackName, "");
    EXPECT_EQ (window.panel.state.tightness, 1.0);
    EXPECT_TRUE (view.hint.startsWith ("Open TANDRIX as an ARA extension"));
    EXPECT_EQ (view.hint, "Open TANDRIX as an ARA extension (Studio Pro: Event FX / Logic, Cubase, Pro Tools, REAPER).");
    EXPECT_TRUE (view.lanes.empty());
    EXPECT_EQ (window.listenedController.get(), nullptr);

    // The timeline and the view stay; the peak cache goes.
    view.timelineEnd = 7.0;
    view.viewStart = 1.0;
    view.viewLength = 2.0;
    view.peakCache[reinterpret_cast<const corvane::RegionResult*> (&view)] = {};
    window.refresh();
    EXPECT_EQ (view.timelineEnd, 7.0);
    EXPECT_EQ (view.viewStart, 1.0);
    EXPECT_EQ (view.viewLength, 2.0);
    EXPECT_TRUE (view.peakCache.empty());

    // Every request comes to nothing; selecting a lane still refreshes.
    window.panel.onGuide();
    window.panel.onAlign();
    window.panel.onTightness (0.5);
    window.panel.onBeforeAfter (true);
    window.panel.onMute (42);
    window.panel.onSeek (1.0, true);
    window.panel.onPhraseEdit (42, 0.0, { 0.1, 0.0, 0.0 });
    window.panel.onCut (42, 0.0, 1.0, 0.5);
    EXPECT_TRUE (menus.empty());

    window.panel.state.trackName = "stale";
    // Selecting a lane refreshes even without ARA, so the planted stale name gives way to the
    // empty one.
    window.panel.onSelectTrack (42);
    EXPECT_EQ (window.panel.state.trackName, "");
    EXPECT_FALSE (window.panel.state.ara);
}

TEST_F (EditorWindow, FindsTheControllerThroughTheEditorViewWhenThereIsNoPlaybackRenderer)
{
    doc.beginEdit();
    auto take = addSilentTake ("Lead", 0);
    doc.endEdit();

    // The editor view role alone gives no playback renderer. The controller is then reached
    // through the editor view, and the panel shows the default name with the one lane of the take.
    bind (TARA_EDITOR_VIEW_ROLE);
    auto& window = open();

    EXPECT_EQ (window.findController(), &controller);
    EXPECT_EQ (window.findHostTrack(), nullptr); // an editor view alone has no track of its own
    EXPECT_EQ (window.validateEditedTrack (controller), nullptr);
    EXPECT_TRUE (window.panel.state.ara);
    EXPECT_EQ (window.panel.state.trackName, "Track");
    ASSERT_EQ (window.panel.state.lanes.size(), 1u);
    EXPECT_EQ (window.panel.state.lanes[0].track, modelOf (*take.track));
}

TEST_F (EditorWindow, EditorRendererAloneLeadsToNoController)
{
    // The editor renderer role alone gives the window no way to the controller.
    bind (TARA_EDITOR_RENDERER_ROLE);
    auto& window = open();

    EXPECT_EQ (window.findController(), nullptr);
    EXPECT_FALSE (window.panel.state.ara);
}

TEST_F (EditorWindow, OwnTrackIsTheTrackOfTheFirstPlayedRegionThatHasOne)
{
    doc.beginEdit();
    auto lead = addSilentTake ("Lead", 0);
    auto dub = addSilentTake ("Dub", 1);
    // The loose region is given no track, and it is played first to show that a region without a
    // track is skipped. Dub is played before Lead, so Dub becomes the instance's own track.
    auto& loose = doc.addRegion (*lead.modification, nullptr, placementAt (2.0, 0.5));
    doc.endEdit();

    bind();
    play (loose);
    play (*dub.region);
    play (*lead.region);
    auto& window = open();

    EXPECT_EQ (window.findHostTrack(), modelOf (*dub.track));
    EXPECT_EQ (window.editedTrack, modelOf (*dub.track));
    EXPECT_EQ (window.panel.state.trackName, "Dub");

    for (const auto& lane : window.panel.state.lanes)
        EXPECT_EQ (lane.isHost, lane.track == modelOf (*dub.track)) << lane.name;

    // Every region is taken out of the renderer before the loose region leaves the document.
    stopPlaying (loose);
    stopPlaying (*dub.region);
    stopPlaying (*lead.region);
    doc.beginEdit();
    doc.remove (loose);
    doc.endEdit();
}

TEST_F (EditorWindow, SelectedTrackStaysEditedUntilItLeavesTheDocument)
{
    doc.beginEdit();
    auto lead = addSilentTake ("Lead", 0);
    auto dub = addSilentTake ("Dub", 1);
    doc.endEdit();

    bind();
    play (*dub.region);
    auto& window = open();

    // Selecting a track changes only the window: the controller sends no change message, so
    // changes.messages stays at 0.
    window.panel.onSelectTrack (idOf (*lead.track));
    EXPECT_EQ (window.editedTrack, modelOf (*lead.track));
    EXPECT_EQ (window.panel.state.trackName, "Lead");
    EXPECT_EQ (changes.messages, 0);

    // An identity that is no track of the document gives way to the instance's own track.
    window.panel.onSelectTrack (12345);
    EXPECT_EQ (window.editedTrack, modelOf (*dub.track));

    window.panel.onSelectTrack (idOf (*lead.track));
    // Once the edited track leaves the document, a refresh falls back to the instance's own track.
    doc.beginEdit();
    doc.remove (*lead.region);
    doc.remove (*lead.track);
    doc.endEdit();
    window.refresh();
    EXPECT_EQ (window.editedTrack, modelOf (*dub.track));
    EXPECT_EQ (window.panel.state.trackName, "Dub");

    stopPlaying (*dub.region);
}

TEST_F (EditorWindow, ChangeMessagesOfTheControllerRefreshTheWindow)
{
    doc.beginEdit();
    auto lead = addSilentTake ("Lead", 0);
    doc.endEdit();

    bind();
    play (*lead.region);
    auto& window = open();
    ASSERT_EQ (window.panel.state.role, Role::None);

    // setTrackRole only queues a change message. The window keeps Role::None until pump delivers
    // the message and the window refreshes.
    controller.setTrackRole (modelOf (*lead.track), Role::Guide);
    EXPECT_EQ (window.panel.state.role, Role::None);
    pump();
    EXPECT_EQ (window.panel.state.role, Role::Guide);
    EXPECT_EQ (window.panel.laneView.hint, "This track is the guide. Press ALIGN TO GUIDE on the doubles.");

    // A closed window hears nothing more.
    editor.reset();
    controller.changeBroadcaster.sendChangeMessage();
    pump();

    stopPlaying (*lead.region);
}

} // namespace
