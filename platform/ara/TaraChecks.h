// The rules an ARA host keeps towards the document controller, as pure functions: every host call
// is checked against them before the stand-in acts on it. A call that breaks a rule is reported
// (to the host's reportViolation, or as a debug assertion) and then ignored.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tara
{
namespace checks
{

enum class Violation
{
    none,
    notOnMessageThread,     // document controller calls belong to the message thread
    notInsideEdit,          // model changes belong between beginEditing and endEditing
    alreadyEditing,         // beginEditing inside an edit
    notEditing,             // endEditing outside an edit
    unknownObject,          // a handle this controller did not make, or one already destroyed
    childrenStillAlive,     // destroying an object before its children
    regionStillInRenderer,  // destroying a playback region that a playback renderer still plays
    alreadyBound,           // binding an instance a second time
    regionAlreadyInRenderer,
    regionNotInRenderer,
    readerOffMessageThread,     // audio source readers listen to their source: message thread only
    regionChangeWhilePrepared,  // a playback renderer's regions change only while it is not prepared
    negativeProperty,           // negative duration, sample count or channel count, or no sample rate
    durationsDiffer,            // without time-stretching, a region plays its modification span 1:1
    sampleAccessEnabled,        // an audio source's properties change only while its sample access is off
    araNotInitialized,      // a document controller before initializeARA
    missingHostInterface    // audio access and archiving are required of every host
};

// Text for a violation, stable for logs and tests.
const char* describe (Violation) noexcept;

// Any call of the document controller interface.
Violation checkControllerCall (bool onMessageThread) noexcept;

// Creating, updating or destroying a model object, and restoring from an archive.
Violation checkModelChange (bool onMessageThread, bool insideEdit) noexcept;

Violation checkBeginEditing (bool onMessageThread, bool insideEdit) noexcept;
Violation checkEndEditing (bool onMessageThread, bool insideEdit) noexcept;

// Destroying a model object: it must exist and its children must be gone.
Violation checkDestruction (bool onMessageThread, bool insideEdit, bool objectKnown, size_t childrenLeft) noexcept;

Violation checkRegionDestruction (bool onMessageThread, bool insideEdit, bool objectKnown,
                                  size_t renderersPlayingIt) noexcept;

// Destroying the controller: every model object goes before it. Bound instances may stay: the
// controller then outlives its document until the last of them goes.
Violation checkControllerDestruction (bool onMessageThread, size_t objectsLeft) noexcept;

Violation checkBinding (bool onMessageThread, bool alreadyBound) noexcept;

// Making or destroying an audio source reader.
Violation checkReaderThread (bool onMessageThread) noexcept;

// Adding a playback region to, or removing one from, a playback renderer.
Violation checkRendererRegionChange (bool onMessageThread, bool rendererPrepared) noexcept;

// A playback region's properties. Durations may be 0 but not negative; unless the plug-in offers
// time-stretching, the modification span and the playback span last equally long.
Violation checkRegionProperties (double durationInModificationTime, double durationInPlaybackTime,
                                 bool timeStretchOffered) noexcept;

// An audio source's properties, at creation and on update.
Violation checkSourceProperties (double sampleRate, int64_t sampleCount, int32_t channelCount) noexcept;

// Updating an audio source's properties.
Violation checkSourceUpdate (bool onMessageThread, bool insideEdit, bool objectKnown, bool sampleAccessEnabled) noexcept;

// Updating an audio source's content: a model change of a known source, over no range (the whole
// source) or one whose duration is not negative. Sample access may be on.
Violation checkContentUpdate (bool onMessageThread, bool insideEdit, bool objectKnown, const double* rangeDuration) noexcept;

} // namespace checks
} // namespace tara
