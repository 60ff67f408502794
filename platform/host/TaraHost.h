/*  tarahost: a small ARA host for tests and tools.

    It loads a plug-in library with dlopen and talks to it only through the library's exported
    Audio Unit entry (TANDRIXAUFactory) and the ARA interfaces reached through it, as a real host
    does. The calling thread is the host's main thread and so the plug-in's message thread: make
    every call on it, and pump the plug-in's message loop (PlugIn::pump) whenever the plug-in's
    timers and asynchronous calls should run. Rendering happens on an audio thread of the host's
    own while the main thread keeps pumping.

        auto plugIn = tarahost::PlugIn::load (path, &error);
        tarahost::Document doc (*plugIn);                 // one ARA document controller
        doc.beginEdit();
        auto& guide = doc.addTrack ("Guide", 0);
        auto& source = doc.addSource ("src-1", *tarahost::readWav ("guide.wav"));
        auto& mod = doc.addModification (source, "mod-1");
        auto& region = doc.addRegion (mod, &guide, { 0.0, 4.0, 0.0, 4.0 });
        doc.endEdit();

        tarahost::Instance instance (*plugIn);             // one plug-in instance (an Audio Unit)
        instance.bind (doc);                              // all three roles
        instance.addToRenderer (region);
        instance.prepare (48000.0, 512);
        auto out = instance.render (0, 4 * 48000, { .offline = true });
        plugIn->pumpUntil ([&] { return ! doc.contentChanges().empty(); }, 2000);

    Order of destruction: documents and instances in any order, both before the plug-in. A
    document removes whatever is left of its model (children first) before it destroys its
    document controller.

    Every property can be updated after creation (updateDocument, updateMusicalContext,
    updateTrack, updateSource, updateModification, updateRegion); the plug-in checks each as the
    ARA library does. A source's samples can also change in place (updateSourceContent).

    A document that goes (or closes) while instances are still bound to it takes their regions
    out of their renderers first, which needs them released. A playback renderer's regions change only while its instance is released.

    What the host records for tests: every rule the plug-in or the host saw broken (violations),
    the content changes the plug-in reported when asked for model updates, and the playback
    requests of its playback controller. It can switch sample access, make reads fail, and make archive reads
    and writes fail from a given byte on.
*/
#pragma once

