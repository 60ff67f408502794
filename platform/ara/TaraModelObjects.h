// The host's document model as the plug-in sees it: document, region sequences (tracks), audio
// sources, audio modifications and playback regions. The host owns the graph: objects are made,
// changed and destroyed by the host's calls, on the message thread, inside an edit. Plug-ins may
// subclass any of them (the document controller specialisation's doCreate... hooks make them) and
// read them through the template accessors with their own types.
#pragma once

#include "TaraSdk.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace tara
{

class ARADocument;
class ARAMusicalContext;
class ARARegionSequence;
class ARAAudioSource;
class ARAAudioModification;
class ARAPlaybackRegion;

namespace detail
{

// A list of base pointers read as a list of pointers to a subclass. Plug-in subclasses of the
// model objects derive from them first, so both pointers have the same address.
template <typename Derived, typename Base>
const std::vector<Derived*>& listAs (const std::vector<Base*>& list) noexcept
{
    static_assert (std::is_base_of_v<Base, Derived>, "the requested type must derive from the stored one");

    if constexpr (std::is_same_v<Derived, Base>)
        return list;
    else
        return reinterpret_cast<const std::vector<Derived*>&> (list);
}
} // namespace detail

// Listeners: the document controller specialisation hears every object; each object also has its
// own listeners. The specialisation is told first.
template <class ListenerType>
class ARAListenableModelClass
{
public:
    ARAListenableModelClass() = default;
    virtual ~ARAListenableModelClass() = default;

    void addListener (ListenerType* l) { listeners.add (l); }
    void removeListener (ListenerType* l) { listeners.remove (l); }

    template <typename Callback>
    void notifyListeners (Callback&& callback)
    {
        listeners.call (callback);
    }

private:
    juce::ListenerList<ListenerType> listeners;
};

class ARADocumentListener
{
public:
    virtual ~ARADocumentListener() = default;
    virtual void willBeginEditing (ARADocument*) {}
    virtual void didEndEditing (ARADocument*) {}
    virtual void willNotifyModelUpdates (ARADocument*) {}
    virtual void didNotifyModelUpdates (ARADocument*) {}
    virtual void willUpdateDocumentProperties (ARADocument*, sdk::PlugIn::PropertiesPtr<sdk::ARADocumentProperties>) {}
    virtual void didUpdateDocumentProperties (ARADocument*) {}
    // The host destroys the document controller: the document goes right after this, although
    // the controller may live on for plug-in instances still bound to it.
    virtual void willDestroyDocument (ARADocument*) {}
};

class ARAMusicalContextListener
{
public:
    virtual ~ARAMusicalContextListener() = default;
    virtual void willUpdateMusicalContextProperties (ARAMusicalContext*, sdk::PlugIn::PropertiesPtr<sdk::ARAMusicalContextProperties>) {}
    virtual void didUpdateMusicalContextProperties (ARAMusicalContext*) {}
    virtual void willDestroyMusicalContext (ARAMusicalContext*) {}
};

class ARARegionSequenceListener
{
public:
    virtual ~ARARegionSequenceListener() = default;
    virtual void willUpdateRegionSequenceProperties (ARARegionSequence*, sdk::PlugIn::PropertiesPtr<sdk::ARARegionSequenceProperties>) {}
    virtual void didUpdateRegionSequenceProperties (ARARegionSequence*) {}
    virtual void willDestroyRegionSequence (ARARegionSequence*) {}
};

class ARAAudioSourceListener
{
public:
    virtual ~ARAAudioSourceListener() = default;
    virtual void willUpdateAudioSourceProperties (ARAAudioSource*, sdk::PlugIn::PropertiesPtr<sdk::ARAAudioSourceProperties>) {}
    virtual void didUpdateAudioSourceProperties (ARAAudioSource*) {}
    // The host changed the source's content in place (within an edit); the scopes say what changed.
    virtual void doUpdateAudioSourceContent (ARAAudioSource*, ARAContentUpdateScopes) {}
    virtual void willEnableAudioSourceSamplesAccess (ARAAudioSource*, bool /*enable*/) {}
    virtual void didEnableAudioSourceSamplesAccess (ARAAudioSource*, bool /*enable*/) {}
    virtual void willDestroyAudioSource (ARAAudioSource*) {}
};

class ARAAudioModificationListener
{
public:
    virtual ~ARAAudioModificationListener() = default;
    virtual void willUpdateAudioModificationProperties (ARAAudioModification*, sdk::PlugIn::PropertiesPtr<sdk::ARAAudioModificationProperties>) {}
    virtual void didUpdateAudioModificationProperties (ARAAudioModification*) {}
    virtual void willDestroyAudioModification (ARAAudioModification*) {}
};

class ARAPlaybackRegionListener
{
public:
    virtual ~ARAPlaybackRegionListener() = default;
    virtual void willUpdatePlaybackRegionProperties (ARAPlaybackRegion*, sdk::PlugIn::PropertiesPtr<sdk::ARAPlaybackRegionProperties>) {}
    virtual void didUpdatePlaybackRegionProperties (ARAPlaybackRegion*) {}
    virtual void didUpdatePlaybackRegionContent (ARAPlaybackRegion*, ARAContentUpdateScopes) {}
    virtual void willDestroyPlaybackRegion (ARAPlaybackRegion*) {}
};

//==============================================================================
class ARADocument : public ARAListenableModelClass<ARADocumentListener>
{
public:
    using PropertiesPtr = sdk::PlugIn::PropertiesPtr<sdk::ARADocumentProperties>;
    using Listener = ARADocumentListener;

    explicit ARADocument (sdk::PlugIn::DocumentController*);
    ~ARADocument() override;

    sdk::PlugIn::DocumentController* getDocumentController() const noexcept { return documentController; }

    // The host's document name; null when it gives none.
    const sdk::PlugIn::OptionalProperty<sdk::ARAUtf8String>& getName() const noexcept { return name; }

    template <typename AudioSource_t = ARAAudioSource>
    const std::vector<AudioSource_t*>& getAudioSources() const noexcept { return detail::listAs<AudioSource_t> (audioSources); }

    // In order of creation.
    template <typename MusicalContext_t = ARAMusicalContext>
    const std::vector<MusicalContext_t*>& getMusicalContexts() const noexcept { return detail::listAs<MusicalContext_t> (musicalContexts); }

    // Ordered by the tracks' order indices (ties in order of creation), as of the end of the last edit.
    template <typename RegionSequence_t = ARARegionSequence>
    const std::vector<RegionSequence_t*>& getRegionSequences() const noexcept { return detail::listAs<RegionSequence_t> (regionSequences); }

private:
    friend class sdk::PlugIn::DocumentController;

    sdk::PlugIn::DocumentController* documentController;
    sdk::PlugIn::OptionalProperty<sdk::ARAUtf8String> name;
    std::vector<ARAAudioSource*> audioSources;
    std::vector<ARAMusicalContext*> musicalContexts;
    std::vector<ARARegionSequence*> regionSequences;

    JUCE_DECLARE_NON_COPYABLE (ARADocument)
};

//==============================================================================
// The host's tempo and signature context that tracks play in. The plug-in reads no content of it.
class ARAMusicalContext : public ARAListenableModelClass<ARAMusicalContextListener>
{
public:
    using PropertiesPtr = sdk::PlugIn::PropertiesPtr<sdk::ARAMusicalContextProperties>;
    using Listener = ARAMusicalContextListener;

    ARAMusicalContext (ARADocument*, sdk::ARAMusicalContextHostRef);
    ~ARAMusicalContext() override;

    template <typename Document_t = ARADocument>
    Document_t* getDocument() const noexcept { return static_cast<Document_t*> (document); }

    sdk::PlugIn::DocumentController* getDocumentController() const noexcept { return document->getDocumentController(); }
    sdk::ARAMusicalContextHostRef getHostRef() const noexcept { return hostRef; }

    const sdk::PlugIn::OptionalProperty<sdk::ARAUtf8String>& getName() const noexcept { return name; }
    int32_t getOrderIndex() const noexcept { return orderIndex; }

    template <typename RegionSequence_t = ARARegionSequence>
    const std::vector<RegionSequence_t*>& getRegionSequences() const noexcept { return detail::listAs<RegionSequence_t> (regionSequences); }

private:
    friend class sdk::PlugIn::DocumentController;

    ARADocument* document;
    sdk::ARAMusicalContextHostRef hostRef;
    sdk::PlugIn::OptionalProperty<sdk::ARAUtf8String> name;
    int32_t orderIndex = 0;
    std::vector<ARARegionSequence*> regionSequences;

    JUCE_DECLARE_NON_COPYABLE (ARAMusicalContext)
};

//==============================================================================
class ARARegionSequence : public ARAListenableModelClass<ARARegionSequenceListener>
{
public:
    using PropertiesPtr = sdk::PlugIn::PropertiesPtr<sdk::ARARegionSequenceProperties>;
    using Listener = ARARegionSequenceListener;

    ARARegionSequence (ARADocument*, sdk::ARARegionSequenceHostRef);
    ~ARARegionSequence() override;

    template <typename Document_t = ARADocument>
    Document_t* getDocument() const noexcept { return static_cast<Document_t*> (document); }

    sdk::PlugIn::DocumentController* getDocumentController() const noexcept { return document->getDocumentController(); }
    sdk::ARARegionSequenceHostRef getHostRef() const noexcept { return hostRef; }

    // Null when the host puts the track in no musical context.
    template <typename MusicalContext_t = ARAMusicalContext>
    MusicalContext_t* getMusicalContext() const noexcept { return static_cast<MusicalContext_t*> (musicalContext); }

    // Null when the host gives the track no name.
    const sdk::PlugIn::OptionalProperty<sdk::ARAUtf8String>& getName() const noexcept { return name; }
    int32_t getOrderIndex() const noexcept { return orderIndex; }

    // In the order in which they joined the track.
    template <typename PlaybackRegion_t = ARAPlaybackRegion>
    const std::vector<PlaybackRegion_t*>& getPlaybackRegions() const noexcept { return detail::listAs<PlaybackRegion_t> (playbackRegions); }

private:
    friend class sdk::PlugIn::DocumentController;

    ARADocument* document;
    ARAMusicalContext* musicalContext = nullptr;
    sdk::ARARegionSequenceHostRef hostRef;
    sdk::PlugIn::OptionalProperty<sdk::ARAUtf8String> name;
    int32_t orderIndex = 0;
    std::vector<ARAPlaybackRegion*> playbackRegions;

    JUCE_DECLARE_NON_COPYABLE (ARARegionSequence)
};

//==============================================================================
class ARAAudioSource : public ARAListenableModelClass<ARAAudioSourceListener>
{
public:
    using PropertiesPtr = sdk::PlugIn::PropertiesPtr<sdk::ARAAudioSourceProperties>;
    using Listener = ARAAudioSourceListener;

    ARAAudioSource (ARADocument*, sdk::ARAAudioSourceHostRef);
    ~ARAAudioSource() override;

    template <typename Document_t = ARADocument>
    Document_t* getDocument() const noexcept { return static_cast<Document_t*> (document); }

    sdk::PlugIn::DocumentController* getDocumentController() const noexcept { return document->getDocumentController(); }
    sdk::ARAAudioSourceHostRef getHostRef() const noexcept { return hostRef; }

    const sdk::PlugIn::OptionalProperty<sdk::ARAUtf8String>& getName() const noexcept { return name; }
    const std::string& getPersistentID() const noexcept { return persistentID; }
    double getSampleRate() const noexcept { return sampleRate; }
    int32_t getChannelCount() const noexcept { return channelCount; }
    int64_t getSampleCount() const noexcept { return sampleCount; }
    double getDuration() const noexcept { return sampleRate > 0.0 ? (double) sampleCount / sampleRate : 0.0; }

    // Whether the host currently lets the plug-in read the source's samples. Any thread.
    bool isSampleAccessEnabled() const noexcept { return sampleAccessEnabled.load(); }

    template <typename AudioModification_t = ARAAudioModification>
    const std::vector<AudioModification_t*>& getAudioModifications() const noexcept { return detail::listAs<AudioModification_t> (audioModifications); }

private:
    friend class sdk::PlugIn::DocumentController;

    ARADocument* document;
    sdk::ARAAudioSourceHostRef hostRef;
    sdk::PlugIn::OptionalProperty<sdk::ARAUtf8String> name;
    std::string persistentID;
    double sampleRate = 0.0;
    int32_t channelCount = 0;
    int64_t sampleCount = 0;
    std::atomic<bool> sampleAccessEnabled { false };
    std::vector<ARAAudioModification*> audioModifications;

    JUCE_DECLARE_NON_COPYABLE (ARAAudioSource)
};

//==============================================================================
class ARAAudioModification : public ARAListenableModelClass<ARAAudioModificationListener>
{
public:
    using PropertiesPtr = sdk::PlugIn::PropertiesPtr<sdk::ARAAudioModificationProperties>;
    using Listener = ARAAudioModificationListener;

    // optionalModificationToClone is the modification this one is made as a copy of, or null.
    ARAAudioModification (ARAAudioSource* audioSource, sdk::ARAAudioModificationHostRef hostRef,
                          const ARAAudioModification* optionalModificationToClone);
    ~ARAAudioModification() override;

    template <typename AudioSource_t = ARAAudioSource>
    AudioSource_t* getAudioSource() const noexcept { return static_cast<AudioSource_t*> (audioSource); }

    sdk::PlugIn::DocumentController* getDocumentController() const noexcept { return audioSource->getDocumentController(); }
    sdk::ARAAudioModificationHostRef getHostRef() const noexcept { return hostRef; }

    const sdk::PlugIn::OptionalProperty<sdk::ARAUtf8String>& getName() const noexcept { return name; }
    const std::string& getPersistentID() const noexcept { return persistentID; }

    template <typename PlaybackRegion_t = ARAPlaybackRegion>
    const std::vector<PlaybackRegion_t*>& getPlaybackRegions() const noexcept { return detail::listAs<PlaybackRegion_t> (playbackRegions); }

private:
    friend class sdk::PlugIn::DocumentController;

    ARAAudioSource* audioSource;
    sdk::ARAAudioModificationHostRef hostRef;
    sdk::PlugIn::OptionalProperty<sdk::ARAUtf8String> name;
    std::string persistentID;
    std::vector<ARAPlaybackRegion*> playbackRegions;

    JUCE_DECLARE_NON_COPYABLE (ARAAudioModification)
};

//==============================================================================
class ARAPlaybackRegion : public ARAListenableModelClass<ARAPlaybackRegionListener>
{
public:
    using PropertiesPtr = sdk::PlugIn::PropertiesPtr<sdk::ARAPlaybackRegionProperties>;
    using Listener = ARAPlaybackRegionListener;

    ARAPlaybackRegion (ARAAudioModification*, sdk::ARAPlaybackRegionHostRef);
    ~ARAPlaybackRegion() override;

    template <typename AudioModification_t = ARAAudioModification>
    AudioModification_t* getAudioModification() const noexcept { return static_cast<AudioModification_t*> (audioModification); }

    // Null when the region belongs to no track.
    template <typename RegionSequence_t = ARARegionSequence>
    RegionSequence_t* getRegionSequence() const noexcept { return static_cast<RegionSequence_t*> (regionSequence); }

    sdk::PlugIn::DocumentController* getDocumentController() const noexcept { return audioModification->getDocumentController(); }
    sdk::ARAPlaybackRegionHostRef getHostRef() const noexcept { return hostRef; }

    const sdk::PlugIn::OptionalProperty<sdk::ARAUtf8String>& getName() const noexcept { return name; }

    double getStartInPlaybackTime() const noexcept { return startInPlaybackTime; }
    double getDurationInPlaybackTime() const noexcept { return durationInPlaybackTime; }
    double getEndInPlaybackTime() const noexcept { return startInPlaybackTime + durationInPlaybackTime; }
    double getStartInAudioModificationTime() const noexcept { return startInModificationTime; }
    double getDurationInAudioModificationTime() const noexcept { return durationInModificationTime; }
    double getEndInAudioModificationTime() const noexcept { return startInModificationTime + durationInModificationTime; }

    // Tells the listeners at once and, with notifyARAHost, queues the change for the host, which
    // hears of it the next time it asks for model updates. Message thread.
    void notifyContentChanged (ARAContentUpdateScopes scopeFlags, bool notifyARAHost);

private:
    friend class sdk::PlugIn::DocumentController;

    ARAAudioModification* audioModification;
    ARARegionSequence* regionSequence = nullptr;
    sdk::ARAPlaybackRegionHostRef hostRef;
    sdk::PlugIn::OptionalProperty<sdk::ARAUtf8String> name;
    double startInPlaybackTime = 0.0, durationInPlaybackTime = 0.0;
    double startInModificationTime = 0.0, durationInModificationTime = 0.0;

    JUCE_DECLARE_NON_COPYABLE (ARAPlaybackRegion)
};

} // namespace tara
