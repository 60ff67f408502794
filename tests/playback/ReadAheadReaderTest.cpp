// The read-ahead reader on its own, its read-ahead thread stepped by hand: a fixed number of
// turns between two reads of 512 samples, so what it keeps is decided by what was read and marked,
// not by timing. Reads never wait. Loops up to 30 s find their audio again; two places read at
// once are both kept ahead; what it holds stays bounded by the same figure for a take of one
// minute and one of ten, and for a host that jumps about.

#include "MadeUpTake.h"
#include "ReadAheadReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <random>

namespace playbacktest
{
namespace
{

constexpr double rate = 48000.0;
constexpr int readSamples = 512;

juce::int64 samplesAt (double seconds)
{
    return (juce::int64) std::llround (seconds * rate);
}

// The reader as a renderer at 48 kHz makes it: 2 s ahead, 32 s of play kept. The thread is
// never started: turns() runs its work on the test's thread.
class SteppedReadAhead : public ::testing::Test
{
protected:
    void make (double takeSeconds, int numMarks)
    {
        corvane::ReadAheadReader::Reach reach;
        reach.samplesAhead = samplesAt (2.0);
        reach.playedSamplesKept = samplesAt (32.0);
        reach.numMarks = numMarks;
        reader = std::make_unique<corvane::ReadAheadReader> (std::make_unique<MadeUpTake> (samplesAt (takeSeconds), rate),
                                                             thread, reach, played);
    }

    void TearDown() override { reader.reset(); }

    void turns (int n)
    {
        for (int i = 0; i < n; ++i)
            thread.getClient (0)->useTimeSlice();
    }

    // One read at position, as one region reads within a block; true when it found every sample
    // buffered and right.
    bool readsTheTakeAt (juce::int64 position)
    {
        if (! reader->read (&buffer, 0, readSamples, position, true, true))
            return false;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < readSamples; ++i)
                if (buffer.getSample (c, i) != madeUpSample (c, position + i))
                    return false;

        return true;
    }

    // A block of the host: as a renderer does, each region marks where it reads, then reads there
    // (region i through mark i); the reader is stepped twice after it. Counts the reads that missed.
    int playBlock (std::initializer_list<juce::int64> positions)
    {
        int missed = 0, mark = 0;

        for (auto position : positions)
            reader->expectReadAt (mark++, position);

        for (auto position : positions)
            missed += readsTheTakeAt (position) ? 0 : 1;

        played += readSamples;
        peakBuffered = std::max (peakBuffered, reader->numBufferedSamples());
        turns (2);
        return missed;
    }

    std::atomic<juce::int64> played { 0 };
    juce::TimeSliceThread thread { "read-ahead under test" };
    std::unique_ptr<corvane::ReadAheadReader> reader;
    juce::AudioBuffer<float> buffer { 2, readSamples };
    juce::int64 peakBuffered = 0;
};

// A span played again and again, from a playhead that stood at its start: no read misses.
TEST_F (SteppedReadAhead, LoopsUpTo30SecondsFindTheirAudioAgain)
{
    for (const double loopSeconds : { 1.0, 4.0, 30.0 })
    {
        SCOPED_TRACE (loopSeconds);
        make (60.0, 1);

        const auto loopStart = samplesAt (7.3);
        const auto loopLength = samplesAt (loopSeconds) / readSamples * readSamples;
        reader->expectReadAt (0, loopStart);
        turns (8);

        int missed = 0;

        for (int pass = 0; pass < 3; ++pass)
            for (juce::int64 done = 0; done < loopLength; done += readSamples)
                missed += playBlock ({ loopStart + done });

        EXPECT_EQ (missed, 0);
    }
}

// Two regions of the take read at once, 20 s apart, each marked before it starts: both read
// every block from their first on.
TEST_F (SteppedReadAhead, TwoMarkedPlacesAreBothReadAhead)
{
    make (60.0, 2);
    const juce::int64 first = samplesAt (3.1), second = samplesAt (23.7);
    reader->expectReadAt (0, first);
    reader->expectReadAt (1, second);
    turns (16);

    int missed = 0;

    for (juce::int64 done = 0; done < samplesAt (10.0); done += readSamples)
        missed += playBlock ({ first + done, second + done });

    EXPECT_EQ (missed, 0);
}

// Played through from the start, a take of one minute and one of ten reach the same peak, which
// holds 32 s of play at least and never more than the reader's stated maximum; so does a host
// that jumps to a new place every block.
TEST_F (SteppedReadAhead, MemoryIsBoundedWhateverTheTakeLength)
{
    struct Case
    {
        const char* what;
        double takeSeconds;
        bool jumpsAbout;
        double playedSeconds;
    };

    std::vector<juce::int64> peaks;

    for (const auto& run : { Case { "one minute", 60.0, false, 60.0 }, Case { "ten minutes", 600.0, false, 600.0 },
                             Case { "jumping about", 600.0, true, 90.0 } })
    {
        SCOPED_TRACE (run.what);
        make (run.takeSeconds, 1);
        peakBuffered = 0;
        std::minstd_rand random (7);
        const auto length = samplesAt (run.takeSeconds);

        for (juce::int64 position = 0; position + readSamples <= samplesAt (run.playedSeconds); position += readSamples)
        {
            const auto place = run.jumpsAbout ? (juce::int64) (random() % (juce::uint32) (length - readSamples)) : position;

            // Each jump marked in time to be read, so that every block it reads counts as played.
            if (run.jumpsAbout)
            {
                reader->expectReadAt (0, place);
                turns (1);
            }

            playBlock ({ place });
        }

        EXPECT_LE (peakBuffered, reader->maximumBufferedSamples());
        EXPECT_GE (peakBuffered, samplesAt (32.0));
        peaks.push_back (peakBuffered);
    }

    EXPECT_EQ (peaks[0], peaks[1]);
    std::cout << "[ memory   ] peak " << peaks[1] << " samples per channel played through, " << peaks[2]
              << " jumping about; at most " << reader->maximumBufferedSamples() << "\n";
}

} // namespace
} // namespace playbacktest
