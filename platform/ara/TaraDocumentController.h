// The document controller: the stand-in's own controller that answers the host's calls
// (sdk::PlugIn::DocumentController), the specialisation through which a plug-in customises it
// (ARADocumentControllerSpecialisation), the archive streams and the store and restore filters.
#pragma once

#include "TaraChecks.h"
#include "TaraModelObjects.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

// The factory settings a plug-in defines, as JUCE's plug-in build passes them.
#ifdef JucePlugin_ARAFactoryID
 #define TARA_PLUGIN_FACTORY_ID JucePlugin_ARAFactoryID
#else
 #define TARA_PLUGIN_FACTORY_ID ""
#endif
#ifdef JucePlugin_Name
 #define TARA_PLUGIN_NAME JucePlugin_Name
#else
 #define TARA_PLUGIN_NAME ""
#endif
#ifdef JucePlugin_Manufacturer
 #define TARA_PLUGIN_MANUFACTURER JucePlugin_Manufacturer
#else
 #define TARA_PLUGIN_MANUFACTURER ""
#endif
#ifdef JucePlugin_ManufacturerWebsite
 #define TARA_PLUGIN_WEBSITE JucePlugin_ManufacturerWebsite
#else
 #define TARA_PLUGIN_WEBSITE ""
#endif
#ifdef JucePlugin_VersionString
 #define TARA_PLUGIN_VERSION JucePlugin_VersionString
#else
 #define TARA_PLUGIN_VERSION ""
#endif
#ifdef JucePlugin_ARADocumentArchiveID
 #define TARA_PLUGIN_ARCHIVE_ID JucePlugin_ARADocumentArchiveID
#else
 #define TARA_PLUGIN_ARCHIVE_ID ""
#endif

namespace tara
{

class ARADocumentControllerSpecialisation;
class ARAPlaybackRenderer;
class ARAEditorRenderer;
class ARAEditorView;
class AudioProcessorARAExtension;
class ARAAudioSourceReader;
class ARARestoreObjectsFilter;
class ARAStoreObjectsFilter;

namespace sdk
{
namespace PlugIn
{

// Answers the host's calls for one document: keeps the model graph, checks the host's rules,
// forwards every event to the specialisation and holds content changes for the host.
class DocumentController
{
public:
    DocumentController (const PlugInEntry*, const ARADocumentControllerHostInstance&,
                        ARADocumentControllerSpecialisation&);
    ~DocumentController();

    // Null once the host has destroyed the controller while plug-in instances were still bound to
    // it: the controller then lives on without a document until the last of them goes.
    template <typename Document_t = ARADocument>
    Document_t* getDocument() const noexcept { return static_cast<Document_t*> (document.get()); }

    const PlugInEntry* getPlugInEntry() const noexcept { return entry; }

    // Null when the host offers no playback controller.
    HostPlaybackController* getHostPlaybackController() const noexcept { return playbackController.get(); }

    // True from the host's beginEditing to its endEditing.
    bool isHostEditingDocument() const noexcept { return editing; }

    // What the host holds to talk to this controller.
    const TaraDocumentControllerInstance* getInstance() const noexcept { return &instance; }
    static DocumentController* fromRef (TaraDocumentControllerRef ref) noexcept { return reinterpret_cast<DocumentController*> (ref); }

    DocumentController (const DocumentController&) = delete;
    DocumentController& operator= (const DocumentController&) = delete;

private:
    friend class tara::ARADocumentControllerSpecialisation;
    friend class tara::ARAPlaybackRegion;
    friend class tara::ARAPlaybackRenderer;
    friend class tara::AudioProcessorARAExtension;
    friend class tara::ARAAudioSourceReader;
    friend class PlugInEntry;
    friend struct ControllerThunks;
    friend struct RendererThunks;

    void createDocument (const TaraDocumentProperties*);
    static void sortByOrderIndex (ARADocument&);
    void destroyDocument();
    // Deletes the specialisation, and with it this controller.
    void destroyController();
    // A bound instance goes; the last one takes a controller whose document has gone with it.
    void unbind (AudioProcessorARAExtension*);

