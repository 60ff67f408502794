// The refresh: the controller's state turned into what the window shows. It rebuilds everything
// on every call and copies only shared pointers, never audio or overview data.
#include "CorvaneEditor.h"

#include "DocumentAccess.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

namespace
{
    using corvane::CorvaneDocumentController;
    using corvane::Role;
    using Track = ara::ARARegionSequence;
    using Tracks = std::vector<Track*>;

    // A null track, a null name or an empty name all give "Track", so every row, lane and guide
    // label has some text.
    juce::String nameOf (const Track* track)
    {
        if (track != nullptr)
            if (const char* name = track->getName(); name != nullptr && *name != 0)
                return juce::String::fromUTF8 (name);

        return "Track";
    }

    // "x.x": fixed notation, one decimal, whatever the process's locale.
    juce::String oneDecimal (double value)
    {
        std::ostringstream out;
        // The classic locale keeps the decimal separator a point: 12.345 becomes "12.3" even where
        // the process's locale writes a comma.
        out.imbue (std::locale::classic());
        out.setf (std::ios::fixed);
        out.precision (1);
        out << value;
        return out.str();
    }

    // The nearest integer, a half going to the even neighbour, written like any integer.
    juce::String roundedToEven (double value)
    {
        // Infinite, NaN or huge values skip the rounding and are written as juce::String writes a
        // double; the bound keeps the cast to int64 defined.
        if (! std::isfinite (value) || std::abs (value) > 1.0e15)
            return juce::String (value);

        // 2.5 gives below 2 and fraction 0.5, so rounded is first 3, then 2 because 2 is even; 3.5
        // stays 4; -2.5 gives below -3, odd, so it stays -2.
        const auto below = std::floor (value);
        const auto fraction = value - below;
        auto rounded = fraction < 0.5 ? below : below + 1.0;

        if (fraction == 0.5 && std::fmod (below, 2.0) == 0.0)
            rounded = below;

        return juce::String ((juce::int64) rounded);
    }

    bool isIn (CorvaneDocumentController& controller, const std::set<const Track*>& tracks, const Track* track)
    {
        // The sets are read under the controller's state lock, the same lock the mute, solo and
        // before handlers hold while they change them.
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        return tracks.count (track) != 0;
    }

    // Counts the document's doubles whose guide is this track, across every track and not only
    // those with lanes.
    int followersOf (CorvaneDocumentController& controller, const Tracks& tracks, const Track* guide)
    {
        int count = 0;

        for (auto* track : tracks)
            if (controller.getTrackRole (track) == Role::Double && controller.guideFor (track) == guide)
                ++count;

        return count;
    }

    juce::String doubleStatus (const corvane::TrackStatus& status, bool withMaximum)
    {
        // Pending wins over aligned: while any region still aligns the status reads "aligning...",
        // even if others already have results; with neither, the controller's message stands.
        if (status.numPending > 0)
            return "aligning...";

        // With the maximum, as on a lane, avg 3.26 and max 12.5 read "avg 3.3 / max 12 ms"; a row
        // shows only "avg 3.3 ms".
        if (status.numAligned > 0)
            return withMaximum ? "avg " + oneDecimal (status.avgCorrectionMs) + " / max " + roundedToEven (status.maxCorrectionMs) + " ms"
                               : "avg " + oneDecimal (status.avgCorrectionMs) + " ms";

        return status.message;
    }

    juce::String rowStatus (CorvaneDocumentController& controller, Track* track, Role role)
    {
        // A guide's row gets an empty status.
        switch (role)
        {
            case Role::None:   return "not aligned";
            case Role::Double: return doubleStatus (controller.getTrackStatus (track), false);
            case Role::Guide:  break;
        }

        return {};
    }

