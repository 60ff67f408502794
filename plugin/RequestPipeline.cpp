// Keeps every double region aligned: refreshAll decides on the message thread which regions need
// a new alignment, reads their audio and their guide's audio through ARA and hands the engine
// work to the pool; the results come back to the message thread, where publish stores them.
#include "CorvaneDocumentController.h"
#include "DocumentAccess.h"
#include "PoolJob.h"
#include "RegionRendering.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace corvane
{

namespace
{
    const char* const chooseGuideMessage = "Choose which guide this track follows.";
    const char* const rateMismatchMessage = "Guide and this track have different sample rates.";
    const char* const noGuideAudioMessage = "The guide has no audio at this region.";
    const char* const alignFailedMessage = "Could not align this region.";

    // Sources whose rates lie closer than this count as running at the same rate.
    constexpr double rateToleranceHz = 0.5;
    // A phrase edit applies to a region whose start lies at most this far after the edit's key.
    constexpr double editKeyLeadSec = 0.05;

    using ControllerRef = juce::WeakReference<CorvaneDocumentController>;
    using MutableBuffer = std::shared_ptr<juce::AudioBuffer<float>>;

    double sourceRateOf (const ara::ARAPlaybackRegion& region)
    {
        return region.getAudioModification()->getAudioSource()->getSampleRate();
    }

    // count samples of the source from start on, all its channels; zeros outside the source. Null
    // when nothing can be read (no sample access, a failed read, or more than a buffer holds).
    MutableBuffer readSource (ara::ARAAudioSource& source, int64_t start, int64_t count)
    {
        if (count < 1 || count > std::numeric_limits<int>::max())
            return nullptr;

        ara::ARAAudioSourceReader reader (&source);

        if (! reader.isValid())
            return nullptr;

        const auto numChannels = std::max (1, (int) source.getChannelCount());
        auto buffer = std::make_shared<juce::AudioBuffer<float>> (numChannels, (int) count);
        buffer->clear();

        const auto first = std::max (start, (int64_t) 0);
        const auto end = std::min (start + count, (int64_t) source.getSampleCount());

        if (first < end)
        {
            std::vector<float*> channels ((size_t) numChannels);

            for (int c = 0; c < numChannels; ++c)
                channels[(size_t) c] = buffer->getWritePointer (c, (int) (first - start));

            if (! reader.read (channels.data(), numChannels, first, (int) (end - first)))
                return nullptr;
        }

        return buffer;
    }

    // Adds the part's channel mean into the mono mix from the given sample on.
    void addMonoMix (const juce::AudioBuffer<float>& part, juce::AudioBuffer<float>& mix, int offset)
    {
        const auto numChannels = part.getNumChannels();
        const auto gain = 1.0f / (float) std::max (1, numChannels);
        auto* out = mix.getWritePointer (0, offset);

        for (int i = 0; i < part.getNumSamples(); ++i)
        {
            float mono = 0.0f;

            for (int c = 0; c < numChannels; ++c)
                mono += part.getSample (c, i) * gain;

            out[i] += mono;
        }
    }

    // The shortest text that reads back as the same double: a move of any size shows.
    std::string exactText (double value)
    {
        char text[32];
        const auto written = std::to_chars (std::begin (text), std::end (text), value);
        return std::string (text, written.ptr);
    }

    // The region part of a request signature: its start on the timeline and its span in its
    // modification, in samples of its source.
    std::string regionSignature (const ara::ARAPlaybackRegion& region)
    {
        const auto rate = sourceRateOf (region);
        const auto modStartSec = region.getStartInAudioModificationTime();

        return std::to_string (samplePosition (region.getStartInPlaybackTime(), rate))
             + ":" + std::to_string (samplePosition (modStartSec, rate))
             + ":" + std::to_string (samplePosition (modStartSec + region.getDurationInAudioModificationTime(), rate))
             + "|";
    }

    // One group per guide region, in the guide track's order.
    std::string guideSignature (const ara::ARARegionSequence* guide)
    {
        std::string signature;

        if (guide == nullptr)
            return signature;

        for (auto* guideRegion : guide->getPlaybackRegions())
        {
            const auto* source = guideRegion->getAudioModification()->getAudioSource();
            const auto guideRate = source->getSampleRate();
            const auto guideModStartSec = guideRegion->getStartInAudioModificationTime();

            signature += std::to_string ((int64_t) reinterpret_cast<intptr_t> (source))
                       + ":" + exactText (guideRegion->getStartInPlaybackTime())
                       + ":" + std::to_string (samplePosition (guideModStartSec, guideRate))
                       + ":" + std::to_string (samplePosition (guideModStartSec + guideRegion->getDurationInAudioModificationTime(), guideRate))
                       + ";";
        }

        return signature;
    }

    // Compares without joining the parts: the guide part is shared by every region of a double.
    bool signatureIs (const juce::String& signature, std::string_view regionPart, std::string_view guidePart)
    {
        const std::string_view text (signature.toRawUTF8());
        return text.size() == regionPart.size() + guidePart.size()
            && text.substr (0, regionPart.size()) == regionPart
            && text.substr (regionPart.size()) == guidePart;
    }

    // NaN counts as equal to itself, so that a value that is not a number cannot make a result
    // look stale for ever.
    bool sameValue (double a, double b)
    {
        return a == b || (std::isnan (a) && std::isnan (b));
    }

    bool sameShifts (const ManualShifts& a, const ManualShifts& b)
    {
        const auto sameEdit = [] (const auto& x, const auto& y)
        {
            return sameValue (x.first, y.first) && sameValue (x.second.offset, y.second.offset)
                && sameValue (x.second.head, y.second.head) && sameValue (x.second.tail, y.second.tail);
        };

        return std::equal (a.cuts.begin(), a.cuts.end(), b.cuts.begin(), b.cuts.end(), sameValue)
            && std::equal (a.edits.begin(), a.edits.end(), b.edits.begin(), b.edits.end(), sameEdit);
    }

    // Whether the result was rendered with what the modification now holds for the region.
    bool renderedWith (const RegionResult& result, double timingAmount, double pitchAmount, const ManualShifts& manual)
    {
        return sameValue (result.timingAmount, timingAmount) && sameValue (result.pitchAmount, pitchAmount)
            && sameShifts (result.manual, manual);
    }

    // Jobs carry everything by value and resolve the controller only back on the message thread.
    void postResult (ControllerRef controller, ara::ARAPlaybackRegion* region, uint64_t ticket,
                     std::shared_ptr<const RegionResult> result)
    {
        juce::MessageManager::callAsync ([controller, region, ticket, result = std::move (result)]() mutable
        {
            if (auto* documentController = controller.get())
                documentController->publish (region, ticket, std::move (result));
        });
    }

    // A job asked to stop posts nothing: the controller that asked either is going or has
    // forgotten the region's job already.
    class RequestJob : public PoolJob
    {
    public:
        RequestJob (ControllerRef c, ara::ARAPlaybackRegion* r, uint64_t t, RegionRequest q)
            : PoolJob ("Align region", t), controller (std::move (c)), region (r), request (std::move (q))
        {
        }

        JobStatus runJob() override
        {
            request.stop = stopQuery();
            auto result = alignRegion (request);

            if (result != nullptr && ! shouldExit())
                postResult (controller, region, ticket, std::move (result));

            return jobHasFinished;
        }

    private:
        ControllerRef controller;
        ara::ARAPlaybackRegion* region;
        RegionRequest request;
    };

    class RerenderJob : public PoolJob
    {
    public:
        RerenderJob (ControllerRef c, ara::ARAPlaybackRegion* r, uint64_t t, std::shared_ptr<const RegionResult> s,
                     double timing, double pitch, ManualShifts m)
            : PoolJob ("Render region", t), controller (std::move (c)), region (r), stored (std::move (s)),
              timingAmount (timing), pitchAmount (pitch), manual (std::move (m))
        {
        }

        // The analysis, the audio and the pitch tracks are shared with the stored result; only
        // the render fields are made anew.
        JobStatus runJob() override
        {
            auto copy = std::make_shared<RegionResult> (*stored);
            copy->renderedAudio = renderAligned (*stored->analysis, *stored->unalignedAudio, timingAmount, pitchAmount,
                                                 *copy, manual, stopQuery());
            stored.reset();

            if (copy->renderedAudio != nullptr && ! shouldExit())
                postResult (controller, region, ticket, std::move (copy));

            return jobHasFinished;
        }

    private:
        ControllerRef controller;
        ara::ARAPlaybackRegion* region;
        std::shared_ptr<const RegionResult> stored;
        double timingAmount, pitchAmount;
        ManualShifts manual;
    };
} // namespace

//==============================================================================
// Read once per double track and refresh, so that each of the double's regions costs what its
// own span needs, not what the whole guide track holds.
struct CorvaneDocumentController::GuideSnapshot
{
    struct Placed
    {
        double startSec = 0.0;
        size_t order = 0; // position in the guide track's order
        ara::ARAPlaybackRegion* region = nullptr;
    };

    ara::ARARegionSequence* track = nullptr;
    std::string signature;            // the guide part of every request signature
    juce::String signatureText;       // the same, converted once
    bool readable = true;             // every guide region's source allows sample access
    std::vector<double> sampleRates;  // of the guide regions' sources, each once
    std::vector<Placed> byStart;      // the guide regions in order of their start on the timeline
    double longestSec = 0.0;          // the longest guide region on the timeline

    explicit GuideSnapshot (ara::ARARegionSequence* guide)
        : track (guide), signature (guideSignature (guide)), signatureText (signature)
    {
        if (guide == nullptr)
            return;

        for (auto* guideRegion : guide->getPlaybackRegions())
        {
            const auto& source = *guideRegion->getAudioModification()->getAudioSource();
            readable = readable && source.isSampleAccessEnabled();

            if (std::find (sampleRates.begin(), sampleRates.end(), source.getSampleRate()) == sampleRates.end())
                sampleRates.push_back (source.getSampleRate());

            const auto startSec = guideRegion->getStartInPlaybackTime();
            longestSec = std::max (longestSec, std::max (guideRegion->getEndInPlaybackTime(), startSec) - startSec);
            byStart.push_back ({ startSec, byStart.size(), guideRegion });
        }

        std::stable_sort (byStart.begin(), byStart.end(), [] (auto& a, auto& b) { return a.startSec < b.startSec; });
    }

    bool hasRateOtherThan (double rate) const
    {
        return std::any_of (sampleRates.begin(), sampleRates.end(),
                            [rate] (double other) { return std::abs (other - rate) > rateToleranceHz; });
    }

    // The guide regions that may overlap the samples [from, to) at the given rate, in the guide
    // track's order (the order in which they are mixed). A sample of slack on each side keeps
    // every region whose rounded bounds could reach into the span.
    std::vector<ara::ARAPlaybackRegion*> regionsNear (int64_t from, int64_t to, double rate) const
    {
        const auto earliestSec = (double) (from - 2) / rate - longestSec;
        const auto latestSec = (double) (to + 2) / rate;
        auto first = std::lower_bound (byStart.begin(), byStart.end(), earliestSec,
                                       [] (const Placed& placed, double sec) { return placed.startSec < sec; });

        std::vector<Placed> near;

        for (; first != byStart.end() && first->startSec < latestSec; ++first)
            near.push_back (*first);

        std::sort (near.begin(), near.end(), [] (auto& a, auto& b) { return a.order < b.order; });

        std::vector<ara::ARAPlaybackRegion*> regions;
        regions.reserve (near.size());

        for (const auto& placed : near)
            regions.push_back (placed.region);

        return regions;
    }
};

void CorvaneDocumentController::refreshAll()
{
    for (auto* track : getDocument()->getRegionSequences())
    {
        const auto role = getTrackRole (track);

        if (role == Role::Guide)
        {
            for (auto* region : track->getPlaybackRegions())
                roleEntry (*region, track).role = Role::Guide;
        }
        else if (role == Role::Double)
        {
            const GuideSnapshot guide (guideFor (track));
            const auto key = guide.track != nullptr ? guideKey (guide.track).toStdString() : std::string();

            for (auto* region : track->getPlaybackRegions())
            {
                auto& entry = roleEntry (*region, track);
                entry.role = Role::Double;

                if (guide.track != nullptr && entry.guideKey.empty())
                    entry.guideKey = key;

                requestRegion (region, guide);
            }
        }

        // A region that no longer aligns needs no job either.
        if (role != Role::Double)
        {
            for (auto* region : track->getPlaybackRegions())
            {
                stopRegionJob (region);
                dropResult (region);
            }
        }
    }

    // Whatever the refresh dropped stops playing now.
    publishPlaybackState();
}

void CorvaneDocumentController::requestRegion (ara::ARAPlaybackRegion* region, const GuideSnapshot& guide)
{
    const auto regionPart = regionSignature (*region);
    bool current = false; // the stored result fits the positions

    {
        const StateLock::ScopedLockType lock (stateLock);

        if (pending.count (region) != 0)
            return;

        const auto stored = results.find (region);

        if (stored != results.end() && signatureIs (stored->second->signature, regionPart, guide.signature))
            current = true;
    }

    // A result that stays, whether it fits or plays on until the region can be aligned again,
    // plays with what the modification holds now: amounts, edits or cuts changed by a restore or
    // while its job ran reach it here, since a re-render needs no audio.
    if (current || ! requestAlignment (region, guide, regionPart))
        rerenderIfSettingsChanged (region);
}

bool CorvaneDocumentController::requestAlignment (ara::ARAPlaybackRegion* region, const GuideSnapshot& guide,
                                                  const std::string& regionPart)
{
    if (guide.track == nullptr)
    {
        setStatus (region, chooseGuideMessage);
        dropResult (region);
        return false;
    }

    auto& source = *region->getAudioModification()->getAudioSource();

    if (! source.isSampleAccessEnabled())
    {
        needsRefresh = true;
        return false;
    }

    const auto rate = source.getSampleRate();
    const auto span = spanOf (*region, rate);

    if (span.length <= 0)
        return false;

    const auto unaligned = readSource (source, span.modStart, span.length);

    if (! guide.readable)
    {
        needsRefresh = true;
        return false;
    }

    // A span too long for one buffer cannot be mixed; it ends like an unreadable region.
    MutableBuffer guideMix;

    if (span.length <= std::numeric_limits<int>::max())
    {
        guideMix = std::make_shared<juce::AudioBuffer<float>> (1, (int) span.length);
        guideMix->clear();
    }

    const juce::String status (guide.hasRateOtherThan (rate) ? rateMismatchMessage : "");
    bool mixed = false;

    for (auto* guideRegion : guide.regionsNear (span.playStart, span.playStart + span.length, rate))
    {
        auto& guideSource = *guideRegion->getAudioModification()->getAudioSource();

        if (std::abs (guideSource.getSampleRate() - rate) > rateToleranceHz)
            continue;

        const auto guideStart = samplePosition (guideRegion->getStartInPlaybackTime(), rate);
        const auto guideEnd = std::max (samplePosition (std::max (guideRegion->getEndInPlaybackTime(),
                                                                  guideRegion->getStartInPlaybackTime()), rate),
                                        guideStart);
        const auto from = std::max (span.playStart, guideStart);
        const auto to = std::min (span.playStart + span.length, guideEnd);

        if (from >= to || guideMix == nullptr)
            continue;

        const auto guideModStart = samplePosition (guideRegion->getStartInAudioModificationTime(), guideSource.getSampleRate());
        const auto part = readSource (guideSource, from + guideModStart - guideStart, to - from);

        if (part == nullptr)
            continue;

        addMonoMix (*part, *guideMix, (int) (from - span.playStart));
        mixed = true;
    }

    if (mixed && unaligned != nullptr)
    {
        submitRequest (region, juce::String (regionPart) + guide.signatureText, unaligned, guideMix, rate, span.playStart);
        return true;
    }

    // The region's older result, if any, plays on.
    setStatus (region, status.isNotEmpty() ? status : juce::String (noGuideAudioMessage));
    return false;
}

void CorvaneDocumentController::submitRequest (ara::ARAPlaybackRegion* region, juce::String signature,
                                               SharedBuffer unaligned, SharedBuffer guideMix, double sampleRate,
                                               int64_t playStart)
{
    const auto& modification = modificationOf (*region);

    RegionRequest request;
    request.unaligned = std::move (unaligned);
    request.guideMix = std::move (guideMix);
    request.sampleRate = sampleRate;
    request.timingAmount = modification.timingAmount.load();
    request.pitchAmount = modification.pitchAmount.load();
    request.manual = manualFor (region);
    request.playStart = playStart;
    request.signature = std::move (signature);
    request.region = region;
    request.progress = jobProgress;

    {
        const StateLock::ScopedLockType lock (stateLock);
        pending.insert (region);
        statusMessages.erase (region);
    }

    changeBroadcaster.sendChangeMessage();
    pool.addJob (new RequestJob (ControllerRef (this), region, issueTicket (region, true), std::move (request)), true);
}

uint64_t CorvaneDocumentController::issueTicket (const ara::ARAPlaybackRegion* region, bool aligns)
{
    auto& newest = newestJobs[region];

    // What a job superseded by this one brings back would not be published.
    if (newest.ticket != 0)
        stopJob (newest.ticket);

    newest = { ++lastTicket, aligns };
    return lastTicket;
}

void CorvaneDocumentController::stopJob (uint64_t ticket)
{
    struct Ticketed : juce::ThreadPool::JobSelector
    {
        explicit Ticketed (uint64_t t) : ticket (t) {}

        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            const auto* poolJob = dynamic_cast<PoolJob*> (job);
            return poolJob != nullptr && poolJob->ticket == ticket;
        }

        uint64_t ticket;
    };

    // The pool looks at its jobs under its own lock, so only a job still in it can match. One not
    // yet started is removed; a running one is asked to stop, and nothing waits for it.
    Ticketed selector (ticket);
    pool.removeAllJobs (true, 0, &selector);
}

