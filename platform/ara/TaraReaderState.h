// What an audio source and its readers share: the host reader, valid while the source exists and
// the host allows sample access. Private to the stand-in.
#pragma once

#include "TaraModelObjects.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace tara
{
namespace detail
{

struct SourceReaderState
{
    SourceReaderState (ARAAudioSource& s, const sdk::ARADocumentControllerHostInstance& h) noexcept
        : source (&s), host (h)
    {
    }

    // Message thread (or the reader's own constructor): follows the source's sample access, or
    // lets go of the source for good.
    void refresh (bool sourceIsGoing)
    {
        std::unique_lock lock (mutex);

        if (sourceIsGoing)
            source = nullptr;

        if (source != nullptr && source->isSampleAccessEnabled())
        {
            if (hostReader == nullptr)
                hostReader = std::make_unique<sdk::PlugIn::HostAudioReader> (host, source->getHostRef());
        }
        else
        {
            hostReader.reset();
        }

        valid = hostReader != nullptr && hostReader->isValid();
    }

    void detach()
    {
        std::unique_lock lock (mutex);
        source = nullptr;
        hostReader.reset();
        valid = false;
    }

    // Readers only try it, so a read never waits for the message thread.
    std::shared_mutex mutex;
    ARAAudioSource* source;
    const sdk::ARADocumentControllerHostInstance& host;
    std::unique_ptr<sdk::PlugIn::HostAudioReader> hostReader;
    std::atomic<bool> valid { false };
};

} // namespace detail
} // namespace tara
