// The plug-in playing while the host edits: an audio thread renders the instance without a pause
// while the main thread makes hundreds of real edits that move regions (in time, in their takes
// and between tracks), add them and remove them. A block rendered while the host edits is silent;
// every other block plays the takes where the host has placed them. Only the plug-in's own locks
// order the two threads during the edits, so a race in it shows under ThreadSanitizer.

#include "controller_fixture.h"
#include "unordered_progress.h"

#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

namespace controllertest
{
namespace
{

constexpr double rate = 48000.0;
constexpr int numSources = 3;
constexpr int numSlots = 4;               // a region keeps to a slot of its own, so regions never overlap
constexpr int64_t slotLength = 6000;
constexpr int64_t loopLength = numSlots * slotLength; // the audio thread plays [0, loopLength) over and over
constexpr int64_t takeLength = 30000;     // short enough for the read-ahead to hold a whole take
constexpr int edits = 600;
constexpr int blockSize = 256;

// Sample i of channel c of take `tag` (1 to 3): every sample says where it came from.
float takeSample (int tag, int channel, int64_t i)
{
    return std::ldexp ((float) ((tag << 20) | (channel << 18) | (int) i), -24);
}

// Where a region may be placed once an edit is over: in a slot, starting 0, 500 or 1000 samples
// in, 3000 or 4000 samples long, from a take sample that is a multiple of 1000. In the middle of
// an edit the host first moves a region to a take sample 250 past such a multiple: only a block
// rendered during the edit could play that.
struct SamplePlacement
{
    int64_t start = 0, length = 0, takeStart = 0;

    int64_t shift() const noexcept { return takeStart - start; } // take sample minus timeline sample
    tarahost::Placement inSeconds() const
    {
        return { (double) start / rate, (double) length / rate, (double) takeStart / rate, (double) length / rate };
    }
};

constexpr int64_t midEditTakeOffset = 250;

SamplePlacement randomPlacement (std::mt19937& random, int slot, bool midEdit)
{
    SamplePlacement p;
    p.start = slot * slotLength + 500 * (int64_t) (random() % 3);
    p.length = 3000 + 1000 * (int64_t) (random() % 2);
    p.takeStart = 1000 * (int64_t) (random() % 26) + (midEdit ? midEditTakeOffset : 0);
    return p;
}

bool isFinalPlacement (int64_t shift, int64_t from, int64_t to)
{
    const auto slotStart = (from / slotLength) * slotLength;

    for (int64_t offset = 0; offset <= 1000; offset += 500)
        for (int64_t length = 3000; length <= 4000; length += 1000)
        {
            const SamplePlacement p { slotStart + offset, length, slotStart + offset + shift };

            if (p.takeStart >= 0 && p.takeStart % 1000 == 0 && p.takeStart + length <= takeLength
                && p.start <= from && to <= p.start + length)
                return true;
        }

    return false;
}

//==============================================================================
// What the audio thread heard, kept there and read after it has stopped.
struct Findings
{
    int64_t blocks = 0;
    int64_t blocksInsideEdits = 0;      // rendered wholly between an edit's begin and end
    int64_t soundingInsideEdits = 0;
    int64_t midEditPlacementsHeard = 0; // runs of a take that only a block during an edit could play
    int64_t strays = 0;                 // samples that are no take at all, or a take where no region is
    std::array<int64_t, numSources + 1> blocksWithTake {};
    int64_t firstFaultBlock = -1;
};

// The block as runs of consecutive samples of one take at one placement, and silence between them.
void check (const std::vector<std::vector<float>>& block, int64_t blockStart, Findings& findings)
{
    const auto n = (int64_t) block[0].size();
    std::array<bool, numSources + 1> heard {};
    const auto fault = [&] (int64_t& count)
    {
        if (findings.firstFaultBlock < 0)
            findings.firstFaultBlock = blockStart;

        ++count;
    };

    for (int64_t i = 0; i < n;)
    {
        const auto left = block[0][(size_t) i];

        if (left == 0.0f && block[1][(size_t) i] == 0.0f)
        {
            ++i;
            continue;
        }

        const auto bits = (int64_t) std::ldexp (left, 24);
        const auto tag = (int) (bits >> 20);
        const auto shift = (bits & 0x3ffff) - (blockStart + i);

        if (tag < 1 || tag > numSources || ((bits >> 18) & 3) != 0 || std::ldexp ((float) bits, -24) != left)
        {
            fault (findings.strays);
            ++i;
            continue;
        }

        auto end = i;

        while (end < n && block[0][(size_t) end] == takeSample (tag, 0, blockStart + end + shift)
               && block[1][(size_t) end] == takeSample (tag, 1, blockStart + end + shift))
            ++end;

        const auto shiftOffGrid = ((shift % 500) + 500) % 500;

        if (end == i)
            fault (findings.strays);
        else if (shiftOffGrid == midEditTakeOffset)
            fault (findings.midEditPlacementsHeard);
        else if (shiftOffGrid != 0 || ! isFinalPlacement (shift, blockStart + i, blockStart + end))
            fault (findings.strays);
        else
            heard[(size_t) tag] = true;

        i = std::max (end, i + 1);
    }

    for (int tag = 1; tag <= numSources; ++tag)
        findings.blocksWithTake[(size_t) tag] += heard[(size_t) tag] ? 1 : 0;
}

//==============================================================================
class PlayingWhileTheHostEdits : public ControllerDocument
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (doc.valid());
        doc.beginEdit();

