// Keeps every double region aligned: refreshAll decides on the message thread which regions need
// a new alignment, reads their audio and their guide's audio through ARA and hands the engine
// work to the pool; the results come back to the message thread, where publish stores them.
#include "CorvaneDocumentController.h"
#include "DocumentAccess.h"
#include "RegionRendering.h"

#include <charconv>
#include <limits>
#include <string>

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

    std::string generalFormat (double value)
    {
        char text[32];
        const auto written = std::to_chars (std::begin (text), std::end (text), value, std::chars_format::general, 6);
        return std::string (text, written.ptr);
    }

    // Jobs carry everything by value and resolve the controller only back on the message thread.
    void postResult (ControllerRef controller, ara::ARAPlaybackRegion* region, std::shared_ptr<const RegionResult> result)
    {
        juce::MessageManager::callAsync ([controller, region, result = std::move (result)]() mutable
        {
            if (auto* documentController = controller.get())
                documentController->publish (region, std::move (result));
        });
    }

    class RequestJob : public juce::ThreadPoolJob
    {
    public:
        RequestJob (ControllerRef c, ara::ARAPlaybackRegion* r, RegionRequest q)
            : ThreadPoolJob ("Align region"), controller (std::move (c)), region (r), request (std::move (q))
        {
        }

        JobStatus runJob() override
        {
            postResult (controller, region, alignRegion (request));
            return jobHasFinished;
        }

    private:
        ControllerRef controller;
        ara::ARAPlaybackRegion* region;
        RegionRequest request;
    };

    class RerenderJob : public juce::ThreadPoolJob
    {
    public:
        RerenderJob (ControllerRef c, ara::ARAPlaybackRegion* r, std::shared_ptr<const RegionResult> s,
                     double timing, double pitch, ManualShifts m)
            : ThreadPoolJob ("Render region"), controller (std::move (c)), region (r), stored (std::move (s)),
              timingAmount (timing), pitchAmount (pitch), manual (std::move (m))
        {
        }

        // The analysis, the audio and the pitch tracks are shared with the stored result; only
        // the render fields are made anew.
        JobStatus runJob() override
        {
            auto copy = std::make_shared<RegionResult> (*stored);
            copy->renderedAudio = renderAligned (*stored->analysis, *stored->unalignedAudio, timingAmount, pitchAmount,
                                                 *copy, manual);
            stored.reset();
            postResult (controller, region, std::move (copy));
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
            auto* guide = guideFor (track);
            const auto key = guide != nullptr ? guideKey (guide).toStdString() : std::string();

            for (auto* region : track->getPlaybackRegions())
            {
                auto& entry = roleEntry (*region, track);
                entry.role = Role::Double;

                if (guide != nullptr && entry.guideKey.empty())
                    entry.guideKey = key;

                requestRegion (region, guide);
            }
        }
    }
}

void CorvaneDocumentController::requestRegion (ara::ARAPlaybackRegion* region, ara::ARARegionSequence* guide)
{
    const auto signature = signatureFor (region, guide);

    {
        const juce::SpinLock::ScopedLockType lock (stateLock);

        if (pending.count (region) != 0)
            return;

        const auto stored = results.find (region);

        if (stored != results.end() && stored->second->signature == signature)
            return;
    }

    if (guide == nullptr)
    {
        const juce::String message (chooseGuideMessage);
        decltype (results)::node_type dropped;

        {
            const juce::SpinLock::ScopedLockType lock (stateLock);
            statusMessages[region] = message;
            dropped = results.extract (region);
        }

        if (dropped)
        {
            publishPlaybackState();
            notifySamplesChanged (*region);
        }

        return;
    }

    auto& source = *region->getAudioModification()->getAudioSource();

    if (! source.isSampleAccessEnabled())
    {
        needsRefresh = true;
        return;
    }

    const auto rate = source.getSampleRate();
    const auto span = spanOf (*region, rate);

    if (span.length <= 0)
        return;

    const auto unaligned = readSource (source, span.modStart, span.length);

    // A span too long for one buffer cannot be mixed; it ends like an unreadable region.
    MutableBuffer guideMix;

    if (span.length <= std::numeric_limits<int>::max())
    {
        guideMix = std::make_shared<juce::AudioBuffer<float>> (1, (int) span.length);
        guideMix->clear();
    }

    juce::String status;
    bool mixed = false;

    for (auto* guideRegion : guide->getPlaybackRegions())
    {
        auto& guideSource = *guideRegion->getAudioModification()->getAudioSource();

        if (! guideSource.isSampleAccessEnabled())
        {
            needsRefresh = true;
            return;
        }

        if (std::abs (guideSource.getSampleRate() - rate) > rateToleranceHz)
        {
            status = rateMismatchMessage;
            continue;
        }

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
        submitRequest (region, guide, unaligned, guideMix, rate, span.playStart);
        return;
    }

    // The region's older result, if any, plays on.
    setStatus (region, status.isNotEmpty() ? status : juce::String (noGuideAudioMessage));
}

