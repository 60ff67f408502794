// Waveform overviews of the regions' own audio for the editor, made on the controller's pool and
// cached per region. The editor asks on every refresh; asking is what keeps the cache current: a
// region whose placement changed gets its old overview once more while a new one is made. A region
// whose reads fail is read again only after a wait that grows with every failure.
//
// Source readers listen to their audio source, so they are made and destroyed on the message
// thread: a job borrows its reader and hands it back with its answer. The controller keeps a share
// of it meanwhile: a job asked to stop answers nothing, and the reader then lets go of its source
// at the controller's hands.
#include "CorvaneDocumentController.h"
#include "DocumentAccess.h"
#include "PoolJob.h"

#include <cmath>
#include <string>

namespace corvane
{

namespace
{
    using ControllerRef = juce::WeakReference<CorvaneDocumentController>;
    using SharedOverview = std::shared_ptr<const Overview>;

    // The longest span an overview covers; one less than the largest int.
    constexpr int64_t maxReadSamples = 2147483646;
    // Samples read at a time: a whole number of buckets. Between reads a job looks whether it is
    // to stop, and it never holds more of the audio than this.
    constexpr int chunkSamples = 1 << 18;
    static_assert (chunkSamples % Overview::bucketSamples == 0);

    // Names what an overview shows: the source, where the region starts on the timeline and in
    // the source, and how much of it sounds. Other changes of the region leave it as it is.
    juce::String cacheKey (const ara::ARAAudioSource& source, const RegionSpan& span)
    {
        return juce::String (std::to_string ((int64_t) reinterpret_cast<intptr_t> (&source))
                             + ":" + std::to_string (span.playStart)
                             + ":" + std::to_string (span.modStart)
                             + ":" + std::to_string (span.length));
    }

    // What a job reads and the overview shows, beyond the key: the shape of the source and which
    // of its samples, as often as the host changed them in place.
    juce::String contentOf (const juce::String& key, const ara::ARAAudioSource& source, uint64_t samplesVersion)
    {
        return key + ":" + juce::String (source.getSampleCount()) + ":" + juce::String (source.getChannelCount())
             + ":" + juce::String (samplesVersion);
    }

    // Everything one overview job needs, taken on the message thread.
    struct OverviewRequest
    {
        const ara::ARAPlaybackRegion* region = nullptr; // identity only
        std::shared_ptr<ara::ARAAudioSourceReader> reader; // shared with the controller until the job ends
        int numChannels = 1;
        int64_t modStart = 0;
        int64_t length = 0;
        int64_t playStart = 0;
        double sampleRate = 0.0;
        juce::String key;
        juce::String content;
    };

    // The extremes of the channel mean in the buckets that hold numSamples samples from
    // firstSample on, mean (j) giving the mean of sample firstSample + j. A NaN sample leaves them
    // as they are, so they always take in 0.
    template <typename ChannelMean>
    void fillBucketsWith (Overview& overview, int firstSample, int numSamples, ChannelMean mean)
    {
        const auto firstBucket = (size_t) (firstSample / Overview::bucketSamples);
        const auto numBuckets = (size_t) ((numSamples + Overview::bucketSamples - 1) / Overview::bucketSamples);

        for (size_t b = 0; b < numBuckets; ++b)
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

            overview.minima[firstBucket + b] = lo;
            overview.maxima[firstBucket + b] = hi;
        }
    }

    // An overview of numSamples samples with every bucket at 0, to be filled chunk by chunk.
    Overview emptyOverview (int numSamples)
    {
        Overview overview;
        overview.numSamples = std::max (0, numSamples);
        overview.samplesPerBucket = Overview::bucketSamples;

        const auto numBuckets = (size_t) ((overview.numSamples + Overview::bucketSamples - 1) / Overview::bucketSamples);
        overview.minima.assign (numBuckets, 0.0f);
        overview.maxima.assign (numBuckets, 0.0f);
        return overview;
    }

    // Fills the buckets of numSamples samples of the given channels, which begin at sample
    // firstSample (a whole number of buckets) of the overview.
    void fillBuckets (Overview& overview, const float* const* channels, int numChannels, int firstSample, int numSamples)
    {
        if (numChannels < 1 || numSamples < 1)
            return;

        // The mean is the channels' sum in channel order, scaled once.
        const auto scale = 1.0f / (float) numChannels;

        if (numChannels == 1)
        {
            const auto* mono = channels[0];
            fillBucketsWith (overview, firstSample, numSamples, [=] (int j) { return mono[j] * scale; });
        }
        else if (numChannels == 2)
        {
            const auto* left = channels[0];
            const auto* right = channels[1];
            fillBucketsWith (overview, firstSample, numSamples, [=] (int j) { return (left[j] + right[j]) * scale; });
        }
        else
        {
            fillBucketsWith (overview, firstSample, numSamples, [=] (int j)
            {
                auto sum = 0.0f;

                for (int c = 0; c < numChannels; ++c)
                    sum += channels[c][j];

                return sum * scale;
            });
        }
    }

