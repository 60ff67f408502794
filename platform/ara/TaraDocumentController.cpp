#include "TaraDocumentController.h"
#include "TaraPlugInInstance.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tara
{
namespace sdk
{
namespace PlugIn
{

namespace
{
template <typename T>
void eraseFrom (std::vector<T*>& list, const T* item)
{
    // Erase-remove takes out every occurrence of item; a list that does not contain it is left
    // unchanged.
    list.erase (std::remove (list.begin(), list.end(), item), list.end());
}

using Name = OptionalProperty<ARAUtf8String>;
} // namespace

// The C entry points of TaraDocumentControllerInterface.
struct ControllerThunks
{
    // The controller, or null (and the host told) once the host has destroyed it: a controller
    // whose document has gone lives on only for the plug-in instances still bound to it.
    static DocumentController* live (TaraDocumentControllerRef ref, const char* call)
    {
        // After the host destroys the controller, its document is gone but the object can live on
        // for bound plug-in instances, so later host calls still reach it. Those calls are
        // reported as unknownObject and dropped.
        auto* controller = DocumentController::fromRef (ref);

        if (controller->document != nullptr)
            return controller;

        controller->violates (call, checks::Violation::unknownObject);
        return nullptr;
    }

    // Each void entry forwards only when live returns the controller, so a call on a controller
    // whose document is gone does nothing beyond the report.
    static void destroyDocumentController (TaraDocumentControllerRef r) { if (auto* c = live (r, "destroyDocumentController")) c->destroy(); }
    static void beginEditing (TaraDocumentControllerRef r) { if (auto* c = live (r, "beginEditing")) c->beginEditing(); }
    static void endEditing (TaraDocumentControllerRef r) { if (auto* c = live (r, "endEditing")) c->endEditing(); }
    static void notifyModelUpdates (TaraDocumentControllerRef r) { if (auto* c = live (r, "notifyModelUpdates")) c->notifyModelUpdates(); }

    static TaraBool restoreObjectsFromArchive (TaraDocumentControllerRef r, TaraArchiveReaderHostRef reader,
                                               const TaraRestoreObjectsFilter* filter)
    {
        auto* c = live (r, "restoreObjectsFromArchive");
        // A dead controller or a refused call yields 0, the same as a failed store or restore.
        return c != nullptr && c->restoreObjectsFromArchive (reader, filter) ? 1 : 0;
    }

    static TaraBool storeObjectsToArchive (TaraDocumentControllerRef r, TaraArchiveWriterHostRef writer,
                                           const TaraStoreObjectsFilter* filter)
    {
        auto* c = live (r, "storeObjectsToArchive");
        return c != nullptr && c->storeObjectsToArchive (writer, filter) ? 1 : 0;
    }

    static void updateDocumentProperties (TaraDocumentControllerRef r, const TaraDocumentProperties* p)
    {
        if (auto* c = live (r, "updateDocumentProperties"))
            c->updateDocumentProperties (p);
    }

    static TaraMusicalContextRef createMusicalContext (TaraDocumentControllerRef r, TaraMusicalContextHostRef h,
                                                       const TaraMusicalContextProperties* p)
    {
        auto* c = live (r, "createMusicalContext");
        // The create methods return null when they refuse a call, so the host gets a null handle
        // back.
        return c != nullptr ? reinterpret_cast<TaraMusicalContextRef> (c->createMusicalContext (h, p)) : nullptr;
    }

    static void updateMusicalContextProperties (TaraDocumentControllerRef r, TaraMusicalContextRef m,
                                                const TaraMusicalContextProperties* p)
    {
        if (auto* c = live (r, "updateMusicalContextProperties"))
            c->updateMusicalContextProperties (m, p);
    }

    static void destroyMusicalContext (TaraDocumentControllerRef r, TaraMusicalContextRef m)
    {
        if (auto* c = live (r, "destroyMusicalContext"))
            c->destroyMusicalContext (m);
    }

    static TaraRegionSequenceRef createRegionSequence (TaraDocumentControllerRef r, TaraRegionSequenceHostRef h,
                                                       const TaraRegionSequenceProperties* p)
    {
        auto* c = live (r, "createRegionSequence");
        return c != nullptr ? reinterpret_cast<TaraRegionSequenceRef> (c->createRegionSequence (h, p)) : nullptr;
    }

    static void updateRegionSequenceProperties (TaraDocumentControllerRef r, TaraRegionSequenceRef s,
                                                const TaraRegionSequenceProperties* p)
    {
        if (auto* c = live (r, "updateRegionSequenceProperties"))
            c->updateRegionSequenceProperties (s, p);
    }

    static void destroyRegionSequence (TaraDocumentControllerRef r, TaraRegionSequenceRef s)
    {
        if (auto* c = live (r, "destroyRegionSequence"))
            c->destroyRegionSequence (s);
    }

    static TaraAudioSourceRef createAudioSource (TaraDocumentControllerRef r, TaraAudioSourceHostRef h,
                                                 const TaraAudioSourceProperties* p)
    {
        auto* c = live (r, "createAudioSource");
        return c != nullptr ? reinterpret_cast<TaraAudioSourceRef> (c->createAudioSource (h, p)) : nullptr;
    }

    static void enableAudioSourceSamplesAccess (TaraDocumentControllerRef r, TaraAudioSourceRef s, TaraBool enable)
    {
        if (auto* c = live (r, "enableAudioSourceSamplesAccess"))
            c->enableAudioSourceSamplesAccess (s, enable != 0);
    }

    static void updateAudioSourceProperties (TaraDocumentControllerRef r, TaraAudioSourceRef s, const TaraAudioSourceProperties* p)
    {
        if (auto* c = live (r, "updateAudioSourceProperties"))
            c->updateAudioSourceProperties (s, p);
    }

    static void updateAudioSourceContent (TaraDocumentControllerRef r, TaraAudioSourceRef s, const TaraContentTimeRange* range,
                                          TaraContentUpdateFlags flags)
    {
        if (auto* c = live (r, "updateAudioSourceContent"))
            c->updateAudioSourceContent (s, range, flags);
    }

    static void destroyAudioSource (TaraDocumentControllerRef r, TaraAudioSourceRef s)
    {
        if (auto* c = live (r, "destroyAudioSource"))
            c->destroyAudioSource (s);
    }

    static TaraAudioModificationRef createAudioModification (TaraDocumentControllerRef r, TaraAudioSourceRef s,
                                                             TaraAudioModificationHostRef h,
                                                             const TaraAudioModificationProperties* p)
    {
        auto* c = live (r, "createAudioModification");
        // A plain creation passes no original, so the modification starts fresh on the source
        // named by s.
        return c != nullptr ? reinterpret_cast<TaraAudioModificationRef> (c->createAudioModification (s, h, p, nullptr)) : nullptr;
    }

    static TaraAudioModificationRef cloneAudioModification (TaraDocumentControllerRef r, TaraAudioModificationRef m,
                                                            TaraAudioModificationHostRef h,
                                                            const TaraAudioModificationProperties* p)
    {
        auto* c = live (r, "cloneAudioModification");
        // A clone passes a null source handle; createAudioModification takes the source from the
        // original modification instead.
        return c != nullptr ? reinterpret_cast<TaraAudioModificationRef> (c->createAudioModification (nullptr, h, p, m)) : nullptr;
    }

    static void updateAudioModificationProperties (TaraDocumentControllerRef r, TaraAudioModificationRef m,
                                                   const TaraAudioModificationProperties* p)
    {
        if (auto* c = live (r, "updateAudioModificationProperties"))
            c->updateAudioModificationProperties (m, p);
    }

    static void destroyAudioModification (TaraDocumentControllerRef r, TaraAudioModificationRef m)
    {
        if (auto* c = live (r, "destroyAudioModification"))
            c->destroyAudioModification (m);
    }

    static TaraPlaybackRegionRef createPlaybackRegion (TaraDocumentControllerRef r, TaraAudioModificationRef m,
                                                       TaraPlaybackRegionHostRef h, const TaraPlaybackRegionProperties* p)
    {
        auto* c = live (r, "createPlaybackRegion");
        return c != nullptr ? reinterpret_cast<TaraPlaybackRegionRef> (c->createPlaybackRegion (m, h, p)) : nullptr;
    }

    static void updatePlaybackRegionProperties (TaraDocumentControllerRef r, TaraPlaybackRegionRef g,
                                                const TaraPlaybackRegionProperties* p)
    {
        if (auto* c = live (r, "updatePlaybackRegionProperties"))
            c->updatePlaybackRegionProperties (g, p);
    }

    static void destroyPlaybackRegion (TaraDocumentControllerRef r, TaraPlaybackRegionRef g)
    {
        if (auto* c = live (r, "destroyPlaybackRegion"))
            c->destroyPlaybackRegion (g);
    }

    // Aggregate initialisation is positional, so the order of entries here must match the field
    // order of TaraDocumentControllerInterface, not the order in which the functions are defined
    // above.
    static constexpr TaraDocumentControllerInterface table {
        destroyDocumentController,
        beginEditing,
        endEditing,
        notifyModelUpdates,
        restoreObjectsFromArchive,
        storeObjectsToArchive,
        updateDocumentProperties,
        createMusicalContext,
        updateMusicalContextProperties,
        destroyMusicalContext,
        createRegionSequence,
        updateRegionSequenceProperties,
        destroyRegionSequence,
        createAudioSource,
        updateAudioSourceProperties,
        updateAudioSourceContent,
        enableAudioSourceSamplesAccess,
        destroyAudioSource,
        createAudioModification,
        cloneAudioModification,
        updateAudioModificationProperties,
        destroyAudioModification,
        createPlaybackRegion,
        updatePlaybackRegionProperties,
        destroyPlaybackRegion
    };
};

//==============================================================================
DocumentController::DocumentController (const PlugInEntry* e, const ARADocumentControllerHostInstance& h,
                                        ARADocumentControllerSpecialisation& s)
    : entry (e), host (h), specialisation (s)
{
    // The host's handle is the controller's own address, which is what lets each thunk turn a
    // handle back into the controller.
    instance.documentControllerRef = reinterpret_cast<TaraDocumentControllerRef> (this);
    instance.documentControllerInterface = &ControllerThunks::table;

    // A playback controller wrapper exists only when the host supplied that interface; otherwise
    // playbackController stays null.
    if (host.playbackController != nullptr)
        playbackController = std::make_unique<HostPlaybackController> (host.hostContext, *host.playbackController);
}

DocumentController::~DocumentController()
{
    // The host has destroyed every object and the document by now (destroy() refuses otherwise);
    // whatever a plug-in made without a host goes quietly, children first.
    if (document == nullptr)
        return;

    // Sequences are emptied first because the loop below deletes every region, and the sequences
    // would otherwise keep pointers to deleted regions.
    for (auto* sequence : document->regionSequences)
        sequence->playbackRegions.clear();

    for (auto* source : document->audioSources)
    {
        for (auto* modification : source->audioModifications)
        {
            for (auto* region : modification->playbackRegions)
                delete region;

            delete modification;
        }

        // Readers left behind let go of the source as if the host had destroyed it.
        source->notifyListeners ([source] (ARAAudioSourceListener& l) { l.willDestroyAudioSource (source); });
        // Each source is freed after its modifications and their regions, and after its listeners
        // have heard the destruction.
        delete source;
    }

    for (auto* sequence : document->regionSequences)
        delete sequence;

    // Musical contexts go last, after the sequences that point to them.
    for (auto* context : document->musicalContexts)
        delete context;
}

void DocumentController::createDocument (const TaraDocumentProperties* properties)
{
    // The specialisation's factory makes the document. Null properties leave its name at whatever
    // the document starts with.
    document.reset (specialisation.doCreateDocument());

    // Only the name is taken from the properties.
    if (properties != nullptr)
        document->name = Name (properties->name);
}

bool DocumentController::onMessageThread() noexcept
{
    // If no MessageManager exists yet, the call counts as off the message thread.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

bool DocumentController::violates (const char* call, checks::Violation violation) const
{
    // Returns true only when a rule was broken, so callers can write "if (violates (...))
    // return;".
    if (violation == checks::Violation::none)
        return false;

    // With a reportViolation callback the host hears the call name and the text from describe.
    // Without one, a debug build logs the same text and asserts.
    if (host.reportViolation != nullptr)
    {
        host.reportViolation (host.hostContext, call, checks::describe (violation));
    }
    else
    {
        DBG ("ARA host error in " << call << ": " << checks::describe (violation));
        jassertfalse;
    }

    return true;
}

ARAMusicalContext* DocumentController::findMusicalContext (TaraMusicalContextRef ref) const noexcept
{
    // The handle is only cast after it is found among live objects, so a stale or foreign handle
    // gives null and is never dereferenced.
    return liveContexts.count (ref) != 0 ? reinterpret_cast<ARAMusicalContext*> (ref) : nullptr;
}

ARARegionSequence* DocumentController::findRegionSequence (TaraRegionSequenceRef ref) const noexcept
{
    return liveSequences.count (ref) != 0 ? reinterpret_cast<ARARegionSequence*> (ref) : nullptr;
}

ARAAudioSource* DocumentController::findAudioSource (TaraAudioSourceRef ref) const noexcept
{
    return liveSources.count (ref) != 0 ? reinterpret_cast<ARAAudioSource*> (ref) : nullptr;
}

ARAAudioModification* DocumentController::findAudioModification (TaraAudioModificationRef ref) const noexcept
{
    return liveModifications.count (ref) != 0 ? reinterpret_cast<ARAAudioModification*> (ref) : nullptr;
}

ARAPlaybackRegion* DocumentController::findPlaybackRegion (TaraPlaybackRegionRef ref) const noexcept
{
    return liveRegions.count (ref) != 0 ? reinterpret_cast<ARAPlaybackRegion*> (ref) : nullptr;
}

size_t DocumentController::renderersPlaying (const ARAPlaybackRegion* region) const noexcept
{
    // Counts the renderers whose region list contains this region, scanning every renderer's list
    // in turn.
    return (size_t) std::count_if (playbackRenderers.begin(), playbackRenderers.end(), [region] (auto* renderer)
    {
        const auto& regions = renderer->playbackRegions;
        return std::find (regions.begin(), regions.end(), region) != regions.end();
    });
}

//==============================================================================
void DocumentController::destroy()
{
    // Only top-level objects are counted. A modification or region still alive implies its source
    // is still alive, since a source cannot be destroyed before its children.
    const auto objectsLeft = document->musicalContexts.size() + document->regionSequences.size() + document->audioSources.size();

    if (violates ("destroyDocumentController", checks::checkControllerDestruction (onMessageThread(), objectsLeft)))
        return;

    // The document goes in any case. The controller itself goes now only if no plug-in instance is
    // still bound; otherwise unbind finishes the job when the last one leaves.
    destroyDocument();

    // As the ARA library does: instances still bound keep the controller until the last goes.
    if (boundExtensions.empty())
        destroyController();
}

void DocumentController::destroyDocument()
{
    auto* doc = document.get();
    specialisation.willDestroyDocument (doc);
    // The specialisation hears first, then the document's listeners, while the document still
    // exists.
    doc->notifyListeners ([doc] (ARADocumentListener& l) { l.willDestroyDocument (doc); });

    // Pending host notifications are dropped together with the regions they name.
    pendingContentChanges.clear();
    // A null document is what marks the controller as dead for the thunks.
    document.reset();
}

void DocumentController::destroyController()
{
    // With a plug-in entry the factory configuration destroys the controller. Without one,
    // deleting the specialisation also destroys this controller, which the specialisation owns
    // through a unique_ptr, so nothing after this call may touch members.
    if (entry != nullptr)
        entry->getFactoryConfig()->destroyDocumentController (this);
    else
        delete &specialisation;
}

void DocumentController::unbind (AudioProcessorARAExtension* extension)
{
    // Unbinding an extension that is not bound changes nothing.
    eraseFrom (boundExtensions, extension);

    // Only the last unbind after the document is gone destroys the controller.
    if (document == nullptr && boundExtensions.empty())
        destroyController();
}

// As the ARA library orders them at the end of every edit: musical contexts by their order index,
// region sequences by theirs and, where those are equal, by their musical context's (a sequence
// without a context comes first among its equals). Equal keys keep their order.
void DocumentController::sortByOrderIndex (ARADocument& doc)
{
    auto& contexts = doc.musicalContexts;
    // stable_sort keeps equal keys in their current order. Example: contexts with order indices 3,
    // 1a, 1b become 1a, 1b, 3.
    std::stable_sort (contexts.begin(), contexts.end(), [] (auto* a, auto* b) { return a->orderIndex < b->orderIndex; });

    const auto key = [] (const ARARegionSequence* sequence)
    {
        const auto* context = sequence->musicalContext;
        // The second key is computed in 64 bits so that INT32_MIN - 1 fits below any 32-bit order
        // index. Example: sequences (2, context 5), (2, no context), (1, context 9) sort to (1,
        // 9), (2, none), (2, 5).
        return std::make_pair ((int64_t) sequence->orderIndex,
                               context != nullptr ? (int64_t) context->orderIndex : (int64_t) INT32_MIN - 1);
    };

    auto& sequences = doc.regionSequences;
    std::stable_sort (sequences.begin(), sequences.end(), [&key] (auto* a, auto* b) { return key (a) < key (b); });
}

void DocumentController::beginEditing()
{
    if (violates ("beginEditing", checks::checkBeginEditing (onMessageThread(), editing)))
        return;

    // The flag is set before anyone is notified, so model changes made from willBeginEditing
    // already count as inside the edit.
    editing = true;
    auto* doc = document.get();
    specialisation.willBeginEditing (doc);
    doc->notifyListeners ([doc] (ARADocumentListener& l) { l.willBeginEditing (doc); });
}

void DocumentController::endEditing()
{
    if (violates ("endEditing", checks::checkEndEditing (onMessageThread(), editing)))
        return;

    // Sorting happens before the flag is cleared and before didEndEditing, so listeners see the
    // final order.
    sortByOrderIndex (*document);

    editing = false;
    auto* doc = document.get();
    specialisation.didEndEditing (doc);
    doc->notifyListeners ([doc] (ARADocumentListener& l) { l.didEndEditing (doc); });
}

void DocumentController::notifyModelUpdates()
{
    if (violates ("notifyModelUpdates", checks::checkControllerCall (onMessageThread())))
        return;

    auto* doc = document.get();
    specialisation.willNotifyModelUpdates (doc);
    doc->notifyListeners ([doc] (ARADocumentListener& l) { l.willNotifyModelUpdates (doc); });

    // The pending list is taken out before any host call, so a change raised while the host is
    // being notified goes into a fresh list for the next round. The clear makes the moved-from
    // vector empty.
    auto changes = std::move (pendingContentChanges);
    pendingContentChanges.clear();

    // Without a model update controller the collected changes are simply dropped.
    if (host.modelUpdateController != nullptr)
        for (auto& [region, flags] : changes)
            host.modelUpdateController->notifyPlaybackRegionContentChanged (host.hostContext, region->getHostRef(), flags);

    specialisation.didNotifyModelUpdates (doc);
    doc->notifyListeners ([doc] (ARADocumentListener& l) { l.didNotifyModelUpdates (doc); });
}

bool DocumentController::restoreObjectsFromArchive (TaraArchiveReaderHostRef readerRef, const TaraRestoreObjectsFilter* filter)
{
    // Restoring counts as a model change, so it needs an open edit.
    if (violates ("restoreObjectsFromArchive", checks::checkModelChange (onMessageThread(), editing)))
        return false;

    HostArchiveReader reader (host, readerRef);
    ARAInputStream stream (&reader);
    const ARARestoreObjectsFilter restoreFilter (*document, filter);
    return specialisation.doRestoreObjectsFromStream (stream, &restoreFilter);
}

bool DocumentController::storeObjectsToArchive (TaraArchiveWriterHostRef writerRef, const TaraStoreObjectsFilter* filter)
{
    if (violates ("storeObjectsToArchive", checks::checkControllerCall (onMessageThread())))
        return false;

    // Every listed handle is confirmed to be live before ARAStoreObjectsFilter casts it. A single
    // unknown handle ends the store with a report and a return value of false.
    if (filter != nullptr)
        for (int64_t i = 0; i < filter->audioModificationRefsCount; ++i)
            if (findAudioModification (filter->audioModificationRefs[i]) == nullptr)
                return ! violates ("storeObjectsToArchive", checks::Violation::unknownObject);

    HostArchiveWriter writer (host, writerRef);
    ARAOutputStream stream (&writer);
    const ARAStoreObjectsFilter storeFilter (*document, filter);
    return specialisation.doStoreObjectsToStream (stream, &storeFilter);
}

void DocumentController::updateDocumentProperties (const TaraDocumentProperties* properties)
{
    if (violates ("updateDocumentProperties", checks::checkModelChange (onMessageThread(), editing)))
        return;

    // Null properties are reported as unknownObject and change nothing.
    if (properties == nullptr)
    {
        violates ("updateDocumentProperties", checks::Violation::unknownObject);
        return;
    }

    auto* doc = document.get();
    // The will callbacks see the new properties while the document still carries the old name.
    const ARADocument::PropertiesPtr newProperties (properties);
    specialisation.willUpdateDocumentProperties (doc, newProperties);
    doc->notifyListeners ([doc, newProperties] (ARADocumentListener& l) { l.willUpdateDocumentProperties (doc, newProperties); });

    document->name = Name (properties->name);
    specialisation.didUpdateDocumentProperties (doc);
    doc->notifyListeners ([doc] (ARADocumentListener& l) { l.didUpdateDocumentProperties (doc); });
}

//==============================================================================
ARARegionSequence* DocumentController::createRegionSequence (TaraRegionSequenceHostRef hostRef,
                                                             const TaraRegionSequenceProperties* properties)
{
    if (violates ("createRegionSequence", checks::checkModelChange (onMessageThread(), editing)))
        return nullptr;

    // A null musicalContextRef means no context. A non-null one must name a live context, or the
    // sequence is refused.
    auto* context = properties != nullptr ? findMusicalContext (properties->musicalContextRef) : nullptr;

    if (properties != nullptr && properties->musicalContextRef != nullptr && context == nullptr)
    {
        violates ("createRegionSequence", checks::Violation::unknownObject);
        return nullptr;
    }

    // The sequence is made only after every check has passed, so a refused call leaves nothing
    // behind.
    auto* sequence = specialisation.doCreateRegionSequence (document.get(), hostRef);

    // Without properties the sequence starts with no context, and its name and order index are
    // left as the sequence starts.
    if (properties != nullptr)
        applySequenceProperties (*sequence, *properties, context);

    // Appended for now; endEditing sorts the list by order index.
    document->regionSequences.push_back (sequence);
    liveSequences.insert (sequence);
    return sequence;
}

void DocumentController::updateRegionSequenceProperties (TaraRegionSequenceRef ref, const TaraRegionSequenceProperties* properties)
{
    if (violates ("updateRegionSequenceProperties", checks::checkModelChange (onMessageThread(), editing)))
        return;

    auto* sequence = findRegionSequence (ref);
    auto* context = properties != nullptr ? findMusicalContext (properties->musicalContextRef) : nullptr;

    // An unknown sequence, null properties, and an unknown context all report the same
    // unknownObject and leave the sequence unchanged.
    if (sequence == nullptr || properties == nullptr || (properties->musicalContextRef != nullptr && context == nullptr))
    {
        violates ("updateRegionSequenceProperties", checks::Violation::unknownObject);
        return;
    }

    const ARARegionSequence::PropertiesPtr newProperties (properties);
    specialisation.willUpdateRegionSequenceProperties (sequence, newProperties);
    sequence->notifyListeners ([sequence, newProperties] (ARARegionSequenceListener& l)
                               { l.willUpdateRegionSequenceProperties (sequence, newProperties); });

    applySequenceProperties (*sequence, *properties, context);
    specialisation.didUpdateRegionSequenceProperties (sequence);
    sequence->notifyListeners ([sequence] (ARARegionSequenceListener& l) { l.didUpdateRegionSequenceProperties (sequence); });
}

void DocumentController::destroyRegionSequence (TaraRegionSequenceRef ref)
{
    auto* sequence = findRegionSequence (ref);

    // checkDestruction does the thread and edit tests itself. The sequence's remaining regions
    // count as its children.
    if (violates ("destroyRegionSequence",
                  checks::checkDestruction (onMessageThread(), editing, sequence != nullptr,
                                            sequence != nullptr ? sequence->playbackRegions.size() : 0)))
        return;

    specialisation.willDestroyRegionSequence (sequence);
    sequence->notifyListeners ([sequence] (ARARegionSequenceListener& l) { l.willDestroyRegionSequence (sequence); });

    // The sequence is unlinked from its context and from the document before it is freed, so
    // neither list keeps a dangling pointer.
    if (sequence->musicalContext != nullptr)
        eraseFrom (sequence->musicalContext->regionSequences, sequence);

    eraseFrom (document->regionSequences, sequence);
    liveSequences.erase (sequence);
    delete sequence;
}

void DocumentController::applySequenceProperties (ARARegionSequence& sequence, const TaraRegionSequenceProperties& properties,
                                                  ARAMusicalContext* context)
{
    // Name and order index are copied every time; the links below change only when the context
    // changes.
    sequence.name = Name (properties.name);
    sequence.orderIndex = properties.orderIndex;

    if (sequence.musicalContext == context)
        return;

    // Moving to another context takes the sequence out of the old context's list before adding it
    // to the new one, so it never appears in two lists.
    if (sequence.musicalContext != nullptr)
        eraseFrom (sequence.musicalContext->regionSequences, &sequence);

    sequence.musicalContext = context;

    if (context != nullptr)
        context->regionSequences.push_back (&sequence);
}

//==============================================================================
ARAMusicalContext* DocumentController::createMusicalContext (TaraMusicalContextHostRef hostRef,
                                                             const TaraMusicalContextProperties* properties)
{
    if (violates ("createMusicalContext", checks::checkModelChange (onMessageThread(), editing)))
        return nullptr;

    auto* context = specialisation.doCreateMusicalContext (document.get(), hostRef);

    // Null properties are accepted here, unlike for audio sources; the context then keeps its
    // initial name and order index.
    if (properties != nullptr)
    {
        context->name = Name (properties->name);
        context->orderIndex = properties->orderIndex;
    }

    document->musicalContexts.push_back (context);
    liveContexts.insert (context);
    return context;
}

void DocumentController::updateMusicalContextProperties (TaraMusicalContextRef ref, const TaraMusicalContextProperties* properties)
{
    if (violates ("updateMusicalContextProperties", checks::checkModelChange (onMessageThread(), editing)))
        return;

    auto* context = findMusicalContext (ref);

    // Null properties are reported as unknownObject, the same as an unknown handle.
    if (context == nullptr || properties == nullptr)
    {
        violates ("updateMusicalContextProperties", checks::Violation::unknownObject);
        return;
    }

    const ARAMusicalContext::PropertiesPtr newProperties (properties);
    specialisation.willUpdateMusicalContextProperties (context, newProperties);
    context->notifyListeners ([context, newProperties] (ARAMusicalContextListener& l)
                              { l.willUpdateMusicalContextProperties (context, newProperties); });

    context->name = Name (properties->name);
    context->orderIndex = properties->orderIndex;
    specialisation.didUpdateMusicalContextProperties (context);
    context->notifyListeners ([context] (ARAMusicalContextListener& l) { l.didUpdateMusicalContextProperties (context); });
}

void DocumentController::destroyMusicalContext (TaraMusicalContextRef ref)
{
    auto* context = findMusicalContext (ref);

    if (violates ("destroyMusicalContext",
                  checks::checkDestruction (onMessageThread(), editing, context != nullptr,
                                            context != nullptr ? context->regionSequences.size() : 0)))
        return;

    specialisation.willDestroyMusicalContext (context);
    context->notifyListeners ([context] (ARAMusicalContextListener& l) { l.willDestroyMusicalContext (context); });

    eraseFrom (document->musicalContexts, context);
    liveContexts.erase (context);
    delete context;
}

//==============================================================================
ARAAudioSource* DocumentController::createAudioSource (TaraAudioSourceHostRef hostRef, const TaraAudioSourceProperties* properties)
{
    if (violates ("createAudioSource", checks::checkModelChange (onMessageThread(), editing)))
        return nullptr;

    // A source cannot be made without properties, since its rate, length and channel count come
    // only from them.
    if (properties == nullptr)
    {
        violates ("createAudioSource", checks::Violation::unknownObject);
        return nullptr;
    }

    // The properties are validated before the source is made, so a refused call creates nothing.
    if (violates ("createAudioSource", checks::checkSourceProperties (properties->sampleRate, properties->sampleCount,
                                                                      properties->channelCount)))
        return nullptr;

    auto* source = specialisation.doCreateAudioSource (document.get(), hostRef);

    applySourceProperties (*source, *properties);

    document->audioSources.push_back (source);
    liveSources.insert (source);
    return source;
}

void DocumentController::applySourceProperties (ARAAudioSource& source, const TaraAudioSourceProperties& properties)
{
    source.name = Name (properties.name);
    // A null persistentID is stored as an empty ID.
    source.persistentID = properties.persistentID != nullptr ? properties.persistentID : "";
    source.sampleRate = properties.sampleRate;
    source.channelCount = properties.channelCount;
    source.sampleCount = properties.sampleCount;
}

void DocumentController::updateAudioSourceProperties (TaraAudioSourceRef ref, const TaraAudioSourceProperties* properties)
{
    auto* source = findAudioSource (ref);

    // A missing source and null properties are both folded into objectKnown. Test order: thread,
    // edit, known, then sample access, which must be off.
    if (violates ("updateAudioSourceProperties",
                  checks::checkSourceUpdate (onMessageThread(), editing, source != nullptr && properties != nullptr,
                                             source != nullptr && source->isSampleAccessEnabled())))
        return;

    // The new values are validated only after the source is known and sample access is off.
    if (violates ("updateAudioSourceProperties",
                  checks::checkSourceProperties (properties->sampleRate, properties->sampleCount, properties->channelCount)))
        return;

    const ARAAudioSource::PropertiesPtr newProperties (properties);
    specialisation.willUpdateAudioSourceProperties (source, newProperties);
    // Readers compare these new properties with the current ones in their will callback and
    // invalidate themselves before the values change.
    source->notifyListeners ([source, newProperties] (ARAAudioSourceListener& l) { l.willUpdateAudioSourceProperties (source, newProperties); });

    applySourceProperties (*source, *properties);

    specialisation.didUpdateAudioSourceProperties (source);
    source->notifyListeners ([source] (ARAAudioSourceListener& l) { l.didUpdateAudioSourceProperties (source); });
}

// As JUCE's glue passes it on: the specialisation hears first, then the source's listeners (its
// readers among them). The range is not passed on.
void DocumentController::updateAudioSourceContent (TaraAudioSourceRef ref, const TaraContentTimeRange* range,
                                                   TaraContentUpdateFlags flags)
{
    auto* source = findAudioSource (ref);

    if (violates ("updateAudioSourceContent",
                  checks::checkContentUpdate (onMessageThread(), editing, source != nullptr,
                                              range != nullptr ? &range->duration : nullptr)))
        return;

    // Readers invalidate themselves here when the scopes affect samples.
    const auto scopes = ARAContentUpdateScopes::fromFlags (flags);
    specialisation.doUpdateAudioSourceContent (source, scopes);
    source->notifyListeners ([source, scopes] (ARAAudioSourceListener& l) { l.doUpdateAudioSourceContent (source, scopes); });
}

void DocumentController::enableAudioSourceSamplesAccess (TaraAudioSourceRef ref, bool enable)
{
    // Switching sample access needs no open edit, only the message thread.
    if (violates ("enableAudioSourceSamplesAccess", checks::checkControllerCall (onMessageThread())))
        return;

    auto* source = findAudioSource (ref);

    if (source == nullptr)
    {
        violates ("enableAudioSourceSamplesAccess", checks::Violation::unknownObject);
        return;
    }

    // Asking for the state the source already has does nothing and notifies nobody.
    if (source->sampleAccessEnabled.load() == enable)
        return;

    specialisation.willEnableAudioSourceSamplesAccess (source, enable);
    source->notifyListeners ([source, enable] (ARAAudioSourceListener& l) { l.willEnableAudioSourceSamplesAccess (source, enable); });

    // The flag flips between the will and did callbacks, so readers drop their host reader before
    // access goes off and open a new one only after it is back on.
    source->sampleAccessEnabled = enable;

    specialisation.didEnableAudioSourceSamplesAccess (source, enable);
    source->notifyListeners ([source, enable] (ARAAudioSourceListener& l) { l.didEnableAudioSourceSamplesAccess (source, enable); });
}

void DocumentController::destroyAudioSource (TaraAudioSourceRef ref)
{
    auto* source = findAudioSource (ref);

    if (violates ("destroyAudioSource",
                  checks::checkDestruction (onMessageThread(), editing, source != nullptr,
                                            source != nullptr ? source->audioModifications.size() : 0)))
        return;

    specialisation.willDestroyAudioSource (source);
    source->notifyListeners ([source] (ARAAudioSourceListener& l) { l.willDestroyAudioSource (source); });

    eraseFrom (document->audioSources, source);
    liveSources.erase (source);
    delete source;
}

//==============================================================================
ARAAudioModification* DocumentController::createAudioModification (TaraAudioSourceRef sourceRef, TaraAudioModificationHostRef hostRef,
                                                                   const TaraAudioModificationProperties* properties,
                                                                   TaraAudioModificationRef toCloneRef)
{
    // The report names whichever host call arrived, since the create and clone thunks both end up
    // here.
    const auto* call = toCloneRef != nullptr ? "cloneAudioModification" : "createAudioModification";

    if (violates (call, checks::checkModelChange (onMessageThread(), editing)))
        return nullptr;

    ARAAudioModification* original = nullptr;
    ARAAudioSource* source = nullptr;

    // When cloning, sourceRef is ignored and the clone joins the original's source. An unknown
    // original therefore shows up below as an unknown source.
    if (toCloneRef != nullptr)
    {
        original = findAudioModification (toCloneRef);
        source = original != nullptr ? original->audioSource : nullptr;
    }
    else
    {
        source = findAudioSource (sourceRef);
    }

    if (source == nullptr)
    {
        violates (call, checks::Violation::unknownObject);
        return nullptr;
    }

    auto* modification = specialisation.doCreateAudioModification (source, hostRef, original);

    // Without properties the modification keeps its initial name and persistent ID.
    if (properties != nullptr)
        applyModificationProperties (*modification, *properties);

    source->audioModifications.push_back (modification);
    liveModifications.insert (modification);
    return modification;
}

void DocumentController::applyModificationProperties (ARAAudioModification& modification, const TaraAudioModificationProperties& properties)
{
    modification.name = Name (properties.name);
    // A null persistentID is stored as empty, as for sources.
    modification.persistentID = properties.persistentID != nullptr ? properties.persistentID : "";
}

void DocumentController::updateAudioModificationProperties (TaraAudioModificationRef ref, const TaraAudioModificationProperties* properties)
{
    if (violates ("updateAudioModificationProperties", checks::checkModelChange (onMessageThread(), editing)))
        return;

    auto* modification = findAudioModification (ref);

    if (modification == nullptr || properties == nullptr)
    {
        violates ("updateAudioModificationProperties", checks::Violation::unknownObject);
        return;
    }

    const ARAAudioModification::PropertiesPtr newProperties (properties);
    specialisation.willUpdateAudioModificationProperties (modification, newProperties);
    modification->notifyListeners ([modification, newProperties] (ARAAudioModificationListener& l)
                                   { l.willUpdateAudioModificationProperties (modification, newProperties); });

    applyModificationProperties (*modification, *properties);

    specialisation.didUpdateAudioModificationProperties (modification);
    modification->notifyListeners ([modification] (ARAAudioModificationListener& l) { l.didUpdateAudioModificationProperties (modification); });
}

void DocumentController::destroyAudioModification (TaraAudioModificationRef ref)
{
    auto* modification = findAudioModification (ref);

    if (violates ("destroyAudioModification",
                  checks::checkDestruction (onMessageThread(), editing, modification != nullptr,
                                            modification != nullptr ? modification->playbackRegions.size() : 0)))
        return;

    specialisation.willDestroyAudioModification (modification);
    modification->notifyListeners ([modification] (ARAAudioModificationListener& l) { l.willDestroyAudioModification (modification); });

    // The modification is unlinked from its source before it is freed.
    eraseFrom (modification->audioSource->audioModifications, modification);
    liveModifications.erase (modification);
    delete modification;
}

//==============================================================================
void DocumentController::applyRegionProperties (ARAPlaybackRegion& region, const TaraPlaybackRegionProperties& properties,
                                                ARARegionSequence* sequence)
{
    // All four times are copied every time; the sequence links change only when the sequence
    // differs.
    region.startInModificationTime = properties.startInModificationTime;
    region.durationInModificationTime = properties.durationInModificationTime;
    region.startInPlaybackTime = properties.startInPlaybackTime;
    region.durationInPlaybackTime = properties.durationInPlaybackTime;

    if (region.regionSequence == sequence)
        return;

    // A region moving to another sequence leaves the old sequence's list first, so it never
    // appears in two lists.
    if (region.regionSequence != nullptr)
        eraseFrom (region.regionSequence->playbackRegions, &region);

    region.regionSequence = sequence;

    if (sequence != nullptr)
        sequence->playbackRegions.push_back (&region);
}

checks::Violation DocumentController::checkRegionProperties (const TaraPlaybackRegionProperties& properties) const noexcept
{
    // Without a plug-in entry no transformations are offered, so the modification and playback
    // durations must match exactly.
    const auto offered = entry != nullptr ? entry->getFactoryConfig()->getSupportedPlaybackTransformationFlags() : 0;
    const bool timeStretchOffered = (offered & kARAPlaybackTransformationTimestretch) != 0;
    return checks::checkRegionProperties (properties.durationInModificationTime, properties.durationInPlaybackTime, timeStretchOffered);
}

ARAPlaybackRegion* DocumentController::createPlaybackRegion (TaraAudioModificationRef modificationRef, TaraPlaybackRegionHostRef hostRef,
                                                             const TaraPlaybackRegionProperties* properties)
{
    if (violates ("createPlaybackRegion", checks::checkModelChange (onMessageThread(), editing)))
        return nullptr;

    auto* modification = findAudioModification (modificationRef);
    auto* sequence = properties != nullptr ? findRegionSequence (properties->regionSequenceRef) : nullptr;

    // A region needs a live modification and properties. A non-null sequence handle must name a
    // live sequence; a null one leaves the region outside any sequence.
    if (modification == nullptr || properties == nullptr
        || (properties->regionSequenceRef != nullptr && sequence == nullptr))
    {
        violates ("createPlaybackRegion", checks::Violation::unknownObject);
        return nullptr;
    }

    // The durations are validated before the region is made, so a refused call creates nothing.
    if (violates ("createPlaybackRegion", checkRegionProperties (*properties)))
        return nullptr;

    auto* region = specialisation.doCreatePlaybackRegion (modification, hostRef);
    // The region joins its modification's list before applyRegionProperties links it into the
    // sequence.
    modification->playbackRegions.push_back (region);
    applyRegionProperties (*region, *properties, sequence);
    liveRegions.insert (region);
    return region;
}

void DocumentController::updatePlaybackRegionProperties (TaraPlaybackRegionRef ref, const TaraPlaybackRegionProperties* properties)
{
    if (violates ("updatePlaybackRegionProperties", checks::checkModelChange (onMessageThread(), editing)))
        return;

    auto* region = findPlaybackRegion (ref);
    auto* sequence = properties != nullptr ? findRegionSequence (properties->regionSequenceRef) : nullptr;

    if (region == nullptr || properties == nullptr
        || (properties->regionSequenceRef != nullptr && sequence == nullptr))
    {
        violates ("updatePlaybackRegionProperties", checks::Violation::unknownObject);
        return;
    }

    if (violates ("updatePlaybackRegionProperties", checkRegionProperties (*properties)))
        return;

    const ARAPlaybackRegion::PropertiesPtr newProperties (properties);
    specialisation.willUpdatePlaybackRegionProperties (region, newProperties);
    region->notifyListeners ([region, newProperties] (ARAPlaybackRegionListener& l) { l.willUpdatePlaybackRegionProperties (region, newProperties); });

    applyRegionProperties (*region, *properties, sequence);
    specialisation.didUpdatePlaybackRegionProperties (region);
    region->notifyListeners ([region] (ARAPlaybackRegionListener& l) { l.didUpdatePlaybackRegionProperties (region); });
}

void DocumentController::destroyPlaybackRegion (TaraPlaybackRegionRef ref)
{
    auto* region = findPlaybackRegion (ref);

    // A region that a renderer still plays cannot be destroyed, so no renderer is left holding a
    // freed region.
    if (violates ("destroyPlaybackRegion",
                  checks::checkRegionDestruction (onMessageThread(), editing, region != nullptr,
                                                  region != nullptr ? renderersPlaying (region) : 0)))
        return;

    specialisation.willDestroyPlaybackRegion (region);
    region->notifyListeners ([region] (ARAPlaybackRegionListener& l) { l.willDestroyPlaybackRegion (region); });

    // The region leaves both owner lists before it is freed.
    if (region->regionSequence != nullptr)
        eraseFrom (region->regionSequence->playbackRegions, region);

    eraseFrom (region->audioModification->playbackRegions, region);

    // Pending host notifications for the region are dropped; otherwise notifyModelUpdates would
    // ask a freed region for its host handle.
    pendingContentChanges.erase (std::remove_if (pendingContentChanges.begin(), pendingContentChanges.end(),
                                                 [region] (auto& change) { return change.first == region; }),
                                 pendingContentChanges.end());
    liveRegions.erase (region);
    delete region;
}

//==============================================================================
void DocumentController::notifyPlaybackRegionContentChanged (ARAPlaybackRegion* region, ARAContentUpdateScopes scopes, bool notifyHost)
{
    // Used by the plug-in rather than the host. The specialisation and the region's listeners
    // always hear at once; the host hears later, only when notifyHost is set.
    if (violates ("notifyContentChanged", checks::checkControllerCall (onMessageThread())))
        return;

    if (liveRegions.count (region) == 0)
    {
        violates ("notifyContentChanged", checks::Violation::unknownObject);
        return;
    }

    specialisation.didUpdatePlaybackRegionContent (region, scopes);
    region->notifyListeners ([region, scopes] (ARAPlaybackRegionListener& l) { l.didUpdatePlaybackRegionContent (region, scopes); });

    if (! notifyHost)
        return;

    // At most one pending entry per region. Example: scopes A raised and then scopes B raised
    // before notifyModelUpdates leave one entry holding A plus B.
    for (auto& [pendingRegion, flags] : pendingContentChanges)
    {
        if (pendingRegion == region)
        {
            flags = (ARAContentUpdateScopes::fromFlags (flags) + scopes).toFlags();
            return;
        }
    }

    pendingContentChanges.emplace_back (region, scopes.toFlags());
}

void DocumentController::addPlaybackRegion (ARAPlaybackRenderer& renderer, TaraPlaybackRegionRef ref)
{
    if (violates ("addPlaybackRegion", checks::checkControllerCall (onMessageThread())))
        return;

    auto* region = findPlaybackRegion (ref);

    if (region == nullptr)
    {
        violates ("addPlaybackRegion", checks::Violation::unknownObject);
        return;
    }

    auto& regions = renderer.playbackRegions;

    // A region already in this renderer is refused rather than added twice.
    if (std::find (regions.begin(), regions.end(), region) != regions.end())
    {
        violates ("addPlaybackRegion", checks::Violation::regionAlreadyInRenderer);
        return;
    }

    regions.push_back (region);
}

void DocumentController::removePlaybackRegion (ARAPlaybackRenderer& renderer, TaraPlaybackRegionRef ref)
{
    if (violates ("removePlaybackRegion", checks::checkControllerCall (onMessageThread())))
        return;

    auto& regions = renderer.playbackRegions;
    // The handle is looked up in this renderer's list only, not among live regions; an address
    // missing from the list reports regionNotInRenderer.
    auto* region = reinterpret_cast<ARAPlaybackRegion*> (ref);

    if (std::find (regions.begin(), regions.end(), region) == regions.end())
    {
        violates ("removePlaybackRegion", checks::Violation::regionNotInRenderer);
        return;
    }

    eraseFrom (regions, region);
}

} // namespace PlugIn
} // namespace sdk

//==============================================================================
ARAInputStream::ARAInputStream (sdk::PlugIn::HostArchiveReader* reader)
    : archiveReader (reader), size (juce::jmax ((juce::int64) 0, (juce::int64) reader->getArchiveSize()))
{
}

int ARAInputStream::read (void* destBuffer, int maxBytesToRead)
{
    // Failure is sticky: after one failed host read, every later read returns 0 bytes.
    if (failure || maxBytesToRead <= 0)
        return 0;

    // Reads stop at the archive's end. Example: size 100, position 90, maxBytesToRead 32 reads 10
    // bytes and returns 10.
    const auto count = juce::jmin ((juce::int64) maxBytesToRead, size - position);

    if (count <= 0)
        return 0;

    // On a failed host read the position stays where it was and nothing counts as read.
    if (! archiveReader->readBytesFromArchive (position, count, static_cast<uint8_t*> (destBuffer)))
    {
        failure = true;
        return 0;
    }

    position += count;
    return (int) count;
}

bool ARAInputStream::setPosition (juce::int64 newPosition)
{
    // Out-of-range positions are clamped rather than refused, so this always succeeds. Example:
    // with size 100, -5 becomes 0 and 200 becomes 100.
    position = juce::jlimit ((juce::int64) 0, size, newPosition);
    return true;
}

bool ARAInputStream::isExhausted()
{
    // True once the position has reached the size given by the host when the stream was made.
    return position >= size;
}

ARAOutputStream::ARAOutputStream (sdk::PlugIn::HostArchiveWriter* writer)
    : archiveWriter (writer)
{
}

bool ARAOutputStream::write (const void* data, size_t numBytes)
{
    if (numBytes == 0)
        return true;

    // Bytes go to the host at the current position; the position advances only when the host
    // accepts them.
    if (! archiveWriter->writeBytesToArchive (position, (int64_t) numBytes, static_cast<const uint8_t*> (data)))
        return false;

    position += (juce::int64) numBytes;
    return true;
}

bool ARAOutputStream::setPosition (juce::int64 newPosition)
{
    // Only negative positions are refused; a position past the bytes written so far is accepted.
    if (newPosition < 0)
        return false;

    position = newPosition;
    return true;
}

//==============================================================================
ARARestoreObjectsFilter::ARARestoreObjectsFilter (const ARADocument& d, const TaraRestoreObjectsFilter* f) noexcept
    : document (d), filter (f)
{
}

// Maps an archived persistent ID to a live modification. Without a filter the ID is looked up as
// it stands. With a filter only listed IDs are restored, each under its current ID. Example:
// archived "a" listed with current "b" finds the modification whose ID is "b"; an unlisted
// archived ID gives null.
ARAAudioModification* ARARestoreObjectsFilter::findModification (const char* archivedID) const noexcept
{
    if (archivedID == nullptr)
        return nullptr;

    const char* currentID = archivedID;

    if (filter != nullptr)
    {
        currentID = nullptr;

        // Without a list of current IDs the host keeps every listed ID as it was archived.
        for (int64_t i = 0; i < filter->audioModificationIDsCount; ++i)
        {
            // The first listed archive ID equal to archivedID wins.
            if (std::strcmp (filter->audioModificationArchiveIDs[i], archivedID) == 0)
            {
                currentID = filter->audioModificationCurrentIDs != nullptr ? filter->audioModificationCurrentIDs[i] : archivedID;
                break;
            }
        }

        if (currentID == nullptr)
            return nullptr;
    }

    // Linear scan of every source's modifications; the first modification whose persistent ID
    // equals currentID is returned.
    for (auto* source : document.getAudioSources())
        for (auto* modification : source->getAudioModifications())
            if (modification->getPersistentID() == currentID)
                return modification;

    return nullptr;
}

// With a filter: the listed modifications in the filter's order, and their sources without
// duplicates in order of first appearance. Without one: every source in document order, each
// followed by all of its modifications. The filter's handles are cast without lookup;
// storeObjectsToArchive has already confirmed each is live.
ARAStoreObjectsFilter::ARAStoreObjectsFilter (const ARADocument& document, const TaraStoreObjectsFilter* filter)
{
    if (filter != nullptr)
    {
        for (int64_t i = 0; i < filter->audioModificationRefsCount; ++i)
        {
            const auto* modification = reinterpret_cast<const ARAAudioModification*> (filter->audioModificationRefs[i]);
            const auto* source = modification->getAudioSource();
            modifications.push_back (modification);

            if (std::find (sources.begin(), sources.end(), source) == sources.end())
                sources.push_back (source);
        }

        return;
    }

    for (const auto* source : document.getAudioSources())
    {
        sources.push_back (source);

        for (const auto* modification : source->getAudioModifications())
            modifications.push_back (modification);
    }
}

//==============================================================================
ARADocumentControllerSpecialisation::ARADocumentControllerSpecialisation (const sdk::PlugIn::PlugInEntry* entry,
                                                                          const sdk::ARADocumentControllerHostInstance* instance)
    : documentController (std::make_unique<sdk::PlugIn::DocumentController> (entry, *instance, *this))
{
}

// Destroying the specialisation also destroys the document controller it owns.
ARADocumentControllerSpecialisation::~ARADocumentControllerSpecialisation() = default;

ARADocumentControllerSpecialisation* ARADocumentControllerSpecialisation::getSpecialisedDocumentControllerImpl (sdk::PlugIn::DocumentController* dc) noexcept
{
    // A null controller gives null, not a dereference.
    return dc != nullptr ? &dc->specialisation : nullptr;
}

ARAPlaybackRenderer* ARADocumentControllerSpecialisation::doCreatePlaybackRenderer()
{
    // Each default factory returns a new object that the caller takes over. Model objects are put
    // into the controller's lists and deleted when destroyed.
    return new ARAPlaybackRenderer (getDocumentController());
}

ARAEditorRenderer* ARADocumentControllerSpecialisation::doCreateEditorRenderer()
{
    return new ARAEditorRenderer (getDocumentController());
}

ARAEditorView* ARADocumentControllerSpecialisation::doCreateEditorView()
{
    return new ARAEditorView (getDocumentController());
}

ARADocument* ARADocumentControllerSpecialisation::doCreateDocument()
{
    return new ARADocument (getDocumentController());
}

ARAMusicalContext* ARADocumentControllerSpecialisation::doCreateMusicalContext (ARADocument* document, sdk::ARAMusicalContextHostRef hostRef)
{
    return new ARAMusicalContext (document, hostRef);
}

ARARegionSequence* ARADocumentControllerSpecialisation::doCreateRegionSequence (ARADocument* document, sdk::ARARegionSequenceHostRef hostRef)
{
    return new ARARegionSequence (document, hostRef);
}

ARAAudioSource* ARADocumentControllerSpecialisation::doCreateAudioSource (ARADocument* document, sdk::ARAAudioSourceHostRef hostRef)
{
    return new ARAAudioSource (document, hostRef);
}

ARAAudioModification* ARADocumentControllerSpecialisation::doCreateAudioModification (ARAAudioSource* audioSource,
                                                                                      sdk::ARAAudioModificationHostRef hostRef,
                                                                                      const ARAAudioModification* optionalModificationToClone)
{
    return new ARAAudioModification (audioSource, hostRef, optionalModificationToClone);
}

ARAPlaybackRegion* ARADocumentControllerSpecialisation::doCreatePlaybackRegion (ARAAudioModification* modification,
                                                                                sdk::ARAPlaybackRegionHostRef hostRef)
{
    return new ARAPlaybackRegion (modification, hostRef);
}

} // namespace tara