    // The host's calls (TaraDocumentControllerInterface).
    void destroy();
    void beginEditing();
    void endEditing();
    void notifyModelUpdates();
    bool restoreObjectsFromArchive (TaraArchiveReaderHostRef, const TaraRestoreObjectsFilter*);
    bool storeObjectsToArchive (TaraArchiveWriterHostRef, const TaraStoreObjectsFilter*);
    void updateDocumentProperties (const TaraDocumentProperties*);
    ARAMusicalContext* createMusicalContext (TaraMusicalContextHostRef, const TaraMusicalContextProperties*);
    void updateMusicalContextProperties (TaraMusicalContextRef, const TaraMusicalContextProperties*);
    void destroyMusicalContext (TaraMusicalContextRef);
    ARARegionSequence* createRegionSequence (TaraRegionSequenceHostRef, const TaraRegionSequenceProperties*);
    void updateRegionSequenceProperties (TaraRegionSequenceRef, const TaraRegionSequenceProperties*);
    void destroyRegionSequence (TaraRegionSequenceRef);
    ARAAudioSource* createAudioSource (TaraAudioSourceHostRef, const TaraAudioSourceProperties*);
    void updateAudioSourceProperties (TaraAudioSourceRef, const TaraAudioSourceProperties*);
    void updateAudioSourceContent (TaraAudioSourceRef, const TaraContentTimeRange*, TaraContentUpdateFlags);
    void enableAudioSourceSamplesAccess (TaraAudioSourceRef, bool enable);
    void destroyAudioSource (TaraAudioSourceRef);
    ARAAudioModification* createAudioModification (TaraAudioSourceRef, TaraAudioModificationHostRef,
                                                   const TaraAudioModificationProperties*, TaraAudioModificationRef toClone);
    void updateAudioModificationProperties (TaraAudioModificationRef, const TaraAudioModificationProperties*);
    void destroyAudioModification (TaraAudioModificationRef);
    ARAPlaybackRegion* createPlaybackRegion (TaraAudioModificationRef, TaraPlaybackRegionHostRef,
                                             const TaraPlaybackRegionProperties*);
    void updatePlaybackRegionProperties (TaraPlaybackRegionRef, const TaraPlaybackRegionProperties*);
    void destroyPlaybackRegion (TaraPlaybackRegionRef);

    // From the plug-in side.
    void notifyPlaybackRegionContentChanged (ARAPlaybackRegion*, ARAContentUpdateScopes, bool notifyHost);
    void addPlaybackRegion (ARAPlaybackRenderer&, TaraPlaybackRegionRef);
    void removePlaybackRegion (ARAPlaybackRenderer&, TaraPlaybackRegionRef);

    // Reports a broken rule; true when the call has to be ignored.
    bool violates (const char* call, checks::Violation) const;
    static bool onMessageThread() noexcept;

    ARAMusicalContext* findMusicalContext (TaraMusicalContextRef) const noexcept;
    ARARegionSequence* findRegionSequence (TaraRegionSequenceRef) const noexcept;
    ARAAudioSource* findAudioSource (TaraAudioSourceRef) const noexcept;
    ARAAudioModification* findAudioModification (TaraAudioModificationRef) const noexcept;
    ARAPlaybackRegion* findPlaybackRegion (TaraPlaybackRegionRef) const noexcept;
    size_t renderersPlaying (const ARAPlaybackRegion*) const noexcept;
    void applyRegionProperties (ARAPlaybackRegion&, const TaraPlaybackRegionProperties&, ARARegionSequence*);
    static void applySequenceProperties (ARARegionSequence&, const TaraRegionSequenceProperties&, ARAMusicalContext*);
    static void applySourceProperties (ARAAudioSource&, const TaraAudioSourceProperties&);
    static void applyModificationProperties (ARAAudioModification&, const TaraAudioModificationProperties&);
    checks::Violation checkRegionProperties (const TaraPlaybackRegionProperties&) const noexcept;