    juce::String hintFor (const corvane::PanelState& state)
    {
        // Without a controller the state stays default, so this hint shows whatever the role field
        // holds.
        if (! state.ara)
            return "Open TANDRIX as an ARA extension (Studio Pro: Event FX / Logic, Cubase, Pro Tools, REAPER).";

        switch (state.role)
        {
            case Role::Double:
                // For a double, pending alignment comes first, then the controller's message, then
                // the waiting text.
                if (state.numPending > 0)
                    return "Aligning...";
                return state.message.isNotEmpty() ? state.message : juce::String ("Waiting for audio...");

            case Role::Guide:
                return state.followers > 0 ? "Aligning..." : "This track is the guide. Press ALIGN TO GUIDE on the doubles.";

            case Role::None:
                break;
        }

        // A track without a role gets a hint that depends only on whether the document has any
        // guide.
        return state.anyGuide ? "Press ALIGN TO GUIDE to lock this track to the guide."
                              : "Set one track as GUIDE, then press ALIGN TO GUIDE on the doubles.";
    }

    // Appends the lanes of one refresh; a track gets at most one lane, and only with regions.
    class LaneBuilder
    {
    public:
        LaneBuilder (CorvaneDocumentController& c, const Tracks& t, const Track* host, const Track* edited,
                     std::vector<corvane::Lane>& l)
            : controller (c), tracks (t), hostTrack (host), editedTrack (edited), lanes (l)
        {
        }

        void add (Track* track)
        {
            // A track already shown is skipped, so fillState can offer tracks again in later
            // passes; the first pass that adds a track fixes its place.
            if (track == nullptr || track->getPlaybackRegions().empty() || ! shown.insert (track).second)
                return;

            const auto role = controller.getTrackRole (track);

            corvane::Lane lane;
            lane.track = track;
            lane.name = nameOf (track);
            lane.isDouble = role == Role::Double;
            lane.isGuide = role == Role::Guide;
            lane.isEdited = track == editedTrack;
            lane.isHost = track == hostTrack;
            // Each of these three lookups takes the state lock on its own.
            lane.before = isIn (controller, controller.bypassedTracks, track);
            lane.overviews = controller.getTrackOverviews (track);
            lane.muted = isIn (controller, controller.mutedTracks, track);
            lane.soloed = isIn (controller, controller.soloedTracks, track);
            lane.editCount = editCountOf (*track);

            // Only a double gets results, guide name and guide overviews; a double whose guide is
            // null gets the results and status but no guide.
            if (lane.isDouble)
            {
                collectResults (*track, lane.results);

                if (auto* guide = controller.guideFor (track))
                {
                    lane.guideName = nameOf (guide);
                    lane.guideOverviews = controller.getTrackOverviews (guide);
                }

                lane.status = doubleStatus (controller.getTrackStatus (track), true);
            }
            else if (lane.isGuide)
            {
                // For example "2 following"; the count runs over all of the document's tracks.
                lane.status = juce::String (followersOf (controller, tracks, track)) + " following";
            }
            else
            {
                lane.status = "click, then ALIGN TO GUIDE";
            }

            lanes.push_back (std::move (lane));
        }

    private:
        // A modification that plays several regions of the track counts once.
        static int editCountOf (const Track& track)
        {
            std::set<const corvane::CorvaneAudioModification*> seen;
            int count = 0;

            for (auto* region : track.getPlaybackRegions())
            {
                const auto& modification = corvane::modificationOf (*region);

                // Two regions that share one modification with 3 edits and 1 cut count 4, not 8.
                if (seen.insert (&modification).second)
                    count += (int) (modification.phraseEdits.size() + modification.cuts.size());
            }

            return count;
        }

        void collectResults (const Track& track, std::vector<corvane::SharedResult>& results)
        {
            // Holds the state lock while reading the results map; a region without a result adds
            // nothing, so a lane can hold fewer results than the track has regions.
            const corvane::StateLock::ScopedLockType lock (controller.stateLock);

            for (auto* region : track.getPlaybackRegions())
                if (const auto found = controller.results.find (region); found != controller.results.end())
                    results.push_back (found->second);
        }

