// A source's audio read ahead, in blocks, on the shared read-ahead thread. A real-time read copies
// what is buffered and never waits; an offline read waits for its blocks.
//
// What is buffered:
// - ahead of every place that is read or about to be: the place of the last read, that of the
//   last read that found its audio missing, and one mark per region that plays the source, which
//   its renderer keeps at the region's next audio (where the playhead is in the region, the
//   region's start when the region lies just ahead, or where the playhead stands while the
//   transport does not run);
// - behind them, the blocks read within the last `playedSamplesKept` samples of the renderer's
//   play, so that a span played again (a loop) finds its audio still there.
// Memory is bounded per source, whatever the take's length: at most (marks + 2) windows of
// samplesAhead rounded up to whole blocks plus one block, and max (1, marks) times
// playedSamplesKept plus two blocks of audio already read.
//
// A block that could not be read (the host's sample access was off) is not kept but read again,
// so one reader serves a source across any number of pauses of its sample access: only new audio
// behind the source needs a new reader.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane
{

class ReadAheadReader : public juce::AudioFormatReader,
                        private juce::TimeSliceClient
{
public:
    struct Reach
    {
        int samplesAhead = 0;                // buffered from each place read or marked
        juce::int64 playedSamplesKept = 0;   // how long, in samples played, a block read stays
        int numMarks = 0;                    // places its renderer marks, one per region of the source
    };

    // Message thread, as an ARA source reader listens to its audio source. playedSamples counts the
    // samples the renderer has played; it must outlive the reader.
    ReadAheadReader (std::unique_ptr<juce::AudioFormatReader> source, juce::TimeSliceThread& thread, Reach reach,
                     const std::atomic<juce::int64>& playedSamples);
    ~ReadAheadReader() override;

    // What it reads through.
    const juce::AudioFormatReader& sourceReader() const noexcept { return *source; }
    const Reach& reach() const noexcept { return reachOfReads; }

    // Any thread, without waiting: the next read through `mark` will start at samplePosition, or
    // none is to be expected. Marks outside [0, numMarks) are ignored.
    void expectReadAt (int mark, juce::int64 samplePosition) noexcept;
    void expectNoRead (int mark) noexcept;

    // The reading thread, before it reads. A read that waits returns only once its blocks are
    // buffered, or once the source could not be read twice in a row since it began (the host's
    // sample access is off). One that does not wait fails at once where a block is missing.
    void setWaitsForSamples (bool waits) noexcept { waitsForSamples = waits; }

    // One thread at a time. Zeros where nothing could be read.
    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    // Any thread: the samples per channel held now, and the most that can ever be held.
    juce::int64 numBufferedSamples();
    juce::int64 maximumBufferedSamples() const noexcept;

private:
    struct Block
    {
        juce::int64 start = 0;
        juce::AudioBuffer<float> audio;
        // The play count of its last real read; written by the reading thread under blocksLock.
        mutable std::atomic<juce::int64> lastReadAt { neverRead };
    };

    static constexpr juce::int64 neverRead = std::numeric_limits<juce::int64>::min();
    static constexpr juce::int64 nowhere = -1;

    // A block that a place needs and that is not buffered, `distance` blocks after the place's own.
    struct MissingBlock
    {
        juce::int64 start = nowhere;
        int distance = 0;
    };

    int useTimeSlice() override;

    // The places to read ahead of, and the first block they need that is not buffered.
    void collectPlaces();
    MissingBlock mostUrgentMissingBlock() const noexcept;
    // Reads the block at blockStart (none when nowhere) and lets go of what is no longer needed;
    // false when the block could not be read.
    bool readAndKeep (juce::int64 blockStart);
    bool isInWindow (const Block&) const noexcept;
    bool wasReadRecently (const Block&, juce::int64 playedNow) const noexcept;
    size_t historyLimit() const noexcept;
    bool anyBlockToLetGo (juce::int64 playedNow) const noexcept;
    // The blocks to keep, ascending by start: windows first, then the history that fits.
    std::vector<std::shared_ptr<const Block>> blocksToKeep (juce::int64 playedNow) const;

    // Copies what the blocks hold of [start, start + numSamples) from `done` on; returns how far
    // it got.
    int copyBuffered (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples, int done);
    const Block* blockContaining (juce::int64 position) const noexcept;

    std::unique_ptr<juce::AudioFormatReader> source; // read on the read-ahead thread only
    juce::TimeSliceThread& thread;
    const Reach reachOfReads;
    const int windowBlocks;
    const int historyBlocks;
    const std::atomic<juce::int64>& playedSamples;

    // Only the read-ahead thread changes the list, and only under the lock, for the time of a
    // swap; readers copy under it. Ascending by start.
    std::mutex blocksLock;
    std::vector<std::shared_ptr<const Block>> blocks;

    std::atomic<juce::int64> nextReadPosition { 0 };
    std::atomic<juce::int64> lastMissedPosition { nowhere };
    std::unique_ptr<std::atomic<juce::int64>[]> marks;
    std::vector<juce::int64> places; // the read-ahead thread's, for one slice

    std::atomic<uint32_t> failedReads { 0 };
    juce::WaitableEvent blockReadOrFailed;
    bool waitsForSamples = false;

    JUCE_DECLARE_NON_COPYABLE (ReadAheadReader)
};

} // namespace corvane