        for (int t = 0; t < numSources; ++t)
            tracks.push_back (&doc.addTrack ("Track " + std::to_string (t), t));

        for (int tag = 1; tag <= numSources; ++tag)
        {
            tarahost::Audio audio;
            audio.sampleRate = rate;
            audio.channels.assign (2, std::vector<float> ((size_t) takeLength));

            for (int c = 0; c < 2; ++c)
                for (int64_t i = 0; i < takeLength; ++i)
                    audio.channels[(size_t) c][(size_t) i] = takeSample (tag, c, i);

            auto& source = doc.addSource ("take-" + std::to_string (tag), std::move (audio));
            modifications.push_back (&doc.addModification (source, "take-" + std::to_string (tag)));
        }

        // One region of each take, in the first three slots.
        for (int slot = 0; slot < numSources; ++slot)
            slots[(size_t) slot] = &doc.addRegion (*modifications[(size_t) slot], tracks[(size_t) slot],
                                                   randomPlacement (random, slot, false).inSeconds());

        doc.endEdit();

        ASSERT_TRUE (instance.bind (doc));

        for (auto* region : slots)
            if (region != nullptr)
                instance.addToRenderer (*region);

        ASSERT_TRUE (instance.prepare (rate, blockSize));
        instance.entry().setOfflineRender (instance.auInstance(), 0);
    }

    void TearDown() override
    {
        instance.release();
        ControllerDocument::TearDown();
    }

    //==============================================================================
    // The host's audio thread: real-time blocks, its input a constant that the output replaces.
    // Between the threads pass only `progress`, the edit in progress (both without ordering) and
    // the pause that hosts also make to change a renderer's regions.
    void startRendering()
    {
        audioThread = std::thread ([this]
        {
            std::vector<std::vector<float>> block (2, std::vector<float> (blockSize));
            std::array<float*, 2> channels { block[0].data(), block[1].data() };

            for (int64_t start = 0; ! progress.stopRequested(); start = (start + blockSize) % loopLength)
            {
                if (pauseWanted.load (std::memory_order_relaxed))
                    waitWhilePaused();

                for (auto& channel : block)
                    std::fill (channel.begin(), channel.end(), 0.5f);

                TandrixAUPlayHeadState position {};
                position.hasPosition = 1;
                position.isPlaying = 1;
                position.hasTimeInSamples = 1;
                position.timeInSamples = start;

                const auto editBefore = editInProgress.load (std::memory_order_relaxed);
                instance.entry().render (instance.auInstance(), channels.data(), 2, blockSize, &position);
                const auto editAfter = editInProgress.load (std::memory_order_relaxed);

                ++findings.blocks;

                if (editBefore != 0 && editBefore == editAfter)
                {
                    ++findings.blocksInsideEdits;

                    if (std::any_of (block.begin(), block.end(), [] (auto& c)
                                     { return std::any_of (c.begin(), c.end(), [] (float s) { return s != 0.0f; }); }))
                        ++findings.soundingInsideEdits;
                }

                check (block, start, findings);
                progress.blockPlayed();
            }
        });
    }

    // Waits until the audio thread has played the whole loop once more, so that where the edit
    // left the regions is heard everywhere.
    void waitForOneLoop() { progress.waitForBlocks (loopLength / blockSize + 2); }

    void stopRendering()
    {
        progress.requestStop();
        audioThread.join();
    }

    void waitWhilePaused()
    {
        std::unique_lock lock (pauseMutex);
        paused = true;
        pauseChanged.notify_all();
        pauseChanged.wait (lock, [this] { return ! pauseRequested; });
        paused = false;
    }

