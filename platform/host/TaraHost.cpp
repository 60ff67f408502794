/*
 * Hosts a plug-in library that exposes a document controller, and drives it through a document of
 * musical contexts, tracks, audio sources, modifications and playback regions, plus instances that
 * render on a private audio thread. PlugIn loads the library and checks its factory. Document
 * creates the controller and hands it the static callback tables in HostCallbacks, whose context
 * pointer is the Document itself. The plug-in's callbacks record content changes, playback
 * requests and rule violations under one mutex. Update and removal methods change the host's own
 * records only when the plug-in reported no new violation. Instance binds to a Document, and each
 * render runs as a job on its audio thread while the caller pumps the plug-in's message loop.
 */
#include "TaraHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <thread>

namespace tarahost
{

//==============================================================================
Audio Audio::silence (int numChannels, int64_t numSamples, double sampleRate)
{
    // Negative channel or sample counts are clamped to zero, so silence (-1, 10, 48000) gives an
    // Audio with no channels and not an exception.
    Audio audio;
    audio.sampleRate = sampleRate;
    // Every channel gets its own zero-filled vector of numSamples floats, so callers may write
    // into channel data() at once.
    audio.channels.assign ((size_t) std::max (0, numChannels), std::vector<float> ((size_t) std::max<int64_t> (0, numSamples), 0.0f));
    return audio;
}

// Returns nullopt when the file can't be opened, isn't a WAV the format can read, has no channels,
// or fails to read; otherwise it returns the whole file as float channels at the file's sample
// rate.
std::optional<Audio> readWav (const std::string& path)
{
    juce::WavAudioFormat format;
    auto stream = std::make_unique<juce::FileInputStream> (juce::File (path));

    if (! stream->openedOk())
        return std::nullopt;

    // The reader is asked to delete the stream, so ownership moves with release() before the call
    // and the unique_ptr no longer frees it.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.release(), true));

    if (reader == nullptr || reader->numChannels == 0)
        return std::nullopt;

    // Channel buffers are allocated at full length first, so the single read below can fill them
    // in place through the pointers gathered next.
    auto audio = Audio::silence ((int) reader->numChannels, reader->lengthInSamples, reader->sampleRate);
    std::vector<float*> pointers;

    for (auto& channel : audio.channels)
        pointers.push_back (channel.data());

    if (! reader->read (pointers.data(), (int) pointers.size(), 0, (int) reader->lengthInSamples))
        return std::nullopt;

    return audio;
}

// Writes all channels as 32-bit WAV at the audio's rate and returns false if the file can't be
// opened or no writer can be made.
bool writeWav (const std::string& path, const Audio& audio)
{
    juce::File file (path);
    // An existing file is deleted first, so the new data is not written after the file's old
    // contents.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
        return false;

    juce::WavAudioFormat format;
    // The writer is given only the raw pointer; if it can't be created, the unique_ptr still owns
    // the stream and closes it on return.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), audio.sampleRate,
                                                                            (unsigned int) audio.numChannels(), 32, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now

    std::vector<const float*> pointers;

    for (auto& channel : audio.channels)
        pointers.push_back (channel.data());

    // The sample count comes from audio.numSamples(), so every channel is expected to hold at
    // least that many samples.
    return writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) audio.numSamples());
}

//==============================================================================
struct SourceData : std::enable_shared_from_this<SourceData>
{
    // The samples that reads copy from. New samples replace them whole while reads may be under
    // way on other threads: a read keeps to the samples it began with, which go only once no read
    // is under way, and a read never waits.
    std::unique_ptr<const Audio> audio;
    // The pointer reads use; it may already point at newer samples than audio while a replacement
    // waits for reads to finish.
    std::atomic<const Audio*> samples { nullptr };
    // Raised by each read before it loads samples, so a replacement that sees zero here knows no
    // read still holds the old pointer.
    std::atomic<int> readsUnderWay { 0 };

    // Message thread.
    void replaceSamples (Audio newAudio)
    {
        // The new samples are published first, so a read that starts from here on uses them and
        // never the old set.
        auto fresh = std::make_unique<const Audio> (std::move (newAudio));
        samples.store (fresh.get());

        // The old samples still live in audio until this wait ends, so a read that loaded the old
        // pointer can finish copying from it.
        while (readsUnderWay.load() > 0)
            std::this_thread::yield();

        audio = std::move (fresh);
    }

    // Set by addSource to the owning Document.
    Document* document = nullptr;
    // Checked by every read; off means the read is recorded as a violation and returns zeros.
    std::atomic<bool> accessEnabled { false };
    // Forces reads to fail and return zeros without recording a violation, for testing how the
    // plug-in handles failed reads.
    std::atomic<bool> failing { false };
    // Makes each read sleep this long before copying, while it counts as under way.
    std::atomic<int> readDelayMs { 0 };
    // Counts every read call, whether it succeeds or not; readCount reports it.
    std::atomic<int64_t> reads { 0 };
};

const Audio& Source::audio() const noexcept
{
    // Reads the owned samples directly, not the atomic pointer, so it is meant for the thread that
    // replaces samples.
    return *data->audio;
}

namespace
{
// Holds a shared reference so the source's samples outlive a removed Source while the plug-in
// still has a reader open.
struct AudioReader
{
    std::shared_ptr<SourceData> source;
};

// One type serves both archive directions: a store appends to bytes, a restore reads from input.
struct ArchiveIO
{
    std::vector<uint8_t> bytes;
    const std::vector<uint8_t>* input = nullptr;
    // A negative value disables the fault; otherwise any access whose last byte reaches this
    // offset fails.
    int64_t failFromByte = -1;

