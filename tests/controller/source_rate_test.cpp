// New audio behind a take that differs from the old only in its sample rate (same samples, same
// length, same channels): what was aligned from the take at the old rate goes with the edit that
// brings it, for a double's own take and for its guide's.
#include "controller_fixture.h"

#include "PlaybackState.h"

namespace
{
using namespace controllertest;

class RateOnlyUpdate : public DemoPair
{
protected:
    RateOnlyUpdate()
    {
        alignDouble();
        EXPECT_TRUE (waitForJobs());
    }

    // As a host does it: sample access off, the new properties, access on again.
    void giveAudio (tarahost::Source& source, tarahost::Audio audio)
    {
        doc.setSampleAccess (source, false);
        doc.beginEdit();
        doc.updateSource (source, source.persistentID, std::move (audio));
        doc.endEdit();
        doc.setSampleAccess (source, true);
    }

    bool renderersHoldAResultFor (const tarahost::Region& region)
    {
        const corvane::PublishedValue<corvane::PlaybackState>::ScopedRead state (controller.playbackState);
        return state->resultFor (modelOf (region)) != nullptr;
    }
};

TEST_F (RateOnlyUpdate, DropsWhatWasAlignedAtTheOldRate)
{
    const auto& takes = demoTakes();

    for (auto* take : { &dub, &guide })
    {
        SCOPED_TRACE (take == &dub ? "the double's take" : "the guide's take");
        const auto samples = take == &dub ? takes.dub : takes.guide;
        ASSERT_NE (resultOf (*dub.region), nullptr);
        ASSERT_TRUE (renderersHoldAResultFor (*dub.region));

        giveAudio (*take->source, monoAudio (samples, 48000.0));

        EXPECT_EQ (resultOf (*dub.region), nullptr);
        EXPECT_FALSE (renderersHoldAResultFor (*dub.region));

        // The take as it was, aligned again, for the next case.
        giveAudio (*take->source, monoAudio (samples, takes.sampleRate));
        ASSERT_TRUE (doc.plugIn().pumpUntil ([this] { return resultOf (*dub.region) != nullptr && ! anyPending(); }, 60000));
    }
}

} // namespace
