// The copy through which the audio thread reads the controller's state: a value stays alive while
// any reader that could have seen it is inside, is freed by the publishing thread alone once none
// can, and reading never waits.

#include "AudioThread.h"
#include "PublishedValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace playbacktest
{
namespace
{

using corvane::PublishedValue;

// A value that tells when it goes, and whether it is whole when read.
struct Tracked
{
    Tracked() = default;
    Tracked (int v, std::shared_ptr<int> liveCount) : value (v), samples (64, v), live (std::move (liveCount)) { ++*live; }
    ~Tracked()
    {
        if (live != nullptr)
            --*live;
    }

    bool whole() const { return std::all_of (samples.begin(), samples.end(), [this] (int s) { return s == value; }); }

    int value = 0;
    std::vector<int> samples;
    std::shared_ptr<int> live;
};

class PublishedValueTest : public ::testing::Test
{
protected:
    std::unique_ptr<const Tracked> make (int v) { return std::make_unique<const Tracked> (v, live); }

    std::shared_ptr<int> live = std::make_shared<int> (0);
    PublishedValue<Tracked> published;
};

TEST_F (PublishedValueTest, WithoutReadersAReplacedValueGoesAtOnce)
{
    {
        const PublishedValue<Tracked>::ScopedRead read (published);
        EXPECT_EQ (read->value, 0) << "before anything is published: a default value";
    }

    published.publish (make (1));
    published.publish (make (2));
    EXPECT_EQ (*live, 1);
    EXPECT_EQ (published.numRetired(), 0u);

    const PublishedValue<Tracked>::ScopedRead read (published);
    EXPECT_EQ (read->value, 2);
}

// A reader keeps what it saw until it leaves, however often the value is replaced meanwhile;
// readers that come later see the newest value.
TEST_F (PublishedValueTest, AValueOutlivesEveryReaderThatMaySeeIt)
{
    published.publish (make (1));

    auto early = std::make_unique<PublishedValue<Tracked>::ScopedRead> (published);
    published.publish (make (2));
    published.publish (make (3));

    EXPECT_EQ ((*early)->value, 1);
    EXPECT_TRUE ((*early)->whole());
    EXPECT_EQ (*live, 3);

    {
        const PublishedValue<Tracked>::ScopedRead later (published);
        EXPECT_EQ (later->value, 3);
    }

    published.freeUnreadRetired();
    EXPECT_EQ (*live, 3) << "freed while a reader could still see it";

    early.reset();
    published.freeUnreadRetired();
    EXPECT_EQ (*live, 1);
    EXPECT_EQ (published.numRetired(), 0u);
}

// Readers keep coming while one stays long: new readers are steered away from the long reader's
// count, so the old values go as soon as it leaves, not when the stream of readers pauses.
TEST_F (PublishedValueTest, AStreamOfReadersDoesNotHoldOldValuesBack)
{
    published.publish (make (1));
    auto longReader = std::make_unique<PublishedValue<Tracked>::ScopedRead> (published);
    published.publish (make (2));

    auto shortReader = std::make_unique<PublishedValue<Tracked>::ScopedRead> (published);

    for (int i = 0; i < 10; ++i)
    {
        published.freeUnreadRetired();
        shortReader = std::make_unique<PublishedValue<Tracked>::ScopedRead> (published); // enters before the last one leaves
    }

    EXPECT_EQ ((*longReader)->value, 1);
    longReader.reset();
    published.freeUnreadRetired();
    EXPECT_EQ (*live, 1) << "the overlapping short readers held the old value back";
    EXPECT_EQ ((*shortReader)->value, 2);
}

// A reader on another thread, counted by the probe, against a publisher that replaces the value
// as fast as it can: every read is whole, the reader never allocates, releases or waits, and
// nothing is left once it stops.
TEST_F (PublishedValueTest, ReadsFromAnotherThreadAreWholeAndFreeOfReleases)
{
    AudioThread reader;
    std::atomic<bool> stop { false };
    std::atomic<int64_t> reads { 0 }, broken { 0 };
    const auto before = audioprobe::counts();

    reader.start ([&]
    {
        while (! stop.load())
        {
            const PublishedValue<Tracked>::ScopedRead read (published);
            broken += read->whole() ? 0 : 1;
            ++reads;
        }
    });

    for (int i = 1; i <= 5000; ++i)
    {
        published.publish (make (i));

        if (i % 100 == 0)
            for (const auto seen = reads.load(); reads.load() == seen;)
                std::this_thread::yield();
    }

    stop = true;
    reader.waitUntilIdle();
    const auto counted = audioprobe::counts() - before;

    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (broken.load(), 0);
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.releases, 0);
    EXPECT_EQ (counted.waits, 0);

    published.freeUnreadRetired();
    EXPECT_EQ (published.numRetired(), 0u);
    EXPECT_EQ (*live, 1);
}

} // namespace
} // namespace playbacktest
