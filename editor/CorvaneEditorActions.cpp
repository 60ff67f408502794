// What the editor does for each request of the panel and the lane view. Every handler finds the
// document controller anew and matches the identities it is given against the current document
// before it reads through them; without a controller nothing happens. Edits, cuts and amounts
// end with a re-render of the regions concerned and the controller's change message, which
// refreshes every open window.
#include "CorvaneEditor.h"

#include "DocumentAccess.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

namespace
{
    using corvane::CorvaneAudioModification;
    using corvane::CorvaneDocumentController;
    using corvane::PhraseEdit;
    using corvane::Role;
    using Track = ara::ARARegionSequence;
    using Region = ara::ARAPlaybackRegion;

    // Seconds. An edit belongs to a phrase key closer than this; a new cut keeps at least this far
    // from the phrase's ends and from other cuts; a cut is found again within that; an edit whose
    // every move is below the last is no edit.
    constexpr double editMatchSec = 0.03;
    constexpr double cutSpacingSec = 0.045;
    constexpr double cutMatchSec = 0.005;
    constexpr double noEditSec = 0.0005;

    const std::vector<Track*>& tracksOf (CorvaneDocumentController& controller)
    {
        return controller.getDocument()->getRegionSequences();
    }

    bool isTrackOf (CorvaneDocumentController& controller, const Track* track)
    {
        const auto& tracks = tracksOf (controller);
        return track != nullptr && std::find (tracks.begin(), tracks.end(), track) != tracks.end();
    }

    // The track or region with this identity in the controller's document; null without a
    // controller.
    Track* findTrack (CorvaneDocumentController* controller, juce::int64 identity)
    {
        if (controller != nullptr)
            for (auto* track : tracksOf (*controller))
                if (corvane::identityOf (track) == identity)
                    return track;

        return nullptr;
    }

    Region* findRegion (CorvaneDocumentController* controller, juce::int64 identity)
    {
        if (controller != nullptr)
            for (auto* track : tracksOf (*controller))
                for (auto* region : track->getPlaybackRegions())
                    if (corvane::identityOf (region) == identity)
                        return region;

        return nullptr;
    }

    // A guide menu outlives the call that opened it: its pick finds the editor's controller anew
    // and acts only while the track and the guide are still the document's.
    CorvaneDocumentController* controllerForPick (const juce::Component::SafePointer<CorvaneEditor>& editor,
                                                  const Track* track, const Track* guide)
    {
        if (editor == nullptr)
            return nullptr;

        auto* controller = editor->findController();
        return controller != nullptr && isTrackOf (*controller, track) && isTrackOf (*controller, guide) ? controller : nullptr;
    }

    // Where the region starts in modification time, on the source's samples: edit and cut keys are
    // this plus a time from the region's start.
    double keyBase (const Region& region)
    {
        const auto startSec = region.getStartInAudioModificationTime();
        const auto rate = region.getAudioModification()->getAudioSource()->getSampleRate();

        // A source without a usable rate has no samples to round to; its keys must stay numbers.
        if (! (rate > 0.0) || ! std::isfinite (rate))
            return startSec;

        return (double) corvane::samplePosition (startSec, rate) / rate;
    }

    bool isEmpty (const PhraseEdit& edit) noexcept
    {
        return std::abs (edit.offset) < noEditSec && std::abs (edit.head) < noEditSec && std::abs (edit.tail) < noEditSec;
    }

    // Erases every edit within editMatchSec of key; gives the last one erased in key order, or an
    // all-zero edit.
    PhraseEdit eraseEditsNear (std::map<double, PhraseEdit>& edits, double key)
    {
        PhraseEdit last;

        for (auto it = edits.begin(); it != edits.end();)
        {
            if (std::abs (it->first - key) < editMatchSec)
            {
                last = it->second;
                it = edits.erase (it);
            }
            else
            {
                ++it;
            }
        }

        return last;
    }

