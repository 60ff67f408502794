// processBlock runs on the host's audio thread: it must neither allocate nor free memory, nor wait,
// nor take a lock that can block. The audio thread probe counts all of these on the thread that
// stands in for the host's audio thread. Bound, the processor hands every block to the plug-in's
// own playback renderer, made by the plug-in's own document controller, playing a region whose
// aligned result the controller has published.

#include <gtest/gtest.h>

#include "CorvaneDocumentController.h"
#include "CorvaneProcessor.h"
#include "InProcessDocument.h"
#include "TestPlayHead.h"
#include "audio_thread_probe.h"

#include <memory>
#include <thread>

namespace
{
using plugintest::InProcessDocument;
using plugintest::TestPlayHead;

// Runs the job on a thread of its own, as a host's audio thread, and counts what it does.
template <typename Job>
audioprobe::Counts countOnAudioThread (Job&& job)
{
    audioprobe::Counts counted;

    std::thread audioThread ([&]
    {
        // Both snapshots are taken on this thread; their difference covers the job and nothing
        // started after the counting scope closed.
        const auto before = audioprobe::counts();

        {
            const audioprobe::ScopedCounting counting;
            job();
        }

        counted = audioprobe::counts() - before;
    });

    // counted is written only by the audio thread, and join makes that write visible before it is
    // returned.
    audioThread.join();
    return counted;
}

// Through it the compiler cannot leave out a new and delete whose memory nothing reads.
int* volatile escaped = nullptr;

// The probe itself: each kind of call lands in its own count and in no other.
TEST (AudioThreadProbe, CountsEachKindApart)
{
    const auto allocated = countOnAudioThread ([]
    {
        juce::AudioBuffer<float> buffer (2, 256); // malloc and free
        escaped = new int[16];
        delete[] escaped;
    });

    // One allocation for the buffer and one for new[], each freed once. The freed bytes are at
    // least 2 × 256 × 4 + 16 × 4 = 2112, and the upper bound leaves up to 1024 extra bytes for the
    // allocator's own use.
    EXPECT_EQ (allocated.allocations, 2);
    EXPECT_EQ (allocated.releases, 2);
    EXPECT_GE (allocated.releasedBytes, (int64_t) (2 * 256 * sizeof (float) + 16 * sizeof (int)));
    EXPECT_LT (allocated.releasedBytes, (int64_t) (2 * 256 * sizeof (float) + 16 * sizeof (int) + 1024));
    EXPECT_EQ (allocated.waits, 0);
    EXPECT_EQ (allocated.locks, 0);

    std::mutex mutex;
    const auto locked = countOnAudioThread ([&]
    {
        const std::scoped_lock lock (mutex);
        const bool tried = mutex.try_lock(); // fails without waiting, and is not counted

        if (tried)
            mutex.unlock();
    });

    // scoped_lock is the one counted lock; try_lock is not counted.
    EXPECT_EQ (locked.locks, 1);
    EXPECT_EQ (locked.waits, 0);
    EXPECT_EQ (locked.allocations, 0);
    EXPECT_EQ (locked.releasedBytes, 0);

    std::condition_variable condition;
    const auto waited = countOnAudioThread ([&]
    {
        std::unique_lock lock (mutex);
        condition.wait_for (lock, std::chrono::microseconds (10));
        lock.unlock();
        std::this_thread::sleep_for (std::chrono::microseconds (10));
    });

    // wait_for and sleep_for are the two waits; the unique_lock is the one lock.
    EXPECT_EQ (waited.waits, 2);
    EXPECT_EQ (waited.locks, 1);
    EXPECT_EQ (waited.allocations, 0);
}

//==============================================================================
// One track with one region, 1 s at 48 kHz from the start of the timeline, and an aligned result
// for it in the controller: every block plays the result's constant.
class AlignedRegionDocument
{
public:
    static constexpr double rate = 48000.0;
    // 48000 samples at 48 kHz make the one-second region, and 0.25 differs from the input sample
    // of 0.125 and from silence.
    static constexpr float alignedSample = 0.25f;

