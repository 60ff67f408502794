// Reading audio through the host and rendering on the host's audio thread.
#include "ara_fixture.h"

#include <chrono>

namespace
{
using namespace aratest;

// Probe lines for the fixture's source: channel 0 is 0.25 + 0.01 × i over 100 samples.
const std::string readable = "probe src-1 valid=1 head=1:0.000,0.000,0.250,0.260 tail=1:1.230,1.240,0.000,0.000";
// Without sample access a reader stays valid; only its reads fail.
const std::string noAccess = "probe src-1 valid=1 head=0:0.000,0.000,0.000,0.000 tail=0:0.000,0.000,0.000,0.000";
// A failed host read produces the same probe line as no sample access: the reader stays valid and
// both reads fail with zeros. Only the setup of each test tells the two apart.
const std::string failing = "probe src-1 valid=1 head=0:0.000,0.000,0.000,0.000 tail=0:0.000,0.000,0.000,0.000";

TEST_F (ProbeDocument, ReaderReadsZerosOutsideTheSource)
{
    // The head line starts with two zeros from before sample 0, and the tail ends with two zeros
    // past the last sample. Reading on another thread gives the same line and raises no violation.
    command (doc, "probe\nprobe-thread"); // the second reads its reader on another thread
    EXPECT_EQ (startingWith (journal (doc), "probe"), (std::vector<std::string> { readable, readable }));
    EXPECT_TRUE (doc.violations().empty());
}

TEST_F (ProbeDocument, ReaderMadeOrDestroyedOffTheMessageThreadIsReported)
{
    // A reader is both made and destroyed off the message thread here, so the constructor and the
    // destructor each report once.
    command (doc, "reader-off-thread");

    EXPECT_EQ (doc.violations(), (std::vector<std::string> {
                                     "ARAAudioSourceReader: audio source reader made or destroyed off the message thread",
                                     "~ARAAudioSourceReader: audio source reader made or destroyed off the message thread" }));
    doc.clearRecords();
}

TEST_F (ProbeDocument, ReaderFollowsSampleAccess)
{
    doc.setSampleAccess (*source, false);
    const auto readsBefore = doc.readCount (*source);
    command (doc, "probe");
    // With access off the read fails inside the plug-in, so the host's read count stays the same.
    EXPECT_EQ (doc.readCount (*source), readsBefore); // the host is not asked at all

    doc.setSampleAccess (*source, true);
    command (doc, "probe");

    EXPECT_EQ (startingWith (journal (doc), "probe"), (std::vector<std::string> { noAccess, readable }));
}

TEST_F (ProbeDocument, FailedHostReadsFailTheRead)
{
    doc.setReadFailure (*source, true);
    command (doc, "probe");
    doc.setReadFailure (*source, false);
    command (doc, "probe");

    EXPECT_EQ (startingWith (journal (doc), "probe"), (std::vector<std::string> { failing, readable }));
}

//==============================================================================
// A mono ramp of 4800 samples at 48 kHz; the region plays 2400 of them from sample 480 of the
// source, placed at 2400 on the timeline.
class ProbeRendering : public ::testing::Test
{
protected:
    // The region is added to the renderer before prepare because adding or removing regions while
    // prepared is reported and refused, as later tests show.
    ProbeRendering()
    {
        doc.beginEdit();
        auto& track = doc.addTrack ("Take", 0);
        source = &doc.addSource ("ramp", rampAudio (1, 4800, rate));
        region = &doc.addRegion (doc.addModification (*source, "ramp-mod"), &track, { 0.05, 0.05, 0.01, 0.05 });
        doc.endEdit();

        EXPECT_TRUE (instance.bind (doc));
        instance.addToRenderer (*region);
        EXPECT_TRUE (instance.prepare (rate, 512));
    }

    // Tests that provoke a violation clear the records before they end, so this check passes only
    // if nothing else was reported.
    ~ProbeRendering() override
    {
        instance.release();
        EXPECT_TRUE (doc.violations().empty());
    }

    // The mono source is expected on both output channels with exact equality, so there is no gain
    // or interpolation. Output sample t in [2400, 4800) maps to source sample t − 2400 + 480: for
    // example, t = 2400 reads 480 and t = 4799 reads 2879. Every other sample must be zero.
    void expectRegionPlayed (const tarahost::Audio& out)
    {
        ASSERT_EQ (out.numChannels(), 2);

        for (int c = 0; c < 2; ++c)
        {
            for (int64_t t = 0; t < out.numSamples(); ++t)
            {
                const bool inRegion = t >= 2400 && t < 4800;
                const float expected = inRegion ? source->audio().channels[0][(size_t) (t - 2400 + 480)] : 0.0f;
                ASSERT_EQ (out.channels[(size_t) c][(size_t) t], expected) << "channel " << c << ", sample " << t;
            }
        }
    }

