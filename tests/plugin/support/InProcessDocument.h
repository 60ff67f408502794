// An ARA document controller made in this process through an ARA factory, by a host that offers
// only the required services (no audio, no archives). Enough to bind processors to a controller
// and watch what they do with its renderers. Make and destroy it on the test's main thread, which
// is the message thread; destroy the processors bound to it first.
#pragma once

#include "ARA.h"

#include <string>
#include <vector>

namespace plugintest
{

class InProcessDocument
{
public:
    explicit InProcessDocument (const ara_sdk::ARAFactory& araFactory, const char* documentName = "Song")
        : factory (araFactory)
    {
        host.hostContext = reinterpret_cast<TaraHostContext> (this);
        host.audioAccessController = &audioAccess;
        host.archivingController = &archiving;
        host.reportViolation = [] (TaraHostContext context, const char* call, const char* diagnosis)
        {
            reinterpret_cast<InProcessDocument*> (context)->violations.push_back (std::string (call) + ": " + diagnosis);
        };

        if (factory.initializeARA (TARA_API_GENERATION_2_0_FINAL) == 0)
            return;

        initialised = true;
        const TaraDocumentProperties properties { documentName };
        instance = factory.createDocumentControllerWithDocument (&host, &properties);
    }

    ~InProcessDocument()
    {
        if (instance != nullptr)
            instance->documentControllerInterface->destroyDocumentController (instance->documentControllerRef);

        if (initialised)
            factory.uninitializeARA();
    }

    bool valid() const noexcept { return instance != nullptr; }
    TaraDocumentControllerRef ref() const noexcept { return instance->documentControllerRef; }

    ara_sdk::PlugIn::DocumentController* controller() const noexcept
    {
        return ara_sdk::PlugIn::DocumentController::fromRef (ref());
    }

    template <typename Specialisation>
    Specialisation* specialisation() const
    {
        return dynamic_cast<Specialisation*> (
            ara::ARADocumentControllerSpecialisation::getSpecialisedDocumentController (controller()));
    }

    std::vector<std::string> violations;

    InProcessDocument (const InProcessDocument&) = delete;
    InProcessDocument& operator= (const InProcessDocument&) = delete;

private:
    static constexpr TaraAudioAccessControllerInterface audioAccess {
        [] (TaraHostContext, TaraAudioSourceHostRef) -> TaraAudioReaderHostRef { return nullptr; },
        [] (TaraHostContext, TaraAudioReaderHostRef, int64_t, int64_t, float* const*) -> TaraBool { return 0; },
        [] (TaraHostContext, TaraAudioReaderHostRef) {}
    };

    static constexpr TaraArchivingControllerInterface archiving {
        [] (TaraHostContext, TaraArchiveReaderHostRef) -> int64_t { return 0; },
        [] (TaraHostContext, TaraArchiveReaderHostRef, int64_t, int64_t, uint8_t*) -> TaraBool { return 0; },
        [] (TaraHostContext, TaraArchiveWriterHostRef, int64_t, int64_t, const uint8_t*) -> TaraBool { return 0; }
    };

    const ara_sdk::ARAFactory& factory;
    TaraDocumentControllerHostInstance host {};
    const TaraDocumentControllerInstance* instance = nullptr;
    bool initialised = false;
};

} // namespace plugintest