        CorvaneDocumentController& controller;
        const Tracks& tracks;
        const Track* hostTrack;
        const Track* editedTrack;
        std::vector<corvane::Lane>& lanes;
        std::set<const Track*> shown;
    };

    // What a refresh writes into the panel and the lane view.
    struct Shown
    {
        corvane::PanelState state;
        juce::String hint;
        double sampleRate, timelineStart, timelineEnd, viewStart, viewLength;
        float vScroll;

        static Shown of (const corvane::CorvanePanel& panel)
        {
            const auto& view = panel.laneView;
            return { panel.state, view.hint, view.sampleRate, view.timelineStart, view.timelineEnd,
                     view.viewStart, view.viewLength, view.vScroll };
        }

        // Any difference in panel state, hint, sample rate, timeline or view range counts as
        // something new.
        bool operator== (const Shown&) const = default;
    };

    // Sizes the timeline to what the lanes and the overview bar cover, and keeps the peak cache
    // of the results that are still shown.
    void fitTimeline (corvane::LaneView& view)
    {
        // The last overview or result with a positive rate sets the view's sample rate; endSec is
        // the latest end seen.
        auto endSec = 0.0;
        std::map<const corvane::RegionResult*, corvane::LaneView::Cached> cache;

        const auto cover = [&] (const corvane::SharedOverview& overview)
        {
            if (overview == nullptr || ! (overview->sampleRate > 0.0))
                return;

            view.sampleRate = overview->sampleRate;
            // playStart 48000 and numSamples 96000 at 48000 Hz end at 3 s.
            endSec = std::max (endSec, (double) (overview->playStart + overview->numSamples) / overview->sampleRate);
        };

        for (const auto& overview : view.guideOverviews)
            cover (overview);

        for (const auto& lane : view.lanes)
        {
            for (const auto& overview : lane.overviews)
                cover (overview);

            for (const auto& result : lane.results)
            {
                if (result == nullptr || ! (result->sampleRate > 0.0))
                    continue;

                view.sampleRate = result->sampleRate;

                // Only results that are still shown carry their peak entry into the new cache; the
                // rest are dropped when the cache is replaced below.
                if (auto entry = view.peakCache.extract (result.get()); ! entry.empty())
                    cache.insert (std::move (entry));

                // A result without unaligned audio only counts its start.
                const auto numSamples = result->unalignedAudio != nullptr ? result->unalignedAudio->getNumSamples() : 0;
                endSec = std::max (endSec, (double) result->playStart / result->sampleRate + (double) numSamples / result->sampleRate);
            }
        }

        view.peakCache = std::move (cache);

        // With nothing covered the timeline and view keep their previous values, though the cache
        // has already been replaced.
        if (! (endSec > 0.0))
            return;

        view.timelineStart = 0.0;
        // Half a second past the end: an end of 3 s gives a timeline of 0 to 3.5 s.
        view.timelineEnd = endSec + 0.5;

        // Until the user zooms or scrolls, the view shows the whole timeline.
        if (! view.userView)
        {
            view.viewStart = 0.0;
            view.viewLength = std::max (endSec + 0.5, 0.05);
        }

        view.clampView();
    }
}

void CorvaneEditor::refresh()
{
    // Found anew on every refresh, so a new controller is listened to and a gone one dropped; null
    // stops listening.
    auto* controller = findController();
    listenTo (controller);

    corvane::PanelState state;
    state.ara = controller != nullptr;

    if (controller != nullptr)
        fillState (*controller, state);

    auto& view = panel.laneView;
    // Taken before anything is written, for the comparison at the end.
    const auto shownBefore = Shown::of (panel);

    panel.state = std::move (state);
    // The view gets copies of the lane and overview lists; fitTimeline reads them, so it runs
    // after.
    view.lanes = panel.state.lanes;
    view.guideOverviews = panel.state.guideOverviews;
    view.hint = hintFor (panel.state);
    fitTimeline (view);

    // Most refreshes find nothing new; repainting the window for them would cost a whole paint
    // several times a second while the host plays.
    if (Shown::of (panel) == shownBefore)
        return;

    // Both are repainted, since the panel's own controls read the state as well as the lane view.
    view.repaint();
    panel.repaint();
}