    AlignedRegionDocument()
    {
        if (! document.valid())
            return;

        const TaraRegionSequenceProperties trackProperties { "Double", 0, nullptr };
        const TaraAudioSourceProperties sourceProperties { "take", "take-1", (int64_t) rate, rate, 2 };
        const TaraAudioModificationProperties modificationProperties { nullptr, "modification-1" };

        // Every object is created inside one editing cycle, as ARA requires for changes to the
        // document.
        dc().beginEditing (document.ref());
        track = dc().createRegionSequence (document.ref(), hostRef<TaraRegionSequenceHostRef>(), &trackProperties);
        source = dc().createAudioSource (document.ref(), hostRef<TaraAudioSourceHostRef>(), &sourceProperties);
        modification = dc().createAudioModification (document.ref(), source, hostRef<TaraAudioModificationHostRef>(),
                                                     &modificationProperties);
        const TaraPlaybackRegionProperties regionProperties { 0.0, 1.0, 0.0, 1.0, track };
        region = dc().createPlaybackRegion (document.ref(), modification, hostRef<TaraPlaybackRegionHostRef>(),
                                            &regionProperties);
        dc().endEditing (document.ref());

        // Both channels hold 0.25 for the whole second, and the rendered and unaligned results
        // share this one buffer, so either one played yields 0.25.
        auto aligned = std::make_shared<juce::AudioBuffer<float>> (2, (int) rate);

        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (aligned->getWritePointer (c), alignedSample, (int) rate);

        auto result = std::make_shared<corvane::RegionResult>();
        result->renderedAudio = aligned;
        result->unalignedAudio = aligned;
        result->sampleRate = rate;

        auto& controller = *document.specialisation<corvane::CorvaneDocumentController>();

        {
            // The result is stored under stateLock, and publishPlaybackState is called only once
            // that lock has been released.
            const corvane::StateLock::ScopedLockType lock (controller.stateLock);
            controller.results[reinterpret_cast<const ara::ARAPlaybackRegion*> (region)] = std::move (result);
        }

        controller.publishPlaybackState();
    }

    // Destroy the instances bound to the document first.
    ~AlignedRegionDocument()
    {
        if (! document.valid())
            return;

        // Objects are destroyed in reverse order of creation, each one before whatever it was
        // created from.
        dc().beginEditing (document.ref());
        dc().destroyPlaybackRegion (document.ref(), region);
        dc().destroyAudioModification (document.ref(), modification);
        dc().destroyAudioSource (document.ref(), source);
        dc().destroyRegionSequence (document.ref(), track);
        dc().endEditing (document.ref());
    }

    void addTo (const TaraPlugInExtensionInstance& instance)
    {
        instance.playbackRendererInterface->addPlaybackRegion (instance.playbackRendererRef, region);
    }

    void beginEditing() { dc().beginEditing (document.ref()); }
    void endEditing() { dc().endEditing (document.ref()); }

    InProcessDocument document { *createARAFactory() };

private:
    const TaraDocumentControllerInterface& dc() const
    {
        return *document.controller()->getInstance()->documentControllerInterface;
    }

    // Every host ref only has to be a non-null value that the test never reads, so 1 serves for
    // all of them.
    template <typename Ref>
    static Ref hostRef() noexcept
    {
        return reinterpret_cast<Ref> (std::uintptr_t { 1 });
    }

