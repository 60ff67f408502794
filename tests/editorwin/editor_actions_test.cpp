// What the window does for the panel's requests: roles and guides, the guide menu, the amounts,
// BEFORE, mute and solo, seeking, and the phrase edits and cuts it writes into the audio
// modifications. The takes here have no sample access, so nothing gets aligned.
#include "editor_window_fixture.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
using namespace editorwin;
using corvane::PhraseEdit;
using corvane::Role;

// Two silent takes, Lead on track 0 and Dub on track 1, are added in one edit; then the fixture
// binds, plays Dub's region and opens the window. Tests act on Dub until they select another
// track.
class Actions : public EditorWindow
{
protected:
    explicit Actions (tarahost::DocumentOptions options = {}) : EditorWindow (options)
    {
        // beginEdit and endEdit bracket the additions, so the document receives both takes in one
        // edit.
        doc.beginEdit();
        lead = addSilentTake ("Lead", 0);
        dub = addSilentTake ("Dub", 1);
        doc.endEdit();

        bind();
        play (*dub.region);
        open();
    }

    // Whether the action ended with the controller's change message.
    bool sendsChange (const std::function<void()>& action)
    {
        pump();
        const auto before = changes.messages;
        action();
        pump();
        return changes.messages > before;
    }

    // Selects a track through the panel by its id, just as a click on a lane would.
    void select (const tarahost::Track& track) { editor->panel.onSelectTrack (idOf (track)); }

    corvane::CorvanePanel& panel() { return editor->panel; }

    Take lead, dub;
};

// Guide toggles: None becomes Guide, Guide becomes None again, and a Double becomes a Guide
// directly.
TEST_F (Actions, GuideMakesTheEditedTrackAGuideAndReleasesAGuide)
{
    select (*lead.track);
    EXPECT_TRUE (sendsChange ([&] { panel().onGuide(); }));
    EXPECT_EQ (roleOf (*lead.track), Role::Guide);

    panel().onGuide();
    EXPECT_EQ (roleOf (*lead.track), Role::None);

    controller.setTrackRole (modelOf (*dub.track), Role::Double);
    select (*dub.track);
    panel().onGuide();
    EXPECT_EQ (roleOf (*dub.track), Role::Guide);
}

// With exactly one guide, align makes Dub a Double that follows Lead and opens no menu. Aligning a
// Double releases it to None, and aligning a Guide changes nothing and sends no change.
TEST_F (Actions, AlignToGuideFollowsTheOnlyGuideReleasesADoubleAndLeavesAGuide)
{
    // No guide yet: nothing to follow.
    EXPECT_FALSE (sendsChange ([&] { panel().onAlign(); }));
    EXPECT_EQ (roleOf (*dub.track), Role::None);

    controller.setTrackRole (modelOf (*lead.track), Role::Guide);
    panel().onAlign();
    EXPECT_EQ (roleOf (*dub.track), Role::Double);
    EXPECT_EQ (controller.guideFor (modelOf (*dub.track)), modelOf (*lead.track));
    EXPECT_TRUE (menus.empty());

    panel().onAlign();
    EXPECT_EQ (roleOf (*dub.track), Role::None);

    select (*lead.track);
    EXPECT_FALSE (sendsChange ([&] { panel().onAlign(); }));
    EXPECT_EQ (roleOf (*lead.track), Role::Guide);
}

//==============================================================================
class GuideMenu : public Actions
{
protected:
    // Adds a nameless take on track 2 and makes both it and Lead guides, so align has two guides
    // to choose from.
    GuideMenu()
    {
        doc.beginEdit();
        unnamed = addSilentTake ("", 2);
        doc.endEdit();
        controller.setTrackRole (modelOf (*lead.track), Role::Guide);
        controller.setTrackRole (modelOf (*unnamed.track), Role::Guide);
    }

    Take unnamed;
};

