// Waveform overviews of the regions' own audio for the editor, made on the controller's pool and
// cached per region. The editor asks on every refresh; asking is what keeps the cache current: a
// region whose placement changed gets its old overview once more while a new one is made.
#include "CorvaneDocumentController.h"
#include "DocumentAccess.h"

#include <string>

namespace corvane
{

namespace
{
    using ControllerRef = juce::WeakReference<CorvaneDocumentController>;
    using SharedOverview = std::shared_ptr<const Overview>;

    // The longest span read in one go; one less than the largest int.
    constexpr int64_t maxReadSamples = 2147483646;

    // Names what an overview shows: the source, where the region starts on the timeline and in
    // the source, and how much of it sounds. Other changes of the region leave it as it is.
    juce::String cacheKey (const ara::ARAAudioSource& source, const RegionSpan& span)
    {
        return juce::String (std::to_string ((int64_t) reinterpret_cast<intptr_t> (&source))
                             + ":" + std::to_string (span.playStart)
                             + ":" + std::to_string (span.modStart)
                             + ":" + std::to_string (span.length));
    }

    // Everything one overview job needs, taken on the message thread.
    struct OverviewRequest
    {
        const ara::ARAPlaybackRegion* region = nullptr; // identity only
        std::shared_ptr<ara::ARAAudioSourceReader> reader;
        int numChannels = 1;
        int64_t modStart = 0;
        int64_t length = 0;
        int64_t playStart = 0;
        double sampleRate = 0.0;
        juce::String key;
    };

    // Null when the source has gone, the span is too long for one read, or the read fails.
    SharedOverview readOverview (const OverviewRequest& request)
    {
        if (! request.reader->isValid() || request.length > maxReadSamples)
            return nullptr;

        const auto numSamples = (int) request.length;
        juce::AudioBuffer<float> audio (request.numChannels, numSamples);
        audio.clear();

        if (! request.reader->read (&audio, 0, numSamples, request.modStart, true, request.numChannels >= 2))
            return nullptr;

        auto overview = std::make_shared<Overview> (makeOverview (audio.getArrayOfReadPointers(), request.numChannels, numSamples));
        overview->playStart = request.playStart;
        overview->sampleRate = request.sampleRate;
        overview->key = request.key;
        return overview;
    }

    // Message thread. Stores the overview only for a region that still exists; either way the
    // editor is told, so that it asks again (and a region whose job made nothing is requested anew).
    void storeOverview (CorvaneDocumentController& controller, const ara::ARAPlaybackRegion* region, SharedOverview overview)
    {
        SharedOverview replaced;

        {
            const juce::SpinLock::ScopedLockType lock (controller.stateLock);
            controller.pendingOverviews.erase (region);

            if (overview != nullptr && controller.liveRegions.count (region) != 0)
            {
                auto& slot = controller.overviews[region];
                replaced = std::move (slot);
                slot = std::move (overview);
            }
        }

        controller.changeBroadcaster.sendChangeMessage();
    }

    class OverviewJob : public juce::ThreadPoolJob
    {
    public:
        OverviewJob (ControllerRef c, OverviewRequest r)
            : ThreadPoolJob ("Overview"), controller (std::move (c)), request (std::move (r))
        {
        }

        // Never looks at the controller: the weak reference is resolved back on the message thread.
        JobStatus runJob() override
        {
            auto overview = readOverview (request);
            request.reader.reset();

            juce::MessageManager::callAsync ([controller = controller, region = request.region, overview = std::move (overview)]() mutable
            {
                if (auto* documentController = controller.get())
                    storeOverview (*documentController, region, std::move (overview));
            });

            return jobHasFinished;
        }

    private:
        ControllerRef controller;
        OverviewRequest request;
    };

    // The bucket extremes of the channel mean, mean (j) giving the mean of sample j. A NaN sample
    // leaves them as they are, so they always take in 0.
    template <typename ChannelMean>
    void fillBuckets (Overview& overview, int numSamples, ChannelMean mean)
    {
        for (size_t b = 0; b < overview.minima.size(); ++b)
        {
            const auto begin = (int) b * Overview::bucketSamples;
            const auto end = std::min (begin + Overview::bucketSamples, numSamples);
            float lo = 0.0f, hi = 0.0f;

            for (int j = begin; j < end; ++j)
            {
                const auto m = mean (j);
                lo = m < lo ? m : lo;
                hi = m > hi ? m : hi;
            }

            overview.minima[b] = lo;
            overview.maxima[b] = hi;
        }
    }
} // namespace

//==============================================================================
Overview makeOverview (const float* const* channels, int numChannels, int numSamples)
{
    Overview overview;
    overview.numSamples = std::max (0, numSamples);
    overview.samplesPerBucket = Overview::bucketSamples;

    const auto numBuckets = (size_t) ((overview.numSamples + Overview::bucketSamples - 1) / Overview::bucketSamples);
    overview.minima.assign (numBuckets, 0.0f);
    overview.maxima.assign (numBuckets, 0.0f);

    if (numChannels < 1)
        return overview;

    // The mean is the channels' sum in channel order, scaled once.
    const auto scale = 1.0f / (float) numChannels;

    if (numChannels == 1)
    {
        const auto* mono = channels[0];
        fillBuckets (overview, numSamples, [=] (int j) { return mono[j] * scale; });
    }
    else if (numChannels == 2)
    {
        const auto* left = channels[0];
        const auto* right = channels[1];
        fillBuckets (overview, numSamples, [=] (int j) { return (left[j] + right[j]) * scale; });
    }
    else
    {
        fillBuckets (overview, numSamples, [=] (int j)
        {
            auto sum = 0.0f;

            for (int c = 0; c < numChannels; ++c)
                sum += channels[c][j];

            return sum * scale;
        });
    }

    return overview;
}

std::vector<std::shared_ptr<const Overview>> CorvaneDocumentController::getTrackOverviews (ara::ARARegionSequence* track)
{
    std::vector<SharedOverview> found;

    if (track == nullptr)
        return found;

    const auto& regions = track->getPlaybackRegions();
    found.reserve (regions.size()); // nothing is allocated for the result under the lock

    for (auto* region : regions)
    {
        auto* source = region->getAudioModification()->getAudioSource();
        const auto rate = source->getSampleRate();
        const auto span = spanOf (*region, rate);
        const auto key = cacheKey (*source, span);
        const auto readable = span.length > 0 && source->isSampleAccessEnabled();

        {
            const juce::SpinLock::ScopedLockType lock (stateLock);
            const auto cached = overviews.find (region);

            // A stale overview is still shown until its replacement arrives.
            if (cached != overviews.end())
            {
                found.push_back (cached->second);

                if (cached->second->key == key)
                    continue;
            }

            if (pendingOverviews.count (region) != 0 || ! readable)
                continue;

            pendingOverviews.insert (region);
        }

        OverviewRequest request;
        request.region = region;
        request.reader = std::make_shared<ara::ARAAudioSourceReader> (source);
        request.numChannels = std::max (1, (int) source->getChannelCount());
        request.modStart = span.modStart;
        request.length = span.length;
        request.playStart = span.playStart;
        request.sampleRate = rate;
        request.key = key;
        pool.addJob (new OverviewJob (ControllerRef (this), std::move (request)), true);
    }

    return found;
}

} // namespace corvane
