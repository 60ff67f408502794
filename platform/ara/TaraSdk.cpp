/*
 * Connects plug-in code to the host's C interfaces and builds the C factory the host reads. The
 * host wrappers forward each call through the host instance's function tables with the stored host
 * context and reference. PlugInEntry copies its configuration into the factory once and counts the
 * host's initialise calls. It creates document controllers only while that count is above zero and
 * the host supplies the audio access and archiving interfaces.
 */
#include "TaraDocumentController.h"

namespace tara
{
namespace sdk
{
namespace PlugIn
{

HostPlaybackController::HostPlaybackController (TaraHostContext c, const TaraPlaybackControllerInterface& h) noexcept
    : context (c), host (h)
{
}

void HostPlaybackController::requestSetPlaybackPosition (ARATimePosition timePosition) noexcept
{
    // A host may leave this entry null; the request is then dropped and the caller is not told.
    if (host.requestSetPlaybackPosition != nullptr)
        host.requestSetPlaybackPosition (context, timePosition);
}

void HostPlaybackController::requestStartPlayback() noexcept
{
    if (host.requestStartPlayback != nullptr)
        host.requestStartPlayback (context);
}

//==============================================================================
HostArchiveReader::HostArchiveReader (const ARADocumentControllerHostInstance& h, TaraArchiveReaderHostRef r) noexcept
    : host (h), ref (r)
{
}

int64_t HostArchiveReader::getArchiveSize() const noexcept
{
    // Relies on the archiving interface being present, which createDocumentController requires
    // before any controller exists.
    return host.archivingController->getArchiveSize (host.hostContext, ref);
}

bool HostArchiveReader::readBytesFromArchive (int64_t position, int64_t length, uint8_t* buffer) const noexcept
{
    // The host signals success with any non-zero value, so the result is narrowed to bool here.
    return host.archivingController->readBytesFromArchive (host.hostContext, ref, position, length, buffer) != 0;
}

HostArchiveWriter::HostArchiveWriter (const ARADocumentControllerHostInstance& h, TaraArchiveWriterHostRef r) noexcept
    : host (h), ref (r)
{
}

bool HostArchiveWriter::writeBytesToArchive (int64_t position, int64_t length, const uint8_t* buffer) const noexcept
{
    return host.archivingController->writeBytesToArchive (host.hostContext, ref, position, length, buffer) != 0;
}

//==============================================================================
HostAudioReader::HostAudioReader (const ARADocumentControllerHostInstance& h, TaraAudioSourceHostRef source) noexcept
    : host (h), ref (h.audioAccessController->createAudioReaderForSource (h.hostContext, source))
{
}

HostAudioReader::~HostAudioReader()
{
    // The reference is null when the host refused to make a reader, and then there is nothing to
    // give back.
    if (ref != nullptr)
        host.audioAccessController->destroyAudioReader (host.hostContext, ref);
}

bool HostAudioReader::readAudioSamples (int64_t samplePosition, int64_t samplesPerChannel, float* const* buffers) const noexcept
{
    // A reader without a host reference fails every read without calling the host.
    return ref != nullptr
        && host.audioAccessController->readAudioSamples (host.hostContext, ref, samplePosition, samplesPerChannel, buffers) != 0;
}

//==============================================================================
PlugInEntry::PlugInEntry (const FactoryConfig& c, InitializeFn initializeFn, UninitializeFn uninitializeFn, CreateFn createFn) noexcept
    : config (c)
{
    // The factory stores the configuration's pointers rather than copies. This holds because both
    // the entry and its configuration are function-local statics that live to the end of the
    // process.
    factory.lowestSupportedApiGeneration = config.getLowestSupportedApiGeneration();
    factory.highestSupportedApiGeneration = config.getHighestSupportedApiGeneration();
    factory.factoryID = config.getFactoryID();
    factory.plugInName = config.getPlugInName();
    factory.manufacturerName = config.getManufacturerName();
    factory.informationURL = config.getInformationURL();
    factory.version = config.getVersion();
    factory.documentArchiveID = config.getDocumentArchiveID();
    // The counts come as size_t, but the C factory holds int64_t.
    factory.compatibleDocumentArchiveIDsCount = (int64_t) config.getCompatibleDocumentArchiveIDsCount();
    factory.compatibleDocumentArchiveIDs = config.getCompatibleDocumentArchiveIDs();
    factory.analyzeableContentTypesCount = (int64_t) config.getAnalyzeableContentTypesCount();
    factory.analyzeableContentTypes = config.getAnalyzeableContentTypes();
    factory.supportedPlaybackTransformationFlags = config.getSupportedPlaybackTransformationFlags();
    // TaraBool is an integer, so the bool becomes exactly 0 or 1.
    factory.supportsStoringAudioFileChunks = config.supportsStoringAudioFileChunks() ? 1 : 0;
    factory.initializeARA = initializeFn;
    factory.uninitializeARA = uninitializeFn;
    factory.createDocumentControllerWithDocument = createFn;
}

bool PlugInEntry::isInitialized() const noexcept
{
    // True while at least one initialise call has not been balanced by an uninitialise.
    return initializeCount.load() > 0;
}

TaraBool PlugInEntry::initialize (TaraAPIGeneration generation) const noexcept
{
    // An unsupported generation returns 0 without counting, so a later uninitialise from that host
    // cannot lower another host's count.
    if (generation < factory.lowestSupportedApiGeneration || generation > factory.highestSupportedApiGeneration)
        return 0;

    ++initializeCount;
    return 1;
}

void PlugInEntry::uninitialize() const noexcept
{
    // Every host in the process balances its own initialisation; an extra call changes nothing.
    auto count = initializeCount.load();

    // The decrement happens only if the count is still the value just read. Example: with a count
    // of 2, two calls bring it to 1 and then 0, and a third call finds 0 and stops. A failed
    // exchange reloads count, which covers both spurious failures and a concurrent change.
    while (count > 0 && ! initializeCount.compare_exchange_weak (count, count - 1))
    {
    }
}

const TaraDocumentControllerInstance* PlugInEntry::createDocumentController (const TaraDocumentControllerHostInstance* hostInstance,
                                                                             const TaraDocumentProperties* properties) const noexcept
{
    // The initialisation check comes first, so an uninitialised entry reports araNotInitialized
    // even when the host instance is also incomplete.
    const auto violation = ! isInitialized() ? checks::Violation::araNotInitialized
                         : (hostInstance == nullptr || hostInstance->audioAccessController == nullptr
                            || hostInstance->archivingController == nullptr) ? checks::Violation::missingHostInterface
                         : checks::Violation::none;

    if (violation != checks::Violation::none)
    {
        // Without a host callback to report to, the violation can only surface as a debug
        // assertion.
        if (hostInstance != nullptr && hostInstance->reportViolation != nullptr)
            hostInstance->reportViolation (hostInstance->hostContext, "createDocumentControllerWithDocument",
                                           checks::describe (violation));
        else
            jassertfalse;

        return nullptr;
    }

    // The configuration makes the controller, the controller creates the document from the host's
    // properties, and the host receives the controller's C instance.
    auto* controller = config.createDocumentController (this, hostInstance);
    controller->createDocument (properties);
    return controller->getInstance();
}

} // namespace PlugIn
} // namespace sdk
} // namespace tara