    // A value from the panel that is no number is no request: a NaN key would break the order of
    // the edit maps and sets, and a NaN amount or position would travel on to the renders and the host.
    bool allFinite (std::initializer_list<double> values)
    {
        return std::all_of (values.begin(), values.end(), [] (double v) { return std::isfinite (v); });
    }

    // The modifications that the track's regions play, each once, in the order of their first region.
    std::vector<CorvaneAudioModification*> modificationsOf (const Track& track)
    {
        std::vector<CorvaneAudioModification*> modifications;

        for (auto* region : track.getPlaybackRegions())
            if (auto* m = &corvane::modificationOf (*region); std::find (modifications.begin(), modifications.end(), m) == modifications.end())
                modifications.push_back (m);

        return modifications;
    }

    // Every region that plays the modification, on any track: amounts, edits and cuts belong to the
    // modification, so a region elsewhere that plays it would otherwise keep the old audio.
    void rerenderRegionsOf (CorvaneDocumentController& controller, const CorvaneAudioModification& modification)
    {
        for (auto* region : modification.getPlaybackRegions())
            controller.rerenderRegion (region);
    }

    void rerenderRegionsOf (CorvaneDocumentController& controller, const std::vector<CorvaneAudioModification*>& modifications)
    {
        for (const auto* modification : modifications)
            rerenderRegionsOf (controller, *modification);
    }

    void sendChange (CorvaneDocumentController& controller)
    {
        controller.changeBroadcaster.sendChangeMessage();
    }
}

//==============================================================================
void CorvaneEditor::selectTrack (juce::int64 track)
{
    // An identity only: the refresh keeps it when it is one of the document's tracks.
    editedTrack = reinterpret_cast<Track*> (static_cast<std::intptr_t> (track));
    refresh();
}

// setTrackRole notifies the host, refreshes the alignment and sends the change message itself.
void CorvaneEditor::guidePressed()
{
    auto* controller = findController();

    if (controller == nullptr)
        return;

    auto* track = validateEditedTrack (*controller);
    const auto role = controller->getTrackRole (track) == Role::Guide ? Role::None : Role::Guide;
    controller->setTrackRole (track, role);
}

void CorvaneEditor::alignPressed()
{
    auto* controller = findController();

    if (controller == nullptr)
        return;

    auto* track = validateEditedTrack (*controller);

    switch (controller->getTrackRole (track))
    {
        case Role::Guide:
            return;

        case Role::Double:
            controller->setTrackRole (track, Role::None);
            return;

        case Role::None:
            break;
    }

    const auto guides = controller->getGuideTracks();

    if (guides.empty())
        return;

    if (guides.size() == 1)
    {
        controller->setTrackRole (track, Role::Double, guides.front());
        return;
    }

    chooseGuide (*controller, nullptr, [editor = juce::Component::SafePointer<CorvaneEditor> (this), track] (Track* guide)
    {
        auto* current = controllerForPick (editor, track, guide);

        if (current == nullptr)
            return;

        current->setTrackRole (track, Role::Double, guide);
    });
}

void CorvaneEditor::chooseGuideFor (juce::int64 trackIdentity)
{
    auto* controller = findController();
    auto* track = findTrack (controller, trackIdentity);

    if (track == nullptr)
        return;

    chooseGuide (*controller, controller->guideFor (track), [editor = juce::Component::SafePointer<CorvaneEditor> (this), track] (Track* guide)
    {
        auto* current = controllerForPick (editor, track, guide);

        if (current == nullptr)
            return;

        current->setTrackGuide (track, guide);
        current->refreshAll();
        sendChange (*current);
    });
}