void CorvaneDocumentController::stopRegionJob (const ara::ARAPlaybackRegion* region)
{
    const auto newest = newestJobs.find (region);

    if (newest == newestJobs.end())
        return;

    stopJob (newest->second.ticket);
    newestJobs.erase (newest);

    const StateLock::ScopedLockType lock (stateLock);
    pending.erase (region);
}

void CorvaneDocumentController::setStatus (const ara::ARAPlaybackRegion* region, const juce::String& message)
{
    const StateLock::ScopedLockType lock (stateLock);
    statusMessages[region] = message;
}

bool CorvaneDocumentController::dropResult (ara::ARAPlaybackRegion* region)
{
    // Only this thread changes results, so it may look without the lock; the lock is taken only
    // to change them, which keeps the renderer's try of it from failing on every host edit.
    if (results.count (region) == 0)
        return false;

    // Freed after the lock is released.
    decltype (results)::node_type dropped;

    {
        const StateLock::ScopedLockType lock (stateLock);
        dropped = results.extract (region);
    }

    if (! dropped)
        return false;

    // The published playback state still holds the result; it goes when that is replaced.
    dropped = {};
    notifySamplesChanged (*region);
    return true;
}

void CorvaneDocumentController::dropResultsOffDoubles()
{
    for (auto* track : getDocument()->getRegionSequences())
    {
        if (getTrackRole (track) != Role::Double)
        {
            for (auto* region : track->getPlaybackRegions())
            {
                stopRegionJob (region);
                dropResult (region);
            }
        }
    }
}