    // The renderer's regions change only between blocks, and only while the instance is not
    // prepared for playback: the host stops the audio thread, releases, changes and prepares again.
    template <typename Change>
    void betweenBlocks (Change&& change)
    {
        std::unique_lock lock (pauseMutex);
        pauseRequested = true;
        pauseWanted.store (true, std::memory_order_relaxed);
        pauseChanged.wait (lock, [this] { return paused; });
        instance.release();
        change();
        EXPECT_TRUE (instance.prepare (rate, blockSize));
        instance.entry().setOfflineRender (instance.auInstance(), 0);
        pauseRequested = false;
        pauseWanted.store (false, std::memory_order_relaxed);
        pauseChanged.notify_all();
    }

    //==============================================================================
    // One host edit: the region goes through a placement that holds only inside the edit, then
    // to where the edit leaves it, on any track.
    void move (int slot, int toSlot)
    {
        auto& region = *slots[(size_t) slot];
        auto* track = tracks[random() % tracks.size()];

        editing ([&]
        {
            doc.updateRegion (region, randomPlacement (random, toSlot, true).inSeconds(), track);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
            doc.updateRegion (region, randomPlacement (random, toSlot, false).inSeconds(), track);
        });

        std::swap (slots[(size_t) slot], slots[(size_t) toSlot]);
    }

    void add (int slot)
    {
        editing ([&]
        {
            slots[(size_t) slot] = &doc.addRegion (*modifications[random() % modifications.size()],
                                                   tracks[random() % tracks.size()],
                                                   randomPlacement (random, slot, false).inSeconds());
        });

        betweenBlocks ([&] { instance.addToRenderer (*slots[(size_t) slot]); });
    }

    void remove (int slot)
    {
        auto& region = *slots[(size_t) slot];
        betweenBlocks ([&] { instance.removeFromRenderer (region); });
        editing ([&] { doc.remove (region); });
        slots[(size_t) slot] = nullptr;
    }

    template <typename Edit>
    void editing (Edit&& edit)
    {
        doc.beginEdit();
        editInProgress.store (++editNumber, std::memory_order_relaxed);
        edit();
        editInProgress.store (0, std::memory_order_relaxed);
        doc.endEdit();
    }

    int regionCount() const
    {
        return (int) std::count_if (slots.begin(), slots.end(), [] (auto* r) { return r != nullptr; });
    }

    int randomSlot (bool occupied)
    {
        for (;;)
            if (const auto slot = (int) (random() % numSlots); (slots[(size_t) slot] != nullptr) == occupied)
                return slot;
    }

    std::mt19937 random { 600 };
    std::vector<tarahost::Track*> tracks;
    std::vector<tarahost::Modification*> modifications;
    std::array<tarahost::Region*, numSlots> slots {};
    tarahost::Instance instance { linkedPlugIn() };

    std::thread audioThread;
    testsupport::UnorderedProgress progress;
    std::atomic<int> editInProgress { 0 };
    int editNumber = 0;
    std::mutex pauseMutex;
    std::condition_variable pauseChanged;
    std::atomic<bool> pauseWanted { false };
    bool pauseRequested = false, paused = false;
    Findings findings;
};

// Moves within a slot and into the free one, and now and then a region added to the free slot or
// one removed, never fewer than one region nor more than four.
TEST_F (PlayingWhileTheHostEdits, BlocksAreSilentDuringEditsAndPlayTheTakesWhereTheHostPutThem)
{
    startRendering();

    for (int round = 0; round < edits; ++round)
    {
        const auto kind = random() % 6;

        if (kind == 0 && regionCount() < numSlots)
            add (randomSlot (false));
        else if (kind == 1 && regionCount() > 1)
            remove (randomSlot (true));
        else if (const auto slot = randomSlot (true); kind == 2 && regionCount() < numSlots)
            move (slot, randomSlot (false));
        else
            move (slot, slot);

        waitForOneLoop();
    }

    stopRendering();

    EXPECT_GE (findings.blocks, edits);
    EXPECT_GT (findings.blocksInsideEdits, 0);
    EXPECT_EQ (findings.soundingInsideEdits, 0) << "blocks that sounded while the host edited";
    EXPECT_EQ (findings.midEditPlacementsHeard, 0) << "first in the block at " << findings.firstFaultBlock;
    EXPECT_EQ (findings.strays, 0) << "first in the block at " << findings.firstFaultBlock;

    for (int tag = 1; tag <= numSources; ++tag)
        EXPECT_GT (findings.blocksWithTake[(size_t) tag], 0) << "take " << tag << " never played";
}

} // namespace
} // namespace controllertest
