// The plug-in's audio: every block the host asks for mixes the playback regions assigned to this
// instance, each from its aligned rendering when the document controller has published one and
// from the region's own source audio otherwise. Lives on the host's audio thread: the controller's
// edit lock is only ever tried, its results and track sets are read from a copy that is always
// there to read, and source audio comes from read-ahead readers filled by one thread that all
// renderers of the process share.
#pragma once

#include "ARA.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <map>
#include <memory>

namespace corvane
{

class CorvaneDocumentController;
struct PlaybackState;
struct RegionResult;

class CorvanePlaybackRenderer : public ara::ARAPlaybackRenderer
{
public:
    // Fills the read-ahead buffers of every renderer. One instance exists while any renderer does:
    // renderers hold it through a juce::SharedResourcePointer.
    class SharedReadThread : public juce::TimeSliceThread
    {
    public:
        SharedReadThread();
        ~SharedReadThread() override;

    private:
        JUCE_DECLARE_NON_COPYABLE (SharedReadThread)
    };

    explicit CorvanePlaybackRenderer (ara_sdk::PlugIn::DocumentController* documentController);
    ~CorvanePlaybackRenderer() override;

    // Audio thread. False when a region's source audio could not be read for this block (no reader,
    // another sample rate, or samples not buffered in time); the other regions still play. A block
    // of a transport that stands plays nothing but has the audio at its place read ahead.
    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override;
    using ara::ARAPlaybackRenderer::processBlock;

    // Makes one reader per audio source of the regions assigned now, with a read-ahead mark for
    // each of those regions; regions added later get none until the next call. With
    // alwaysNonRealtime the readers read the host's audio directly.
    void prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels,
                        juce::AudioProcessor::ProcessingPrecision precision,
                        AlwaysNonRealtime alwaysNonRealtime = AlwaysNonRealtime::no) override;
    void releaseResources() override;

    // Message thread, only while no renderer of the document can read (the controller holds its
    // edit lock for writing). Gives a new reader to every source whose sample rate, sample count,
    // channel count or samples are no longer what its reader was made for: the old reader may
    // serve a take that is gone. A source whose sample access went off and came back keeps its
    // reader, and with it what the reader buffered.
    void renewReaders();

private:
    // Timeline samples at the renderer's rate, [start, end).
    struct BlockSpan
    {
        juce::int64 start = 0;
        juce::int64 end = 0;
    };

    // Where a region's next read is announced: the mark it has in its source's reader.
    struct ReadAheadMark
    {
        ara::ARAAudioSource* source = nullptr;
        int mark = 0;
    };

    // Whether reads of source audio in this block wait for what is not buffered yet.
    enum class SourceReads
    {
        withoutWaiting,
        waitingForSamples
    };

    CorvaneDocumentController& controller() const noexcept;
    std::unique_ptr<juce::AudioFormatReader> makeReader (ara::ARAAudioSource*, int numMarks);
    BlockSpan spanOf (const ara::ARAPlaybackRegion&) const noexcept;
    const RegionResult* playableResult (const PlaybackState&, const ara::ARAPlaybackRegion&) const noexcept;
    void markNextRead (const PlaybackState&, const ara::ARAPlaybackRegion&, juce::int64 playhead) noexcept;
    bool renderRegion (const PlaybackState&, const ara::ARAPlaybackRegion&, juce::AudioBuffer<float>& output,
                       BlockSpan block, SourceReads reads) noexcept;
    bool addSourceAudio (const ara::ARAPlaybackRegion&, juce::AudioBuffer<float>& output, BlockSpan block,
                         juce::int64 regionStart, juce::int64 from, juce::int64 numSamples, SourceReads reads) noexcept;

    double sampleRate = 44100.0;
    int maximumSamplesPerBlock = 512;
    bool useBufferedReaders = true;
    int readAheadSamples = 0;
    juce::SharedResourcePointer<SharedReadThread> readThread;
    // Samples of the timeline played so far: the readers keep what was read recently by this count.
    std::atomic<juce::int64> playedSamples { 0 };
    std::map<ara::ARAAudioSource*, std::unique_ptr<juce::AudioFormatReader>> readers;
    std::map<const ara::ARAPlaybackRegion*, ReadAheadMark> readAheadMarks;
    juce::AudioBuffer<float> scratch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvanePlaybackRenderer)
};

} // namespace corvane