void CorvaneEditor::fillState (corvane::CorvaneDocumentController& controller, corvane::PanelState& state)
{
    auto* hostTrack = findHostTrack();
    // May replace the edited track with the host track; the result can still be null.
    auto* edited = validateEditedTrack (controller);
    const auto& tracks = controller.getDocument()->getRegionSequences();
    const auto guides = controller.getGuideTracks();
    const auto editedRole = controller.getTrackRole (edited);
    // The edited track itself when it is a guide, else its guide, which is null for a track that
    // follows none.
    auto* editedGuide = editedRole == Role::Guide ? edited : controller.guideFor (edited);

    for (auto* track : tracks)
    {
        // Tracks without regions get no row, the same rule the lanes use.
        if (track->getPlaybackRegions().empty())
            continue;

        const auto role = controller.getTrackRole (track);
        state.rows.push_back ({ track, nameOf (track), role, rowStatus (controller, track, role), track == hostTrack });
    }

    state.editedTrack = edited;
    state.role = editedRole;
    state.trackName = nameOf (edited);
    state.anyGuide = ! guides.empty();
    state.numGuides = (int) guides.size();

    // With no guide of its own, the edited track names the only guide when there is exactly one,
    // the guide that ALIGN uses without a menu.
    if (editedGuide != nullptr)
        state.guideName = nameOf (editedGuide);
    else if (guides.size() == 1)
        state.guideName = nameOf (guides.front());

    // Followers are counted only when the edited track is itself a guide.
    if (editedGuide != nullptr && editedRole == Role::Guide)
        state.followers = followersOf (controller, tracks, editedGuide);

    const auto status = controller.getTrackStatus (edited);
    state.numRegions = status.numRegions;
    state.numAligned = status.numAligned;
    state.numPending = status.numPending;
    state.avgCorrectionMs = status.avgCorrectionMs;
    state.maxCorrectionMs = status.maxCorrectionMs;
    state.message = status.message;
    state.numPitchOk = status.numPitchOk;
    state.numPitchFailed = status.numPitchFailed;
    state.maxPitchDeviationCents = status.maxPitchDeviationCents;

    // The first region's modification stands for the track: setAmount stores the same clamped
    // value in each modification the track plays.
    if (edited != nullptr && ! edited->getPlaybackRegions().empty())
    {
        const auto& modification = corvane::modificationOf (*edited->getPlaybackRegions().front());
        state.tightness = modification.timingAmount.load();
        state.pitchAmount = modification.pitchAmount.load();
    }

    state.before = edited != nullptr && isIn (controller, controller.bypassedTracks, edited);

    // Each guide followed by its doubles, then the doubles without a guide track, then the rest.
    LaneBuilder lanes (controller, tracks, hostTrack, edited, state.lanes);

    // With A a guide, B a double of A and C with no role, the lanes come out A, B, C; doubles
    // whose guide is not among the guide tracks wait for the next pass.
    for (auto* guide : guides)
    {
        lanes.add (guide);

        for (auto* track : tracks)
            if (controller.getTrackRole (track) == Role::Double && controller.guideFor (track) == guide)
                lanes.add (track);
    }

    for (auto* track : tracks)
        if (controller.getTrackRole (track) == Role::Double)
            lanes.add (track);

    for (auto* track : tracks)
        lanes.add (track);

    // The overview bar shows only the first guide's overviews.
    if (! guides.empty())
        state.guideOverviews = controller.getTrackOverviews (guides.front());

    // Any soloed lane silences every lane that is not soloed: with only B soloed, A and C are
    // marked silenced.
    const auto anySoloed = std::any_of (state.lanes.begin(), state.lanes.end(), [] (const auto& lane) { return lane.soloed; });

    for (auto& lane : state.lanes)
        lane.silencedBySolo = anySoloed && ! lane.soloed;
}