TEST_F (GuideMenu, AlignToGuideWithSeveralGuidesAsksWhichToFollow)
{
    panel().onAlign();
    ASSERT_EQ (menus.size(), 1u);
    EXPECT_EQ (roleOf (*dub.track), Role::None);

    // The items are a header followed by the guides in document order, with ids counted from 1. A
    // guide without a name is listed as "Track".
    const auto items = menus[0].items();
    ASSERT_EQ (items.size(), 3u);
    EXPECT_TRUE (items[0].header);
    EXPECT_EQ (items[0].text, "Follow which guide?");
    EXPECT_EQ (items[1].id, 1);
    EXPECT_EQ (items[1].text, "Lead");
    EXPECT_EQ (items[2].id, 2);
    EXPECT_EQ (items[2].text, "Track"); // a guide without a name

    for (size_t i = 1; i < items.size(); ++i)
    {
        EXPECT_TRUE (items[i].enabled);
        EXPECT_FALSE (items[i].ticked);
        EXPECT_FALSE (items[i].header);
    }

    // Dismissed, or an item number the menu does not have: nothing.
    menus[0].choose (0);
    menus[0].choose (3);
    EXPECT_EQ (roleOf (*dub.track), Role::None);

    menus[0].choose (2);
    EXPECT_EQ (roleOf (*dub.track), Role::Double);
    EXPECT_EQ (controller.guideFor (modelOf (*dub.track)), modelOf (*unnamed.track));
}

// The pick applies to Dub, the track being edited when align was pressed, even though Lead is
// selected before the choice; Lead stays a guide.
TEST_F (GuideMenu, PickActsOnTheTrackEditedWhenTheButtonWasPressed)
{
    panel().onAlign();
    select (*lead.track);

    menus.at (0).choose (1);
    EXPECT_EQ (roleOf (*dub.track), Role::Double);
    EXPECT_EQ (roleOf (*lead.track), Role::Guide);
}

TEST_F (GuideMenu, PickAfterTheWindowClosedChangesNothing)
{
    panel().onAlign();
    ASSERT_EQ (menus.size(), 1u);

    // Resetting editor closes the window, and a pick from the menu it left open changes nothing.
    editor.reset();
    menus[0].choose (1);
    EXPECT_EQ (roleOf (*dub.track), Role::None);
}

TEST_F (GuideMenu, PickOfAGuideThatLeftTheDocumentChangesNothing)
{
    panel().onAlign();
    ASSERT_EQ (menus.size(), 1u);

    doc.beginEdit();
    doc.remove (*unnamed.region);
    doc.remove (*unnamed.track);
    doc.endEdit();

    // The removed guide's item is ignored.
    menus[0].choose (2);
    EXPECT_EQ (roleOf (*dub.track), Role::None);

    // The list is the one the menu was made with: the first item still names Lead.
    menus[0].choose (1);
    EXPECT_EQ (roleOf (*dub.track), Role::Double);
}

// Dub already follows Lead, so the chip menu ticks item 1 and not item 2. Choosing 2 moves Dub to
// the other guide, keeps it a Double and sends a change.
TEST_F (GuideMenu, GuideChipMenuTicksTheGuideFollowedAndStoresThePick)
{
    controller.setTrackRole (modelOf (*dub.track), Role::Double, modelOf (*lead.track));

    panel().onChooseGuide (idOf (*dub.track));
    ASSERT_EQ (menus.size(), 1u);
    const auto items = menus[0].items();
    ASSERT_EQ (items.size(), 3u);
    EXPECT_TRUE (items[1].ticked);
    EXPECT_FALSE (items[2].ticked);

    EXPECT_TRUE (sendsChange ([&] { menus[0].choose (2); }));
    EXPECT_EQ (controller.guideFor (modelOf (*dub.track)), modelOf (*unnamed.track));
    EXPECT_EQ (roleOf (*dub.track), Role::Double);

    // A track that is not in the document gets no menu.
    panel().onChooseGuide (idOf (*dub.track) + 8);
    EXPECT_EQ (menus.size(), 1u);
}

TEST_F (Actions, NoGuideMeansNoMenu)
{
    // With no guides at all, the chip menu does not open.
    panel().onChooseGuide (idOf (*dub.track));
    EXPECT_TRUE (menus.empty());
}

