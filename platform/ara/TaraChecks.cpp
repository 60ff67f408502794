/*
 * Pure rule checks that the document controller runs before acting on a host call. Each function
 * turns a few facts about the call (which thread it came from, whether an edit is open, whether
 * the object is known, a count) into one Violation. The tests run in a fixed order, so the first
 * broken rule is the one reported. describe turns a Violation into the text used in reports. No
 * function here keeps state or reports anything; the caller does the reporting.
 */
#include "TaraChecks.h"

namespace tara
{
namespace checks
{

const char* describe (Violation v) noexcept
{
    // Every enumerator has a case. The return after the switch supplies text for a value outside
    // the enum.
    switch (v)
    {
        case Violation::none:                    return "no violation";
        case Violation::notOnMessageThread:      return "called off the message thread";
        case Violation::notInsideEdit:           return "model change outside beginEditing/endEditing";
        case Violation::alreadyEditing:          return "beginEditing while already editing";
        case Violation::notEditing:              return "endEditing without beginEditing";
        case Violation::unknownObject:           return "unknown or already destroyed object";
        case Violation::childrenStillAlive:      return "object destroyed before its children";
        case Violation::regionStillInRenderer:   return "playback region destroyed while a playback renderer still plays it";
        case Violation::alreadyBound:            return "plug-in instance is already bound";
        case Violation::regionAlreadyInRenderer: return "playback region added twice to one playback renderer";
        case Violation::regionNotInRenderer:     return "playback region removed from a playback renderer that does not play it";
        case Violation::readerOffMessageThread:  return "audio source reader made or destroyed off the message thread";
        case Violation::regionChangeWhilePrepared: return "playback renderer's regions changed while it is prepared for playback";
        case Violation::negativeProperty:        return "negative duration, sample count or channel count, or no sample rate";
        case Violation::durationsDiffer:         return "playback and modification durations differ without time-stretching";
        case Violation::sampleAccessEnabled:     return "audio source properties changed while its sample access is enabled";
        case Violation::araNotInitialized:       return "document controller created before initializeARA";
        case Violation::missingHostInterface:    return "host gives no audio access or archiving interface";
    }
    return "unknown violation";
}

Violation checkControllerCall (bool onMessageThread) noexcept
{
    return onMessageThread ? Violation::none : Violation::notOnMessageThread;
}

Violation checkModelChange (bool onMessageThread, bool insideEdit) noexcept
{
    // The thread is checked before the edit state, so a call that is both off-thread and outside
    // an edit reports notOnMessageThread.
    if (! onMessageThread)
        return Violation::notOnMessageThread;

    return insideEdit ? Violation::none : Violation::notInsideEdit;
}

Violation checkBeginEditing (bool onMessageThread, bool insideEdit) noexcept
{
    if (! onMessageThread)
        return Violation::notOnMessageThread;

    // The mirror image of checkEndEditing: an open edit here is the fault, not the lack of one.
    return insideEdit ? Violation::alreadyEditing : Violation::none;
}

Violation checkEndEditing (bool onMessageThread, bool insideEdit) noexcept
{
    if (! onMessageThread)
        return Violation::notOnMessageThread;

    return insideEdit ? Violation::none : Violation::notEditing;
}

Violation checkDestruction (bool onMessageThread, bool insideEdit, bool objectKnown, size_t childrenLeft) noexcept
{
    // Order of tests: thread, then edit state, then whether the object is known, then its
    // children. An unknown object is reported as unknownObject even though callers pass 0 children
    // for it.
    if (auto v = checkModelChange (onMessageThread, insideEdit); v != Violation::none)
        return v;

    if (! objectKnown)
        return Violation::unknownObject;

    return childrenLeft == 0 ? Violation::none : Violation::childrenStillAlive;
}

Violation checkRegionDestruction (bool onMessageThread, bool insideEdit, bool objectKnown,
                                  size_t renderersPlayingIt) noexcept
{
    // A playback region has no children, so 0 is passed. The renderer count is judged only after
    // the thread, edit and known-object tests pass.
    if (auto v = checkDestruction (onMessageThread, insideEdit, objectKnown, 0); v != Violation::none)
        return v;

    return renderersPlayingIt == 0 ? Violation::none : Violation::regionStillInRenderer;
}

Violation checkControllerDestruction (bool onMessageThread, size_t objectsLeft) noexcept
{
    // Destroying the controller needs no open edit, only the message thread and an empty document.
    if (! onMessageThread)
        return Violation::notOnMessageThread;

    // Any object left over is reported as childrenStillAlive, the same violation used for a parent
    // destroyed before its children.
    return objectsLeft == 0 ? Violation::none : Violation::childrenStillAlive;
}

Violation checkBinding (bool onMessageThread, bool alreadyBound) noexcept
{
    if (! onMessageThread)
        return Violation::notOnMessageThread;

    return alreadyBound ? Violation::alreadyBound : Violation::none;
}

Violation checkReaderThread (bool onMessageThread) noexcept
{
    return onMessageThread ? Violation::none : Violation::readerOffMessageThread;
}

Violation checkRendererRegionChange (bool onMessageThread, bool rendererPrepared) noexcept
{
    if (! onMessageThread)
        return Violation::notOnMessageThread;

    return rendererPrepared ? Violation::regionChangeWhilePrepared : Violation::none;
}

Violation checkRegionProperties (double durationInModificationTime, double durationInPlaybackTime,
                                 bool timeStretchOffered) noexcept
{
    // The negated >= also catches NaN, because NaN >= 0.0 is false: a NaN duration reports
    // negativeProperty. A duration of 0.0 passes.
    if (! (durationInModificationTime >= 0.0) || ! (durationInPlaybackTime >= 0.0))
        return Violation::negativeProperty;

    // The comparison is exact. Without time-stretching, 2.0 against 2.0000001 reports
    // durationsDiffer.
    if (! timeStretchOffered && durationInModificationTime != durationInPlaybackTime)
        return Violation::durationsDiffer;

    return Violation::none;
}

Violation checkSourceProperties (double sampleRate, int64_t sampleCount, int32_t channelCount) noexcept
{
    // A sample rate of 0 or NaN fails. A sample count of 0 and a channel count of 0 are both
    // accepted.
    return sampleRate > 0.0 && sampleCount >= 0 && channelCount >= 0 ? Violation::none : Violation::negativeProperty;
}

Violation checkSourceUpdate (bool onMessageThread, bool insideEdit, bool objectKnown, bool sampleAccessEnabled) noexcept
{
    if (auto v = checkModelChange (onMessageThread, insideEdit); v != Violation::none)
        return v;

    if (! objectKnown)
        return Violation::unknownObject;

    // The sample access test comes last, so a change to an unknown source reports unknownObject,
    // whether or not access is on.
    return sampleAccessEnabled ? Violation::sampleAccessEnabled : Violation::none;
}

Violation checkContentUpdate (bool onMessageThread, bool insideEdit, bool objectKnown, const double* rangeDuration) noexcept
{
    if (auto v = checkModelChange (onMessageThread, insideEdit); v != Violation::none)
        return v;

    if (! objectKnown)
        return Violation::unknownObject;

    // A null range stands for the whole source and is accepted. A range of duration 0 passes; a
    // duration of -1 reports negativeProperty.
    return rangeDuration == nullptr || *rangeDuration >= 0.0 ? Violation::none : Violation::negativeProperty;
}

} // namespace checks
} // namespace tara