    TaraRegionSequenceRef track = nullptr;
    TaraAudioSourceRef source = nullptr;
    TaraAudioModificationRef modification = nullptr;
    TaraPlaybackRegionRef region = nullptr;
};

//==============================================================================
struct BlockCase
{
    const char* name;
    // none sets no play head at all; silent is a play head without a position; stateOnly is
    // playing with no time; timeAndState is time 0 and playing.
    enum class PlayHead { none, silent, stateOnly, timeAndState } playHead;
    bool bound;
    bool offline;
    bool hostEditing;
    enum class Output { input, aligned, silence } output;
};

// gtest prints the case by its name in failure messages.
void PrintTo (const BlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class AudioThreadTest : public ::testing::TestWithParam<BlockCase>
{
};

TEST_P (AudioThreadTest, ProcessBlockNeitherAllocatesNorWaitsNorLocks)
{
    constexpr float inputSample = 0.125f;
    const auto& c = GetParam();
    AlignedRegionDocument doc;
    ASSERT_TRUE (doc.document.valid());

    {
        // The processor's scope ends before doc is destroyed, so the bound instance goes first, as
        // InProcessDocument requires.
        CorvaneProcessor processor;

        if (c.bound)
        {
            const auto* instance = processor.bindToARA (doc.document.ref(), 0, 0);
            ASSERT_NE (instance, nullptr);
            doc.addTo (*instance);
        }

        TestPlayHead playHead;

        // none also takes the last branch, but that play head is never handed to the processor.
        if (c.playHead == BlockCase::PlayHead::silent)
            playHead.setNoPosition();
        else if (c.playHead == BlockCase::PlayHead::stateOnly)
            playHead.setStateOnly (true);
        else
            playHead.setPosition (0.0, true);

        processor.setPlayHead (c.playHead == BlockCase::PlayHead::none ? nullptr : &playHead);
        processor.setNonRealtime (c.offline);
        // Prepared with the same rate and block size as the buffer below, 256.
        processor.prepareToPlay (AlignedRegionDocument::rate, 256);

        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), inputSample, 256);

        // Editing begins on this thread before the blocks and ends after them, so all 64 blocks
        // run while the host is editing.
        if (c.hostEditing)
            doc.beginEditing();

        const auto counted = countOnAudioThread ([&]
        {
            // The same buffer is processed in place 64 times, so the check below sees the output
            // of the last block.
            for (int block = 0; block < 64; ++block)
                processor.processBlock (buffer, midi);
        });

        if (c.hostEditing)
            doc.endEditing();

        EXPECT_EQ (counted.allocations, 0);
        EXPECT_EQ (counted.releases, 0);
        EXPECT_EQ (counted.waits, 0);
        EXPECT_EQ (counted.locks, 0);

        const auto expected = c.output == BlockCase::Output::input     ? inputSample
                            : c.output == BlockCase::Output::aligned ? AlignedRegionDocument::alignedSample
                                                                      : 0.0f;
        // When both channels' minimum and maximum equal the expected value, every sample of both
        // channels equals it.
        const auto range = buffer.findMinMax (1, 0, 256);
        EXPECT_EQ (buffer.findMinMax (0, 0, 256), range);
        EXPECT_EQ (range, juce::Range<float> (expected, expected));

        processor.releaseResources();
    }

    // Checked after the processor has gone, so reports made while unbinding are counted too.
    EXPECT_TRUE (doc.document.violations.empty()) << doc.document.violations.front();
}

using PlayHead = BlockCase::PlayHead;
using Output = BlockCase::Output;

// Unbound, every block passes its input through. Bound, it plays the aligned constant when playing
// with or without a time, and offline; it gives silence without a play head or while the host
// edits. The lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P (
    Blocks, AudioThreadTest,
    ::testing::Values (BlockCase { "UnboundWithoutPlayHead", PlayHead::none, false, false, false, Output::input },
                       BlockCase { "UnboundPlayHeadWithoutPosition", PlayHead::silent, false, false, false, Output::input },
                       BlockCase { "UnboundPlayHeadWithoutTime", PlayHead::stateOnly, false, false, false, Output::input },
                       BlockCase { "UnboundPlaying", PlayHead::timeAndState, false, false, false, Output::input },
                       BlockCase { "BoundPlaying", PlayHead::timeAndState, true, false, false, Output::aligned },
                       BlockCase { "BoundPlayingWithoutTime", PlayHead::stateOnly, true, false, false, Output::aligned },
                       BlockCase { "BoundWithoutPlayHead", PlayHead::none, true, false, false, Output::silence },
                       BlockCase { "BoundOffline", PlayHead::timeAndState, true, true, false, Output::aligned },
                       BlockCase { "BoundWhileTheHostEdits", PlayHead::timeAndState, true, false, true, Output::silence }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
