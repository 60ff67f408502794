/*
 * Checks the editor's state records: the defaults of a fresh PanelState, Lane and TrackRow, that
 * copying a Lane shares the objects its shared_ptrs hold, and that identityOf turns an address
 * into a 64-bit integer. Each test builds its objects directly, with no editor or controller
 * around them.
 */
#include "EditorState.h"

#include <gtest/gtest.h>

#include <array>

namespace
{
using namespace corvane;

TEST (EditorState, NewPanelStateIsTheStateBeforeAnyRefresh)
{
    const PanelState s;

    // Apart from ara, which is true, and tightness, which is 1.0, every field starts as zero,
    // false, None, null or empty.
    EXPECT_TRUE (s.ara);
    EXPECT_EQ (s.role, Role::None);
    EXPECT_EQ (s.tightness, 1.0);
    EXPECT_EQ (s.pitchAmount, 0.0);

    EXPECT_TRUE (s.rows.empty());
    EXPECT_EQ (s.editedTrack, nullptr);
    EXPECT_FALSE (s.anyGuide);
    EXPECT_TRUE (s.trackName.isEmpty());
    EXPECT_TRUE (s.guideName.isEmpty());
    EXPECT_EQ (s.followers, 0);
    EXPECT_EQ (s.numGuides, 0);
    EXPECT_EQ (s.numRegions, 0);
    EXPECT_EQ (s.numAligned, 0);
    EXPECT_EQ (s.numPending, 0);
    EXPECT_EQ (s.avgCorrectionMs, 0.0);
    EXPECT_EQ (s.maxCorrectionMs, 0.0);
    EXPECT_TRUE (s.message.isEmpty());
    EXPECT_EQ (s.numPitchOk, 0);
    EXPECT_EQ (s.numPitchFailed, 0);
    EXPECT_EQ (s.maxPitchDeviationCents, 0.0);
    EXPECT_FALSE (s.before);
    EXPECT_TRUE (s.lanes.empty());
    EXPECT_TRUE (s.guideOverviews.empty());
}

TEST (EditorState, NewLaneHasUnitWeightAndNothingElse)
{
    const Lane lane;

    // Weight 1 is the only non-empty default; the lane view scales lane heights by it.
    EXPECT_EQ (lane.heightWeight, 1.0f);

    EXPECT_EQ (lane.track, nullptr);
    EXPECT_TRUE (lane.name.isEmpty());
    EXPECT_FALSE (lane.isDouble || lane.isEdited || lane.isHost || lane.isGuide);
    EXPECT_FALSE (lane.before || lane.muted || lane.soloed || lane.silencedBySolo);
    EXPECT_TRUE (lane.status.isEmpty());
    EXPECT_TRUE (lane.results.empty());
    EXPECT_TRUE (lane.overviews.empty());
    EXPECT_TRUE (lane.guideOverviews.empty());
    EXPECT_TRUE (lane.guideName.isEmpty());
    EXPECT_EQ (lane.editCount, 0);
}

TEST (EditorState, NewTrackRowHasNoRole)
{
    const TrackRow row;

    EXPECT_EQ (row.track, nullptr);
    EXPECT_TRUE (row.name.isEmpty());
    EXPECT_EQ (row.role, Role::None);
    EXPECT_TRUE (row.status.isEmpty());
    EXPECT_FALSE (row.isHost);
}

// A lane keeps published objects alive; copies must share them, never duplicate them.
TEST (EditorState, CopiedLanesShareTheirResultsAndOverviews)
{
    auto result = std::make_shared<const RegionResult>();
    auto overview = std::make_shared<const Overview>();
    auto guideOverview = std::make_shared<const Overview>();

    Lane lane;
    lane.name = "Double";
    lane.results = { result };
    lane.overviews = { overview };
    lane.guideOverviews = { guideOverview };
    lane.editCount = 3;

    // Both the copy constructor and copy assignment are exercised.
    const Lane copied (lane);
    Lane assigned;
    assigned = lane;

    for (const auto* other : std::array<const Lane*, 2> { &copied, &assigned })
    {
        ASSERT_EQ (other->results.size(), 1u);
        EXPECT_EQ (other->results[0].get(), result.get());
        EXPECT_EQ (other->overviews[0].get(), overview.get());
        EXPECT_EQ (other->guideOverviews[0].get(), guideOverview.get());
        EXPECT_EQ (other->name, "Double");
        EXPECT_EQ (other->editCount, 3);
    }

    // result itself plus lane, copied and assigned make four owners of one object, so no copy made
    // a new one.
    EXPECT_EQ (result.use_count(), 4);

    // The objects outlive the editor's own reference for as long as a lane holds them.
    const std::weak_ptr<const RegionResult> watched = result;
    // Dropping the test's own pointer and two of the lanes still leaves copied, which is never
    // reset, holding the result.
    result.reset();
    lane = Lane {};
    EXPECT_FALSE (watched.expired());
    assigned = Lane {};
    EXPECT_FALSE (watched.expired());
}

TEST (EditorState, IdentitiesTravelAsTheObjectAddress)
{
    int object = 0;
    // The identity is the pointer's integer value widened to juce::int64, and a null pointer gives
    // 0.
    EXPECT_EQ (identityOf (&object), static_cast<juce::int64> (reinterpret_cast<std::intptr_t> (&object)));
    EXPECT_EQ (identityOf (nullptr), 0);
}
} // namespace