void CorvaneEditor::chooseGuide (corvane::CorvaneDocumentController& controller, ara::ARARegionSequence* current, GuidePick pick)
{
    // The pick names a guide of the list as it was when the menu opened.
    const auto guides = std::make_shared<const std::vector<Track*>> (controller.getGuideTracks());

    if (guides->empty() || showMenu == nullptr)
        return;

    juce::PopupMenu menu;
    menu.addSectionHeader ("Follow which guide?");

    for (size_t j = 0; j < guides->size(); ++j)
    {
        auto* guide = (*guides)[j];
        const char* name = guide->getName();
        menu.addItem ((int) j + 1, name != nullptr && *name != 0 ? juce::String::fromUTF8 (name) : juce::String ("Track"),
                      true, guide == current);
    }

    showMenu (std::move (menu),
              juce::PopupMenu::Options().withTargetComponent (this).withMousePosition(),
              [guides, pick = std::move (pick)] (int item)
              {
                  if (item >= 1 && (size_t) item <= guides->size() && pick != nullptr)
                      pick ((*guides)[(size_t) item - 1]);
              });
}

//==============================================================================
void CorvaneEditor::tightnessReleased (double value)
{
    setAmount (&CorvaneAudioModification::timingAmount, value);
}

void CorvaneEditor::pitchReleased (double value)
{
    setAmount (&CorvaneAudioModification::pitchAmount, value);
}

void CorvaneEditor::setAmount (std::atomic<double> CorvaneAudioModification::* amount, double value)
{
    if (! allFinite ({ value }))
        return;

    auto* controller = findController();

    if (controller == nullptr)
        return;

    auto* track = validateEditedTrack (*controller);

    if (track == nullptr)
        return;

    const auto clamped = std::clamp (value, 0.0, 1.0);
    const auto modifications = modificationsOf (*track);

    // All amounts first, so that no re-render starts with a half-updated track.
    for (auto* modification : modifications)
        (modification->*amount).store (clamped);

    rerenderRegionsOf (*controller, modifications);
    sendChange (*controller);
}

void CorvaneEditor::beforeAfterPressed (bool before)
{
    auto* controller = findController();

    if (controller == nullptr)
        return;

    auto* track = validateEditedTrack (*controller);

    {
        const corvane::StateLock::ScopedLockType lock (controller->stateLock);

        if (track != nullptr)
        {
            if (before)
                controller->bypassedTracks.insert (track);
            else
                controller->bypassedTracks.erase (track);
        }
    }

    controller->publishPlaybackState();

    if (track != nullptr)
        for (auto* region : track->getPlaybackRegions())
            corvane::notifySamplesChanged (*region);

    sendChange (*controller);
}

void CorvaneEditor::seek (double seconds, bool startPlayback)
{
    if (! allFinite ({ seconds }))
        return;

    auto* controller = findController();

    if (controller == nullptr)
        return;

    auto* transport = controller->getDocumentController()->getHostPlaybackController();

    if (transport == nullptr)
        return;

    // The timer picks up the new position; no refresh, no change message.
    transport->requestSetPlaybackPosition (std::max (seconds, 0.0));

    if (startPlayback)
        transport->requestStartPlayback();
}

void CorvaneEditor::toggleMute (juce::int64 track)
{
    toggleTrackIn (&CorvaneDocumentController::mutedTracks, track);
}

void CorvaneEditor::toggleSolo (juce::int64 track)
{
    toggleTrackIn (&CorvaneDocumentController::soloedTracks, track);
}

// A lane can outlive its track until the next refresh. Only a track of the document goes into a
// set: a solo kept for a removed track would silence every region with no lane left to undo it,
// and a mute kept for one would mute a new track that reuses its address.
void CorvaneEditor::toggleTrackIn (std::set<const ara::ARARegionSequence*> CorvaneDocumentController::* set, juce::int64 trackIdentity)
{
    auto* controller = findController();
    const auto* track = findTrack (controller, trackIdentity);

    if (track == nullptr)
        return;

    {
        const corvane::StateLock::ScopedLockType lock (controller->stateLock);
        auto& tracks = controller->*set;

        if (tracks.erase (track) == 0)
            tracks.insert (track);
    }

    controller->publishPlaybackState();

    // Mute and solo change what every region plays.
    for (auto* anyTrack : tracksOf (*controller))
        for (auto* region : anyTrack->getPlaybackRegions())
            corvane::notifySamplesChanged (*region);

    sendChange (*controller);
}

