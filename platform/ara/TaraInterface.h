/*  The binary interface between an ARA host and the plug-in's document controller.

    Plain C, so that a host (tarahost, or any other program) and a plug-in library built with its
    own copy of JUCE meet only through these structs of function pointers and opaque handles.

    Ownership and threads, as an ARA host has to keep them:
    - Everything on TaraDocumentControllerInterface, TaraPlaybackRendererInterface and the
      binding of instances runs on the plug-in's message thread (the host's main thread).
    - Model objects are created, updated and destroyed only between beginEditing and endEditing;
      restoreObjectsFromArchive also runs inside an edit. Sample access may be switched at any
      time on the message thread; an audio source's properties change only while its sample
      access is off.
    - Properties are checked as the ARA library checks them: no negative duration, sample count
      or channel count, a positive sample rate, and, unless the factory offers time-stretching,
      a playback region lasts as long on the timeline as in its audio modification.
    - A playback renderer's regions change only while its plug-in instance is not prepared for
      playback (between the processor's releaseResources and its next prepareToPlay).
    - Children go first: playback regions before their audio modification and region sequence,
      audio modifications before their audio source, every model object before the document
      controller; region sequences before their musical context. A playback region leaves every
      playback renderer before it is destroyed.
    - Plug-in instances may be destroyed before or after the document controller they are bound
      to. Destroying the controller destroys its document at once; the controller itself goes
      with the last instance bound to it, which until then may still be prepared, rendered (it
      plays silence) and released.
    - A source's samples may change in place (same sample rate, sample count and channel count)
      inside an edit, with sample access on or off: the host tells the plug-in through
      updateAudioSourceContent.
    - The host's audio access may be called from any thread: host readers are created, read and
      destroyed by worker, read-ahead and audio threads. (The plug-in's own audio source readers
      listen to their source and so are made and destroyed on the message thread.)
    - Content-changed notifications reach the host only from inside notifyModelUpdates.

    A host that breaks a rule is told through reportViolation (when it gives one); the call is
    then ignored.
*/
#ifndef TARA_INTERFACE_H
#define TARA_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t TaraBool;

/* API generations the factory can announce: 3 and 4 are the drafted and the final ARA 2.0. */
typedef int32_t TaraAPIGeneration;
enum
{
    TARA_API_GENERATION_2_0_DRAFT = 3,
    TARA_API_GENERATION_2_0_FINAL = 4
};

/* What a content change leaves untouched: a set bit says that scope did NOT change. */
typedef uint32_t TaraContentUpdateFlags;
enum
{
    TARA_CONTENT_UPDATE_EVERYTHING_CHANGED = 0,
    TARA_CONTENT_UPDATE_SIGNAL_UNCHANGED = 1u << 0,
    TARA_CONTENT_UPDATE_NOTES_UNCHANGED = 1u << 1,
    TARA_CONTENT_UPDATE_TIMING_UNCHANGED = 1u << 2,
    TARA_CONTENT_UPDATE_TONALITY_UNCHANGED = 1u << 3,
    TARA_CONTENT_UPDATE_HARMONIES_UNCHANGED = 1u << 4
};

/* A span of an object's content in seconds; duration not negative. */
typedef struct TaraContentTimeRange
{
    double start;
    double duration;
} TaraContentTimeRange;

/* The playback transformations a factory may offer; without time-stretching a region plays its
   modification's span at its own speed. */
typedef uint32_t TaraPlaybackTransformationFlags;
enum
{
    TARA_PLAYBACK_TRANSFORMATION_NONE = 0,
    TARA_PLAYBACK_TRANSFORMATION_TIMESTRETCH = 1u << 0
};

/* The roles a host can give one plug-in instance. */
typedef uint32_t TaraPlugInInstanceRoleFlags;
enum
{
    TARA_PLAYBACK_RENDERER_ROLE = 1u << 0,
    TARA_EDITOR_RENDERER_ROLE = 1u << 1,
    TARA_EDITOR_VIEW_ROLE = 1u << 2,
    TARA_ALL_ROLES = 7u
};