    bool touchesFault (int64_t position, int64_t length) const noexcept
    {
        // With failFromByte 100, a read at 90 of length 10 ends at 100 and passes, while length 11
        // ends at 101 and fails.
        return failFromByte >= 0 && position + length > failFromByte;
    }
};

template <typename T>
void eraseRecord (std::vector<std::unique_ptr<T>>& list, const T* item)
{
    // Matches by pointer identity; erasing the unique_ptr also destroys the object, so any pointer
    // to it is dangling afterwards.
    list.erase (std::remove_if (list.begin(), list.end(), [item] (auto& p) { return p.get() == item; }), list.end());
}

TaraPlaybackRegionProperties regionProperties (const Placement& p, Track* track)
{
    // Maps a placement and optional track to the plug-in's region properties; a null track gives a
    // null region sequence.
    return { p.startInModificationTime, p.durationInModificationTime, p.startInPlaybackTime, p.durationInPlaybackTime,
             track != nullptr ? track->ref : nullptr };
}
} // namespace

// The host services the plug-in calls; the context is the Document.
struct HostCallbacks
{
    // The context is the Document pointer that the Document constructor stored in hostContext.
    static Document& doc (TaraHostContext context) { return *reinterpret_cast<Document*> (context); }

    static void record (Document& d, std::string call, std::string diagnosis)
    {
        const std::lock_guard lock (d.recordsMutex);
        // Entries read "call: diagnosis", for example "readAudioSamples: read outside the audio
        // source".
        d.violationList.push_back (std::move (call) + ": " + std::move (diagnosis));
    }

    static TaraAudioReaderHostRef createAudioReaderForSource (TaraHostContext, TaraAudioSourceHostRef source)
    {
        // The source host ref is the SourceData pointer addSource passed to createAudioSource;
        // shared_from_this needs SourceData to be held by a shared_ptr, which addSource ensures.
        auto* data = reinterpret_cast<SourceData*> (source);
        return reinterpret_cast<TaraAudioReaderHostRef> (new AudioReader { data->shared_from_this() });
    }

    // Copies count samples from position into each non-null buffer, or zeroes them when the read
    // is outside the source, access is off or a failure is forced; returns 1 only for a real copy.
    static TaraBool readAudioSamples (TaraHostContext context, TaraAudioReaderHostRef readerRef, int64_t position,
                                      int64_t count, float* const* buffers)
    {
        auto& source = *reinterpret_cast<AudioReader*> (readerRef)->source;
        // Counted before any check, so rejected reads show up in readCount too.
        ++source.reads;

        struct UnderWay
        {
            std::atomic<int>& count;
            explicit UnderWay (std::atomic<int>& c) : count (c) { ++count; }
            ~UnderWay() { --count; }
        } const underWay (source.readsUnderWay);

        if (const auto delayMs = source.readDelayMs.load(); delayMs > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));

        // The samples pointer is loaded only after the under-way count is raised, which is what
        // lets replaceSamples free old samples once the count drops to zero.
        const auto& audio = *source.samples.load();
        // With a source of 1000 samples, position 990 and count 20 ends at 1010, so the read
        // counts as outside and every buffer is zeroed.
        const bool inside = position >= 0 && count >= 0 && position + count <= audio.numSamples();
        const bool allowed = source.accessEnabled.load();

        // Both faults are checked independently, so a read that is outside and made while access
        // is off records two violations.
        if (! inside)
            record (doc (context), "readAudioSamples", "read outside the audio source");

        if (! allowed)
            record (doc (context), "readAudioSamples", "read while sample access is off");

        const bool ok = inside && allowed && ! source.failing.load();

        // The loop runs over the source's channel count, so the plug-in is expected to pass that
        // many buffer pointers; null entries are skipped.
        for (int c = 0; c < audio.numChannels(); ++c)
        {
            if (buffers[c] == nullptr || count <= 0)
                continue;

            if (ok)
                std::memcpy (buffers[c], audio.channels[(size_t) c].data() + position, sizeof (float) * (size_t) count);
            else
                std::memset (buffers[c], 0, sizeof (float) * (size_t) count);
        }