//==============================================================================
TEST_F (Actions, SlidersClampTheAmountIntoEveryRegionOfTheEditedTrack)
{
    // Other's modification gets a second region on Dub's track at 2.0 s, so the edited track holds
    // two modifications and both must follow the sliders.
    doc.beginEdit();
    auto other = addSilentTake ("Other", 2);
    doc.addRegion (*other.modification, dub.track, placementAt (2.0, 0.5));
    doc.endEdit();

    // 1.3 is clamped to 1.0 and -0.2 to 0.0 on both modifications, while Lead keeps its timing of
    // 1.0 and pitch of 0.0.
    EXPECT_TRUE (sendsChange ([&] { panel().onTightness (1.3); }));
    EXPECT_EQ (modelOf (*dub.modification)->timingAmount.load(), 1.0);
    EXPECT_EQ (modelOf (*other.modification)->timingAmount.load(), 1.0);

    panel().onTightness (-0.2);
    EXPECT_EQ (modelOf (*dub.modification)->timingAmount.load(), 0.0);
    EXPECT_EQ (modelOf (*other.modification)->timingAmount.load(), 0.0);
    EXPECT_EQ (modelOf (*lead.modification)->timingAmount.load(), 1.0);

    EXPECT_TRUE (sendsChange ([&] { panel().onPitch (0.25); }));
    EXPECT_EQ (modelOf (*dub.modification)->pitchAmount.load(), 0.25);
    EXPECT_EQ (modelOf (*other.modification)->pitchAmount.load(), 0.25);
    EXPECT_EQ (modelOf (*lead.modification)->pitchAmount.load(), 0.0);

    // 7.0 is clamped to 1.0.
    panel().onPitch (7.0);
    EXPECT_EQ (modelOf (*dub.modification)->pitchAmount.load(), 1.0);

    // After the pump, the panel's state shows the clamped values, not the raw ones that were sent.
    pump();
    EXPECT_EQ (editor->panel.state.tightness, 0.0);
    EXPECT_EQ (editor->panel.state.pitchAmount, 1.0);
}

TEST_F (EditorWindow, SlidersWithoutAnEditedTrackDoNothing)
{
    doc.beginEdit();
    auto take = addSilentTake ("Lead", 0);
    doc.endEdit();

    // Bound with the view role, the window has no edited track, so the sliders leave the take's
    // amounts as they were and send no change.
    bind (TARA_EDITOR_VIEW_ROLE);
    open();
    ASSERT_EQ (editor->editedTrack, nullptr);

    pump();
    const auto before = changes.messages;
    editor->panel.onTightness (0.5);
    editor->panel.onPitch (0.5);
    pump();

    EXPECT_EQ (changes.messages, before);
    EXPECT_EQ (modelOf (*take.modification)->timingAmount.load(), 1.0);
    EXPECT_EQ (modelOf (*take.modification)->pitchAmount.load(), 0.0);
}

TEST_F (Actions, BeforeSwitchesTheEditedTrackAndTellsTheHostOfItsRegions)
{
    // Earlier content changes are forgotten, so the counts below come only from switching BEFORE.
    forgetChanges();
    EXPECT_TRUE (sendsChange ([&] { panel().onBeforeAfter (true); }));

    {
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        EXPECT_EQ (controller.bypassedTracks, std::set<const ara::ARARegionSequence*> { modelOf (*dub.track) });
    }

    TaraContentUpdateFlags flags = 0;
    // Only Dub's region, on the switched track, is reported to the host, once, with the flags
    // value 30; Lead's region gets nothing.
    EXPECT_EQ (changesFor (*dub.region, &flags), 1u);
    EXPECT_EQ (flags, 30u);
    EXPECT_EQ (changesFor (*lead.region), 0u);
    EXPECT_TRUE (editor->panel.state.before);

    panel().onBeforeAfter (false);
    // bypassedTracks is shared controller state, so it is read under the state lock here as well.
    const corvane::StateLock::ScopedLockType lock (controller.stateLock);
    EXPECT_TRUE (controller.bypassedTracks.empty());
}