//==============================================================================
void CorvaneEditor::resetEdits (juce::int64 trackIdentity)
{
    auto* controller = findController();
    auto* track = findTrack (controller, trackIdentity);

    if (track == nullptr)
        return;

    const auto modifications = modificationsOf (*track);

    for (auto* modification : modifications)
    {
        modification->phraseEdits.clear();
        modification->cuts.clear();
    }

    rerenderRegionsOf (*controller, modifications);
    sendChange (*controller);
}

void CorvaneEditor::editPhrase (juce::int64 regionIdentity, double phraseStart, corvane::PhraseEdit edit)
{
    if (! allFinite ({ phraseStart, edit.offset, edit.head, edit.tail }))
        return;

    auto* controller = findController();
    auto* region = findRegion (controller, regionIdentity);

    if (region == nullptr)
        return;

    auto& modification = corvane::modificationOf (*region);
    const auto key = keyBase (*region) + phraseStart;

    // An empty edit only removes: it resets the phrase.
    eraseEditsNear (modification.phraseEdits, key);

    if (! isEmpty (edit))
        modification.phraseEdits[key] = edit;

    rerenderRegionsOf (*controller, modification);
    sendChange (*controller);
}

void CorvaneEditor::cut (juce::int64 regionIdentity, double phraseStart, double phraseEnd, double cutTime)
{
    if (! allFinite ({ phraseStart, phraseEnd, cutTime }))
        return;

    auto* controller = findController();
    auto* region = findRegion (controller, regionIdentity);

    if (region == nullptr)
        return;

    if (cutTime - phraseStart < cutSpacingSec || phraseEnd - cutTime < cutSpacingSec)
        return;

    auto& modification = corvane::modificationOf (*region);
    const auto base = keyBase (*region);
    const auto cutKey = base + cutTime;
    auto& cuts = modification.cuts;

    if (std::any_of (cuts.begin(), cuts.end(), [cutKey] (double other) { return std::abs (other - cutKey) < cutSpacingSec; }))
        return;

    cuts.insert (cutKey);

    // The left piece keeps the phrase's move and start edge, the right piece its move and end edge.
    const auto phraseKey = base + phraseStart;
    const auto split = eraseEditsNear (modification.phraseEdits, phraseKey);

    if (! isEmpty (split))
    {
        modification.phraseEdits[phraseKey] = { split.offset, split.head, 0.0 };
        modification.phraseEdits[cutKey] = { split.offset, 0.0, split.tail };
        std::erase_if (modification.phraseEdits, [] (const auto& entry) { return isEmpty (entry.second); });
    }

    rerenderRegionsOf (*controller, modification);
    sendChange (*controller);
}

void CorvaneEditor::uncut (juce::int64 regionIdentity, double leftPhraseStart, double cutTime)
{
    if (! allFinite ({ leftPhraseStart, cutTime }))
        return;

    auto* controller = findController();
    auto* region = findRegion (controller, regionIdentity);

    if (region == nullptr)
        return;

    auto& modification = corvane::modificationOf (*region);

    if (modification.cuts.empty())
        return;

    const auto base = keyBase (*region);
    const auto cutKey = base + cutTime;

    if (std::erase_if (modification.cuts, [cutKey] (double other) { return std::abs (other - cutKey) < cutMatchSec; }) == 0)
        return;

    // The joined phrase keeps the left piece's move and start edge and the right piece's end edge.
    const auto leftKey = base + leftPhraseStart;
    const auto left = eraseEditsNear (modification.phraseEdits, leftKey);
    const auto right = eraseEditsNear (modification.phraseEdits, cutKey);
    const PhraseEdit joined { left.offset, left.head, right.tail };

    if (! isEmpty (joined))
        modification.phraseEdits[leftKey] = joined;

    rerenderRegionsOf (*controller, modification);
    sendChange (*controller);
}