        return ok ? 1 : 0;
    }

    // Frees the reader made by createAudioReaderForSource and drops its share of the source data.
    static void destroyAudioReader (TaraHostContext, TaraAudioReaderHostRef readerRef)
    {
        delete reinterpret_cast<AudioReader*> (readerRef);
    }

    static int64_t getArchiveSize (TaraHostContext, TaraArchiveReaderHostRef reader)
    {
        // Only valid for a restore, where restoreWith sets input.
        return (int64_t) reinterpret_cast<ArchiveIO*> (reader)->input->size();
    }

    static TaraBool readBytesFromArchive (TaraHostContext context, TaraArchiveReaderHostRef reader, int64_t position,
                                          int64_t length, uint8_t* buffer)
    {
        auto& io = *reinterpret_cast<ArchiveIO*> (reader);
        const auto& bytes = *io.input;

        // Bounds are checked against the archive length before the fault test, so an out-of-range
        // read is recorded even when a fault is set.
        if (position < 0 || length < 0 || position + length > (int64_t) bytes.size())
        {
            record (doc (context), "readBytesFromArchive", "read outside the archive");
            return 0;
        }

        // An injected fault fails quietly without recording a violation.
        if (io.touchesFault (position, length))
            return 0;

        std::memcpy (buffer, bytes.data() + position, (size_t) length);
        return 1;
    }

    // Writes at any position, growing the byte buffer as needed; unwritten gaps below position are
    // left as zeros by resize.
    static TaraBool writeBytesToArchive (TaraHostContext, TaraArchiveWriterHostRef writer, int64_t position,
                                         int64_t length, const uint8_t* buffer)
    {
        auto& io = *reinterpret_cast<ArchiveIO*> (writer);

        // Unlike reads, bad positions here fail without recording a violation.
        if (position < 0 || length < 0 || io.touchesFault (position, length))
            return 0;

        if ((int64_t) io.bytes.size() < position + length)
            io.bytes.resize ((size_t) (position + length));

        std::memcpy (io.bytes.data() + position, buffer, (size_t) length);
        return 1;
    }

    static void notifyPlaybackRegionContentChanged (TaraHostContext context, TaraPlaybackRegionHostRef regionRef,
                                                    TaraContentUpdateFlags flags)
    {
        auto& d = doc (context);
        const auto* region = reinterpret_cast<const Region*> (regionRef);
        const std::lock_guard lock (d.recordsMutex);
        // The region's id is kept beside the pointer, since remove (Region&) later clears the
        // pointer but the id stays meaningful.
        d.changes.push_back ({ region->id, region, flags });
    }

    static void requestSetPlaybackPosition (TaraHostContext context, double seconds)
    {
        auto& d = doc (context);
        const std::lock_guard lock (d.recordsMutex);
        d.requests.push_back ({ PlaybackRequest::Kind::setPosition, seconds });
    }

    static void requestStartPlayback (TaraHostContext context)
    {
        auto& d = doc (context);
        const std::lock_guard lock (d.recordsMutex);
        d.requests.push_back ({ PlaybackRequest::Kind::startPlayback, 0.0 });
    }

    static void reportViolation (TaraHostContext context, const char* call, const char* diagnosis)
    {
        record (doc (context), call, diagnosis);
    }

    // Static tables shared by every Document; each Document picks which of them to offer in its
    // constructor.
    static constexpr TaraAudioAccessControllerInterface audioAccess { createAudioReaderForSource, readAudioSamples, destroyAudioReader };
    static constexpr TaraArchivingControllerInterface archiving { getArchiveSize, readBytesFromArchive, writeBytesToArchive };
    static constexpr TaraModelUpdateControllerInterface modelUpdates { notifyPlaybackRegionContentChanged };
    static constexpr TaraPlaybackControllerInterface playback { requestSetPlaybackPosition, requestStartPlayback };
};

//==============================================================================
std::unique_ptr<PlugIn> PlugIn::load (const std::string& libraryPath, std::string* error)
{
    // Stores the reason in error when the caller asked for one and returns an empty plug-in.
    auto fail = [error] (std::string why) -> std::unique_ptr<PlugIn>
    {
        if (error != nullptr)
            *error = std::move (why);

        return nullptr;
    };

    // RTLD_NOW resolves every symbol at load, so a library with missing symbols fails here rather
    // than during a later call.
    auto* library = dlopen (libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
        return fail (std::string ("cannot load the library: ") + dlerror());

    auto* entryFunction = reinterpret_cast<TandrixAUFactoryFunction> (dlsym (library, "TANDRIXAUFactory"));
    const auto* au = entryFunction != nullptr ? entryFunction() : nullptr;

    // Both a missing entry symbol and a version mismatch close the library again before failing.
    if (au == nullptr || au->version != TANDRIX_AU_INTERFACE_VERSION)
    {
        dlclose (library);
        return fail ("the library has no TANDRIXAUFactory entry of this version");
    }

    // Like a host scanning its plug-ins: one instance to read the ARA factory property.
    const TaraFactory* factory = nullptr;

    // A temporary instance is created only to ask for the factory, then destroyed; the factory
    // pointer is kept beyond it.
    if (auto probe = au->createInstance())
    {
        factory = au->getARAFactory (probe);
        au->destroyInstance (probe);
    }

    // initializeARA must return nonzero for the requested API generation, else the library is
    // closed and loading fails.
    if (factory == nullptr || factory->initializeARA == nullptr
        || factory->initializeARA (TARA_API_GENERATION_2_0_FINAL) == 0)
    {
        dlclose (library);
        return fail ("the plug-in offers no usable ARA factory");
    }

    std::unique_ptr<PlugIn> plugIn (new PlugIn());
    plugIn->library = library;
    plugIn->au = au;
    plugIn->factory = factory;
    return plugIn;
}

PlugIn::~PlugIn()
{
    // The factory is uninitialized before dlclose, because its code lives in the library being
    // unloaded.
    factory->uninitializeARA();
    dlclose (library);
}

void PlugIn::pump (int milliseconds)
{
    // Runs the plug-in's message loop for up to this long, then polls documents that ask for it.
    au->runMessageLoop (milliseconds);

    // Iterates a copy, so a document added or removed during a callback does not disturb the loop.
    for (auto* document : std::vector<Document*> (documents))
        if (document->options.pollModelUpdates && document->valid() && ! document->isEditing())
            document->notifyModelUpdates();
}

// Returns true as soon as done() holds; on timeout it returns done() checked once more, so a
// result that arrived during the last pump still counts.
bool PlugIn::pumpUntil (const std::function<bool()>& done, int timeoutMilliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMilliseconds);

    while (! done())
    {
        // With a timeout of 0 and done() false, this returns false without pumping at all.
        if (std::chrono::steady_clock::now() >= deadline)
            return done();

        pump (1);
    }

    return true;
}

