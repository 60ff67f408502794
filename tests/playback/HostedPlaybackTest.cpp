// The plug-in binary in the simulated host: the processor hands each block of the host's audio
// thread to the playback renderer that the controller made for the instance, and a region of a
// track without a role plays its own take in place of the host's input. When the host puts audio
// of another shape behind a source, without preparing the instance again, the region plays the
// new take from then on, and the audio thread neither allocates nor frees for it.

#include "PlaybackFixture.h"
#include "HostedInstance.h"
#include "../archive/ArchiveBytes.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace playbacktest
{
namespace
{

constexpr double rate = 48000.0;

Rendered asRendered (const tarahost::Audio& audio, int64_t start)
{
    Rendered out;
    out.start = start;
    out.audio.setSize (audio.numChannels(), (int) audio.numSamples());

    for (int c = 0; c < audio.numChannels(); ++c)
        out.audio.copyFrom (c, 0, audio.channels[(size_t) c].data(), (int) audio.numSamples());

    return out;
}

class HostedPlayback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (doc.valid());
        doc.beginEdit();
        auto& track = doc.addTrack ("Lead", 0);
        auto& source = doc.addSource ("take", hostAudio (markerAudio (1, 2, 30000, rate)));
        auto& modification = doc.addModification (source, "take-modification");
        region = &doc.addRegion (modification, &track, { 0.25, 0.1, 0.05, 0.1 }); // samples 12000, 4800, 2400
        doc.endEdit();

        ASSERT_TRUE (instance.bind (doc));
        instance.addToRenderer (*region);
    }

    void TearDown() override
    {
        EXPECT_TRUE (doc.violations().empty()) << doc.violations().front();
    }

    // The host's input, a constant that the renderer's output replaces.
    const tarahost::Audio input = []
    {
        auto audio = tarahost::Audio::silence (2, 20000, rate);

        for (auto& channel : audio.channels)
            std::fill (channel.begin(), channel.end(), 0.5f);

        return audio;
    }();
    const Layer take { 1, 2, 12000, 16800, 2400 };

    tarahost::Document doc { plugIn() };
    tarahost::Instance instance { plugIn() };
    tarahost::Region* region = nullptr;
};

TEST_F (HostedPlayback, OfflineRenderingPlaysTheTakeInPlace)
{
    ASSERT_TRUE (instance.prepare (rate, 512));

    tarahost::RenderOptions options;
    options.offline = true;
    options.blockSize = 300;

    const auto out = instance.render (0, 20000, options, &input);
    EXPECT_TRUE (matches (asRendered (out, 0), { take }));
    instance.release();
}

TEST_F (HostedPlayback, LiveRenderingPlaysTheTakeOnceBuffered)
{
    ASSERT_TRUE (instance.prepare (rate, 256));

    tarahost::RenderOptions options;
    options.blockSize = 256;
    options.paceInRealTime = true;

    // The read-ahead has a quarter of a second before the region begins.
    const auto out = instance.render (0, 20000, options, &input);
    EXPECT_TRUE (matches (asRendered (out, 0), { take }));
    instance.release();
}

TEST_F (HostedPlayback, SilentWhileTheTransportStands)
{
    ASSERT_TRUE (instance.prepare (rate, 512));

    tarahost::RenderOptions options;
    options.offline = true;
    options.transport.playing = false;

    const auto out = instance.render (0, 20000, options, &input);
    EXPECT_TRUE (isSilent (asRendered (out, 0)));
    instance.release();
}

//==============================================================================
// A take without a role and a guide's take, each on its own track and in its own part of the
// timeline, played by one instance; the host then gives their sources new takes of another shape.
class HostedSourceChange : public ::testing::Test
{
protected:
    static constexpr int blockSize = 256;
    static constexpr int spanLength = 26000;

    void SetUp() override
    {
        ASSERT_TRUE (doc.valid());
        doc.beginEdit();
        auto& plainTrack = doc.addTrack ("Plain", 0);
        auto& guideTrack = doc.addTrack ("Guide", 1);
        plainSource = &doc.addSource ("plain-take", hostAudio (markerAudio (1, 1, 30000, rate)));
        guideSource = &doc.addSource ("guide-take", hostAudio (markerAudio (2, 2, 30000, rate)));
        auto& plainModification = doc.addModification (*plainSource, "plain-modification");
        auto& guideModification = doc.addModification (*guideSource, "guide-modification");
        plain = &doc.addRegion (plainModification, &plainTrack, { 0.0, 0.25, 0.05, 0.25 });  // samples 0, 12000, 2400
        guide = &doc.addRegion (guideModification, &guideTrack, { 0.25, 0.25, 0.0, 0.25 }); // 12000, 12000, 0
        doc.endEdit();

        // The guide's role, as a project the host loads gives it.
        corvane::archive::Record guideRecord;
        guideRecord.persistentID = "guide-modification";
        guideRecord.items = { { "Guide", 1, (int64_t) corvane::Role::Guide, "" } };
        archivetest::MemorySink archive;
        ASSERT_TRUE (corvane::archive::writeArchive (archive, { guideRecord }));
        ASSERT_TRUE (doc.restore (archive.bytes));

        ASSERT_TRUE (instance.bind (doc));
        instance.addToRenderer (*plain);
        instance.addToRenderer (*guide);
        ASSERT_TRUE (instance.prepare (rate, blockSize));
    }

