// The part of the ARA library that plug-in code names directly: handle types, content-update
// scopes, the host services behind the document controller, the factory configuration and the
// plug-in entry. Lives in tara::sdk so that ARA.h can map it onto the real library's namespace.
#pragma once

#include "TaraInterface.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace tara
{
namespace sdk
{

using ARAFactory = TaraFactory;
using ARAAPIGeneration = TaraAPIGeneration;
using ARAContentUpdateFlags = TaraContentUpdateFlags;
using ARAContentTimeRange = TaraContentTimeRange;
using ARAPlugInInstanceRoleFlags = TaraPlugInInstanceRoleFlags;
using ARAPlaybackTransformationFlags = TaraPlaybackTransformationFlags;
constexpr ARAPlaybackTransformationFlags kARAPlaybackTransformationTimestretch = TARA_PLAYBACK_TRANSFORMATION_TIMESTRETCH;
using ARAContentType = int32_t;
using ARATimePosition = double;
using ARASampleRate = double;
using ARASamplePosition = int64_t;
using ARASampleCount = int64_t;
using ARAChannelCount = int32_t;
using ARAPersistentID = const char*;
using ARAUtf8String = const char*;

using ARADocumentControllerRef = TaraDocumentControllerRef;
using ARAMusicalContextHostRef = TaraMusicalContextHostRef;
using ARARegionSequenceHostRef = TaraRegionSequenceHostRef;
using ARAAudioSourceHostRef = TaraAudioSourceHostRef;
using ARAAudioModificationHostRef = TaraAudioModificationHostRef;
using ARAPlaybackRegionHostRef = TaraPlaybackRegionHostRef;
using ARADocumentControllerHostInstance = TaraDocumentControllerHostInstance;

using ARADocumentProperties = TaraDocumentProperties;
using ARAMusicalContextProperties = TaraMusicalContextProperties;
using ARARegionSequenceProperties = TaraRegionSequenceProperties;
using ARAAudioSourceProperties = TaraAudioSourceProperties;
using ARAAudioModificationProperties = TaraAudioModificationProperties;
using ARAPlaybackRegionProperties = TaraPlaybackRegionProperties;

// Which aspects of an object's content a change touches. Stored as ARA's flags, in which a set
// bit marks a scope that did not change.
class ContentUpdateScopes
{
public:
    static constexpr ContentUpdateScopes everythingIsAffected() noexcept { return ContentUpdateScopes (TARA_CONTENT_UPDATE_EVERYTHING_CHANGED); }
    static constexpr ContentUpdateScopes nothingIsAffected() noexcept { return ContentUpdateScopes (allUnchanged); }

    // The signal changed; notes, timing, tonality and harmonies did not (flags 30).
    static constexpr ContentUpdateScopes samplesAreAffected() noexcept
    {
        return ContentUpdateScopes (allUnchanged & ~(ARAContentUpdateFlags) TARA_CONTENT_UPDATE_SIGNAL_UNCHANGED);
    }

    constexpr bool affectSamples() const noexcept { return (flags & TARA_CONTENT_UPDATE_SIGNAL_UNCHANGED) == 0; }
    constexpr ARAContentUpdateFlags toFlags() const noexcept { return flags; }

    // Both changes together: a scope stays unchanged only when neither touched it.
    constexpr ContentUpdateScopes operator+ (ContentUpdateScopes other) const noexcept { return ContentUpdateScopes (flags & other.flags); }
    constexpr bool operator== (const ContentUpdateScopes&) const noexcept = default;

    static constexpr ContentUpdateScopes fromFlags (ARAContentUpdateFlags f) noexcept { return ContentUpdateScopes (f); }

private:
    static constexpr ARAContentUpdateFlags allUnchanged = 31u;
    constexpr explicit ContentUpdateScopes (ARAContentUpdateFlags f) noexcept : flags (f) {}
    ARAContentUpdateFlags flags;
};

namespace PlugIn
{

class DocumentController;
class PlugInEntry;

// A property the host may leave out. Only the string form exists here: it owns a copy of the
// host's UTF-8 text and reads as a C string, null when the host gave none. Nothing else of it is
// for plug-in code: convert it to const char* and work with that.
template <typename T>
class OptionalProperty;

// The host's new properties of an object, handed to the willUpdate... hooks before they apply.
// Valid only for the duration of the call.
template <typename StructType>
class PropertiesPtr
{
public:
    explicit PropertiesPtr (const StructType* p) noexcept : properties (p) {}

    const StructType* operator->() const noexcept { return properties; }
    operator const StructType*() const noexcept { return properties; }

private:
    const StructType* properties;
};

template <>
class OptionalProperty<ARAUtf8String>
{
public:
    OptionalProperty() = default;
    OptionalProperty (ARAUtf8String text) : present (text != nullptr), value (present ? text : "") {}

    OptionalProperty (const OptionalProperty&) = default;
    OptionalProperty (OptionalProperty&&) noexcept = default;
    OptionalProperty& operator= (const OptionalProperty&) = default;
    OptionalProperty& operator= (OptionalProperty&&) noexcept = default;

    operator ARAUtf8String() const noexcept { return present ? value.c_str() : nullptr; }
    ARAUtf8String operator->() const noexcept { return *this; }

private:
    bool present = false;
    std::string value;
};

// The host's transport requests. A host may offer none: DocumentController::getHostPlaybackController
// then gives null.
class HostPlaybackController
{
public:
    HostPlaybackController (TaraHostContext, const TaraPlaybackControllerInterface&) noexcept;

    void requestSetPlaybackPosition (ARATimePosition timePosition) noexcept;
    void requestStartPlayback() noexcept;

private:
    TaraHostContext context;
    const TaraPlaybackControllerInterface& host;
};

// One archive the host hands over for restoring.
class HostArchiveReader
{
public:
    HostArchiveReader (const ARADocumentControllerHostInstance&, TaraArchiveReaderHostRef) noexcept;

    int64_t getArchiveSize() const noexcept;
    bool readBytesFromArchive (int64_t position, int64_t length, uint8_t* buffer) const noexcept;

private:
    const ARADocumentControllerHostInstance& host;
    TaraArchiveReaderHostRef ref;
};

// One archive the host collects while storing.
class HostArchiveWriter
{
public:
    HostArchiveWriter (const ARADocumentControllerHostInstance&, TaraArchiveWriterHostRef) noexcept;

    bool writeBytesToArchive (int64_t position, int64_t length, const uint8_t* buffer) const noexcept;

private:
    const ARADocumentControllerHostInstance& host;
    TaraArchiveWriterHostRef ref;
};

// A reader of one audio source, made through the host's audio access; any thread.
class HostAudioReader
{
public:
    HostAudioReader (const ARADocumentControllerHostInstance&, TaraAudioSourceHostRef) noexcept;
    ~HostAudioReader();

    bool isValid() const noexcept { return ref != nullptr; }
    bool readAudioSamples (int64_t samplePosition, int64_t samplesPerChannel, float* const* buffers) const noexcept;

    HostAudioReader (const HostAudioReader&) = delete;
    HostAudioReader& operator= (const HostAudioReader&) = delete;

private:
    const ARADocumentControllerHostInstance& host;
    TaraAudioReaderHostRef ref;
};

// The settings a plug-in announces in its factory, and how it makes its document controllers.
class FactoryConfig
{
public:
    virtual ~FactoryConfig() = default;

    virtual ARAAPIGeneration getLowestSupportedApiGeneration() const noexcept { return TARA_API_GENERATION_2_0_DRAFT; }
    virtual ARAAPIGeneration getHighestSupportedApiGeneration() const noexcept { return TARA_API_GENERATION_2_0_FINAL; }

    virtual const char* getFactoryID() const noexcept = 0;
    virtual const char* getPlugInName() const noexcept = 0;
    virtual const char* getManufacturerName() const noexcept = 0;
    virtual const char* getInformationURL() const noexcept = 0;
    virtual const char* getVersion() const noexcept = 0;
    virtual const char* getDocumentArchiveID() const noexcept = 0;

    virtual size_t getCompatibleDocumentArchiveIDsCount() const noexcept { return 0; }
    virtual const ARAPersistentID* getCompatibleDocumentArchiveIDs() const noexcept { return nullptr; }
    virtual size_t getAnalyzeableContentTypesCount() const noexcept { return 0; }
    virtual const ARAContentType* getAnalyzeableContentTypes() const noexcept { return nullptr; }
    virtual ARAPlaybackTransformationFlags getSupportedPlaybackTransformationFlags() const noexcept { return 0; }
    virtual bool supportsStoringAudioFileChunks() const noexcept { return false; }

    virtual DocumentController* createDocumentController (const PlugInEntry*,
                                                          const ARADocumentControllerHostInstance*) const noexcept = 0;
    virtual void destroyDocumentController (DocumentController*) const noexcept = 0;
};

// The process-wide entry of one factory configuration: built on first use, safely against
// concurrent first calls, and alive to the end of the process.
class PlugInEntry
{
public:
    template <typename Config>
    static const PlugInEntry* getPlugInEntry()
    {
        static const Config config;
        static const PlugInEntry entry (config, &Thunks<Config>::initialize, &Thunks<Config>::uninitialize,
                                        &Thunks<Config>::createDocumentController);
        return &entry;
    }

    const ARAFactory* getFactory() const noexcept { return &factory; }
    const FactoryConfig* getFactoryConfig() const noexcept { return &config; }

    bool isInitialized() const noexcept;

    PlugInEntry (const PlugInEntry&) = delete;
    PlugInEntry& operator= (const PlugInEntry&) = delete;

private:
    using InitializeFn = TaraBool (*) (TaraAPIGeneration);
    using UninitializeFn = void (*)();
    using CreateFn = const TaraDocumentControllerInstance* (*) (const TaraDocumentControllerHostInstance*,
                                                               const TaraDocumentProperties*);

    // The factory's C functions carry no context, so each configuration gets its own.
    template <typename Config>
    struct Thunks
    {
        static TaraBool initialize (TaraAPIGeneration generation) { return getPlugInEntry<Config>()->initialize (generation); }
        static void uninitialize() { getPlugInEntry<Config>()->uninitialize(); }
        static const TaraDocumentControllerInstance* createDocumentController (const TaraDocumentControllerHostInstance* host,
                                                                               const TaraDocumentProperties* properties)
        {
            return getPlugInEntry<Config>()->createDocumentController (host, properties);
        }
    };

    PlugInEntry (const FactoryConfig&, InitializeFn, UninitializeFn, CreateFn) noexcept;

    TaraBool initialize (TaraAPIGeneration) const noexcept;
    void uninitialize() const noexcept;
    const TaraDocumentControllerInstance* createDocumentController (const TaraDocumentControllerHostInstance*,
                                                                    const TaraDocumentProperties*) const noexcept;

    const FactoryConfig& config;
    ARAFactory factory {};
    mutable std::atomic<int> initializeCount { 0 };
};

} // namespace PlugIn
} // namespace sdk

using ARAContentUpdateScopes = sdk::ContentUpdateScopes;

} // namespace tara
