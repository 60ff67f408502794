// Overviews of takes longer than one read of a job: the job reads a long take piece by piece, so
// its buckets must come out as those of the whole take, and a job whose region goes stops between
// two reads, leaving its reader to let go of the source on the message thread.
#include "../controller/controller_fixture.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
using namespace controllertest;

// Several of the job's reads long, with left and right channels that differ, at a rate whose
// samples land on no round number of reads.
tarahost::Audio longStereoTake (double seconds, double rate)
{
    tarahost::Audio audio;
    audio.sampleRate = rate;
    const auto numSamples = (size_t) (seconds * rate);
    audio.channels.assign (2, std::vector<float> (numSamples));

    for (size_t i = 0; i < numSamples; ++i)
    {
        const auto t = (double) i / rate;
        audio.channels[0][i] = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 3.0 * t) * std::sin (0.37 * t));
        audio.channels[1][i] = (float) (0.3 * std::cos (2.0 * juce::MathConstants<double>::pi * 5.0 * t + 0.001 * (double) (i % 977)));
    }

    return audio;
}

class LongTakeOverviews : public ControllerDocument
{
protected:
    std::vector<std::shared_ptr<const corvane::Overview>> askAndWait (const tarahost::Track& track)
    {
        controller.getTrackOverviews (modelOf (track));
        EXPECT_TRUE (doc.plugIn().pumpUntil ([this] { return pendingOverviewCount() == 0; }, 60000));
        doc.plugIn().pump();
        return controller.getTrackOverviews (modelOf (track));
    }

    size_t pendingOverviewCount()
    {
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        return controller.pendingOverviews.size();
    }
};

TEST_F (LongTakeOverviews, EveryBucketIsThatOfTheWholeTake)
{
    const auto rate = 44100.0;
    const auto audio = longStereoTake (25.0, rate);
    doc.beginEdit();
    auto take = addTake ("Lead", 0, audio, { 1.0, 23.0, 0.7, 23.0 }, true);
    doc.endEdit();

    const auto shown = askAndWait (*take.track);
    ASSERT_EQ (shown.size(), 1u);
    const auto& overview = *shown.front();
    const auto first = (size_t) std::floor (0.7 * rate + 0.5);
    const auto length = (size_t) std::floor (23.7 * rate + 0.5) - first;
    ASSERT_EQ (overview.numSamples, (int64_t) length);
    ASSERT_EQ (overview.minima.size(), (length + 63) / 64);

    for (size_t b = 0; b < overview.minima.size(); ++b)
    {
        float lo = 0.0f, hi = 0.0f;

        for (size_t j = b * 64; j < std::min (b * 64 + 64, length); ++j)
        {
            const auto mean = (audio.channels[0][first + j] + audio.channels[1][first + j]) * 0.5f;
            lo = std::min (lo, mean);
            hi = std::max (hi, mean);
        }

        ASSERT_EQ (overview.minima[b], lo) << b;
        ASSERT_EQ (overview.maxima[b], hi) << b;
    }
}

// Each read of the source takes a while, as from a slow disk; the region goes after the job's
// first read has begun. The job stops after the read under way instead of reading the rest, and
// the reader lets go of its source on the message thread (the host reports it otherwise).
TEST_F (LongTakeOverviews, JobOfARegionThatGoesStopsBetweenReads)
{
    constexpr int readDelayMs = 250;
    doc.beginEdit();
    auto take = addTake ("Lead", 0, tarahost::Audio::silence (1, 8 * 262144, 8000.0));
    doc.endEdit();
    doc.setReadDelay (*take.source, readDelayMs);

    controller.getTrackOverviews (modelOf (*take.track));
    ASSERT_TRUE (doc.plugIn().pumpUntil ([&] { return doc.readCount (*take.source) > 0; }, 10000));

    doc.beginEdit();
    doc.remove (*take.region);
    doc.endEdit();

    // Reading all eight parts would take two seconds.
    const auto start = std::chrono::steady_clock::now();

    while (controller.pool.getNumJobs() > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds (10))
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    EXPECT_EQ (controller.pool.getNumJobs(), 0);
    EXPECT_LE (doc.readCount (*take.source), 2) << "the job read on after its region went";

    doc.plugIn().pump (50);
    const corvane::StateLock::ScopedLockType lock (controller.stateLock);
    EXPECT_TRUE (controller.overviews.empty());
    EXPECT_TRUE (controller.pendingOverviews.empty());
}

} // namespace