    void TearDown() override
    {
        audio.waitUntilIdle();
        instance.release();
        EXPECT_TRUE (doc.violations().empty()) << doc.violations().front();
    }

    // As hosts do it: sample access off, the new properties inside an edit, access on again.
    void giveNewTakes (const Audio& plainTake, const Audio& guideTake)
    {
        for (auto* source : { plainSource, guideSource })
            doc.setSampleAccess (*source, false);

        doc.beginEdit();
        doc.updateSource (*plainSource, plainSource->persistentID, hostAudio (plainTake));
        doc.updateSource (*guideSource, guideSource->persistentID, hostAudio (guideTake));
        doc.endEdit();

        // Long enough for the read-ahead to try the new takes while there is nothing to read.
        juce::Thread::sleep (50);

        for (auto* source : { plainSource, guideSource })
            doc.setSampleAccess (*source, true);
    }

    // One pass over the span through the instance's Audio Unit entry, on the counted audio thread;
    // the blocks arrive full of a constant that the output replaces. Everything the pass writes
    // into is made before it starts.
    void renderPass (Rendered& out, bool offline, const std::atomic<bool>* repeatUntil = nullptr)
    {
        instance.entry().setOfflineRender (instance.auInstance(), offline ? 1 : 0);
        out.start = 0;
        out.audio.setSize (2, spanLength);

        const auto pass = [this, &out, repeatUntil]
        {
            do
            {
                for (int done = 0; done < spanLength; done += blockSize)
                {
                    const auto n = std::min (blockSize, spanLength - done);
                    renderPlayingBlock (instance, block, done, n);

                    for (int c = 0; c < 2; ++c)
                        out.audio.copyFrom (c, done, block, c, 0, n);
                }
            } while (repeatUntil != nullptr && ! repeatUntil->load());
        };

        if (repeatUntil != nullptr)
            audio.start (pass);
        else
            ASSERT_TRUE (audio.run (pass, 20000));
    }

    // Real-time passes until one plays the layers, as the read-ahead catches up.
    ::testing::AssertionResult playsInRealTime (const std::vector<Layer>& layers)
    {
        Rendered out;
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;

        for (;;)
        {
            renderPass (out, false);
            auto result = matches (out, layers);

            if (result || juce::Time::getMillisecondCounter() > deadline)
                return result;

            juce::Thread::sleep (5);
        }
    }

    ::testing::AssertionResult playsOffline (const std::vector<Layer>& layers)
    {
        Rendered out;
        renderPass (out, true);
        return matches (out, layers);
    }

    tarahost::Document doc { plugIn() };
    tarahost::Instance instance { plugIn() };
    tarahost::Source* plainSource = nullptr;
    tarahost::Source* guideSource = nullptr;
    tarahost::Region* plain = nullptr;
    tarahost::Region* guide = nullptr;
    juce::AudioBuffer<float> block { 2, blockSize };
    AudioThread audio;
};

