// Host changes that the ARA API allows and the simulated host makes only when asked: a document
// controller destroyed while plug-in instances are still bound to it, a source's samples changed
// in place, and a restore filter without a list of current IDs.
#include "ara_fixture.h"
#include "tara.h"

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace aratest;

//==============================================================================
// In this process, with a controller that writes down what it hears, in the order it hears it.
std::vector<std::string>& heard()
{
    static std::vector<std::string> lines;
    return lines;
}

class RecordingController : public tara::ARADocumentControllerSpecialisation
{
public:
    using tara::ARADocumentControllerSpecialisation::ARADocumentControllerSpecialisation;
    ~RecordingController() override { heard().push_back ("controller destroyed"); }

    void willDestroyDocument (tara::ARADocument*) override { heard().push_back ("controller: document goes"); }

    void doUpdateAudioSourceContent (tara::ARAAudioSource*, tara::ARAContentUpdateScopes scopes) override
    {
        heard().push_back ("controller: content " + std::to_string (scopes.toFlags()));
    }

protected:
    bool doRestoreObjectsFromStream (tara::ARAInputStream&, const tara::ARARestoreObjectsFilter*) override { return true; }
    bool doStoreObjectsToStream (tara::ARAOutputStream&, const tara::ARAStoreObjectsFilter*) override { return true; }
};

struct RecordingListener : tara::ARADocument::Listener, tara::ARAAudioSource::Listener
{
    void willDestroyDocument (tara::ARADocument*) override { heard().push_back ("listener: document goes"); }

    void doUpdateAudioSourceContent (tara::ARAAudioSource*, tara::ARAContentUpdateScopes scopes) override
    {
        heard().push_back ("listener: content " + std::to_string (scopes.toFlags()));
    }
};

// A host of this process: no audio access in use (sample access stays off), broken rules collected.
class LocalHost
{
public:
    LocalHost()
    {
        host.audioAccessController = &noAudio;
        host.archivingController = &noArchives;
        host.hostContext = reinterpret_cast<TaraHostContext> (&reports);
        host.reportViolation = [] (TaraHostContext context, const char* call, const char* diagnosis)
        {
            reinterpret_cast<std::vector<std::string>*> (context)->push_back (std::string (call) + ": " + diagnosis);
        };

        factory->initializeARA (TARA_API_GENERATION_2_0_FINAL);
        const TaraDocumentProperties properties { "Song" };
        instance = factory->createDocumentControllerWithDocument (&host, &properties);
        heard().clear();
    }

    ~LocalHost() { factory->uninitializeARA(); }

    const TaraDocumentControllerInterface& dc() const { return *instance->documentControllerInterface; }
    TaraDocumentControllerRef ref() const { return instance->documentControllerRef; }

    RecordingController& controller() const
    {
        return *tara::ARADocumentControllerSpecialisation::getSpecialisedDocumentController<RecordingController> (
            tara::sdk::PlugIn::DocumentController::fromRef (ref()));
    }

    std::vector<std::string> reports;

private:
    static constexpr TaraAudioAccessControllerInterface noAudio {};
    static constexpr TaraArchivingControllerInterface noArchives {};
    const tara::sdk::ARAFactory* factory = tara::ARADocumentControllerSpecialisation::createARAFactory<RecordingController>();
    TaraDocumentControllerHostInstance host {};

public:
    const TaraDocumentControllerInstance* instance = nullptr;
};