void CorvaneDocumentController::submitRequest (ara::ARAPlaybackRegion* region, ara::ARARegionSequence* guide,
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
    request.signature = signatureFor (region, guide);
    request.region = region;

    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        pending.insert (region);
        statusMessages.erase (region);
    }

    changeBroadcaster.sendChangeMessage();
    pool.addJob (new RequestJob (ControllerRef (this), region, std::move (request)), true);
}

void CorvaneDocumentController::setStatus (const ara::ARAPlaybackRegion* region, const juce::String& message)
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    statusMessages[region] = message;
}

//==============================================================================
juce::String CorvaneDocumentController::signatureFor (const ara::ARAPlaybackRegion* region, ara::ARARegionSequence* guide) const
{
    const auto rate = sourceRateOf (*region);
    const auto modStartSec = region->getStartInAudioModificationTime();

    auto signature = std::to_string (samplePosition (region->getStartInPlaybackTime(), rate))
                   + ":" + std::to_string (samplePosition (modStartSec, rate))
                   + ":" + std::to_string (samplePosition (modStartSec + region->getDurationInAudioModificationTime(), rate))
                   + "|";

    if (guide != nullptr)
    {
        for (auto* guideRegion : guide->getPlaybackRegions())
        {
            const auto* source = guideRegion->getAudioModification()->getAudioSource();
            const auto guideRate = source->getSampleRate();
            const auto guideModStartSec = guideRegion->getStartInAudioModificationTime();

            signature += std::to_string ((int64_t) reinterpret_cast<intptr_t> (source))
                       + ":" + generalFormat (guideRegion->getStartInPlaybackTime())
                       + ":" + std::to_string (samplePosition (guideModStartSec, guideRate))
                       + ":" + std::to_string (samplePosition (guideModStartSec + guideRegion->getDurationInAudioModificationTime(), guideRate))
                       + ";";
        }
    }

    return juce::String (signature);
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

void CorvaneDocumentController::publish (ara::ARAPlaybackRegion* region, std::shared_ptr<const RegionResult> result)
{
    // Compared by identity only: the region may be gone.
    bool listedByTrack = false;

    for (auto* track : getDocument()->getRegionSequences())
        for (auto* trackRegion : track->getPlaybackRegions())
            listedByTrack = listedByTrack || trackRegion == region;

    const juce::String failure (alignFailedMessage);
    std::shared_ptr<const RegionResult> replaced;
    bool stored = false;

    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        pending.erase (region);

        if (liveRegions.count (region) == 0 && results.count (region) == 0 && ! listedByTrack)
            return;

        // A track released while its job ran keeps no result.
        auto* track = region->getRegionSequence();
        const auto* entry = findRoleEntry (*region, track);

        if (entry == nullptr || entry->role != Role::Double)
            return;

        if (result != nullptr && result->renderedAudio != nullptr)
        {
            auto& slot = results[region];
            replaced = std::move (slot);
            slot = result;
            stored = true;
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
    // region was pending): ask for the next tick rather than for the next host edit.
    if (stored && result->signature != signatureFor (region, guideFor (region->getRegionSequence())))
        needsRefresh = true;
}

void CorvaneDocumentController::rerenderRegion (ara::ARAPlaybackRegion* region)
{
    if (region == nullptr)
        return;

    std::shared_ptr<const RegionResult> stored;

    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        const auto found = results.find (region);

        if (found == results.end() || found->second->analysis == nullptr || found->second->unalignedAudio == nullptr)
            return;

        stored = found->second;
        pending.insert (region);
    }

    const auto& modification = modificationOf (*region);
    pool.addJob (new RerenderJob (ControllerRef (this), region, std::move (stored), modification.timingAmount.load(),
                                  modification.pitchAmount.load(), manualFor (region)),
                 true);
}

} // namespace corvane