// Each step gives both sources new takes while the audio thread keeps playing; the instance is
// not prepared again. Takes are tagged 1 to 6, so old audio, a wrong channel or a wrong sample
// never matches.
TEST_F (HostedSourceChange, RegionsPlayTheNewTakeFromThenOnWithoutAllocatingOnTheAudioThread)
{
    struct Step
    {
        const char* what;
        Audio plainTake, guideTake;
        std::vector<Layer> heard;
    };

    const std::vector<Step> steps {
        { "as the instance was prepared", markerAudio (1, 1, 30000, rate), markerAudio (2, 2, 30000, rate),
          { { 1, 1, 0, 12000, 2400 }, { 2, 2, 12000, 24000, 0 } } },
        { "mono to stereo and stereo to mono", markerAudio (3, 2, 30000, rate), markerAudio (4, 1, 30000, rate),
          { { 3, 2, 0, 12000, 2400 }, { 4, 1, 12000, 24000, 0 } } },
        { "shorter takes: silence past their ends", markerAudio (5, 2, 8000, rate), markerAudio (6, 1, 5000, rate),
          { { 5, 2, 0, 8000 - 2400, 2400 }, { 6, 1, 12000, 17000, 0 } } },
    };

    for (size_t i = 0; i < steps.size(); ++i)
    {
        const auto& step = steps[i];
        SCOPED_TRACE (step.what);

        // Counted from the change on: the audio thread has played blocks before it, as a host's
        // has (a thread's first block may set up the library's thread-local storage).
        const auto before = audioprobe::counts();

        if (i > 0)
        {
            std::atomic<bool> changed { false };
            Rendered meanwhile;
            renderPass (meanwhile, false, &changed);
            giveNewTakes (step.plainTake, step.guideTake);
            changed = true;
            audio.waitUntilIdle();
        }

        EXPECT_TRUE (playsInRealTime (step.heard));
        EXPECT_TRUE (playsOffline (step.heard));

        const auto counted = audioprobe::counts() - before;

        if (i > 0)
        {
            EXPECT_EQ (counted.allocations, 0);
            EXPECT_EQ (counted.releases, 0);
            EXPECT_EQ (counted.waits, 0);
        }
    }
}

//==============================================================================
// A take's audio as the plug-in binary reads it in the simulated host: sample access switched off
// and on under a take that plays loses no block (its reader and what it buffered stay), an offline
// render waits for a slow read rather than play silence, and new audio behind a take is never
// played through the reader of the old: not after the edit that brings it, before access comes
// back, nor when only the sample rate changed.
namespace sourcereads
{

constexpr int blockSize = 512;
constexpr int64_t takeLength = 240000;

// Threads that spin while a test runs, so the read-ahead thread has to wait its turn.
class CpuLoad
{
public:
    explicit CpuLoad (unsigned numThreads)
    {
        for (unsigned i = 0; i < numThreads; ++i)
            threads.emplace_back ([this]
            {
                volatile double sink = 1.0;

                while (! stop.load (std::memory_order_relaxed))
                    for (int k = 0; k < 10000; ++k)
                        sink = sink * 1.0000001 + 1e-9;
            });
    }

    ~CpuLoad()
    {
        stop = true;

        for (auto& thread : threads)
            thread.join();
    }

private:
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;
};

unsigned busyThreads()
{
    return std::max (2u, std::thread::hardware_concurrency());
}

// One stereo take of 5 s on a track, from the start of the timeline, in an instance prepared at
// 48 kHz.
class HostedTake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (doc.valid());
        doc.beginEdit();
        auto& track = doc.addTrack ("Lead", 0);
        source = &doc.addSource ("take", hostAudio (markerAudio (1, 2, takeLength, rate)));
        auto& modification = doc.addModification (*source, "take-modification");
        region = &doc.addRegion (modification, &track, { 0.0, 4.5, 0.0, 4.5 });
        doc.endEdit();

        ASSERT_TRUE (instance.bind (doc));
        instance.addToRenderer (*region);
        ASSERT_TRUE (instance.prepare (rate, blockSize));
    }

    void TearDown() override
    {
        audio.waitUntilIdle();
        instance.release();
        EXPECT_TRUE (doc.violations().empty()) << doc.violations().front();
    }

    // The host's input, a constant that the renderer's output replaces.
    static tarahost::Audio input (int64_t numSamples)
    {
        auto audio = tarahost::Audio::silence (2, numSamples, rate);

        for (auto& channel : audio.channels)
            std::fill (channel.begin(), channel.end(), 0.5f);

        return audio;
    }

    Rendered render (int64_t start, int64_t numSamples, bool offline = false, bool paced = false)
    {
        tarahost::RenderOptions options;
        options.blockSize = blockSize;
        options.offline = offline;
        options.paceInRealTime = paced;
        const auto in = input (numSamples);
        return asRendered (instance.render (start, numSamples, options, &in), start);
    }

    // Real-time passes over the span until one plays the layers, as the read-ahead catches up.
    ::testing::AssertionResult playsOnceBuffered (int64_t start, int64_t numSamples, const std::vector<Layer>& layers)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;

        for (;;)
        {
            auto result = matches (render (start, numSamples), layers);

            if (result || juce::Time::getMillisecondCounter() > deadline)
                return result;

            juce::Thread::sleep (5);
        }
    }

    // Starts a real-time pass over [0, numSamples) on the audio thread, each block at its
    // wall-clock time as a sound card asks for it; finished goes true at its end.
    void playPaced (Rendered& out, int64_t numSamples, std::atomic<bool>& finished)
    {
        instance.entry().setOfflineRender (instance.auInstance(), 0);
        out.start = 0;
        out.audio.setSize (2, (int) numSamples);
        block.setSize (2, blockSize);

        audio.start ([this, &out, numSamples, &finished]
        {
            const auto started = std::chrono::steady_clock::now();

            for (int64_t done = 0; done < numSamples; done += blockSize)
            {
                const auto n = (int) std::min<int64_t> (blockSize, numSamples - done);
                std::this_thread::sleep_until (started + std::chrono::duration<double> ((double) done / rate));

                renderPlayingBlock (instance, block, done, n);

                for (int c = 0; c < 2; ++c)
                    out.audio.copyFrom (c, (int) done, block, c, 0, n);
            }

            finished = true;
        });
    }

    static Layer takeOne (int64_t begin, int64_t end) { return { 1, 2, begin, end, begin }; }

    tarahost::Document doc { plugIn() };
    tarahost::Instance instance { plugIn() };
    tarahost::Source* source = nullptr;
    tarahost::Region* region = nullptr;
    juce::AudioBuffer<float> block;
    AudioThread audio;
};