// The parameter: true for mute, false for solo.
class MuteAndSolo : public Actions, public ::testing::WithParamInterface<bool>
{
protected:
    // The set that press changes: the muted set for true, the soloed set for false.
    std::set<const ara::ARARegionSequence*>& trackSet()
    {
        return GetParam() ? controller.mutedTracks : controller.soloedTracks;
    }

    void press (juce::int64 track)
    {
        if (GetParam())
            panel().onMute (track);
        else
            panel().onSolo (track);
    }

    bool holds (const ara::ARARegionSequence* track)
    {
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        return trackSet().count (track) != 0;
    }
};

// Each toggle of Lead reports every region in the document, Lead's and Dub's alike, so both counts
// rise by one on each press: 1, then 2.
TEST_P (MuteAndSolo, TogglesTheTrackAndTellsTheHostOfEveryRegion)
{
    forgetChanges();
    EXPECT_TRUE (sendsChange ([&] { press (idOf (*lead.track)); }));
    EXPECT_TRUE (holds (modelOf (*lead.track)));
    EXPECT_EQ (changesFor (*lead.region), 1u);
    EXPECT_EQ (changesFor (*dub.region), 1u);

    press (idOf (*lead.track));
    EXPECT_FALSE (holds (modelOf (*lead.track)));
    EXPECT_EQ (changesFor (*lead.region), 2u);
    EXPECT_EQ (changesFor (*dub.region), 2u);
}

// The host removed a track; its lane is still on screen until the next refresh. A solo kept for
// it would silence the whole document with no lane to undo it; a mute kept for it would mute a
// new track that happens to get its address.
TEST_P (MuteAndSolo, ClickOnALaneOfATrackThatLeftTheDocumentStoresNothing)
{
    // The take is added and pumped so the window knows its lane and id before the host removes it.
    doc.beginEdit();
    auto gone = addSilentTake ("Gone", 2);
    doc.endEdit();
    pump();

    const auto goneTrack = idOf (*gone.track);
    doc.beginEdit();
    doc.remove (*gone.region);
    doc.remove (*gone.track);
    doc.endEdit();
    forgetChanges();

    // Neither the removed track's id nor an id that was never in the document (Lead's plus 16)
    // stores anything or sends a change.
    EXPECT_FALSE (sendsChange ([&] { press (goneTrack); press (idOf (*lead.track) + 16); }));

    {
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        EXPECT_TRUE (trackSet().empty());
    }

    EXPECT_EQ (changesFor (*lead.region), 0u);
    EXPECT_EQ (changesFor (*dub.region), 0u);
}

TEST_P (MuteAndSolo, ChangesTheSetOnlyUnderTheStateLock)
{
    std::atomic<bool> locked { false };
    bool changedWhileLocked = true;

    // The holder takes the state lock, signals, and sleeps 50 ms before looking at the set. A
    // press that skipped the lock would already show Dub in the set at that point.
    std::thread holder ([&]
    {
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        locked = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        changedWhileLocked = trackSet().count (modelOf (*dub.track)) != 0;
    });

    // Spins until the holder has the lock, so the press surely happens while the lock is held.
    while (! locked)
        std::this_thread::yield();

    press (idOf (*dub.track));
    holder.join();

    EXPECT_FALSE (changedWhileLocked);
    // After the holder lets go, the press has completed, so Dub is in the set.
    EXPECT_TRUE (holds (modelOf (*dub.track)));
}

// Bool() runs false and then true, named Solo and Mute.
INSTANTIATE_TEST_SUITE_P (Sets, MuteAndSolo, ::testing::Bool(),
                          [] (const auto& info) { return std::string (info.param ? "Mute" : "Solo"); });

TEST_F (Actions, SoloSilencesEveryOtherLane)
{
    // Soloing Dub marks only its lane as soloed and every other lane as silenced by the solo; a
    // second press removes the solo and with it every silenced mark.
    panel().onSolo (idOf (*dub.track));
    pump();

    for (const auto& lane : editor->panel.state.lanes)
    {
        EXPECT_EQ (lane.soloed, lane.track == modelOf (*dub.track)) << lane.name;
        EXPECT_EQ (lane.silencedBySolo, lane.track != modelOf (*dub.track)) << lane.name;
    }

    panel().onSolo (idOf (*dub.track));
    pump();

    for (const auto& lane : editor->panel.state.lanes)
        EXPECT_FALSE (lane.silencedBySolo) << lane.name;
}

