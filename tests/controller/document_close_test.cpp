// The host closes the document while a plug-in instance is still bound to it, as the ARA API
// allows: the document goes at once, the controller lives on for the instance and goes with it.
// Meanwhile the controller's timer ticks past, jobs in flight come back, and the instance is
// prepared and asked for blocks.
#include "controller_fixture.h"

namespace
{
using namespace controllertest;
using ControllerRef = juce::WeakReference<corvane::CorvaneDocumentController>;

constexpr int refreshIntervalMs = 300;

class DocumentClose : public DemoPair
{
protected:
    // Longer than a tick of the controller's timer, which would refresh the document the host's
    // last edit changed.
    void pumpPastTheTimer() { doc.plugIn().pump (2 * refreshIntervalMs); }

    static bool isSilent (const tarahost::Audio& audio)
    {
        for (const auto& channel : audio.channels)
            for (float sample : channel)
                if (sample != 0.0f)
                    return false;

        return true;
    }

    // What the instance plays of the guide's first second, offline.
    tarahost::Audio renderOffline() { return instance->render (0, 44100, { .blockSize = 512, .offline = true }); }

    std::unique_ptr<tarahost::Instance> instance = std::make_unique<tarahost::Instance> (linkedPlugIn());
};

TEST_F (DocumentClose, InstanceOutlivesItAndTakesTheControllerAlong)
{
    ASSERT_TRUE (instance->bind (doc));
    instance->addToRenderer (*guide.region);
    ASSERT_TRUE (instance->prepare (44100.0, 512));
    ASSERT_FALSE (isSilent (renderOffline()));
    instance->release();

    const ControllerRef alive (&controller);
    doc.close();

    ASSERT_NE (alive.get(), nullptr);
    EXPECT_FALSE (alive->hasDocument());
    pumpPastTheTimer();

    ASSERT_TRUE (instance->prepare (44100.0, 512));
    EXPECT_TRUE (isSilent (renderOffline()));
    EXPECT_TRUE (isSilent (instance->render (0, 4096, { .blockSize = 256 })));
    pumpPastTheTimer();
    EXPECT_EQ (alive->pool.getNumJobs(), 0);

    instance->release();
    instance.reset();
    EXPECT_EQ (alive.get(), nullptr);
}

// An alignment and the guide's overview are under way as the host closes the document: what they
// bring back is dropped, and nothing new starts.
TEST_F (DocumentClose, JobsInFlightBringNothingBack)
{
    ASSERT_TRUE (instance->bind (doc));
    alignDouble();
    controller.getTrackOverviews (modelOf (*guide.track));
    ASSERT_TRUE (isPending (*dub.region));

    const ControllerRef alive (&controller);
    doc.close();

    // Every job started has finished and its answer has come back.
    ASSERT_TRUE (doc.plugIn().pumpUntil ([&] { return alive->pool.getNumJobs() == 0; }, 60000));
    pumpPastTheTimer();

    {
        const corvane::StateLock::ScopedLockType lock (alive->stateLock);
        EXPECT_TRUE (alive->results.empty());
        EXPECT_TRUE (alive->pending.empty());
        EXPECT_TRUE (alive->overviews.empty());
        EXPECT_TRUE (alive->pendingOverviews.empty());
    }

    EXPECT_TRUE (alive->newestJobs.empty());
    EXPECT_EQ (alive->pool.getNumJobs(), 0);

    ASSERT_TRUE (instance->prepare (44100.0, 512));
    EXPECT_TRUE (isSilent (renderOffline()));
    instance.reset(); // prepared, and never released
    EXPECT_EQ (alive.get(), nullptr);
}

// The instance goes first, the document after it, as before.
TEST_F (DocumentClose, InstanceGoingFirstLeavesTheControllerToTheDocument)
{
    ASSERT_TRUE (instance->bind (doc));
    const ControllerRef alive (&controller);

    instance.reset();
    ASSERT_NE (alive.get(), nullptr);
    EXPECT_TRUE (alive->hasDocument());

    doc.close();
    EXPECT_EQ (alive.get(), nullptr);
}

} // namespace