    static constexpr double rate = 48000.0;
    tarahost::Document doc { probePlugIn() };
    tarahost::Instance instance { probePlugIn() };
    tarahost::Source* source = nullptr;
    tarahost::Region* region = nullptr;
};

TEST_F (ProbeRendering, OfflineRenderPlacesTheRegion)
{
    // 9600 samples, or 200 ms, span the silence before the region, the region itself, and 4800
    // silent samples after it.
    expectRegionPlayed (instance.render (0, 9600, { .blockSize = 512, .offline = true }));
}

TEST_F (ProbeRendering, RealTimeRenderRunsAtTheSoundCardsPace)
{
    const auto started = std::chrono::steady_clock::now();
    // 480 samples at 48 kHz is a 10 ms block, and 9600 / 480 gives 20 blocks.
    const auto out = instance.render (0, 9600, { .blockSize = 480, .paceInRealTime = true });
    const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    expectRegionPlayed (out);
    EXPECT_GE (elapsed, 0.19); // 20 blocks of 10 ms, the last one starting at 190 ms
    EXPECT_NE (instance.audioThreadId(), std::this_thread::get_id());
}

TEST_F (ProbeRendering, StoppedTransportOrNoPlayHeadGivesSilence)
{
    for (const auto transport : { tarahost::Transport { .playing = false }, tarahost::Transport { .hasPlayHead = false },
                                  tarahost::Transport { .hasPosition = false } })
    {
        // Each transport turns off one thing and leaves the other fields at their defaults.
        // Rendering starts at 2400, where the region begins, so the silence comes from the
        // transport and not from the timeline.
        const auto out = instance.render (2400, 1024, { .offline = true, .transport = transport });

        for (auto& channel : out.channels)
            for (float sample : channel)
                ASSERT_EQ (sample, 0.0f);
    }
}

TEST_F (ProbeRendering, RenderFollowsSampleAccessWithoutNewReaders)
{
    // Access is toggled without preparing again, so the same reader first fails and then reads
    // once access is restored.
    doc.setSampleAccess (*source, false);
    const auto silent = instance.render (2400, 512, { .offline = true });
    EXPECT_EQ (silent.channels[0][0], 0.0f);

    doc.setSampleAccess (*source, true);
    const auto back = instance.render (2400, 512, { .offline = true });
    EXPECT_EQ (back.channels[0][0], source->audio().channels[0][480]);
}

TEST_F (ProbeRendering, SourceGivenNewAudioInvalidatesTheReadersMadeForTheOld)
{
    // Twice as long and negated: the renderer's reader knows the old length, so it stops reading.
    auto longer = rampAudio (1, 9600, rate);
    for (auto& sample : longer.channels[0])
        sample = -sample;

    doc.setSampleAccess (*source, false);
    doc.beginEdit();
    doc.updateSource (*source, "ramp-2", longer);
    doc.endEdit();
    doc.setSampleAccess (*source, true);

    // The prepared renderer's reader no longer reads, so the region's first sample comes out as 0.
    EXPECT_EQ (instance.render (2400, 512, { .offline = true }).channels[0][0], 0.0f);

    // Prepared again, the renderer makes a reader of the new audio.
    instance.release();
    ASSERT_TRUE (instance.prepare (rate, 512));
    // The region still covers source samples 480 to 2879, and expectRegionPlayed compares them
    // against the new, negated audio.
    expectRegionPlayed (instance.render (0, 9600, { .offline = true }));
}

TEST_F (ProbeRendering, RegionsLeaveTheRendererOnlyWhileItIsReleased)
{
    // Prepared: the host's change is reported and not passed on, so the region still plays.
    instance.removeFromRenderer (*region);
    EXPECT_EQ (doc.violations(), (std::vector<std::string> {
                                     "removePlaybackRegion: playback renderer's regions changed while it is prepared for playback" }));
    expectRegionPlayed (instance.render (0, 9600, { .offline = true }));
    doc.clearRecords();

    // Released, the region and its source go, and the renderer prepared again plays nothing.
    instance.release();
    doc.beginEdit();
    // Region, modification and source are removed children first. Removing a parent before its
    // children is reported and not applied.
    doc.remove (*region);
    doc.remove (*doc.modifications().front());
    doc.remove (*source);
    doc.endEdit();
    ASSERT_TRUE (instance.prepare (rate, 512));

    const auto out = instance.render (2400, 512, { .offline = true });
    EXPECT_EQ (out.channels[0][0], 0.0f);
}

TEST_F (ProbeRendering, RegionAddedWhilePreparedIsReportedAndNotPlayed)
{
    doc.beginEdit();
    // Adding the region to the document inside an edit is allowed; only adding it to the prepared
    // renderer is refused.
    auto& later = doc.addRegion (*doc.modifications().front(), doc.tracks().front().get(), { 0.0, 0.05, 0.01, 0.05 });
    doc.endEdit();

    instance.addToRenderer (later);
    EXPECT_EQ (doc.violations(), (std::vector<std::string> {
                                     "addPlaybackRegion: playback renderer's regions changed while it is prepared for playback" }));
    // Had it been added, the new region would play from 0 to 2400, where expectRegionPlayed
    // requires zeros.
    expectRegionPlayed (instance.render (0, 9600, { .offline = true }));
    doc.clearRecords();
}

TEST (AraRender, UnboundInstanceLeavesTheInputUntouched)
{
    tarahost::Instance instance (probePlugIn());
    // The instance is prepared without being bound to a document.
    ASSERT_TRUE (instance.prepare (44100.0, 256));

    const auto input = rampAudio (2, 1000, 44100.0);
    const auto out = instance.render (0, 1000, { .blockSize = 256 }, &input);
    EXPECT_EQ (out.channels, input.channels);
    instance.release();
}

TEST (AraRender, WavFilesRoundTrip)
{
    const auto path = ::testing::TempDir() + "tarahost_roundtrip.wav";
    const auto audio = rampAudio (2, 300, 44100.0);

    ASSERT_TRUE (tarahost::writeWav (path, audio));
    const auto read = tarahost::readWav (path);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->sampleRate, 44100.0);
    EXPECT_EQ (read->channels, audio.channels);
    // A file that does not exist gives an empty optional.
    EXPECT_FALSE (tarahost::readWav (path + ".missing").has_value());
}

} // namespace