// The document goes with the host's call, the controller with the last instance bound to it; the
// instances' renderers may still be prepared and asked for blocks, which are silent.
TEST (AraLifetime, DocumentGoesAtOnceAndTheControllerWithItsLastInstance)
{
    for (const int instancesBound : { 0, 1, 2 })
    {
        SCOPED_TRACE (std::to_string (instancesBound) + " instances bound");
        LocalHost local;
        std::vector<std::unique_ptr<tara::AudioProcessorARAExtension>> instances;

        for (int i = 0; i < instancesBound; ++i)
        {
            instances.push_back (std::make_unique<tara::AudioProcessorARAExtension>());
            ASSERT_NE (instances.back()->bindToARA (local.ref(), 0, 0), nullptr);
        }

        RecordingListener listener;
        auto& controller = local.controller();
        controller.getDocument()->addListener (&listener);

        local.dc().destroyDocumentController (local.ref());

        const std::vector<std::string> documentGone { "controller: document goes", "listener: document goes" };
        auto expected = documentGone;

        if (instancesBound == 0)
        {
            expected.push_back ("controller destroyed");
            EXPECT_EQ (heard(), expected);
            continue;
        }

        EXPECT_EQ (heard(), expected);
        EXPECT_EQ (controller.getDocument(), nullptr);

        // Each instance of the gone document still renders, silence.
        for (auto& instance : instances)
        {
            auto* renderer = instance->getPlaybackRenderer();
            ASSERT_NE (renderer, nullptr);
            EXPECT_TRUE (renderer->getPlaybackRegions().empty());
            renderer->prepareToPlay (48000.0, 64, 2, juce::AudioProcessor::ProcessingPrecision::singlePrecision);

            juce::AudioBuffer<float> block (2, 64);
            block.clear();
            block.setSample (0, 0, 0.5f);
            EXPECT_TRUE (renderer->processBlock (block, juce::AudioProcessor::Realtime::yes, {}));
            EXPECT_EQ (block.getMagnitude (0, 64), 0.0f);
            renderer->releaseResources();
        }

        // The controller answers nothing more of the host, and binds no one else.
        local.dc().beginEditing (local.ref());
        tara::AudioProcessorARAExtension late;
        EXPECT_EQ (late.bindToARA (local.ref(), 0, 0), nullptr);
        EXPECT_EQ (local.reports, (std::vector<std::string> { "beginEditing: unknown or already destroyed object",
                                                              "bindToDocumentController: unknown or already destroyed object" }));

        while (instances.size() > 1)
        {
            instances.erase (instances.begin());
            EXPECT_EQ (heard(), expected) << "an instance is still bound";
        }

        instances.clear();
        expected.push_back ("controller destroyed");
        EXPECT_EQ (heard(), expected);
    }
}

// As JUCE's glue passes the host's call on: the controller first, then the source's listeners,
// with the host's flags.
TEST (AraContent, UpdateReachesTheControllerThenTheSourcesListeners)
{
    LocalHost local;
    auto& dc = local.dc();
    const TaraAudioSourceProperties properties { nullptr, "take", 100, 48000.0, 1 };

    dc.beginEditing (local.ref());
    auto* source = dc.createAudioSource (local.ref(), nullptr, &properties);
    dc.endEditing (local.ref());

    RecordingListener listener;
    reinterpret_cast<tara::ARAAudioSource*> (source)->addListener (&listener);

    const TaraContentTimeRange range { 0.25, 0.5 }, backwards { 0.25, -0.5 };
    const auto signalUnchanged = tara::ARAContentUpdateScopes::nothingIsAffected().toFlags();

    dc.beginEditing (local.ref());
    dc.updateAudioSourceContent (local.ref(), source, nullptr, tara::ARAContentUpdateScopes::samplesAreAffected().toFlags());
    dc.updateAudioSourceContent (local.ref(), source, &range, signalUnchanged);
    dc.updateAudioSourceContent (local.ref(), source, &backwards, 0);
    dc.endEditing (local.ref());
    dc.updateAudioSourceContent (local.ref(), source, nullptr, 0);

    EXPECT_EQ (heard(), (std::vector<std::string> { "controller: content 30", "listener: content 30",
                                                    "controller: content 31", "listener: content 31" }));
    EXPECT_EQ (local.reports, (std::vector<std::string> {
                                  "updateAudioSourceContent: negative duration, sample count or channel count, or no sample rate",
                                  "updateAudioSourceContent: model change outside beginEditing/endEditing" }));

    reinterpret_cast<tara::ARAAudioSource*> (source)->removeListener (&listener);
    dc.beginEditing (local.ref());
    dc.destroyAudioSource (local.ref(), source);
    dc.endEditing (local.ref());
    dc.destroyDocumentController (local.ref());
}

//==============================================================================
// Through the simulated host, with the probe plug-in: its renderer plays each region's source
// through a reader made when it was prepared.
class ProbeChanges : public ProbeDocument
{
protected:
    ProbeChanges()
    {
        EXPECT_TRUE (instance.bind (doc));
        instance.addToRenderer (*region);
        EXPECT_TRUE (instance.prepare (rate, 64));
    }

    ~ProbeChanges() override { instance.release(); }

    // The first sample of the region's block, channel 0.
    float firstSample() { return instance.render (0, 64, { .offline = true }).channels[0][0]; }

    static tarahost::Audio negated (tarahost::Audio audio)
    {
        for (auto& channel : audio.channels)
            for (auto& sample : channel)
                sample = -sample;

        return audio;
    }

    static constexpr double rate = 48000.0;
    tarahost::Instance instance { probePlugIn() };
};