//==============================================================================
Document::Document (PlugIn& p, DocumentOptions o)
    : owner (p), options (std::move (o))
{
    // The callbacks recover this Document from hostContext, so the Document must not move while
    // the controller exists.
    hostInstance.hostContext = reinterpret_cast<TaraHostContext> (this);
    hostInstance.audioAccessController = &HostCallbacks::audioAccess;
    hostInstance.archivingController = &HostCallbacks::archiving;
    // Leaving a controller null tells the plug-in that this host does not offer that service.
    hostInstance.modelUpdateController = options.offerModelUpdates ? &HostCallbacks::modelUpdates : nullptr;
    hostInstance.playbackController = options.offerPlaybackController ? &HostCallbacks::playback : nullptr;
    hostInstance.reportViolation = HostCallbacks::reportViolation;

    const TaraDocumentProperties properties { options.name.c_str() };
    // The controller ref is null if creation fails; close() then does nothing and valid() reports
    // the result.
    controllerInstance = owner.factory->createDocumentControllerWithDocument (&hostInstance, &properties);
    // Registering here lets pump poll this document; the destructor unregisters it first.
    owner.documents.push_back (this);
}

Document::~Document()
{
    auto& documents = owner.documents;
    documents.erase (std::remove (documents.begin(), documents.end(), this), documents.end());

    // Bound instances lose their pointer here, so their destructors don't touch this document's
    // lists afterwards.
    for (auto* instance : boundInstances)
        instance->document = nullptr;

    close();
}

void Document::close()
{
    // A second close, or a close after failed creation, does nothing.
    if (controllerInstance == nullptr)
        return;

    // Every object is removed before the controller itself is destroyed.
    removeAll();
    dc().destroyDocumentController (dcRef());
    controllerInstance = nullptr;
}

void Document::removeAll()
{
    // Opens its own edit cycle only when none is open, so a caller already editing keeps control
    // of endEdit.
    const bool ownEdit = ! editing;

    if (ownEdit)
        beginEdit();

    // Dependents go before what they refer to: regions refer to modifications and tracks,
    // modifications to sources, and tracks to musical contexts.
    while (! regionList.empty())
        remove (*regionList.back());

    while (! modificationList.empty())
        remove (*modificationList.back());

    while (! sourceList.empty())
        remove (*sourceList.back());

    while (! trackList.empty())
        remove (*trackList.back());

    while (! contextList.empty())
        remove (*contextList.back());

    if (ownEdit)
        endEdit();
}

void Document::beginEdit()
{
    // The flag changes only after the call, so isEditing reflects the controller's own state at
    // each step.
    dc().beginEditing (dcRef());
    editing = true;
}

void Document::endEdit()
{
    dc().endEditing (dcRef());
    editing = false;
}

// Returns true when the call added no violation; the update methods use this to keep their records
// in step with what the plug-in accepted.
bool Document::passUpdate (const std::function<void()>& call)
{
    const auto before = violations().size();
    call();
    return violations().size() == before;
}

void Document::updateDocument (std::optional<std::string> name)
{
    const TaraDocumentProperties properties { name ? name->c_str() : nullptr };

    // A null name is passed when none is given, and the stored name then becomes an empty string.
    if (passUpdate ([&] { dc().updateDocumentProperties (dcRef(), &properties); }))
        options.name = name.value_or ("");
}

MusicalContext& Document::addMusicalContext (std::optional<std::string> name, int orderIndex)
{
    auto context = std::make_unique<MusicalContext>();
    context->name = std::move (name);
    context->orderIndex = orderIndex;

    const TaraMusicalContextProperties properties { context->name ? context->name->c_str() : nullptr, orderIndex };
    // The host ref handed to the plug-in is the MusicalContext's own address, which stays stable
    // because the list holds unique_ptrs.
    context->ref = dc().createMusicalContext (dcRef(), reinterpret_cast<TaraMusicalContextHostRef> (context.get()), &properties);
    contextList.push_back (std::move (context));
    return *contextList.back();
}

void Document::updateMusicalContext (MusicalContext& context, std::optional<std::string> name, int orderIndex)
{
    const TaraMusicalContextProperties properties { name ? name->c_str() : nullptr, orderIndex };

    if (passUpdate ([&] { dc().updateMusicalContextProperties (dcRef(), context.ref, &properties); }))
    {
        context.name = std::move (name);
        context.orderIndex = orderIndex;
    }
}

Track& Document::addTrack (std::optional<std::string> name, int orderIndex, MusicalContext* context)
{
    auto track = std::make_unique<Track>();
    track->name = std::move (name);
    track->orderIndex = orderIndex;
    track->musicalContext = context;

    // The track's properties carry its musical context's ref, or null when it has none.
    const TaraRegionSequenceProperties properties { track->name ? track->name->c_str() : nullptr, orderIndex,
                                                    context != nullptr ? context->ref : nullptr };
    track->ref = dc().createRegionSequence (dcRef(), reinterpret_cast<TaraRegionSequenceHostRef> (track.get()), &properties);
    trackList.push_back (std::move (track));
    return *trackList.back();
}