    // Null when the source has gone, the span is too long, a read fails or the job is to stop.
    SharedOverview readOverview (const OverviewRequest& request, const juce::ThreadPoolJob& job)
    {
        if (! request.reader->isValid() || request.length > maxReadSamples)
            return nullptr;

        const auto numSamples = (int) request.length;
        auto overview = std::make_shared<Overview> (emptyOverview (numSamples));
        juce::AudioBuffer<float> chunk (request.numChannels, std::min (numSamples, chunkSamples));

        for (int first = 0; first < numSamples; first += chunkSamples)
        {
            if (job.shouldExit())
                return nullptr;

            const auto count = std::min (chunkSamples, numSamples - first);
            chunk.clear();

            if (! request.reader->read (&chunk, 0, count, request.modStart + first, true, request.numChannels >= 2))
                return nullptr;

            fillBuckets (*overview, chunk.getArrayOfReadPointers(), request.numChannels, first, count);
        }

        overview->playStart = request.playStart;
        overview->sampleRate = request.sampleRate;
        overview->key = request.key;
        overview->content = request.content;
        return overview;
    }

    // Message thread. A failed read waits before the region is read again; the editor, which
    // asks on its own timer as well as on change messages, finds it readable once the wait is over.
    void noteFailure (CorvaneDocumentController& controller, const ara::ARAPlaybackRegion* region, const juce::String& content)
    {
        auto& retry = controller.overviewRetries[region];

        if (retry.content != content)
            retry = { content, 0, 0.0 };

        retry.notBeforeMs = juce::Time::getMillisecondCounterHiRes() + 1000.0 * OverviewRetry::waitAfterSec (++retry.failures);
    }

    // Message thread: true while a region whose reads of this content failed waits to read again.
    bool waitsToRetry (const CorvaneDocumentController& controller, const ara::ARAPlaybackRegion* region, const juce::String& content)
    {
        const auto retry = controller.overviewRetries.find (region);

        return retry != controller.overviewRetries.end() && retry->second.content == content
            && juce::Time::getMillisecondCounterHiRes() < retry->second.notBeforeMs;
    }

    // Message thread. Stores the overview only for a region that still exists; either way the
    // editor is told, so that it asks again (and a region whose job made nothing is requested anew).
    void storeOverview (CorvaneDocumentController& controller, const ara::ARAPlaybackRegion* region, uint64_t ticket,
                        const juce::String& content, SharedOverview overview)
    {
        const auto job = controller.overviewJobs.find (region);

        if (job != controller.overviewJobs.end() && job->second.ticket == ticket)
            controller.overviewJobs.erase (job);

        SharedOverview replaced;
        const bool failed = overview == nullptr;
        bool live = false;

        {
            const StateLock::ScopedLockType lock (controller.stateLock);
            controller.pendingOverviews.erase (region);
            live = controller.liveRegions.count (region) != 0;

            if (! failed && live)
            {
                auto& slot = controller.overviews[region];
                replaced = std::move (slot);
                slot = std::move (overview);
            }
        }

        if (failed && live)
            noteFailure (controller, region, content);
        else
            controller.overviewRetries.erase (region);

        controller.changeBroadcaster.sendChangeMessage();
    }

    class OverviewJob : public PoolJob
    {
    public:
        OverviewJob (ControllerRef c, uint64_t t, OverviewRequest r)
            : PoolJob ("Overview", t), controller (std::move (c)), request (std::move (r))
        {
        }

        // Never looks at the controller: the weak reference is resolved back on the message thread,
        // where the reader goes too. A job asked to stop posts nothing; whoever asked took care
        // of its reader.
        JobStatus runJob() override
        {
            auto overview = readOverview (request, *this);

            if (shouldExit())
                return jobHasFinished;

            juce::MessageManager::callAsync ([controller = controller, region = request.region, ticket = ticket,
                                              content = request.content, overview = std::move (overview),
                                              reader = std::move (request.reader)]() mutable
            {
                reader.reset();

                if (auto* documentController = controller.get())
                    storeOverview (*documentController, region, ticket, content, std::move (overview));
            });

            return jobHasFinished;
        }

    private:
        ControllerRef controller;
        OverviewRequest request;
    };

} // namespace

//==============================================================================
double OverviewRetry::waitAfterSec (int failures) noexcept
{
    const auto doublings = juce::jlimit (0, 30, failures - 1);
    return std::min (longestWaitSec, firstWaitSec * std::ldexp (1.0, doublings));
}

Overview makeOverview (const float* const* channels, int numChannels, int numSamples)
{
    auto overview = emptyOverview (numSamples);
    fillBuckets (overview, channels, numChannels, 0, numSamples);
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
        const auto version = samplesVersions.find (source);
        const auto content = contentOf (key, *source, version != samplesVersions.end() ? version->second : 0);
        const auto readable = span.length > 0 && source->isSampleAccessEnabled() && ! waitsToRetry (*this, region, content);

        {
            const StateLock::ScopedLockType lock (stateLock);
            const auto cached = overviews.find (region);

            // A stale overview is still shown until its replacement arrives.
            if (cached != overviews.end())
            {
                found.push_back (cached->second);

                if (cached->second->key == key && cached->second->content == content)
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
        request.content = content;
        const auto ticket = ++lastTicket;
        overviewJobs[region] = { ticket, request.reader };
        pool.addJob (new OverviewJob (ControllerRef (this), ticket, std::move (request)), true);
    }

    return found;
}

} // namespace corvane