/* Plug-in objects, opaque to the host. */
typedef struct TaraDocumentControllerRefTag* TaraDocumentControllerRef;
typedef struct TaraMusicalContextRefTag* TaraMusicalContextRef;
typedef struct TaraRegionSequenceRefTag* TaraRegionSequenceRef;
typedef struct TaraAudioSourceRefTag* TaraAudioSourceRef;
typedef struct TaraAudioModificationRefTag* TaraAudioModificationRef;
typedef struct TaraPlaybackRegionRefTag* TaraPlaybackRegionRef;
typedef struct TaraPlaybackRendererRefTag* TaraPlaybackRendererRef;
typedef struct TaraEditorRendererRefTag* TaraEditorRendererRef;
typedef struct TaraEditorViewRefTag* TaraEditorViewRef;

/* Host objects, opaque to the plug-in, handed back in calls to the host. */
typedef struct TaraHostContextTag* TaraHostContext;
typedef struct TaraMusicalContextHostRefTag* TaraMusicalContextHostRef;
typedef struct TaraRegionSequenceHostRefTag* TaraRegionSequenceHostRef;
typedef struct TaraAudioSourceHostRefTag* TaraAudioSourceHostRef;
typedef struct TaraAudioModificationHostRefTag* TaraAudioModificationHostRef;
typedef struct TaraPlaybackRegionHostRefTag* TaraPlaybackRegionHostRef;
typedef struct TaraAudioReaderHostRefTag* TaraAudioReaderHostRef;
typedef struct TaraArchiveReaderHostRefTag* TaraArchiveReaderHostRef;
typedef struct TaraArchiveWriterHostRefTag* TaraArchiveWriterHostRef;

/* ---- Properties the host gives its objects (strings are copied by the plug-in) ---- */

typedef struct TaraDocumentProperties
{
    const char* name; /* may be NULL */
} TaraDocumentProperties;

typedef struct TaraMusicalContextProperties
{
    const char* name; /* may be NULL */
    int32_t orderIndex;
} TaraMusicalContextProperties;

typedef struct TaraRegionSequenceProperties
{
    const char* name; /* may be NULL: the host gives the track no name */
    int32_t orderIndex;
    TaraMusicalContextRef musicalContextRef; /* may be NULL: the track belongs to no musical context */
} TaraRegionSequenceProperties;

typedef struct TaraAudioSourceProperties
{
    const char* name; /* may be NULL */
    const char* persistentID;
    int64_t sampleCount;
    double sampleRate;
    int32_t channelCount;
} TaraAudioSourceProperties;

typedef struct TaraAudioModificationProperties
{
    const char* name; /* may be NULL */
    const char* persistentID;
} TaraAudioModificationProperties;

typedef struct TaraPlaybackRegionProperties
{
    double startInModificationTime;
    double durationInModificationTime;
    double startInPlaybackTime;
    double durationInPlaybackTime;
    TaraRegionSequenceRef regionSequenceRef; /* may be NULL: the region belongs to no track */
} TaraPlaybackRegionProperties;

/* Restore: the host maps the persistent IDs found in the archive to the IDs of its current audio
   modifications. Only listed modifications are restored. audioModificationCurrentIDs may be NULL:
   each listed modification is then restored into the current one with its archived ID. A NULL
   filter restores every archived modification into the current one with the same ID. */
typedef struct TaraRestoreObjectsFilter
{
    int64_t audioModificationIDsCount;
    const char* const* audioModificationArchiveIDs;
    const char* const* audioModificationCurrentIDs;
} TaraRestoreObjectsFilter;

/* Store: the audio modifications to store, in this order. A NULL filter stores every audio
   modification of the document (sources in document order, each source's modifications in order). */
typedef struct TaraStoreObjectsFilter
{
    int64_t audioModificationRefsCount;
    const TaraAudioModificationRef* audioModificationRefs;
} TaraStoreObjectsFilter;

/* ---- Services of the host ---- */

/* Reading audio sources. May be called from any thread. */
typedef struct TaraAudioAccessControllerInterface
{
    TaraAudioReaderHostRef (*createAudioReaderForSource) (TaraHostContext, TaraAudioSourceHostRef);
    /* Reads samplesPerChannel float samples from samplePosition (inside the source) of every
       channel whose buffer is not NULL; there is one buffer pointer per channel of the source.
       False when the host could not supply the samples (the buffers then hold zeros). */
    TaraBool (*readAudioSamples) (TaraHostContext, TaraAudioReaderHostRef, int64_t samplePosition,
                                  int64_t samplesPerChannel, float* const* buffers);
    void (*destroyAudioReader) (TaraHostContext, TaraAudioReaderHostRef);
} TaraAudioAccessControllerInterface;

