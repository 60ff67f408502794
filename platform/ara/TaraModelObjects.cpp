#include "TaraModelObjects.h"
#include "TaraDocumentController.h"
#include "TaraReaderState.h"

#include <algorithm>

namespace tara
{

ARADocument::ARADocument (sdk::PlugIn::DocumentController* dc)
    : documentController (dc)
{
}

ARADocument::~ARADocument() = default;

ARARegionSequence::ARARegionSequence (ARADocument* d, sdk::ARARegionSequenceHostRef ref)
    : document (d), hostRef (ref)
{
}

ARARegionSequence::~ARARegionSequence() = default;

ARAAudioSource::ARAAudioSource (ARADocument* d, sdk::ARAAudioSourceHostRef ref)
    : document (d), hostRef (ref)
{
}

ARAAudioSource::~ARAAudioSource()
{
    updateReaders (true);
}

void ARAAudioSource::registerReader (const std::shared_ptr<detail::SourceReaderState>& state)
{
    const std::lock_guard lock (readersMutex);
    readers.erase (std::remove_if (readers.begin(), readers.end(), [] (auto& r) { return r.expired(); }), readers.end());
    readers.push_back (state);
}

void ARAAudioSource::updateReaders (bool sourceIsGoing)
{
    std::vector<std::shared_ptr<detail::SourceReaderState>> live;

    {
        const std::lock_guard lock (readersMutex);

        for (auto& reader : readers)
            if (auto state = reader.lock())
                live.push_back (std::move (state));

        readers.clear();

        if (! sourceIsGoing)
            for (auto& state : live)
                readers.push_back (state);
    }

    for (auto& state : live)
        state->refresh (sourceIsGoing);
}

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
    getDocumentController()->notifyPlaybackRegionContentChanged (this, scopeFlags, notifyARAHost);
}

} // namespace tara