TEST_F (ProbeChanges, SamplesChangedInPlaceInvalidateTheSourcesReadersForGood)
{
    ASSERT_EQ (firstSample(), 0.25f);

    doc.beginEdit();
    doc.updateSourceContent (*source, negated (source->audio()));
    doc.endEdit();

    EXPECT_TRUE (contains (journal (doc), "update-content src-1 flags=30"));
    EXPECT_EQ (source->audio().channels[0][0], -0.25f);

    // The reader made for the old samples reads nothing, also once access comes back.
    EXPECT_EQ (firstSample(), 0.0f);
    doc.setSampleAccess (*source, false);
    doc.setSampleAccess (*source, true);
    EXPECT_EQ (firstSample(), 0.0f);

    // A reader made now reads the new samples.
    instance.release();
    ASSERT_TRUE (instance.prepare (rate, 64));
    EXPECT_EQ (firstSample(), -0.25f);
}

TEST_F (ProbeChanges, ContentUpdateThatLeavesTheSignalKeepsTheReaders)
{
    const TaraContentTimeRange firstHalf { 0.0, 50.0 / rate };

    doc.beginEdit();
    doc.updateSourceContent (*source, &firstHalf, TARA_CONTENT_UPDATE_SIGNAL_UNCHANGED);
    doc.endEdit();

    EXPECT_TRUE (contains (journal (doc), "update-content src-1 flags=1"));
    EXPECT_EQ (firstSample(), 0.25f);
}

TEST_F (ProbeChanges, SamplesOfAnotherShapeOrOutsideAnEditAreRefused)
{
    doc.updateSourceContent (*source, nullptr, 0);

    doc.beginEdit();
    doc.updateSourceContent (*source, rampAudio (2, 99, rate));
    doc.updateSourceContent (*source, rampAudio (1, 100, rate));
    doc.endEdit();

    EXPECT_EQ (doc.violations(), (std::vector<std::string> {
                                     "updateAudioSourceContent: model change outside beginEditing/endEditing",
                                     "updateSourceContent: new samples of another shape (change the properties instead)",
                                     "updateSourceContent: new samples of another shape (change the properties instead)" }));
    EXPECT_TRUE (startingWith (journal (doc), "update-content").empty());
    EXPECT_EQ (firstSample(), 0.25f);
    doc.clearRecords();
}

// The instances of a closed document may be prepared, asked for blocks (silence), released and
// destroyed in any order; the host's later calls to the controller are refused.
TEST_F (ProbeDocument, InstancesOutliveTheirClosedDocument)
{
    tarahost::Instance playing (probePlugIn());
    auto other = std::make_unique<tarahost::Instance> (probePlugIn());
    ASSERT_TRUE (playing.bind (doc));
    ASSERT_TRUE (other->bind (doc));
    playing.addToRenderer (*region);
    ASSERT_TRUE (other->prepare (48000.0, 64));

    const auto gone = doc.controller();
    doc.close();
    EXPECT_FALSE (doc.valid());

    ASSERT_TRUE (playing.prepare (48000.0, 64));
    const auto out = playing.render (0, 200, { .blockSize = 64, .offline = true });

    for (const auto& channel : out.channels)
        for (float sample : channel)
            ASSERT_EQ (sample, 0.0f);

    other.reset(); // prepared, and never released
    EXPECT_EQ (playing.render (0, 64).channels[0][0], 0.0f);
    playing.release();

    gone.documentControllerInterface->notifyModelUpdates (gone.documentControllerRef);
    tarahost::Instance late (probePlugIn());
    EXPECT_EQ (late.entry().bindToDocumentController (late.auInstance(), gone.documentControllerRef, 0, 0), nullptr);
    EXPECT_EQ (doc.violations(), (std::vector<std::string> { "notifyModelUpdates: unknown or already destroyed object",
                                                             "bindToDocumentController: unknown or already destroyed object" }));
    doc.clearRecords();
}

// A host that keeps its modifications' IDs may give the filter no list of current IDs: each
// listed archived ID is restored into the modification that has it now.
TEST_F (ProbeDocument, RestoreFilterWithoutCurrentIDsKeepsTheArchivedOnes)
{
    doc.beginEdit();
    doc.addModification (*source, "mod-2");
    doc.endEdit();

    const std::string commands = "map mod-1\nmap mod-2\nmap old-1";
    ASSERT_TRUE (doc.restoreOnly (std::vector<uint8_t> (commands.begin(), commands.end()), { "mod-1", "old-1" }));

    EXPECT_EQ (startingWith (journal (doc), "map"),
               (std::vector<std::string> { "map mod-1 -> mod-1", "map mod-2 -> none", "map old-1 -> none" }));
}

} // namespace