void Document::updateTrack (Track& track, std::optional<std::string> name, int orderIndex)
{
    // The track keeps its musical context; only the name and order index can change here.
    const TaraRegionSequenceProperties properties { name ? name->c_str() : nullptr, orderIndex,
                                                    track.musicalContext != nullptr ? track.musicalContext->ref : nullptr };

    if (passUpdate ([&] { dc().updateRegionSequenceProperties (dcRef(), track.ref, &properties); }))
    {
        track.name = std::move (name);
        track.orderIndex = orderIndex;
    }
}

Source& Document::addSource (std::string persistentID, Audio audio, bool sampleAccess)
{
    // Samples are installed before the plug-in hears of the source, so any read it makes during
    // creation finds them.
    auto source = std::make_unique<Source>();
    source->persistentID = std::move (persistentID);
    source->data = std::make_shared<SourceData>();
    source->data->replaceSamples (std::move (audio));
    source->data->document = this;

    const auto& data = source->audio();
    const TaraAudioSourceProperties properties { nullptr, source->persistentID.c_str(), data.numSamples(),
                                                 data.sampleRate, data.numChannels() };
    // The host ref is the SourceData pointer, not the Source, which is what
    // createAudioReaderForSource expects back.
    source->ref = dc().createAudioSource (dcRef(), reinterpret_cast<TaraAudioSourceHostRef> (source->data.get()), &properties);
    sourceList.push_back (std::move (source));

    auto& result = *sourceList.back();

    // Access is opened only after the source exists in the plug-in, through setSampleAccess so its
    // ordering rule applies.
    if (sampleAccess)
        setSampleAccess (result, true);

    return result;
}

// The new samples are installed only if the plug-in accepted the new properties without a
// violation.
void Document::updateSource (Source& source, std::string persistentID, Audio audio)
{
    const TaraAudioSourceProperties properties { nullptr, persistentID.c_str(), audio.numSamples(), audio.sampleRate,
                                                 audio.numChannels() };

    if (passUpdate ([&] { dc().updateAudioSourceProperties (dcRef(), source.ref, &properties); }))
    {
        source.persistentID = std::move (persistentID);
        source.data->replaceSamples (std::move (audio));
    }
}

void Document::updateSourceContent (Source& source, Audio audio)
{
    const auto& old = source.audio();

    // Only samples of the same length, channel count and rate are accepted; any other shape is
    // recorded as a violation and nothing is sent.
    if (audio.numSamples() != old.numSamples() || audio.numChannels() != old.numChannels() || audio.sampleRate != old.sampleRate)
    {
        HostCallbacks::record (*this, "updateSourceContent", "new samples of another shape (change the properties instead)");
        return;
    }

    // The samples change first, as in a host that edits a take and then tells the plug-in.
    source.data->replaceSamples (std::move (audio));
    // A null range is passed, and the flags state that notes, timing, tonality and harmonies are
    // unchanged, leaving only the audio signal as changed.
    dc().updateAudioSourceContent (dcRef(), source.ref, nullptr,
                                   TARA_CONTENT_UPDATE_NOTES_UNCHANGED | TARA_CONTENT_UPDATE_TIMING_UNCHANGED
                                       | TARA_CONTENT_UPDATE_TONALITY_UNCHANGED | TARA_CONTENT_UPDATE_HARMONIES_UNCHANGED);
}

// Passes the caller's range and flags unchanged, with no check against the samples.
void Document::updateSourceContent (Source& source, const TaraContentTimeRange* range, TaraContentUpdateFlags flags)
{
    dc().updateAudioSourceContent (dcRef(), source.ref, range, flags);
}

Modification& Document::addModification (Source& source, std::string persistentID)
{
    auto modification = std::make_unique<Modification>();
    modification->persistentID = std::move (persistentID);
    modification->source = &source;

    const TaraAudioModificationProperties properties { nullptr, modification->persistentID.c_str() };
    modification->ref = dc().createAudioModification (dcRef(), source.ref,
                                                       reinterpret_cast<TaraAudioModificationHostRef> (modification.get()),
                                                       &properties);
    modificationList.push_back (std::move (modification));
    return *modificationList.back();
}

Modification& Document::cloneModification (Modification& original, std::string persistentID)
{
    auto modification = std::make_unique<Modification>();
    modification->persistentID = std::move (persistentID);
    // The clone refers to the same source as its original.
    modification->source = original.source;

    const TaraAudioModificationProperties properties { nullptr, modification->persistentID.c_str() };
    modification->ref = dc().cloneAudioModification (dcRef(), original.ref,
                                                      reinterpret_cast<TaraAudioModificationHostRef> (modification.get()),
                                                      &properties);
    modificationList.push_back (std::move (modification));
    return *modificationList.back();
}

void Document::updateModification (Modification& modification, std::string persistentID)
{
    const TaraAudioModificationProperties properties { nullptr, persistentID.c_str() };

    if (passUpdate ([&] { dc().updateAudioModificationProperties (dcRef(), modification.ref, &properties); }))
        modification.persistentID = std::move (persistentID);
}

Region& Document::addRegion (Modification& modification, Track* track, Placement placement)
{
    auto region = std::make_unique<Region>();
    // Ids come from a counter that is never reset here, so removed regions' ids are not reused.
    region->id = nextRegionId++;
    region->modification = &modification;
    region->track = track;
    region->placement = placement;

    const auto properties = regionProperties (placement, track);
    // The region is created under its modification, and its host ref is the Region's address.
    region->ref = dc().createPlaybackRegion (dcRef(), modification.ref,
                                             reinterpret_cast<TaraPlaybackRegionHostRef> (region.get()), &properties);
    regionList.push_back (std::move (region));
    return *regionList.back();
}