//==============================================================================
TEST_F (Actions, SeekAsksTheHostsTransportAndSendsNoChange)
{
    // A negative position is clamped to 0 and sends only setPosition; with play set, 3.5 sends
    // setPosition and then startPlayback. That makes three requests in order, and no change
    // message.
    EXPECT_FALSE (sendsChange ([&] { panel().onSeek (-2.0, false); }));
    panel().onSeek (3.5, true);

    using Kind = tarahost::PlaybackRequest::Kind;
    const auto requests = doc.playbackRequests();
    ASSERT_EQ (requests.size(), 3u);
    EXPECT_EQ (requests[0].kind, Kind::setPosition);
    EXPECT_EQ (requests[0].seconds, 0.0);
    EXPECT_EQ (requests[1].kind, Kind::setPosition);
    EXPECT_EQ (requests[1].seconds, 3.5);
    EXPECT_EQ (requests[2].kind, Kind::startPlayback);
}

class HostWithoutTransport : public Actions
{
protected:
    // The document is made without a playback controller, so seeking has no transport to ask and
    // records no request.
    HostWithoutTransport() : Actions (withoutTransport()) {}

    static tarahost::DocumentOptions withoutTransport()
    {
        tarahost::DocumentOptions options;
        options.offerPlaybackController = false;
        return options;
    }
};

TEST_F (HostWithoutTransport, SeekDoesNothing)
{
    panel().onSeek (1.0, true);
    EXPECT_TRUE (doc.playbackRequests().empty());
}

//==============================================================================
// A double whose region starts 1.23456 s into its modification at 8 kHz: keys are counted from
// 9876 / 8000 = 1.2345 s, the region's start on the source's samples.
class PhraseKeys : public EditorWindow
{
protected:
    PhraseKeys()
    {
        doc.beginEdit();
        // The region starts 1.23456 s into its modification, which is the source of base below.
        take = addSilentTake ("Dub", 0, 3.0, 1.23456);
        doc.endEdit();
        bind();
        play (*take.region);
        open();
        pump();
    }

    bool sendsChange (const std::function<void()>& action)
    {
        pump();
        const auto before = changes.messages;
        action();
        pump();
        return changes.messages > before;
    }

    // Edits and cuts live on the take's modification and are keyed by source time, base plus
    // region time.
    std::map<double, PhraseEdit>& edits() { return modelOf (*take.modification)->phraseEdits; }
    std::set<double>& cuts() { return modelOf (*take.modification)->cuts; }

    static void expectEdit (const std::map<double, PhraseEdit>& edits, double key, PhraseEdit expected)
    {
        const auto found = edits.find (key);
        ASSERT_NE (found, edits.end()) << "no edit at " << key;
        EXPECT_EQ (found->second.offset, expected.offset);
        EXPECT_EQ (found->second.head, expected.head);
        EXPECT_EQ (found->second.tail, expected.tail);
    }

    corvane::CorvanePanel& panel() { return editor->panel; }
    juce::int64 region() const { return idOf (*take.region); }

    // 9876 / 8000 = 1.2345, so region time 0.5 becomes the key 1.7345.
    static constexpr double base = 9876.0 / 8000.0;
    Take take;
};

TEST_F (PhraseKeys, PhraseEditReplacesTheEditsOfThePhrase)
{
    const auto key = base + 0.5;
    // Edits 29 ms before and 29.9 ms after the key lie inside the phrase's window and are
    // replaced; the one 31 ms after lies outside it and stays.
    edits()[key - 0.029] = { 0.1, 0.0, 0.0 };
    edits()[key + 0.0299] = { 0.2, 0.0, 0.0 };
    edits()[key + 0.031] = { 0.3, 0.0, 0.0 };

    EXPECT_TRUE (sendsChange ([&] { panel().onPhraseEdit (region(), 0.5, { 0.01, 0.02, 0.03 }); }));

    ASSERT_EQ (edits().size(), 2u);
    expectEdit (edits(), key, { 0.01, 0.02, 0.03 });
    expectEdit (edits(), key + 0.031, { 0.3, 0.0, 0.0 });
    // The lane's count follows the model: the new edit plus the one left outside the window.
    EXPECT_EQ (editor->panel.state.lanes.at (0).editCount, 2);
}

