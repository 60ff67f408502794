// Regions of one take played through the plug-in binary in the simulated host at the pace of a
// sound card, the read-ahead thread running, and every sample compared with the take. The host
// stands before it plays, as hosts do (they ask for blocks while the transport stands too); then
// it loops a span, plays over a cut within the take, plays the take at two places at once, or
// starts where the playhead stood. None of these may lose a sample once playing has begun. A
// locate to a place never played and not next on the timeline may begin with silence: how long
// is recorded.

#include "PlaybackFixture.h"
#include "HostedInstance.h"

#include <chrono>
#include <iostream>
#include <thread>

namespace playbacktest
{
namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr int takeTag = 1;
constexpr int64_t takeLength = 259200; // 5.4 s of stereo, every sample a marker of its own

int64_t samplesAt (double seconds)
{
    return (int64_t) std::llround (seconds * rate);
}

double secondsAt (int64_t samples)
{
    return (double) samples / rate;
}

// A region of the take on track 0 or 1: timeline [begin, end) plays the take from takeStart.
struct TakeRegion
{
    int track = 0;
    double begin = 0.0, end = 0.0, takeStart = 0.0;

    Layer heard() const { return { takeTag, 2, samplesAt (begin), samplesAt (end), samplesAt (takeStart) }; }
};

// What the host's transport does next: stand at a place for a while, or play a span, again and
// again when it loops.
struct Move
{
    bool playing = true;
    int64_t from = 0;
    int64_t length = 0;
    int times = 1;
};

Move stand (double at, double seconds)
{
    return { false, samplesAt (at), samplesAt (seconds), 1 };
}

Move play (double from, double to, int times = 1)
{
    return { true, samplesAt (from), samplesAt (to) - samplesAt (from), times };
}

// One block as the host asks for it; a block never crosses the end of a loop.
struct HostBlock
{
    bool playing = true;
    int64_t time = 0;
    int numSamples = 0;
    int64_t outputOffset = 0;
};

std::vector<HostBlock> hostBlocksOf (const std::vector<Move>& moves)
{
    std::vector<HostBlock> blocks;
    int64_t offset = 0;

    for (const auto& move : moves)
    {
        for (int pass = 0; pass < move.times; ++pass)
        {
            for (int64_t done = 0; done < move.length; done += blockSize)
            {
                const auto n = (int) std::min<int64_t> (blockSize, move.length - done);
                // A standing playhead reports the same place block after block.
                blocks.push_back ({ move.playing, move.playing ? move.from + done : move.from, n, offset });
                offset += n;
            }
        }
    }

    return blocks;
}

float expectedSample (const std::vector<Layer>& layers, int channel, int64_t t)
{
    float sum = 0.0f;

    for (const auto& layer : layers)
        if (t >= layer.begin && t < layer.end)
            sum += marker (layer.tag, std::min (channel, layer.takeChannels - 1), layer.firstTakeSample + t - layer.begin);

    return sum;
}

bool blockSampleIsRight (const juce::AudioBuffer<float>& output, const HostBlock& block, int i,
                         const std::vector<Layer>& layers)
{
    for (int c = 0; c < output.getNumChannels(); ++c)
    {
        const auto expected = block.playing ? expectedSample (layers, c, block.time + i) : 0.0f;

        if (output.getSample (c, (int) block.outputOffset + i) != expected)
            return false;
    }

    return true;
}

struct Scenario
{
    const char* name;
    std::vector<TakeRegion> regions;
    std::vector<Move> moves;
    // Else the first played block may miss its audio (it is the first the read-ahead hears of).
    bool firstPlayedBlockCounts = false;
};

// Two tracks, one stereo take, and an instance prepared at 48 kHz with blocks of 256 samples.
class HostedTakePlayback : public ::testing::Test
{
protected:
    void setUpRegions (const std::vector<TakeRegion>& regions)
    {
        ASSERT_TRUE (doc.valid());
        doc.beginEdit();
        tarahost::Track* tracks[] = { &doc.addTrack ("Lead", 0), &doc.addTrack ("Double", 1) };
        auto& source = doc.addSource ("take", hostAudio (markerAudio (takeTag, 2, takeLength, rate)));
        auto& modification = doc.addModification (source, "take-modification");
        std::vector<tarahost::Region*> made;

        for (const auto& region : regions)
        {
            layers.push_back (region.heard());
            made.push_back (&doc.addRegion (modification, tracks[region.track],
                                            { region.begin, region.end - region.begin, region.takeStart, region.end - region.begin }));
        }

        doc.endEdit();

        ASSERT_TRUE (instance.bind (doc));

        for (auto* region : made)
            instance.addToRenderer (*region);

        ASSERT_TRUE (instance.prepare (rate, blockSize));
    }

    void TearDown() override
    {
        audio.waitUntilIdle();
        instance.release();
        EXPECT_TRUE (doc.violations().empty()) << doc.violations().front();
    }

    // The blocks, each at its wall-clock time as a sound card asks for it, on the audio thread.
    void playPaced (const std::vector<HostBlock>& blocks)
    {
        const auto total = blocks.empty() ? 0 : blocks.back().outputOffset + blocks.back().numSamples;
        output.setSize (2, (int) total);
        juce::AudioBuffer<float> block (2, blockSize);

        audio.start ([this, &blocks, &block]
        {
            const auto started = std::chrono::steady_clock::now();

            for (const auto& hostBlock : blocks)
            {
                std::this_thread::sleep_until (started + std::chrono::duration<double> (secondsAt (hostBlock.outputOffset)));
                renderHostBlock (instance, block, hostBlock.time, hostBlock.numSamples, hostBlock.playing);

                for (int c = 0; c < 2; ++c)
                    output.copyFrom (c, (int) hostBlock.outputOffset, block, c, 0, hostBlock.numSamples);
            }
        });

        audio.waitUntilIdle();
    }