void Document::updateRegion (Region& region, Placement placement, Track* track)
{
    const auto properties = regionProperties (placement, track);

    // Placement and track are stored only if the plug-in accepted them without a violation.
    if (passUpdate ([&] { dc().updatePlaybackRegionProperties (dcRef(), region.ref, &properties); }))
    {
        region.placement = placement;
        region.track = track;
    }
}

// The plug-in keeps an object whose destruction broke a rule, and so does the host then.
template <typename Object, typename Ref>
void Document::passRemoval (void (*destroy) (TaraDocumentControllerRef, Ref), Object& object,
                            std::vector<std::unique_ptr<Object>>& list)
{
    // A null ref means the plug-in never created the object, so destroy is skipped and the record
    // is simply erased.
    const auto before = violations().size();

    if (object.ref != nullptr)
        destroy (dcRef(), object.ref);

    if (violations().size() == before)
        eraseRecord (list, &object);
}

void Document::remove (Region& region)
{
    // Iterates a copy because removeFromRenderer erases entries from region.renderers.
    for (auto* instance : std::vector<Instance*> (region.renderers))
        instance->removeFromRenderer (region);

    {
        const std::lock_guard lock (recordsMutex);

        // Recorded changes keep their id but lose the pointer, so readers of contentChanges never
        // see a freed region.
        for (auto& change : changes)
            if (change.region == &region)
                change.region = nullptr;
    }

    passRemoval (dc().destroyPlaybackRegion, region, regionList);
}

void Document::remove (Modification& modification)
{
    passRemoval (dc().destroyAudioModification, modification, modificationList);
}

void Document::remove (Source& source)
{
    passRemoval (dc().destroyAudioSource, source, sourceList);
}

void Document::remove (Track& track)
{
    passRemoval (dc().destroyRegionSequence, track, trackList);
}

void Document::remove (MusicalContext& context)
{
    passRemoval (dc().destroyMusicalContext, context, contextList);
}

void Document::setSampleAccess (Source& source, bool enabled)
{
    // The host's side opens before the plug-in is told, and closes after the plug-in has let go.
    if (enabled)
        source.data->accessEnabled = true;

    // Reads check accessEnabled, so opening it first lets reads made during this call pass, and
    // closing it after lets the plug-in finish reads it makes while letting go.
    dc().enableAudioSourceSamplesAccess (dcRef(), source.ref, enabled ? 1 : 0);

    if (! enabled)
        source.data->accessEnabled = false;

    source.sampleAccess = enabled;
}

void Document::setReadFailure (Source& source, bool failing)
{
    // Takes effect on the next read from any thread, since the flag is atomic.
    source.data->failing = failing;
}

void Document::setReadDelay (Source& source, int milliseconds)
{
    source.data->readDelayMs = milliseconds;
}

int64_t Document::readCount (const Source& source) const
{
    return source.data->reads.load();
}

// Returns the archive the plug-in wrote, or nullopt when it reports failure; a non-null list
// limits storing to those modifications.
std::optional<std::vector<uint8_t>> Document::store (const std::vector<Modification*>* only, ArchiveFault fault)
{
    ArchiveIO io;
    io.failFromByte = fault.failFromByte;

    // The refs vector must live until storeObjectsToArchive returns, since the filter points into
    // it.
    std::vector<TaraAudioModificationRef> refs;
    TaraStoreObjectsFilter filter {};

    if (only != nullptr)
    {
        for (auto* modification : *only)
            refs.push_back (modification->ref);

        filter.audioModificationRefsCount = (int64_t) refs.size();
        filter.audioModificationRefs = refs.data();
    }

    if (dc().storeObjectsToArchive (dcRef(), reinterpret_cast<TaraArchiveWriterHostRef> (&io),
                                    only != nullptr ? &filter : nullptr) == 0)
        return std::nullopt;

    return std::move (io.bytes);
}

// Each idMap pair maps an archived modification ID to a current one; a null map restores with no
// filter.
bool Document::restore (const std::vector<uint8_t>& archive, const std::vector<std::pair<std::string, std::string>>* idMap,
                        ArchiveFault fault)
{
    // The arrays hold c_str pointers into idMap, so they stay valid only while idMap is unchanged.
    std::vector<const char*> archived, current;
    TaraRestoreObjectsFilter filter {};

    if (idMap != nullptr)
    {
        for (auto& [from, to] : *idMap)
        {
            archived.push_back (from.c_str());
            current.push_back (to.c_str());
        }

        filter.audioModificationIDsCount = (int64_t) archived.size();
        filter.audioModificationArchiveIDs = archived.data();
        filter.audioModificationCurrentIDs = current.data();
    }

    return restoreWith (archive, idMap != nullptr ? &filter : nullptr, fault);
}

bool Document::restoreOnly (const std::vector<uint8_t>& archive, const std::vector<std::string>& archivedIDs)
{
    std::vector<const char*> archived;

    for (auto& id : archivedIDs)
        archived.push_back (id.c_str());

    // Archive IDs without current IDs select which archived modifications to restore; this path
    // passes a default ArchiveFault.
    TaraRestoreObjectsFilter filter {};
    filter.audioModificationIDsCount = (int64_t) archived.size();
    filter.audioModificationArchiveIDs = archived.data();
    filter.audioModificationCurrentIDs = nullptr;
    return restoreWith (archive, &filter, {});
}