//==============================================================================
juce::String CorvaneDocumentController::signatureFor (const ara::ARAPlaybackRegion* region, ara::ARARegionSequence* guide) const
{
    return juce::String (regionSignature (*region) + guideSignature (guide));
}

ManualShifts CorvaneDocumentController::manualFor (const ara::ARAPlaybackRegion* region) const
{
    const auto& modification = modificationOf (*region);
    ManualShifts manual;

    if (modification.phraseEdits.empty() && modification.cuts.empty())
        return manual;

    // The region's bounds in modification time, on the source's samples.
    const auto rate = modification.getAudioSource()->getSampleRate();
    const auto modStartSec = region->getStartInAudioModificationTime();
    const auto begin = (double) samplePosition (modStartSec, rate) / rate;
    const auto end = (double) samplePosition (modStartSec + region->getDurationInAudioModificationTime(), rate) / rate;

    for (const auto& [key, edit] : modification.phraseEdits)
        if (begin - editKeyLeadSec <= key && key < end)
            manual.edits.emplace_back (key - begin, edit);

    for (auto cut : modification.cuts)
        if (begin < cut && cut < end)
            manual.cuts.push_back (cut - begin);

    return manual;
}

void CorvaneDocumentController::publish (ara::ARAPlaybackRegion* region, uint64_t ticket,
                                         std::shared_ptr<const RegionResult> result)
{
    // Only the region's newest job publishes. A region's entry goes when the region is destroyed,
    // so the address is dereferenced only once the entry vouches for it.
    const auto newest = newestJobs.find (region);

    if (newest == newestJobs.end() || newest->second.ticket != ticket)
        return;

    newestJobs.erase (newest);

    const juce::String failure (alignFailedMessage);
    std::shared_ptr<const RegionResult> replaced;

    {
        const StateLock::ScopedLockType lock (stateLock);
        pending.erase (region);

        // A track released while its job ran keeps no result.
        const auto* entry = findRoleEntry (*region, region->getRegionSequence());

        if (entry == nullptr || entry->role != Role::Double)
            return;

        if (result != nullptr && result->renderedAudio != nullptr)
        {
            auto& slot = results[region];
            replaced = std::move (slot);
            slot = result;
        }
        else
        {
            statusMessages[region] = failure;
        }
    }

    publishPlaybackState();
    replaced.reset();
    notifySamplesChanged (*region);
    changeBroadcaster.sendChangeMessage();

    // Positions that changed while the job ran were skipped by the refreshes in between (the
    // region was pending): ask for the next tick rather than for the next host edit, whether the
    // job succeeded or failed.
    if (result == nullptr
        || ! signatureIs (result->signature, regionSignature (*region), guideSignature (guideFor (region->getRegionSequence()))))
    {
        needsRefresh = true;
        return;
    }

    // The amounts, edits or cuts may have changed while the job ran; a re-render asked for then
    // was left to this point.
    rerenderIfSettingsChanged (region);
}

