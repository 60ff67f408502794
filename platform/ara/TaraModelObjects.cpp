/*
 * Constructors and destructors for the plug-in's side of the host document model. Each object
 * records only its parent (document, audio source or audio modification) and its host ref; names,
 * lists and other properties start empty and are filled by the document controller, a friend
 * class, during the host's edits. The playback region's content-change notice is handed on to the
 * controller.
 */
#include "TaraModelObjects.h"
#include "TaraDocumentController.h"

#include <algorithm>

namespace tara
{

ARADocument::ARADocument (sdk::PlugIn::DocumentController* dc)
    : documentController (dc)
{
}

ARADocument::~ARADocument() = default;

ARAMusicalContext::ARAMusicalContext (ARADocument* d, sdk::ARAMusicalContextHostRef ref)
    : document (d), hostRef (ref)
{
}

ARAMusicalContext::~ARAMusicalContext() = default;

ARARegionSequence::ARARegionSequence (ARADocument* d, sdk::ARARegionSequenceHostRef ref)
    : document (d), hostRef (ref)
{
}

ARARegionSequence::~ARARegionSequence() = default;

ARAAudioSource::ARAAudioSource (ARADocument* d, sdk::ARAAudioSourceHostRef ref)
    : document (d), hostRef (ref)
{
}

ARAAudioSource::~ARAAudioSource() = default;

ARAAudioModification::ARAAudioModification (ARAAudioSource* source, sdk::ARAAudioModificationHostRef ref,
                                            const ARAAudioModification* /*optionalModificationToClone*/)
    : audioSource (source), hostRef (ref)
{
}

ARAAudioModification::~ARAAudioModification() = default;

ARAPlaybackRegion::ARAPlaybackRegion (ARAAudioModification* modification, sdk::ARAPlaybackRegionHostRef ref)
    : audioModification (modification), hostRef (ref)
{
}

ARAPlaybackRegion::~ARAPlaybackRegion() = default;

void ARAPlaybackRegion::notifyContentChanged (ARAContentUpdateScopes scopeFlags, bool notifyARAHost)
{
    // The controller is reached through the audio modification, its audio source and the document,
    // so the region must still hold its modification when this is called.
    getDocumentController()->notifyPlaybackRegionContentChanged (this, scopeFlags, notifyARAHost);
}

} // namespace tara