    const PlugInEntry* entry;
    ARADocumentControllerHostInstance host;
    ARADocumentControllerSpecialisation& specialisation;
    TaraDocumentControllerInstance instance;
    juce::SharedResourcePointer<juce::ScopedJuceInitialiser_GUI> juceRuntime;
    std::unique_ptr<HostPlaybackController> playbackController;
    std::unique_ptr<ARADocument> document;
    bool editing = false;

    std::set<const void*> liveContexts, liveSequences, liveSources, liveModifications, liveRegions;
    std::vector<AudioProcessorARAExtension*> boundExtensions;
    std::vector<ARAPlaybackRenderer*> playbackRenderers;
    std::vector<std::pair<ARAPlaybackRegion*, ARAContentUpdateFlags>> pendingContentChanges;
};

} // namespace PlugIn
} // namespace sdk

//==============================================================================
// Reads an archive the host hands over for restoring. A read the host reports as failed returns
// nothing, leaves the position where it was and marks the stream as failed for good.
class ARAInputStream : public juce::InputStream
{
public:
    explicit ARAInputStream (sdk::PlugIn::HostArchiveReader*);

    juce::int64 getPosition() override { return position; }
    juce::int64 getTotalLength() override { return size; }
    int read (void*, int) override;
    bool setPosition (juce::int64) override;
    bool isExhausted() override;

    bool failed() const noexcept { return failure; }

private:
    sdk::PlugIn::HostArchiveReader* archiveReader;
    juce::int64 position = 0;
    juce::int64 size;
    bool failure = false;
};

// Writes the archive the host keeps with its project.
class ARAOutputStream : public juce::OutputStream
{
public:
    explicit ARAOutputStream (sdk::PlugIn::HostArchiveWriter*);

    juce::int64 getPosition() override { return position; }
    void flush() override {}
    bool write (const void*, size_t) override;
    bool setPosition (juce::int64) override;

private:
    sdk::PlugIn::HostArchiveWriter* archiveWriter;
    juce::int64 position = 0;
};

// Which of the archived audio modifications to restore, and into which current ones.
class ARARestoreObjectsFilter
{
public:
    ARARestoreObjectsFilter (const ARADocument&, const TaraRestoreObjectsFilter*) noexcept;

    // The current modification that takes the state archived under archivedID, after the host's
    // mapping of archived to current IDs; null when the host restores none for it.
    template <typename AudioModification_t = ARAAudioModification>
    AudioModification_t* getAudioModificationToRestoreStateWithID (const char* archivedID) const noexcept
    {
        return static_cast<AudioModification_t*> (findModification (archivedID));
    }

private:
    ARAAudioModification* findModification (const char* archivedID) const noexcept;

    const ARADocument& document;
    const TaraRestoreObjectsFilter* filter;
};

// The audio sources and modifications the host wants stored: the modifications in the host's
// order, their sources in order of first appearance.
class ARAStoreObjectsFilter
{
public:
    ARAStoreObjectsFilter (const ARADocument&, const TaraStoreObjectsFilter*);

    template <typename AudioSource_t = ARAAudioSource>
    std::vector<const AudioSource_t*> const& getAudioSourcesToStore() const noexcept
    {
        return detail::listAs<const AudioSource_t> (sources);
    }