void CorvaneDocumentController::rerenderIfSettingsChanged (ara::ARAPlaybackRegion* region)
{
    std::shared_ptr<const RegionResult> stored;

    {
        const StateLock::ScopedLockType lock (stateLock);
        const auto found = results.find (region);

        if (found != results.end())
            stored = found->second;
    }

    const auto& modification = modificationOf (*region);

    if (stored != nullptr
        && ! renderedWith (*stored, modification.timingAmount.load(), modification.pitchAmount.load(), manualFor (region)))
        rerenderRegion (region);
}

void CorvaneDocumentController::rerenderRegion (ara::ARAPlaybackRegion* region)
{
    if (region == nullptr)
        return;

    // A request in flight renders with what the modification holds when it is published.
    const auto newest = newestJobs.find (region);

    if (newest != newestJobs.end() && newest->second.aligns)
        return;

    std::shared_ptr<const RegionResult> stored;

    {
        const StateLock::ScopedLockType lock (stateLock);
        const auto found = results.find (region);

        if (found == results.end() || found->second->analysis == nullptr || found->second->unalignedAudio == nullptr)
            return;

        stored = found->second;
        pending.insert (region);
    }

    const auto& modification = modificationOf (*region);
    pool.addJob (new RerenderJob (ControllerRef (this), region, issueTicket (region, false), std::move (stored),
                                  modification.timingAmount.load(), modification.pitchAmount.load(), manualFor (region)),
                 true);
}

} // namespace corvane
