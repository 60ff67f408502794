// The plug-in binary in the simulated host: the processor hands each block of the host's audio
// thread to the playback renderer that the controller made for the instance, and a region of a
// track without a role plays its own take in place of the host's input.

#include "PlaybackFixture.h"
#include "TaraHost.h"

namespace playbacktest
{
namespace
{

constexpr double rate = 48000.0;

tarahost::PlugIn& plugIn()
{
    static std::unique_ptr<tarahost::PlugIn> loaded = []
    {
        std::string error;
        auto p = tarahost::PlugIn::load (TANDRIX_AU_PLUGIN, &error);
        EXPECT_NE (p, nullptr) << error;
        return p;
    }();

    return *loaded;
}

Rendered asRendered (const tarahost::Audio& audio, int64_t start)
{
    Rendered out;
    out.start = start;
    out.audio.setSize (audio.numChannels(), (int) audio.numSamples());

    for (int c = 0; c < audio.numChannels(); ++c)
        out.audio.copyFrom (c, 0, audio.channels[(size_t) c].data(), (int) audio.numSamples());

    return out;
}

tarahost::Audio hostAudio (const Audio& audio)
{
    tarahost::Audio converted;
    converted.sampleRate = audio.sampleRate;
    converted.channels = audio.channels;
    return converted;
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

} // namespace
} // namespace playbacktest
