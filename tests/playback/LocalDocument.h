// A host document inside the test process: the plug-in's own ARA factory and document controller,
// driven through the same C interface a host uses, with audio sources held in memory. Being in
// the same process, the tests reach the controller's locks and result maps directly.
//
// Make, edit and destroy it on the test's main thread, which is the plug-in's message thread.
// Destroy every Renderer before its document.
#pragma once

#include "ARA.h"
#include "AudioThread.h"
#include "CorvaneDocumentController.h"
#include "CorvanePlaybackRenderer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace playbacktest
{

// Planar audio: channels[c][i].
struct Audio
{
    // The rate used when a test does not set one; it is passed to the controller as the source's
    // sample rate.
    double sampleRate = 48000.0;
    std::vector<std::vector<float>> channels;

    int numChannels() const noexcept { return (int) channels.size(); }
    // The first channel's length stands for every channel's length, and an Audio with no channels
    // counts as 0 samples.
    int64_t numSamples() const noexcept { return channels.empty() ? 0 : (int64_t) channels.front().size(); }
};

// Times are in seconds. addRegion passes the four values to the controller as the region's
// playback and modification ranges.
struct Placement
{
    double startInPlaybackTime = 0.0;
    double durationInPlaybackTime = 0.0;
    double startInModificationTime = 0.0;
    double durationInModificationTime = 0.0;
};

class LocalDocument
{
public:
    struct SourceData
    {
        Audio audio;
        // Both counters are bumped by the read callback in audioAccess, split by the onAudioThread
        // flag. A test can reset them to zero before rendering.
        std::atomic<int64_t> readsOnAudioThread { 0 }; // the host's audio read straight from the audio thread
        std::atomic<int64_t> readsElsewhere { 0 };
    };

    // The host instance is filled in before initializeARA. If initialisation fails, no controller
    // is made and valid() stays false.
    LocalDocument()
        : factory (*createARAFactory())
    {
        // The host context is this object, so the violation callback can reach the document;
        // copying is therefore deleted.
        host.hostContext = reinterpret_cast<TaraHostContext> (this);
        host.audioAccessController = &audioAccess;
        host.archivingController = &archiving;
        // Each violation the plug-in reports is kept as "call: diagnosis" for the tests to
        // inspect.
        host.reportViolation = [] (TaraHostContext context, const char* call, const char* diagnosis)
        {
            reinterpret_cast<LocalDocument*> (context)->violations.push_back (std::string (call) + ": " + diagnosis);
        };

        // This flag is kept apart from instance, so the destructor uninitialises the factory
        // exactly when initialisation succeeded, even if no controller was made.
        initialised = factory.initializeARA (TARA_API_GENERATION_2_0_FINAL) != 0;

        if (initialised)
        {
            const TaraDocumentProperties properties { "Song" };
            instance = factory.createDocumentControllerWithDocument (&host, &properties);
        }
    }

    // The destructor opens one edit and destroys dependents before what they refer to: regions,
    // then modifications, then sources, then tracks. Each list goes newest first, and only then is
    // the controller itself destroyed.
    ~LocalDocument()
    {
        if (instance != nullptr)
        {
            beginEdit();

            for (auto it = regions.rbegin(); it != regions.rend(); ++it)
                dc().destroyPlaybackRegion (ref(), *it);

            for (auto it = modifications.rbegin(); it != modifications.rend(); ++it)
                dc().destroyAudioModification (ref(), *it);

            for (auto it = sources.rbegin(); it != sources.rend(); ++it)
                dc().destroyAudioSource (ref(), *it);

            for (auto it = tracks.rbegin(); it != tracks.rend(); ++it)
                dc().destroyRegionSequence (ref(), *it);

            endEdit();
            dc().destroyDocumentController (ref());
        }

        if (initialised)
            factory.uninitializeARA();
    }

    bool valid() const noexcept { return instance != nullptr; }
    // Only meaningful while valid(); instance is dereferenced unchecked.
    TaraDocumentControllerRef ref() const noexcept { return instance->documentControllerRef; }

    // The test process holds the plug-in's own objects, so the ref is turned back into the
    // controller and cast to the Corvane specialisation.
    corvane::CorvaneDocumentController& controller() const
    {
        return *ara::ARADocumentControllerSpecialisation::getSpecialisedDocumentController<corvane::CorvaneDocumentController> (
            ara_sdk::PlugIn::DocumentController::fromRef (ref()));
    }

    void beginEdit() { dc().beginEditing (ref()); }
    void endEdit() { dc().endEditing (ref()); }

    ara::ARARegionSequence* addTrack (const char* name, int orderIndex)
    {
        const TaraRegionSequenceProperties properties { name, orderIndex, nullptr };
        // The host ref is the track count plus one at creation time, so the first track gets 1
        // rather than a null ref.
        auto* track = dc().createRegionSequence (ref(), reinterpret_cast<TaraRegionSequenceHostRef> (tracks.size() + 1),
                                                 &properties);
        tracks.push_back (track);
        return reinterpret_cast<ara::ARARegionSequence*> (track);
    }

    ara::ARAAudioSource* addSource (const char* persistentID, Audio audio)
    {
        // Each SourceData sits behind a unique_ptr, so its address stays fixed as the vector
        // grows. That address is the source's host ref and, through audioAccess, its reader.
        auto& data = *sourceData.emplace_back (std::make_unique<SourceData>());
        data.audio = std::move (audio);

        const TaraAudioSourceProperties properties { nullptr, persistentID, data.audio.numSamples(),
                                                     data.audio.sampleRate, data.audio.numChannels() };
        // dataOf and the read callback cast this host ref straight back to SourceData.
        auto* source = dc().createAudioSource (ref(), reinterpret_cast<TaraAudioSourceHostRef> (&data), &properties);
        sources.push_back (source);
        // Samples access is enabled at once, so the renderer may read the source without a further
        // host call.
        dc().enableAudioSourceSamplesAccess (ref(), source, 1);
        return reinterpret_cast<ara::ARAAudioSource*> (source);
    }

    ara::ARAAudioModification* addModification (ara::ARAAudioSource* source, const char* persistentID)
    {
        const TaraAudioModificationProperties properties { nullptr, persistentID };
        auto* modification = dc().createAudioModification (ref(), reinterpret_cast<TaraAudioSourceRef> (source),
                                                            reinterpret_cast<TaraAudioModificationHostRef> (modifications.size() + 1),
                                                            &properties);
        modifications.push_back (modification);
        return reinterpret_cast<ara::ARAAudioModification*> (modification);
    }

    ara::ARAPlaybackRegion* addRegion (ara::ARAAudioModification* modification, ara::ARARegionSequence* track,
                                       Placement p)
    {
        // The modification range comes first, then the playback range, then the track that holds
        // the region.
        const TaraPlaybackRegionProperties properties { p.startInModificationTime, p.durationInModificationTime,
                                                        p.startInPlaybackTime, p.durationInPlaybackTime,
                                                        reinterpret_cast<TaraRegionSequenceRef> (track) };
        auto* region = dc().createPlaybackRegion (ref(), reinterpret_cast<TaraAudioModificationRef> (modification),
                                                  reinterpret_cast<TaraPlaybackRegionHostRef> (regions.size() + 1),
                                                  &properties);
        regions.push_back (region);
        return reinterpret_cast<ara::ARAPlaybackRegion*> (region);
    }

    // Inside an edit; take the region off every renderer first.
    void destroyRegion (ara::ARAPlaybackRegion* region)
    {
        // The region must have come from addRegion and not been destroyed yet; std::find must find
        // it before erase is called.
        const auto ref = reinterpret_cast<TaraPlaybackRegionRef> (region);
        regions.erase (std::find (regions.begin(), regions.end(), ref));
        // The name ref is shadowed by the local, so this->ref() is needed to reach the document
        // ref.
        dc().destroyPlaybackRegion (this->ref(), ref);
    }

    // Inside an edit, once its regions are gone.
    void destroyTrack (ara::ARARegionSequence* track)
    {
        // As with destroyRegion, the track must still be in the list.
        const auto ref = reinterpret_cast<TaraRegionSequenceRef> (track);
        tracks.erase (std::find (tracks.begin(), tracks.end(), ref));
        dc().destroyRegionSequence (this->ref(), ref);
    }

    // This works only for sources made by addSource, whose host ref is their SourceData.
    static SourceData& dataOf (const ara::ARAAudioSource* source)
    {
        return *reinterpret_cast<SourceData*> (source->getHostRef());
    }

    // Filled by reportViolation; the fixture's TearDown expects it to be empty.
    std::vector<std::string> violations;

    LocalDocument (const LocalDocument&) = delete;
    LocalDocument& operator= (const LocalDocument&) = delete;

private:
    // Like ref(), this assumes a controller exists.
    const TaraDocumentControllerInterface& dc() const noexcept { return *instance->documentControllerInterface; }

    // Readers are the source data itself: reads copy from memory and may come from any thread.
    static constexpr TaraAudioAccessControllerInterface audioAccess {
        [] (TaraHostContext, TaraAudioSourceHostRef source) { return reinterpret_cast<TaraAudioReaderHostRef> (source); },
        [] (TaraHostContext, TaraAudioReaderHostRef reader, int64_t position, int64_t count, float* const* buffers) -> TaraBool
        {
            // The reader ref is the SourceData pointer itself, because the first callback returns
            // the source's host ref unchanged.
            auto& data = *reinterpret_cast<SourceData*> (reader);
            ++(onAudioThread ? data.readsOnAudioThread : data.readsElsewhere);

            // Out-of-range requests fail without copying anything. For example, with 20000
            // samples, position 19800 and count 512 give 20312, which is more than 20000, so the
            // read returns 0.
            if (position < 0 || count < 0 || position + count > data.audio.numSamples())
                return 0;

            // Only the source's own channels are copied, and a null destination buffer skips that
            // channel.
            for (int c = 0; c < data.audio.numChannels(); ++c)
                if (buffers[c] != nullptr)
                    std::memcpy (buffers[c], data.audio.channels[(size_t) c].data() + position, sizeof (float) * (size_t) count);

            return 1;
        },
        [] (TaraHostContext, TaraAudioReaderHostRef) {}
    };

    // Archiving is not supported: every archive size is 0 and every read or write fails.
    static constexpr TaraArchivingControllerInterface archiving {
        [] (TaraHostContext, TaraArchiveReaderHostRef) -> int64_t { return 0; },
        [] (TaraHostContext, TaraArchiveReaderHostRef, int64_t, int64_t, uint8_t*) -> TaraBool { return 0; },
        [] (TaraHostContext, TaraArchiveWriterHostRef, int64_t, int64_t, const uint8_t*) -> TaraBool { return 0; }
    };

    // Bound to the factory that createARAFactory returns.
    const ara_sdk::ARAFactory& factory;
    TaraDocumentControllerHostInstance host {};
    // Stays null if initialisation or controller creation failed; the destructor checks it.
    const TaraDocumentControllerInstance* instance = nullptr;
    bool initialised = false;

    // These lists keep creation order, which the destructor walks in reverse.
    std::vector<std::unique_ptr<SourceData>> sourceData;
    std::vector<TaraRegionSequenceRef> tracks;
    std::vector<TaraAudioSourceRef> sources;
    std::vector<TaraAudioModificationRef> modifications;
    std::vector<TaraPlaybackRegionRef> regions;
};

//==============================================================================
// One plug-in instance bound to the document in the playback-renderer role only.
class Renderer
{
public:
    explicit Renderer (LocalDocument& doc)
    {
        // The plug-in is told every role is known but is given only the playback-renderer role, so
        // bound is the extension instance that add and remove call through.
        bound = extension.bindToARA (doc.ref(), TARA_ALL_ROLES, TARA_PLAYBACK_RENDERER_ROLE);
    }

    corvane::CorvanePlaybackRenderer* get() const noexcept
    {
        // The result is null if the extension's renderer is not a CorvanePlaybackRenderer; the
        // fixture's SetUp asserts it is not.
        return dynamic_cast<corvane::CorvanePlaybackRenderer*> (extension.getPlaybackRenderer());
    }

    corvane::CorvanePlaybackRenderer* operator->() const noexcept { return get(); }

    void add (ara::ARAPlaybackRegion* region)
    {
        // Both add and remove dereference bound without a check, so they rely on bindToARA having
        // succeeded.
        bound->playbackRendererInterface->addPlaybackRegion (bound->playbackRendererRef,
                                                             reinterpret_cast<TaraPlaybackRegionRef> (region));
    }

    void remove (ara::ARAPlaybackRegion* region)
    {
        bound->playbackRendererInterface->removePlaybackRegion (bound->playbackRendererRef,
                                                                reinterpret_cast<TaraPlaybackRegionRef> (region));
    }

private:
    ara::AudioProcessorARAExtension extension;
    const TaraPlugInExtensionInstance* bound = nullptr;
};

} // namespace playbacktest