bool Document::restoreWith (const std::vector<uint8_t>& archive, const TaraRestoreObjectsFilter* filter, ArchiveFault fault)
{
    ArchiveIO io;
    io.input = &archive;
    io.failFromByte = fault.failFromByte;

    // As in removeAll, a restore outside an edit cycle is wrapped in one of its own.
    const bool ownEdit = ! editing;

    if (ownEdit)
        beginEdit();

    const bool ok = dc().restoreObjectsFromArchive (dcRef(), reinterpret_cast<TaraArchiveReaderHostRef> (&io), filter) != 0;

    if (ownEdit)
        endEdit();

    return ok;
}

void Document::notifyModelUpdates()
{
    dc().notifyModelUpdates (dcRef());
}

// Returns a copy taken under the lock, so the caller can read it while callbacks on other threads
// keep appending.
std::vector<ContentChange> Document::contentChanges() const
{
    const std::lock_guard lock (recordsMutex);
    return changes;
}

std::vector<PlaybackRequest> Document::playbackRequests() const
{
    const std::lock_guard lock (recordsMutex);
    return requests;
}

std::vector<std::string> Document::violations() const
{
    const std::lock_guard lock (recordsMutex);
    return violationList;
}

// Clears all three records at once under the lock; the region id counter and read counts are left
// as they are.
void Document::clearRecords()
{
    const std::lock_guard lock (recordsMutex);
    changes.clear();
    requests.clear();
    violationList.clear();
}

//==============================================================================
Instance::Instance (PlugIn& p)
    : owner (p), handle (p.entry().createInstance())
{
    // The audio thread starts at construction and sleeps on jobReady until a job or quit arrives.
    audioThread = std::thread ([this] { audioThreadLoop(); });
}

Instance::~Instance()
{
    {
        const std::lock_guard lock (jobMutex);
        // quit is set under the lock so the thread's wait predicate can't miss it between checking
        // and sleeping.
        quit = true;
    }

    jobReady.notify_one();
    // The thread is joined before the plug-in instance is destroyed, so no render can still be
    // running against the handle.
    audioThread.join();

    // document is null when the Document was destroyed first, in which case its lists are already
    // gone.
    if (document != nullptr)
    {
        for (auto& region : document->regionList)
        {
            auto& renderers = region->renderers;
            renderers.erase (std::remove (renderers.begin(), renderers.end(), this), renderers.end());
        }

        auto& bound = document->boundInstances;
        bound.erase (std::remove (bound.begin(), bound.end(), this), bound.end());
    }

    if (handle != nullptr)
        entry().destroyInstance (handle);
}

// Succeeds only with a live plug-in instance and a document whose controller exists; on success
// the instance and document refer to each other.
bool Instance::bind (Document& doc, TaraPlugInInstanceRoleFlags knownRoles, TaraPlugInInstanceRoleFlags assignedRoles)
{
    if (handle == nullptr || ! doc.valid())
        return false;

    const auto* extensionInstance = entry().bindToDocumentController (handle, doc.dcRef(), knownRoles, assignedRoles);

    if (extensionInstance == nullptr)
        return false;

    bound = extensionInstance;
    document = &doc;
    doc.boundInstances.push_back (this);
    return true;
}

// Returns true and records a violation when the renderer is prepared, since its regions may only
// change while it is released.
bool Instance::refusesRendererChange (const char* call)
{
    if (! prepared)
        return false;

    if (document != nullptr)
        HostCallbacks::record (*document, call, "playback renderer's regions changed while it is prepared for playback");

    return true;
}

void Instance::addToRenderer (Region& region)
{
    // Does nothing when unbound, when the bound instance has no playback renderer role, or when
    // prepared.
    if (bound == nullptr || bound->playbackRendererInterface == nullptr || refusesRendererChange ("addPlaybackRegion"))
        return;

    bound->playbackRendererInterface->addPlaybackRegion (bound->playbackRendererRef, region.ref);
    region.renderers.push_back (this);
}

void Instance::removeFromRenderer (Region& region)
{
    auto& renderers = region.renderers;
    auto found = std::find (renderers.begin(), renderers.end(), this);

    // A region this instance doesn't render is left alone, so calling this twice is harmless.
    if (bound == nullptr || bound->playbackRendererInterface == nullptr || found == renderers.end()
        || refusesRendererChange ("removePlaybackRegion"))
        return;

    bound->playbackRendererInterface->removePlaybackRegion (bound->playbackRendererRef, region.ref);
    renderers.erase (found);
}

bool Instance::setLayout (int inputChannels, int outputChannels)
{
    return handle != nullptr && entry().setBusLayout (handle, inputChannels, outputChannels) != 0;
}

// The rate and maximum block size are stored only on success; render uses both.
bool Instance::prepare (double sampleRate, int maximumBlockSize)
{
    if (handle == nullptr || entry().prepare (handle, sampleRate, maximumBlockSize) == 0)
        return false;

    rate = sampleRate;
    maxBlock = maximumBlockSize;
    prepared = true;
    return true;
}

void Instance::release()
{
    if (handle != nullptr)
        entry().release (handle);

    // prepared is cleared even without a handle, which lets renderer changes through again.
    prepared = false;
}