    // Every sample of every block (silence where the host stood), but the first played block when
    // it does not count.
    ::testing::AssertionResult playedTheTake (const std::vector<HostBlock>& blocks, bool firstPlayedBlockCounts) const
    {
        int64_t wrong = 0;
        std::string firstWrong;
        bool playedBefore = false;

        for (size_t b = 0; b < blocks.size(); ++b)
        {
            const auto& block = blocks[b];
            const bool counts = ! block.playing || playedBefore || firstPlayedBlockCounts;
            playedBefore = playedBefore || block.playing;

            for (int i = 0; counts && i < block.numSamples; ++i)
            {
                if (blockSampleIsRight (output, block, i, layers))
                    continue;

                if (wrong++ == 0)
                    firstWrong = "block " + std::to_string (b) + (block.playing ? " (playing)" : " (standing)")
                               + ", timeline sample " + std::to_string (block.time + i) + ": got "
                               + std::to_string (output.getSample (0, (int) block.outputOffset + i));
            }
        }

        if (wrong == 0)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << wrong << " wrong samples; the first in " << firstWrong;
    }

    tarahost::Document doc { plugIn() };
    tarahost::Instance instance { plugIn() };
    std::vector<Layer> layers;
    juce::AudioBuffer<float> output;
    AudioThread audio;
};

class GaplessPlayback : public HostedTakePlayback,
                        public ::testing::WithParamInterface<Scenario>
{
};

TEST_P (GaplessPlayback, EverySampleOfTheTakeOnceItPlays)
{
    const auto& scenario = GetParam();
    setUpRegions (scenario.regions);

    const auto blocks = hostBlocksOf (scenario.moves);
    playPaced (blocks);
    EXPECT_TRUE (playedTheTake (blocks, scenario.firstPlayedBlockCounts));
}

const TakeRegion wholeTake { 0, 0.0, secondsAt (takeLength), 0.0 };

INSTANTIATE_TEST_SUITE_P (
    ReadAhead, GaplessPlayback,
    ::testing::Values (
        Scenario { "LoopOf1sSixTimes", { wholeTake }, { stand (0.5, 0.1), play (0.5, 1.5, 6) } },
        Scenario { "LoopOf4sSixTimes", { wholeTake }, { stand (0.5, 0.1), play (0.5, 4.5, 6) } },
        // A comp: two regions of the take back to back on one track, the second from a later place,
        // then from an earlier one.
        Scenario { "CutToALaterPlace", { { 0, 0.0, 1.5, 0.0 }, { 0, 1.5, 2.7, 4.0 } }, { stand (0.0, 0.1), play (0.0, 2.7) } },
        Scenario { "CutToAnEarlierPlace", { { 0, 0.0, 1.5, 3.0 }, { 0, 1.5, 3.0, 0.2 } }, { stand (0.0, 0.1), play (0.0, 3.0) } },
        // The take on two tracks at once, 2.2 s apart in the take.
        Scenario { "OneTakeAtTwoPlaces", { { 0, 0.0, 3.0, 0.0 }, { 1, 0.2, 3.0, 2.4 } }, { stand (0.0, 0.1), play (0.0, 3.0) } },
        // Far from where the read-ahead begins after preparing: the first block counts too.
        Scenario { "StartWhereThePlayheadStood", { wholeTake }, { stand (3.0, 0.2), play (3.0, 4.0) }, true }),
    [] (const auto& info) { return std::string (info.param.name); });

// A locate while playing, to a place never played and not next on the timeline: the take may
// begin with silence there (never with other audio), then plays every sample. How long the
// silence lasts is printed and recorded as locateSilenceSamples.
TEST_F (HostedTakePlayback, LocateToAPlaceNeverPlayedBeginsWithSilenceAtMost)
{
    setUpRegions ({ wholeTake });

    const auto beforeLocate = hostBlocksOf ({ stand (0.2, 0.1), play (0.2, 0.7) });
    auto blocks = hostBlocksOf ({ stand (0.2, 0.1), play (0.2, 0.7), play (4.3, 4.8) });
    playPaced (blocks);

    const std::vector<HostBlock> played (blocks.begin(), blocks.begin() + (std::ptrdiff_t) beforeLocate.size());
    EXPECT_TRUE (playedTheTake (played, true));

    // From the locate on: silence, then the take to the end.
    int64_t silent = 0;
    bool heard = false;

    for (auto b = beforeLocate.size(); b < blocks.size(); ++b)
    {
        for (int i = 0; i < blocks[b].numSamples; ++i)
        {
            heard = heard || blockSampleIsRight (output, blocks[b], i, layers);

            if (heard)
            {
                ASSERT_TRUE (blockSampleIsRight (output, blocks[b], i, layers)) << "timeline sample " << blocks[b].time + i;
                continue;
            }

            for (int c = 0; c < 2; ++c)
                ASSERT_EQ (output.getSample (c, (int) blocks[b].outputOffset + i), 0.0f) << "timeline sample " << blocks[b].time + i;

            ++silent;
        }
    }

    EXPECT_TRUE (heard);
    RecordProperty ("locateSilenceSamples", (int) silent);
    std::cout << "[ locate   ] " << silent << " samples of silence (" << secondsAt (silent) * 1000.0 << " ms) at 48 kHz, "
              << blockSize << "-sample blocks\n";
}

} // namespace
} // namespace playbacktest