/* Archives: byte streams the host keeps with its project. */
typedef struct TaraArchivingControllerInterface
{
    int64_t (*getArchiveSize) (TaraHostContext, TaraArchiveReaderHostRef);
    TaraBool (*readBytesFromArchive) (TaraHostContext, TaraArchiveReaderHostRef, int64_t position,
                                      int64_t length, uint8_t* buffer);
    TaraBool (*writeBytesToArchive) (TaraHostContext, TaraArchiveWriterHostRef, int64_t position,
                                     int64_t length, const uint8_t* buffer);
} TaraArchivingControllerInterface;

/* Called by the plug-in only from inside notifyModelUpdates. */
typedef struct TaraModelUpdateControllerInterface
{
    void (*notifyPlaybackRegionContentChanged) (TaraHostContext, TaraPlaybackRegionHostRef,
                                                TaraContentUpdateFlags);
} TaraModelUpdateControllerInterface;

/* The host's transport, as far as a plug-in may ask it to move. */
typedef struct TaraPlaybackControllerInterface
{
    void (*requestSetPlaybackPosition) (TaraHostContext, double timePositionSeconds);
    void (*requestStartPlayback) (TaraHostContext);
} TaraPlaybackControllerInterface;

typedef struct TaraDocumentControllerHostInstance
{
    TaraHostContext hostContext;
    const TaraAudioAccessControllerInterface* audioAccessController; /* required */
    const TaraArchivingControllerInterface* archivingController;     /* required */
    const TaraModelUpdateControllerInterface* modelUpdateController; /* may be NULL */
    const TaraPlaybackControllerInterface* playbackController;       /* may be NULL */
    /* Told of every call that breaks a rule above; may be NULL. */
    void (*reportViolation) (TaraHostContext, const char* call, const char* diagnosis);
} TaraDocumentControllerHostInstance;

/* ---- The plug-in's document controller ---- */

typedef struct TaraDocumentControllerInterface
{
    /* After every model object; plug-in instances may still be bound to the controller. */
    void (*destroyDocumentController) (TaraDocumentControllerRef);

    void (*beginEditing) (TaraDocumentControllerRef);
    void (*endEditing) (TaraDocumentControllerRef);
    /* Delivers the content changes held since the last call to the host's model update controller. */
    void (*notifyModelUpdates) (TaraDocumentControllerRef);

    TaraBool (*restoreObjectsFromArchive) (TaraDocumentControllerRef, TaraArchiveReaderHostRef,
                                           const TaraRestoreObjectsFilter*);
    TaraBool (*storeObjectsToArchive) (TaraDocumentControllerRef, TaraArchiveWriterHostRef,
                                       const TaraStoreObjectsFilter*);

    void (*updateDocumentProperties) (TaraDocumentControllerRef, const TaraDocumentProperties*);

    TaraMusicalContextRef (*createMusicalContext) (TaraDocumentControllerRef, TaraMusicalContextHostRef,
                                                   const TaraMusicalContextProperties*);
    void (*updateMusicalContextProperties) (TaraDocumentControllerRef, TaraMusicalContextRef,
                                            const TaraMusicalContextProperties*);
    /* After every region sequence in it. */
    void (*destroyMusicalContext) (TaraDocumentControllerRef, TaraMusicalContextRef);

    TaraRegionSequenceRef (*createRegionSequence) (TaraDocumentControllerRef, TaraRegionSequenceHostRef,
                                                   const TaraRegionSequenceProperties*);
    void (*updateRegionSequenceProperties) (TaraDocumentControllerRef, TaraRegionSequenceRef,
                                            const TaraRegionSequenceProperties*);
    void (*destroyRegionSequence) (TaraDocumentControllerRef, TaraRegionSequenceRef);

    TaraAudioSourceRef (*createAudioSource) (TaraDocumentControllerRef, TaraAudioSourceHostRef,
                                             const TaraAudioSourceProperties*);
    /* Only while the source's sample access is off. */
    void (*updateAudioSourceProperties) (TaraDocumentControllerRef, TaraAudioSourceRef, const TaraAudioSourceProperties*);
    /* The source's content changed in place within range (NULL: the whole source); flags name
       what stayed unchanged. Inside an edit. */
    void (*updateAudioSourceContent) (TaraDocumentControllerRef, TaraAudioSourceRef, const TaraContentTimeRange* range,
                                      TaraContentUpdateFlags flags);
    void (*enableAudioSourceSamplesAccess) (TaraDocumentControllerRef, TaraAudioSourceRef, TaraBool enable);
    void (*destroyAudioSource) (TaraDocumentControllerRef, TaraAudioSourceRef);

    TaraAudioModificationRef (*createAudioModification) (TaraDocumentControllerRef, TaraAudioSourceRef,
                                                         TaraAudioModificationHostRef,
                                                         const TaraAudioModificationProperties*);
    /* A new modification of the same source that starts as a copy of the given one. */
    TaraAudioModificationRef (*cloneAudioModification) (TaraDocumentControllerRef, TaraAudioModificationRef,
                                                        TaraAudioModificationHostRef,
                                                        const TaraAudioModificationProperties*);
    void (*updateAudioModificationProperties) (TaraDocumentControllerRef, TaraAudioModificationRef,
                                               const TaraAudioModificationProperties*);
    void (*destroyAudioModification) (TaraDocumentControllerRef, TaraAudioModificationRef);

    TaraPlaybackRegionRef (*createPlaybackRegion) (TaraDocumentControllerRef, TaraAudioModificationRef,
                                                   TaraPlaybackRegionHostRef,
                                                   const TaraPlaybackRegionProperties*);
    void (*updatePlaybackRegionProperties) (TaraDocumentControllerRef, TaraPlaybackRegionRef,
                                            const TaraPlaybackRegionProperties*);
    void (*destroyPlaybackRegion) (TaraDocumentControllerRef, TaraPlaybackRegionRef);
} TaraDocumentControllerInterface;