void Instance::audioThreadLoop()
{
    for (;;)
    {
        std::function<void()> next;

        {
            std::unique_lock lock (jobMutex);
            // quit is tested first after waking, so a pending job is dropped when the instance is
            // shutting down.
            jobReady.wait (lock, [this] { return quit || job != nullptr; });

            if (quit)
                return;

            // The job is taken under the lock and run outside it, so runOnAudioThread can never
            // block on the mutex during a render.
            next = std::move (job);
            job = nullptr;
        }

        next();
        // Set only after the job returns, which is what releases the waiting caller.
        jobDone = true;
    }
}

// Runs one job on the audio thread and waits for it; because the caller waits, the job may capture
// the caller's locals by reference.
void Instance::runOnAudioThread (std::function<void()> work)
{
    {
        const std::lock_guard lock (jobMutex);
        jobDone = false;
        job = std::move (work);
    }

    jobReady.notify_one();

    // The caller keeps pumping the plug-in's message loop while it waits, so message-thread work
    // the render depends on can still make progress.
    while (! jobDone.load())
        owner.pump (1);
}

namespace
{
TandrixAUPlayHeadState playHeadState (const Transport& transport, int64_t timeInSamples, double sampleRate)
{
    TandrixAUPlayHeadState state {};
    state.hasPosition = transport.hasPosition ? 1 : 0;
    state.isPlaying = transport.playing ? 1 : 0;
    state.hasTimeInSamples = transport.hasTime ? 1 : 0;
    state.timeInSamples = timeInSamples;
    state.hasTimeInSeconds = transport.hasTime ? 1 : 0;
    // Seconds come from samples and the prepared rate: 96000 samples at 48000 Hz gives 2.0, and an
    // unprepared rate of 0 gives 0.
    state.timeInSeconds = sampleRate > 0.0 ? (double) timeInSamples / sampleRate : 0.0;
    return state;
}
} // namespace

// Processes the channels in place as one block; the frame count is taken from the first channel,
// so all channels are expected to be that long.
void Instance::renderBlock (std::vector<std::vector<float>>& channels, int64_t timeInSamples, const Transport& transport, bool offline)
{
    if (handle == nullptr || channels.empty())
        return;

    // The offline flag is set on the calling thread before the job is handed to the audio thread.
    entry().setOfflineRender (handle, offline ? 1 : 0);

    std::vector<float*> pointers;

    for (auto& channel : channels)
        pointers.push_back (channel.data());

    const auto state = playHeadState (transport, timeInSamples, rate);
    const auto numFrames = (int32_t) channels.front().size();

    runOnAudioThread ([&]
    {
        entry().render (handle, pointers.data(), (int32_t) pointers.size(), numFrames,
                        transport.hasPlayHead ? &state : nullptr);
    });
}

Audio Instance::render (int64_t startSample, int64_t numSamples, const RenderOptions& options, const Audio* input)
{
    // Without input, the channel count comes from the plug-in's bus and is at least 1.
    const int numChannels = input != nullptr ? input->numChannels()
                                             : std::max (1, (int) entry().getBusChannels (handle, 0, 0));
    auto output = Audio::silence (numChannels, std::max<int64_t> (0, numSamples), rate);

    if (handle == nullptr || numSamples <= 0)
        return output;

    // The caller's block size is capped by the prepared maximum: 512 with a maximum of 256 gives
    // 256; an unprepared maximum of 0 keeps 512, and anything below 1 becomes 1.
    const int blockSize = std::max (1, maxBlock > 0 ? std::min (options.blockSize, maxBlock) : options.blockSize);
    entry().setOfflineRender (handle, options.offline ? 1 : 0);

    // Everything the audio thread touches is made here, so the audio thread itself allocates nothing.
    std::vector<std::vector<float>> block ((size_t) numChannels, std::vector<float> ((size_t) blockSize));
    std::vector<float*> pointers;

    for (auto& channel : block)
        pointers.push_back (channel.data());

    runOnAudioThread ([&]
    {
        const auto started = std::chrono::steady_clock::now();

        // 1000 samples in blocks of 256 run as 256, 256, 256 and a last block of 232.
        for (int64_t done = 0; done < numSamples; done += blockSize)
        {
            const auto n = (int32_t) std::min<int64_t> (blockSize, numSamples - done);

            // Each block waits until its start time has passed since the render began: at 48000 Hz
            // the block at 512 waits until about 10.7 ms.
            if (options.paceInRealTime && rate > 0.0)
                std::this_thread::sleep_until (started + std::chrono::duration<double> ((double) done / rate));

            for (int c = 0; c < numChannels; ++c)
            {
                auto* dest = block[(size_t) c].data();

                // Input is copied as far as it reaches and the rest of the block is zeroed, so
                // rendering past the end of the input feeds silence.
                if (input != nullptr && done < input->numSamples())
                {
                    const auto available = std::min<int64_t> (n, input->numSamples() - done);
                    std::copy_n (input->channels[(size_t) c].data() + done, available, dest);
                    std::fill (dest + available, dest + n, 0.0f);
                }
                else
                {
                    std::fill (dest, dest + n, 0.0f);
                }
            }

            // Each block's play head time is its own offset from startSample, so the plug-in sees
            // time advance block by block.
            const auto state = playHeadState (options.transport, startSample + done, rate);
            entry().render (handle, pointers.data(), (int32_t) numChannels, n,
                            options.transport.hasPlayHead ? &state : nullptr);

            // Only the first n samples of the block buffer are copied, so the unused tail of a
            // short last block never reaches the output.
            for (int c = 0; c < numChannels; ++c)
                std::copy_n (block[(size_t) c].data(), n, output.channels[(size_t) c].data() + done);
        }
    });

    return output;
}

} // namespace tarahost