#include "TandrixAU.h"
#include "TaraInterface.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarahost
{

// Planar audio: channels[c][i].
struct Audio
{
    double sampleRate = 48000.0;
    std::vector<std::vector<float>> channels;

    int numChannels() const noexcept { return (int) channels.size(); }
    int64_t numSamples() const noexcept { return channels.empty() ? 0 : (int64_t) channels.front().size(); }

    static Audio silence (int numChannels, int64_t numSamples, double sampleRate);
};

// WAV files (any format JUCE's WAV reader takes); writing uses 32-bit float.
std::optional<Audio> readWav (const std::string& path);
bool writeWav (const std::string& path, const Audio&);

class Document;
class Instance;

//==============================================================================
// A plug-in library, loaded and found through its exported entry only.
class PlugIn
{
public:
    // Null (and the reason in error) when the library, its entry or its ARA factory is missing,
    // or the factory refuses API generation 4. Initialises ARA at generation 4 until destroyed.
    static std::unique_ptr<PlugIn> load (const std::string& libraryPath, std::string* error = nullptr);
    ~PlugIn();

    const TandrixAUInterface& entry() const noexcept { return *au; }
    const TaraFactory& araFactory() const noexcept { return *factory; }

    // Runs the plug-in's message loop for about this long (0: what is pending, at least once), then
    // asks every document that polls for model updates, as a host's idle loop does.
    void pump (int milliseconds = 0);

    // Pumps until done() holds or the time is up; returns done().
    bool pumpUntil (const std::function<bool()>& done, int timeoutMilliseconds);

    PlugIn (const PlugIn&) = delete;
    PlugIn& operator= (const PlugIn&) = delete;

private:
    friend class Document;
    PlugIn() = default;

    void* library = nullptr;
    const TandrixAUInterface* au = nullptr;
    const TaraFactory* factory = nullptr;
    std::vector<Document*> documents;
};

//==============================================================================
// The host's model objects. The document owns them; their addresses stay valid until removed.
struct MusicalContext
{
    std::optional<std::string> name;
    int orderIndex = 0;
    TaraMusicalContextRef ref = nullptr;
};

struct Track
{
    std::optional<std::string> name; // no value: the host gives the track no name
    int orderIndex = 0;
    MusicalContext* musicalContext = nullptr; // none: the track belongs to no musical context
    TaraRegionSequenceRef ref = nullptr;
};

struct SourceData;

struct Source
{
    std::string persistentID;
    std::shared_ptr<SourceData> data;
    TaraAudioSourceRef ref = nullptr;
    bool sampleAccess = false;

    const Audio& audio() const noexcept;
};

struct Modification
{
    std::string persistentID;
    Source* source = nullptr;
    TaraAudioModificationRef ref = nullptr;
};

// Where a region plays: seconds on the timeline and on its modification's time axis.
struct Placement
{
    double startInPlaybackTime = 0.0;
    double durationInPlaybackTime = 0.0;
    double startInModificationTime = 0.0;
    double durationInModificationTime = 0.0;
};

struct Region
{
    int64_t id = 0; // unique in its document, also after removal
    Modification* modification = nullptr;
    Track* track = nullptr;
    Placement placement;
    TaraPlaybackRegionRef ref = nullptr;
    std::vector<Instance*> renderers; // instances whose playback renderer plays it
};

// What the plug-in told the host when asked for model updates.
struct ContentChange
{
    int64_t regionId = 0;
    const Region* region = nullptr; // null once the region has been removed
    TaraContentUpdateFlags flags = 0;
};

// What the plug-in asked of the host's transport.
struct PlaybackRequest
{
    enum class Kind { setPosition, startPlayback };
    Kind kind = Kind::setPosition;
    double seconds = 0.0;
};

// Archive reads or writes that touch this byte or any later one fail (-1: none fail).
struct ArchiveFault
{
    int64_t failFromByte = -1;
};

struct DocumentOptions
{
    std::string name = "Document";
    bool offerPlaybackController = true;
    bool offerModelUpdates = true;
    bool pollModelUpdates = true; // PlugIn::pump asks for model updates after running the loop
};

//==============================================================================
// One host document and the plug-in's document controller for it.
class Document
{
public:
    explicit Document (PlugIn&, DocumentOptions = {});
    ~Document();

    PlugIn& plugIn() const noexcept { return owner; }
    // False once closed (or when the plug-in made no controller).
    bool valid() const noexcept { return controllerInstance != nullptr; }

    // What the destructor does, with the records kept readable: removes whatever is left of the
    // model (children first) and destroys the document controller. Instances still bound to it
    // keep their roles until they go; release them first, so that their regions can leave them.
    void close();

    // The edit cycle: model changes belong inside it (the plug-in reports them otherwise).
    void beginEdit();
    void endEdit();
    bool isEditing() const noexcept { return editing; }

    // Property updates pass the call on as it is and keep the host's record only when the plug-in
    // took it (the plug-in checks them as the ARA library does, and reports what breaks a rule).
    void updateDocument (std::optional<std::string> name);
    MusicalContext& addMusicalContext (std::optional<std::string> name, int orderIndex);
    void updateMusicalContext (MusicalContext&, std::optional<std::string> name, int orderIndex);
    Track& addTrack (std::optional<std::string> name, int orderIndex, MusicalContext* = nullptr);
    // The track stays in its musical context.
    void updateTrack (Track&, std::optional<std::string> name, int orderIndex);
    // Sample access is switched on right after creation unless asked otherwise.
    Source& addSource (std::string persistentID, Audio audio, bool sampleAccess = true);
    // A source's properties change only while its sample access is off: switch it off first.
    // The new audio gives the sample rate, sample count and channel count.
    void updateSource (Source&, std::string persistentID, Audio audio);
    // Inside an edit, with sample access on or off: the source's samples change in place to audio
    // of the same shape (another shape is refused and recorded), and the plug-in hears of it with
    // the samples scope over the whole source (a null range). Reads under way meanwhile end on
    // the samples they began with.
    void updateSourceContent (Source&, Audio audio);
    // The call alone, as it is: the samples stay as they are.
    void updateSourceContent (Source&, const TaraContentTimeRange* range, TaraContentUpdateFlags flags);
    Modification& addModification (Source&, std::string persistentID);
    void updateModification (Modification&, std::string persistentID);
    Modification& cloneModification (Modification& original, std::string persistentID);
    Region& addRegion (Modification&, Track* track, Placement);
    void updateRegion (Region&, Placement, Track* track);

    // Removal passes the call on as it is: removing a parent before its children breaks a rule.
    // A region first leaves every playback renderer, as hosts do; release() the instances that
    // play it first, or it cannot leave them.
    void remove (Region&);
    void remove (Modification&);
    void remove (Source&);
    void remove (Track&);
    void remove (MusicalContext&);

    // Any time, outside edits too.
    void setSampleAccess (Source&, bool enabled);
    void setReadFailure (Source&, bool failing);
    void setReadDelay (Source&, int milliseconds); // each read of the source's audio takes as long, as a slow disk's
    int64_t readCount (const Source&) const;

    // Archives. store: null on failure. restore runs inside an edit of its own unless one is open;
    // idMap pairs (archived persistent ID, current persistent ID) and restores only those.
    std::optional<std::vector<uint8_t>> store (const std::vector<Modification*>* only = nullptr, ArchiveFault = {});
    bool restore (const std::vector<uint8_t>& archive,
                  const std::vector<std::pair<std::string, std::string>>* idMap = nullptr, ArchiveFault = {});
    // Restores only the listed archived IDs, each into the current modification of the same ID:
    // the filter's list of current IDs is null.
    bool restoreOnly (const std::vector<uint8_t>& archive, const std::vector<std::string>& archivedIDs);

    // Asks the plug-in for the content changes it holds.
    void notifyModelUpdates();

    std::vector<ContentChange> contentChanges() const;
    std::vector<PlaybackRequest> playbackRequests() const;
    std::vector<std::string> violations() const; // "call: diagnosis"
    void clearRecords();

    const std::vector<std::unique_ptr<MusicalContext>>& musicalContexts() const noexcept { return contextList; }
    const std::vector<std::unique_ptr<Track>>& tracks() const noexcept { return trackList; }
    const std::vector<std::unique_ptr<Source>>& sources() const noexcept { return sourceList; }
    const std::vector<std::unique_ptr<Modification>>& modifications() const noexcept { return modificationList; }
    const std::vector<std::unique_ptr<Region>>& regions() const noexcept { return regionList; }

    // The raw interface, for testing the rules themselves.
    const TaraDocumentControllerInstance& controller() const noexcept { return *controllerInstance; }

    Document (const Document&) = delete;
    Document& operator= (const Document&) = delete;

private:
    friend class PlugIn;
    friend class Instance;
    friend struct HostCallbacks;

    const TaraDocumentControllerInterface& dc() const noexcept { return *controllerInstance->documentControllerInterface; }
    TaraDocumentControllerRef dcRef() const noexcept { return controllerInstance->documentControllerRef; }
    void removeAll();
    bool restoreWith (const std::vector<uint8_t>& archive, const TaraRestoreObjectsFilter*, ArchiveFault);

    bool passUpdate (const std::function<void()>& call);

    template <typename Object, typename Ref>
    void passRemoval (void (*destroy) (TaraDocumentControllerRef, Ref), Object&, std::vector<std::unique_ptr<Object>>&);

    PlugIn& owner;
    DocumentOptions options;
    TaraDocumentControllerHostInstance hostInstance {};
    const TaraDocumentControllerInstance* controllerInstance = nullptr;
    bool editing = false;
    int64_t nextRegionId = 1;

    std::vector<std::unique_ptr<MusicalContext>> contextList;
    std::vector<std::unique_ptr<Track>> trackList;
    std::vector<std::unique_ptr<Source>> sourceList;
    std::vector<std::unique_ptr<Modification>> modificationList;
    std::vector<std::unique_ptr<Region>> regionList;
    std::vector<Instance*> boundInstances;

    mutable std::mutex recordsMutex;
    std::vector<ContentChange> changes;
    std::vector<PlaybackRequest> requests;
    std::vector<std::string> violationList;
};

//==============================================================================
// What the host's play head reports for one block.
struct Transport
{
    bool hasPlayHead = true;  // false: the instance gets no play head at all
    bool hasPosition = true;  // false: the play head reports no position
    bool playing = true;
    bool hasTime = true;      // the position carries its time in samples and in seconds
};

struct RenderOptions
{
    int blockSize = 512;          // at most the prepared maximum
    bool offline = false;         // the instance renders offline (non-realtime)
    bool paceInRealTime = false;  // each block waits for its wall-clock time, as a sound card would
    Transport transport {};
};

// One plug-in instance (an Audio Unit), with its own audio thread.
class Instance
{
public:
    explicit Instance (PlugIn&);
    ~Instance();

    bool valid() const noexcept { return handle != nullptr; }
    TandrixAUInstance auInstance() const noexcept { return handle; }
    const TandrixAUInterface& entry() const noexcept { return owner.entry(); }

    // Binds to the document's controller: knownRoles 0 gives all three roles.
    bool bind (Document&, TaraPlugInInstanceRoleFlags knownRoles = 0, TaraPlugInInstanceRoleFlags assignedRoles = 0);
    const TaraPlugInExtensionInstance* extension() const noexcept { return bound; }

    // The playback renderer's regions (message thread). A renderer's regions change only while
    // the instance is not prepared: release() first, prepare() again after. A change while prepared
    // is recorded as a violation of the document the instance is bound to and not passed on.
    void addToRenderer (Region&);
    void removeFromRenderer (Region&);
    bool isPrepared() const noexcept { return prepared; }

    bool setLayout (int inputChannels, int outputChannels);
    bool prepare (double sampleRate, int maximumBlockSize);
    void release();
    double sampleRate() const noexcept { return rate; }

    // One block at timeInSamples on the audio thread; channels carry the input in and the output out.
    void renderBlock (std::vector<std::vector<float>>& channels, int64_t timeInSamples,
                      const Transport& = {}, bool offline = false);

    // numSamples of the timeline from startSample, block after block on the audio thread, with the
    // host's input (silence when null; its channel count decides the output's, else the output bus').
    Audio render (int64_t startSample, int64_t numSamples, const RenderOptions& = {}, const Audio* input = nullptr);

    std::thread::id audioThreadId() const noexcept { return audioThread.get_id(); }

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

private:
    friend class Document;

    void runOnAudioThread (std::function<void()> job);
    bool refusesRendererChange (const char* call);
    void audioThreadLoop();

    PlugIn& owner;
    TandrixAUInstance handle = nullptr;
    Document* document = nullptr;
    const TaraPlugInExtensionInstance* bound = nullptr;
    double rate = 0.0;
    int maxBlock = 0;
    bool prepared = false;

    std::mutex jobMutex;
    std::condition_variable jobReady;
    std::function<void()> job;
    bool quit = false;
    std::atomic<bool> jobDone { true };
    std::thread audioThread;
};

} // namespace tarahost