TEST_F (PhraseKeys, EmptyPhraseEditOnlyRemoves)
{
    const auto key = base + 0.5;
    edits()[key] = { 0.05, 0.0, 0.0 };
    edits()[key + 0.02] = { 0.0, 0.01, 0.0 };

    // Every magnitude is 0.4 ms, below half a millisecond, so the request only removes: the edit
    // at the key and the one 20 ms after it both go.
    panel().onPhraseEdit (region(), 0.5, { 0.0004, 0.0, -0.0004 });
    EXPECT_TRUE (edits().empty());

    // A magnitude of half a millisecond is an edit.
    panel().onPhraseEdit (region(), 0.5, { 0.0, 0.0, -0.0005 });
    expectEdit (edits(), key, { 0.0, 0.0, -0.0005 });
}

// A value that is no number must not reach the model: a NaN key breaks the order of the edit
// maps and sets, and a NaN amount or position would travel on to the renders and the host.
struct NonFiniteCase
{
    const char* name;
    std::function<void (corvane::CorvanePanel&, juce::int64 region)> request;
};

void PrintTo (const NonFiniteCase& c, std::ostream* out)
{
    *out << c.name;
}

class NonFiniteRequest : public PhraseKeys, public ::testing::WithParamInterface<NonFiniteCase>
{
};

TEST_P (NonFiniteRequest, IsIgnored)
{
    // Two edits and a cut give the model something to keep; clearRecords empties the playback
    // requests, so any seek would show up below.
    edits()[base + 0.5] = { 0.01, 0.02, 0.0 };
    edits()[base + 1.2] = { 0.01, 0.0, 0.03 };
    cuts().insert (base + 1.2);
    const auto editsBefore = edits().size();
    doc.clearRecords();

    EXPECT_FALSE (sendsChange ([&] { GetParam().request (panel(), region()); }));

    EXPECT_EQ (edits().size(), editsBefore);
    EXPECT_EQ (cuts(), std::set<double> { base + 1.2 });

    for (const auto& [key, edit] : edits())
    {
        EXPECT_TRUE (std::isfinite (key));
        EXPECT_TRUE (std::isfinite (edit.offset) && std::isfinite (edit.head) && std::isfinite (edit.tail)) << key;
    }

    EXPECT_EQ (modelOf (*take.modification)->timingAmount.load(), 1.0);
    EXPECT_EQ (modelOf (*take.modification)->pitchAmount.load(), 0.0);
    EXPECT_TRUE (doc.playbackRequests().empty());
}

