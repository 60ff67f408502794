// The plug-in library as an ARA host meets it: loaded with dlopen, reached only through its
// exported Audio Unit entry, its ARA factory read from the entry, instances made, bound and
// rendered on the host's own audio thread (the simulated host in platform/host).

#include <gtest/gtest.h>

#include "PluginTestSignal.h"
#include "TaraHost.h"
#include "loaded_plugin.h"

#include <dlfcn.h>

namespace
{
constexpr double sampleRate = 48000.0;

// Every test but the dlopen one reaches the library through this host-side loader, keyed by the
// built library's path.
tarahost::PlugIn& plugIn()
{
    return testsupport::loadedPlugIn (TANDRIX_AU_PLUGIN);
}

// Keeps the test signal together with its rate, so it can be passed to render as input and its
// channels compared with the output.
tarahost::Audio stereoTake (double seconds)
{
    tarahost::Audio audio;
    audio.sampleRate = sampleRate;
    audio.channels = plugintest::makeStereoTake (sampleRate, seconds);
    return audio;
}

TEST (AudioUnit, ExportsBothEntryNamesForTheSameComponent)
{
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here with dlerror's text;
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so each dlsym below sees
    // only what this handle exports.
    auto* library = dlopen (TANDRIX_AU_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror();

    auto* tandrix = reinterpret_cast<TandrixAUFactoryFunction> (dlsym (library, "TANDRIXAUFactory"));
    auto* juceName = reinterpret_cast<TandrixAUFactoryFunction> (dlsym (library, "JuceAUFactory"));
    ASSERT_NE (tandrix, nullptr);
    ASSERT_NE (juceName, nullptr);
    // Both exported names must hand back the same interface pointer, so a host finds one component
    // whichever name it looks up.
    EXPECT_EQ (tandrix(), juceName());
    EXPECT_EQ (tandrix()->version, static_cast<uint32_t> (TANDRIX_AU_INTERFACE_VERSION));

    // Nothing of the plug-in's own code or of its JUCE is visible from outside.
    EXPECT_EQ (dlsym (library, "createPluginFilter"), nullptr);
    EXPECT_EQ (dlsym (library, "createARAFactory"), nullptr);
    dlclose (library);
}

TEST (AudioUnit, OffersTheTandrixARAFactory)
{
    const auto& factory = plugIn().araFactory();
    EXPECT_STREQ (factory.plugInName, "TANDRIX");
    EXPECT_STREQ (factory.manufacturerName, "QVT");
    EXPECT_STREQ (factory.version, "1.0.0");
    EXPECT_STREQ (factory.factoryID, "com.qvtaudio.tandrix.arafactory.1.0.0");
    EXPECT_STREQ (factory.documentArchiveID, "com.qvtaudio.tandrix.aradocumentarchive.1");
    // A host accepts the factory only if its own API generation falls within this range of 3 to 4.
    EXPECT_EQ (factory.lowestSupportedApiGeneration, 3);
    EXPECT_EQ (factory.highestSupportedApiGeneration, 4);
}

class AudioUnitInstance : public ::testing::Test
{
protected:
    // Each test gets a fresh Instance from the shared plug-in and calls the exported C interface
    // on its handle directly.
    const TandrixAUInterface& au() const { return plugIn().entry(); }
    TandrixAUInstance handle() const { return instance.auInstance(); }

    tarahost::Instance instance { plugIn() };
};

TEST_F (AudioUnitInstance, IsAStereoEffectWithoutMidiParametersOrTail)
{
    ASSERT_TRUE (instance.valid());
    EXPECT_STREQ (au().getName (handle()), "TANDRIX");
    EXPECT_EQ (au().getNumPrograms (handle()), 1);
    EXPECT_EQ (au().getCurrentProgram (handle()), 0);
    EXPECT_STREQ (au().getProgramName (handle(), 0), "");
    EXPECT_EQ (au().getNumParameters (handle()), 0);
    EXPECT_EQ (au().acceptsMidi (handle()), 0);
    EXPECT_EQ (au().producesMidi (handle()), 0);
    EXPECT_EQ (au().getTailSeconds (handle()), 0.0);
    // Both bus directions (1 and 0) are asked for, and each has exactly one stereo bus.
    EXPECT_EQ (au().getNumBuses (handle(), 1), 1);
    EXPECT_EQ (au().getNumBuses (handle(), 0), 1);
    EXPECT_EQ (au().getBusChannels (handle(), 1, 0), 2);
    EXPECT_EQ (au().getBusChannels (handle(), 0, 0), 2);
}

TEST_F (AudioUnitInstance, TakesMonoOrStereoTheSameOnBothSides)
{
    // Unequal channel counts, zero channels on one side and six channels are refused; a layout
    // that is accepted shows at once in getBusChannels.
    EXPECT_FALSE (instance.setLayout (1, 2));
    EXPECT_FALSE (instance.setLayout (2, 1));
    EXPECT_FALSE (instance.setLayout (0, 2));
    EXPECT_FALSE (instance.setLayout (6, 6));
    EXPECT_TRUE (instance.setLayout (1, 1));
    EXPECT_EQ (au().getBusChannels (handle(), 0, 0), 1);
    EXPECT_TRUE (instance.setLayout (2, 2));
    EXPECT_EQ (au().getBusChannels (handle(), 1, 0), 2);
}

TEST_F (AudioUnitInstance, CarriesNoState)
{
    // A null buffer of size 0 asks only for the state's size; it stays zero after eight bytes are
    // set, so the block is dropped.
    EXPECT_EQ (au().getState (handle(), nullptr, 0), 0);

    const uint8_t block[] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    au().setState (handle(), block, sizeof (block));
    EXPECT_EQ (au().getState (handle(), nullptr, 0), 0);
}

TEST_F (AudioUnitInstance, OpensItsWindow)
{
    int32_t width = 0, height = 0;
    EXPECT_EQ (au().hasEditor (handle()), 1);
    // The editor reports its fixed size through the out-parameters, and it is closed before the
    // fixture destroys the instance.
    ASSERT_EQ (au().openEditor (handle(), &width, &height), 1);
    EXPECT_EQ (width, 980);
    EXPECT_EQ (height, 560);
    au().closeEditor (handle());
}

// Loaded without ARA: every block leaves as it came, with any play head or none, live or offline.
TEST_F (AudioUnitInstance, PassesAudioThroughWithoutARA)
{
    const auto take = stereoTake (1.0);
    ASSERT_TRUE (instance.prepare (sampleRate, 512));

    // The three option sets cover the default live transport, no play head with 100-sample blocks
    // (under the 512 prepared), and offline rendering while stopped.
    tarahost::RenderOptions live;
    tarahost::RenderOptions noPlayHead;
    noPlayHead.transport.hasPlayHead = false;
    noPlayHead.blockSize = 100;
    tarahost::RenderOptions offline;
    offline.offline = true;
    offline.transport.playing = false;

    for (const auto* options : { &live, &noPlayHead, &offline })
    {
        const auto output = instance.render (0, take.numSamples(), *options, &take);
        // Output must equal the input sample for sample.
        EXPECT_EQ (output.channels, take.channels) << "block size " << options->blockSize;
    }

    instance.release();
}

// Bound to a document whose regions it does not play, the instance renders silence; a second
// binding is refused.
TEST (AudioUnitBound, RendersSilenceWithoutRegions)
{
    tarahost::Document document (plugIn());
    ASSERT_TRUE (document.valid());

    {
        tarahost::Instance instance (plugIn());
        ASSERT_TRUE (instance.bind (document));
        ASSERT_TRUE (instance.prepare (sampleRate, 256));

        const auto take = stereoTake (0.25);
        // The bound instance is given the take as input but has no playback regions, so it must
        // output silence rather than pass the input through.
        const auto output = instance.render (0, take.numSamples(), {}, &take);
        EXPECT_EQ (output.channels, tarahost::Audio::silence (2, take.numSamples(), sampleRate).channels);

        instance.release();
    }

    // The inner scope releases and destroys the instance before the violations are read, so
    // anything broken during teardown is counted; front() is streamed only when the expectation
    // fails, so it never runs on an empty list.
    EXPECT_TRUE (document.violations().empty()) << document.violations().front();
}

} // namespace