typedef struct TaraDocumentControllerInstance
{
    TaraDocumentControllerRef documentControllerRef;
    const TaraDocumentControllerInterface* documentControllerInterface;
} TaraDocumentControllerInstance;

/* ---- The roles of one bound plug-in instance ---- */

typedef struct TaraPlaybackRendererInterface
{
    /* Message thread, never while the instance renders. */
    void (*addPlaybackRegion) (TaraPlaybackRendererRef, TaraPlaybackRegionRef);
    void (*removePlaybackRegion) (TaraPlaybackRendererRef, TaraPlaybackRegionRef);
} TaraPlaybackRendererInterface;

/* Each pair is NULL when the instance was not given that role. */
typedef struct TaraPlugInExtensionInstance
{
    TaraPlaybackRendererRef playbackRendererRef;
    const TaraPlaybackRendererInterface* playbackRendererInterface;
    TaraEditorRendererRef editorRendererRef;
    TaraEditorViewRef editorViewRef;
} TaraPlugInExtensionInstance;

/* ---- The factory, one per plug-in library ---- */

typedef struct TaraFactory
{
    TaraAPIGeneration lowestSupportedApiGeneration;
    TaraAPIGeneration highestSupportedApiGeneration;
    const char* factoryID;
    const char* plugInName;
    const char* manufacturerName;
    const char* informationURL;
    const char* version;
    const char* documentArchiveID;
    int64_t compatibleDocumentArchiveIDsCount;
    const char* const* compatibleDocumentArchiveIDs;
    int64_t analyzeableContentTypesCount;
    const int32_t* analyzeableContentTypes;
    uint32_t supportedPlaybackTransformationFlags;
    TaraBool supportsStoringAudioFileChunks;

    /* Before the first document controller: false when the generation is out of range. */
    TaraBool (*initializeARA) (TaraAPIGeneration desiredApiGeneration);
    void (*uninitializeARA) (void);

    /* One document controller per host document; NULL before initializeARA. */
    const TaraDocumentControllerInstance* (*createDocumentControllerWithDocument) (
        const TaraDocumentControllerHostInstance*, const TaraDocumentProperties*);
} TaraFactory;

#ifdef __cplusplus
}
#endif

#endif