// Shared by the cases below, whose names say which argument carries the non-finite value.
constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
constexpr auto inf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P (Cases, NonFiniteRequest, ::testing::Values (
    NonFiniteCase { "TightnessNaN", [] (auto& p, auto) { p.onTightness (nan); } },
    NonFiniteCase { "TightnessInfinite", [] (auto& p, auto) { p.onTightness (inf); } },
    NonFiniteCase { "PitchNaN", [] (auto& p, auto) { p.onPitch (nan); } },
    NonFiniteCase { "PitchMinusInfinite", [] (auto& p, auto) { p.onPitch (-inf); } },
    NonFiniteCase { "SeekNaN", [] (auto& p, auto) { p.onSeek (nan, true); } },
    NonFiniteCase { "SeekInfinite", [] (auto& p, auto) { p.onSeek (inf, false); } },
    NonFiniteCase { "PhraseEditAtNaN", [] (auto& p, auto r) { p.onPhraseEdit (r, nan, { 0.05, 0.0, 0.0 }); } },
    NonFiniteCase { "PhraseEditWithNaNOffset", [] (auto& p, auto r) { p.onPhraseEdit (r, 0.5, { nan, 0.0, 0.0 }); } },
    NonFiniteCase { "PhraseEditWithInfiniteTail", [] (auto& p, auto r) { p.onPhraseEdit (r, 0.5, { 0.0, 0.0, inf }); } },
    NonFiniteCase { "CutAtNaN", [] (auto& p, auto r) { p.onCut (r, 0.5, 2.0, nan); } },
    NonFiniteCase { "CutOfAPhraseEndingAtNaN", [] (auto& p, auto r) { p.onCut (r, 0.5, nan, 0.8); } },
    NonFiniteCase { "CutOfAPhraseStartingAtMinusInfinite", [] (auto& p, auto r) { p.onCut (r, -inf, 2.0, 0.8); } },
    NonFiniteCase { "UncutJoiningAtNaN", [] (auto& p, auto r) { p.onUncut (r, nan, 1.2); } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (PhraseKeys, RequestsForRegionsOutsideTheDocumentDoNothing)
{
    edits()[base + 0.5] = { 0.05, 0.0, 0.0 };
    cuts().insert (base + 1.0);
    // An id 8 past the region's is not in the document; likewise for the track id 8 past the
    // take's track, used for reset.
    const auto stranger = region() + 8;

    EXPECT_FALSE (sendsChange ([&]
    {
        panel().onPhraseEdit (stranger, 0.5, {});
        panel().onCut (stranger, 0.5, 2.0, 1.5);
        panel().onUncut (stranger, 0.5, 1.0);
        panel().onResetEdits (idOf (*take.track) + 8);
    }));

    EXPECT_EQ (edits().size(), 1u);
    EXPECT_EQ (cuts().size(), 1u);
}

struct CutCase
{
    const char* name;
    // Whether a cut is expected, with its change message.
    double cutTime;     // phrase 0.5 .. 2.0, an existing cut at 1.2
    bool made;
};

class CutSpacing : public PhraseKeys, public ::testing::WithParamInterface<CutCase>
{
};

// A new cut needs more than 44 ms and no more than 46 ms of distance from the phrase's start, from
// its end and from every existing cut; the cases sit on either side of that bound.
TEST_P (CutSpacing, KeepsClearOfThePhraseEndsAndOtherCuts)
{
    cuts().insert (base + 1.2);
    const auto& c = GetParam();

    EXPECT_EQ (sendsChange ([&] { panel().onCut (region(), 0.5, 2.0, c.cutTime); }), c.made);
    EXPECT_EQ (cuts().size(), c.made ? 2u : 1u);

    if (c.made)
    {
        // The stored key is the source time base plus cutTime.
        EXPECT_EQ (cuts().count (base + c.cutTime), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, CutSpacing, ::testing::Values (
    CutCase { "TooCloseAfterThePhraseStart", 0.5 + 0.044, false },
    CutCase { "FarEnoughAfterThePhraseStart", 0.5 + 0.046, true },
    CutCase { "TooCloseBeforeThePhraseEnd", 2.0 - 0.044, false },
    CutCase { "FarEnoughBeforeThePhraseEnd", 2.0 - 0.046, true },
    CutCase { "TooCloseAfterAnotherCut", 1.2 + 0.044, false },
    CutCase { "TooCloseBeforeAnotherCut", 1.2 - 0.044, false },
    CutCase { "FarEnoughFromAnotherCut", 1.2 + 0.046, true }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (PhraseKeys, CutSplitsThePhrasesEditAndUncutJoinsItAgain)
{
    const auto phraseKey = base + 0.5;
    const auto cutKey = base + 1.2;
    edits()[phraseKey] = { 0.01, 0.02, 0.03 };

    // The cut splits the phrase's edit: the left piece keeps offset and head with no tail, and the
    // right piece, keyed at the cut, keeps offset and tail with no head.
    panel().onCut (region(), 0.5, 2.0, 1.2);

    EXPECT_EQ (cuts(), std::set<double> { cutKey });
    ASSERT_EQ (edits().size(), 2u);
    expectEdit (edits(), phraseKey, { 0.01, 0.02, 0.0 });
    expectEdit (edits(), cutKey, { 0.01, 0.0, 0.03 });

    // 6 ms away there is no cut to remove.
    EXPECT_FALSE (sendsChange ([&] { panel().onUncut (region(), 0.5, 1.206); }));
    EXPECT_EQ (cuts().size(), 1u);

    // 4 ms away the cut is found: uncut removes it and joins the two edits back into the original
    // one.
    EXPECT_TRUE (sendsChange ([&] { panel().onUncut (region(), 0.5, 1.204); }));
    EXPECT_TRUE (cuts().empty());
    ASSERT_EQ (edits().size(), 1u);
    expectEdit (edits(), phraseKey, { 0.01, 0.02, 0.03 });
}

TEST_F (PhraseKeys, CutWithoutAnEditAddsOnlyTheCut)
{
    // With no edit on the phrase, only the cut is stored, and joining the pieces later leaves no
    // empty edit behind.
    panel().onCut (region(), 0.5, 2.0, 1.2);
    EXPECT_EQ (cuts(), std::set<double> { base + 1.2 });
    EXPECT_TRUE (edits().empty());

    // Joined pieces without any edit leave none.
    panel().onUncut (region(), 0.5, 1.2);
    EXPECT_TRUE (cuts().empty());
    EXPECT_TRUE (edits().empty());
}

TEST_F (PhraseKeys, PieceThatKeepsNoMoveLosesItsEdit)
{
    // Only a start edge: the right piece would carry nothing.
    edits()[base + 0.5] = { 0.0, 0.02, 0.0 };
    // The edit has no offset and only a head, so the right piece would be all zero and is not
    // stored; the left piece keeps the head.
    panel().onCut (region(), 0.5, 2.0, 1.2);

    ASSERT_EQ (edits().size(), 1u);
    expectEdit (edits(), base + 0.5, { 0.0, 0.02, 0.0 });
}

TEST_F (PhraseKeys, UncutWithoutCutsDoesNothing)
{
    edits()[base + 0.5] = { 0.01, 0.0, 0.0 };
    // Without a cut there is nothing to join: no change message, and the edit is left as it was.
    EXPECT_FALSE (sendsChange ([&] { panel().onUncut (region(), 0.5, 1.2); }));
    EXPECT_EQ (edits().size(), 1u);
}

TEST_F (PhraseKeys, ResetClearsEveryModificationOfTheTrackOnce)
{
    // A second region of the same modification on the track, and one of another modification.
    doc.beginEdit();
    // The take's modification gets a second region on its own track at 4.0 s, and Other's
    // modification a region on it at 6.0 s.
    doc.addRegion (*take.modification, take.track, placementAt (4.0, 1.0, 0.5));
    auto other = addSilentTake ("Other", 1);
    doc.addRegion (*other.modification, take.track, placementAt (6.0, 0.5));
    doc.endEdit();

    // An all-zero edit still counts toward editCount and is cleared by the reset.
    edits()[base + 0.2] = {};
    edits()[base + 0.5] = { 0.01, 0.0, 0.0 };
    edits()[base + 0.9] = { 0.02, 0.0, 0.0 };
    cuts().insert (base + 0.7);
    modelOf (*other.modification)->cuts.insert (0.1);
    // The model was changed directly, so refresh rebuilds the panel's state before the count is
    // checked.
    editor->refresh();
    EXPECT_EQ (editor->panel.state.lanes.at (0).editCount, 5); // 3 + 1, then 1: each modification once

    // Reset clears edits and cuts of both modifications on the track and sends a change; the
    // lane's count drops to 0.
    EXPECT_TRUE (sendsChange ([&] { panel().onResetEdits (idOf (*take.track)); }));
    EXPECT_TRUE (edits().empty());
    EXPECT_TRUE (cuts().empty());
    EXPECT_TRUE (modelOf (*other.modification)->cuts.empty());
    EXPECT_EQ (editor->panel.state.lanes.at (0).editCount, 0);
}

} // namespace