// Paced as a sound card would pace it, for 3.5 s, while the message thread switches the take's
// sample access off and on again and again and every core is busy: each block plays the take.
TEST_F (HostedTake, AccessSwitchedOffAndOnWhilePlayingLosesNoBlock)
{
    ASSERT_TRUE (playsOnceBuffered (0, blockSize, { takeOne (0, blockSize) }));

    constexpr int64_t span = 168000;
    std::atomic<bool> finished { false };
    Rendered out;
    int switches = 0;

    {
        const CpuLoad load (busyThreads());
        playPaced (out, span, finished);

        while (! finished.load())
        {
            doc.setSampleAccess (*source, false);
            doc.plugIn().pump (20);
            doc.setSampleAccess (*source, true);
            doc.plugIn().pump (60);
            ++switches;
        }

        audio.waitUntilIdle();
    }

    EXPECT_GT (switches, 10);
    EXPECT_TRUE (matches (out, { takeOne (0, span) }));
}

// Each read of the host's audio takes a quarter of a second, longer than a block ever waited
// before; offline, every block still plays the take.
TEST_F (HostedTake, OfflineRenderWithSlowReadsLosesNoBlock)
{
    doc.setReadDelay (*source, 250);

    constexpr int64_t span = 96000;
    EXPECT_TRUE (matches (render (0, span, true), { takeOne (0, span) }));
}

//==============================================================================
// New audio behind the take while it plays, as a host gives it: access off, the new properties in
// an edit, access on a while later.
struct NewAudio
{
    const char* what;
    int tag;                  // of the new take, two channels
    int64_t length;
    double sampleRate;
    bool heardOnceOpen;       // once access is back, the new take plays (else nothing does)
};

class NewAudioBehindTheTake : public HostedTake,
                              public ::testing::WithParamInterface<NewAudio>
{
};

TEST_P (NewAudioBehindTheTake, NothingOfTheOldTakePlaysFromTheEditOn)
{
    const auto& change = GetParam();
    constexpr int64_t span = 24000;
    ASSERT_TRUE (playsOnceBuffered (0, span, { takeOne (0, span) }));

    doc.setSampleAccess (*source, false);
    doc.beginEdit();
    doc.updateSource (*source, source->persistentID, hostAudio (markerAudio (change.tag, 2, change.length, change.sampleRate)));
    doc.endEdit();

    // The old take is still buffered, but it is gone: until access comes back there is nothing.
    for (int pass = 0; pass < 3; ++pass)
    {
        EXPECT_TRUE (isSilent (render (0, span))) << "pass " << pass;
        doc.plugIn().pump (10);
    }

    doc.setSampleAccess (*source, true);

    if (! change.heardOnceOpen)
    {
        for (int pass = 0; pass < 3; ++pass)
        {
            EXPECT_TRUE (isSilent (render (0, span))) << "pass " << pass;
            doc.plugIn().pump (10);
        }
    }
    else
    {
        EXPECT_TRUE (playsOnceBuffered (0, span, { { change.tag, 2, 0, span, 0 } }));
    }
}

INSTANTIATE_TEST_SUITE_P (
    SourceReads, NewAudioBehindTheTake,
    ::testing::Values (NewAudio { "AnotherLength", 2, 200000, rate, true },
                       // The same samples at another rate: a reader kept for the old rate would
                       // play them; the renderer at 48 kHz plays nothing of a 44.1 kHz take.
                       NewAudio { "AnotherRateOnly", 1, takeLength, 44100.0, false }),
    [] (const auto& info) { return std::string (info.param.what); });

} // namespace sourcereads

} // namespace
} // namespace playbacktest