    template <typename AudioModification_t = ARAAudioModification>
    std::vector<const AudioModification_t*> const& getAudioModificationsToStore() const noexcept
    {
        return detail::listAs<const AudioModification_t> (modifications);
    }

private:
    std::vector<const ARAAudioSource*> sources;
    std::vector<const ARAAudioModification*> modifications;
};

//==============================================================================
// A plug-in's document controller derives from this and overrides the hooks it needs. All hooks
// run on the message thread; for every model event the specialisation hears first, then the
// object's own listeners.
class ARADocumentControllerSpecialisation : public ARADocument::Listener,
                                            public ARAMusicalContext::Listener,
                                            public ARARegionSequence::Listener,
                                            public ARAAudioSource::Listener,
                                            public ARAAudioModification::Listener,
                                            public ARAPlaybackRegion::Listener
{
public:
    ARADocumentControllerSpecialisation (const sdk::PlugIn::PlugInEntry* entry,
                                         const sdk::ARADocumentControllerHostInstance* instance);
    virtual ~ARADocumentControllerSpecialisation();

    sdk::PlugIn::DocumentController* getDocumentController() noexcept { return documentController.get(); }

    template <typename Document_t = ARADocument>
    Document_t* getDocument() { return documentController->getDocument<Document_t>(); }

    template <typename Specialisation = ARADocumentControllerSpecialisation>
    static Specialisation* getSpecialisedDocumentController (sdk::PlugIn::DocumentController* dc)
    {
        return static_cast<Specialisation*> (getSpecialisedDocumentControllerImpl (dc));
    }

    template <typename SpecialisationType>
    static const sdk::ARAFactory* createARAFactory()
    {
        static_assert (std::is_base_of_v<ARADocumentControllerSpecialisation, SpecialisationType>,
                       "document controllers derive from ARADocumentControllerSpecialisation");
        return sdk::PlugIn::PlugInEntry::getPlugInEntry<FactoryConfig<SpecialisationType>>()->getFactory();
    }

protected:
    virtual bool doRestoreObjectsFromStream (ARAInputStream& input, const ARARestoreObjectsFilter* filter) = 0;
    virtual bool doStoreObjectsToStream (ARAOutputStream& output, const ARAStoreObjectsFilter* filter) = 0;

    virtual ARAPlaybackRenderer* doCreatePlaybackRenderer();
    virtual ARAEditorRenderer* doCreateEditorRenderer();
    virtual ARAEditorView* doCreateEditorView();

    virtual ARADocument* doCreateDocument();
    virtual ARAMusicalContext* doCreateMusicalContext (ARADocument*, sdk::ARAMusicalContextHostRef);
    virtual ARARegionSequence* doCreateRegionSequence (ARADocument*, sdk::ARARegionSequenceHostRef);
    virtual ARAAudioSource* doCreateAudioSource (ARADocument*, sdk::ARAAudioSourceHostRef);
    virtual ARAAudioModification* doCreateAudioModification (ARAAudioSource*, sdk::ARAAudioModificationHostRef,
                                                             const ARAAudioModification* optionalModificationToClone);
    virtual ARAPlaybackRegion* doCreatePlaybackRegion (ARAAudioModification*, sdk::ARAPlaybackRegionHostRef);

    // The factory configuration of a plug-in whose document controller is SpecialisationType. Its
    // settings come from the plug-in's JucePlugin_... definitions.
    template <typename SpecialisationType>
    class FactoryConfig : public sdk::PlugIn::FactoryConfig
    {
    public:
        const char* getFactoryID() const noexcept override         { return TARA_PLUGIN_FACTORY_ID; }
        const char* getPlugInName() const noexcept override        { return TARA_PLUGIN_NAME; }
        const char* getManufacturerName() const noexcept override  { return TARA_PLUGIN_MANUFACTURER; }
        const char* getInformationURL() const noexcept override    { return TARA_PLUGIN_WEBSITE; }
        const char* getVersion() const noexcept override           { return TARA_PLUGIN_VERSION; }
        const char* getDocumentArchiveID() const noexcept override { return TARA_PLUGIN_ARCHIVE_ID; }

        sdk::PlugIn::DocumentController* createDocumentController (const sdk::PlugIn::PlugInEntry* entry,
                                                                   const sdk::ARADocumentControllerHostInstance* instance) const noexcept override
        {
            auto* specialisation = new SpecialisationType (entry, instance);
            return specialisation->getDocumentController();
        }

        void destroyDocumentController (sdk::PlugIn::DocumentController* controller) const noexcept override
        {
            delete getSpecialisedDocumentController (controller);
        }
    };

private:
    friend class sdk::PlugIn::DocumentController;
    friend class AudioProcessorARAExtension;

    static ARADocumentControllerSpecialisation* getSpecialisedDocumentControllerImpl (sdk::PlugIn::DocumentController*) noexcept;

    std::unique_ptr<sdk::PlugIn::DocumentController> documentController;
};

} // namespace tara
