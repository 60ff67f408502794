// A minimal ARA plug-in for testing the stand-ins through a host: a processor that hands its
// blocks to a playback renderer playing its regions' source audio, and a document controller that
// keeps a journal of what the host did to it.
//
// The only way in and out is the host's own: the controller takes commands from any archive the
// host restores (one per line) and writes its journal into any archive the host stores.
//   seek <seconds> | play      ask the host's playback controller
//   notify | notify-async      content change (samples) of every region, now or by callAsync
//   timer <ms>                 the same from a juce::Timer tick
//   map <archived id>          which current modification the restore filter gives for that id
//   probe | probe-thread       read every source: first and last samples, around its ends
//                              (probe-thread reads on another thread)
//   reader-off-thread          make and destroy a reader of every source on another thread,
//                              which breaks the readers' thread rule
//   tracks                     the document's tracks in document order: name:orderIndex:regions
//   document                   the document's name
//   contexts                   the musical contexts: name:orderIndex:their tracks' names
#include "ARA.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace probe
{

class ProbeController;

// Sequence names can be null; a null name becomes "(none)", so every journal and listing line has
// a token in that place.
std::string nameOf (const ara::ARARegionSequence& sequence)
{
    const char* name = sequence.getName();
    return name != nullptr ? name : "(none)";
}

// Editor view that stays in its controller's views list for as long as it exists, so a store can
// report how many views exist and how many have their editor open.
class ProbeEditorView : public ara::ARAEditorView
{
public:
    ProbeEditorView (ara_sdk::PlugIn::DocumentController*, std::vector<ProbeEditorView*>& registry);
    ~ProbeEditorView() override;

private:
    // Refers to the controller's views member, so that list must outlive every view registered in
    // it.
    std::vector<ProbeEditorView*>& views;
};

ProbeEditorView::ProbeEditorView (ara_sdk::PlugIn::DocumentController* dc, std::vector<ProbeEditorView*>& registry)
    : ara::ARAEditorView (dc), views (registry)
{
    // Added on construction and removed in the destructor, so the list holds exactly the live
    // views.
    views.push_back (this);
}

ProbeEditorView::~ProbeEditorView()
{
    views.erase (std::find (views.begin(), views.end(), this));
}

// Plays each region's own source audio where the region lies on the timeline.
class ProbeRenderer : public ara::ARAPlaybackRenderer
{
public:
    using ara::ARAPlaybackRenderer::ARAPlaybackRenderer;

    // Sets the rate, sizes the scratch buffer and rebuilds the readers; processBlock only looks
    // readers up and never makes them, so this must run first. Regions that share an audio source
    // share one reader.
    void prepareToPlay (double rate, int maximumSamplesPerBlock, int, juce::AudioProcessor::ProcessingPrecision,
                        AlwaysNonRealtime) override
    {
        sampleRate = rate;
        // Eight channels, the same cap processBlock puts on a source's channel count, so a read
        // never asks for more channels than the scratch buffer has.
        scratch.setSize (8, maximumSamplesPerBlock);
        readers.clear();

        for (auto* region : getPlaybackRegions())
        {
            auto* source = region->getAudioModification()->getAudioSource();

            // Makes only one reader per source, even when several regions use that source.
            if (readers.count (source) == 0)
                readers[source] = std::make_unique<ara::ARAAudioSourceReader> (source);
        }
    }

    // Without readers, processBlock returns false for every region that overlaps a block until
    // prepareToPlay runs again.
    void releaseResources() override { readers.clear(); }

    // Clears the block, then adds each region's overlap with it; returns false if any overlapping
    // region had no reader or a failed read, while the other regions still play.
    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime,
                       const juce::AudioPlayHead::PositionInfo& position) noexcept override
    {
        buffer.clear();

        // Stopped transport: silence and success.
        if (! position.getIsPlaying())
            return true;

        // A host that reports no time is treated as being at sample 0.
        const juce::int64 blockStart = position.getTimeInSamples().orFallback (0);
        const auto blockEnd = blockStart + buffer.getNumSamples();
        bool success = true;

        for (auto* region : getPlaybackRegions())
        {
            // Region bounds are rounded to the nearest sample at the playback rate: a start of
            // 1.00001 s at 44100 Hz gives 44100.44, plus 0.5, floored to 44100.
            const auto regionStart = (juce::int64) std::floor (region->getStartInPlaybackTime() * sampleRate + 0.5);
            const auto regionEnd = (juce::int64) std::floor (region->getEndInPlaybackTime() * sampleRate + 0.5);
            // Overlap of region and block. For block 44200..44712 and region start 44100, from is
            // 44200, to is 44712, n is 412, and the samples land at buffer offset 0. n is also
            // capped at the scratch length.
            const auto from = juce::jmax (regionStart, blockStart);
            const auto to = juce::jmin (regionEnd, blockEnd);
            const auto n = (int) juce::jmin ((juce::int64) scratch.getNumSamples(), to - from);

            // The region does not touch this block.
            if (n <= 0)
                continue;

            auto* source = region->getAudioModification()->getAudioSource();
            auto found = readers.find (source);

            // The source got no reader in prepareToPlay, for example because its region came
            // later.
            if (found == readers.end())
            {
                success = false;
                continue;
            }

            // At least one channel and at most the eight scratch channels.
            const auto channels = juce::jlimit (1, 8, (int) source->getChannelCount());
            // The region's start inside its modification, in source samples and rounded the same
            // way, plus how far into the region the overlap begins. In the example above that is
            // 100 more.
            const auto readStart = (juce::int64) std::floor (region->getStartInAudioModificationTime() * source->getSampleRate() + 0.5)
                                 + (from - regionStart);

            if (! found->second->read (scratch.getArrayOfWritePointers(), channels, readStart, n))
            {
                success = false;
                continue;
            }

            // Output channels beyond the source's last channel repeat that channel, so a mono
            // source feeds both stereo outputs from channel 0. addFrom sums overlapping regions.
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.addFrom (c, (int) (from - blockStart), scratch, juce::jmin (c, channels - 1), 0, n);
        }

        return success;
    }

private:
    // Used until the first prepareToPlay.
    double sampleRate = 44100.0;
    juce::AudioBuffer<float> scratch;
    std::map<ara::ARAAudioSource*, std::unique_ptr<ara::ARAAudioSourceReader>> readers;
};

class ProbeModification : public ara::ARAAudioModification
{
public:
    ProbeModification (ara::ARAAudioSource* source, ara_sdk::ARAAudioModificationHostRef hostRef,
                       const ara::ARAAudioModification* toClone)
        : ara::ARAAudioModification (source, hostRef, toClone),
          clonedFrom (toClone != nullptr ? toClone->getPersistentID() : "")
    {
    }

    // Persistent ID of the modification this one was cloned from, or empty for a fresh one; it is
    // taken once, at construction.
    const std::string clonedFrom;
};

// Journals each host callback it overrides, runs the commands found in restored archives and
// writes the journal when storing. Nothing removes journal entries, so each store writes every
// entry since the controller was made.
class ProbeController : public ara::ARADocumentControllerSpecialisation,
                        private juce::Timer
{
public:
    using ara::ARADocumentControllerSpecialisation::ARADocumentControllerSpecialisation;

    // Stopping the timer first means no tick runs during destruction. Clearing the master
    // reference nulls every WeakReference given to callAsync, so a queued notify-async does
    // nothing.
    ~ProbeController() override
    {
        stopTimer();
        masterReference.clear();
    }

    void willBeginEditing (ara::ARADocument*) override { note ("begin"); }
    void didEndEditing (ara::ARADocument*) override { note ("end"); }

    void willDestroyPlaybackRegion (ara::ARAPlaybackRegion*) override { note ("destroy-region"); }

    // Journals the source's current ID, the incoming ID and the incoming sample count, before the
    // update.
    void willUpdateAudioSourceProperties (ara::ARAAudioSource* source, ara::ARAAudioSource::PropertiesPtr properties) override
    {
        note ("update-source " + source->getPersistentID() + " -> " + properties->persistentID + " "
              + std::to_string (properties->sampleCount));
    }

    // Journals the scopes as their integer flags.
    void doUpdateAudioSourceContent (ara::ARAAudioSource* source, ara::ARAContentUpdateScopes scopes) override
    {
        std::string line ("update-content ");
        line += source->getPersistentID();
        line += " flags=" + std::to_string (scopes.toFlags());
        note (std::move (line));
    }

    void willUpdateAudioModificationProperties (ara::ARAAudioModification* modification,
                                                ara::ARAAudioModification::PropertiesPtr properties) override
    {
        note ("update-modification " + modification->getPersistentID() + " -> " + properties->persistentID);
    }

    void willDestroyRegionSequence (ara::ARARegionSequence* sequence) override
    {
        note ("destroy-track " + nameOf (*sequence));
    }

protected:
    // Journals "create-modification", or "clone-modification" with the original's ID; the new
    // object is handed back to the base class.
    ara::ARAAudioModification* doCreateAudioModification (ara::ARAAudioSource* source, ara_sdk::ARAAudioModificationHostRef hostRef,
                                                          const ara::ARAAudioModification* toClone) override
    {
        auto* modification = new ProbeModification (source, hostRef, toClone);
        note (toClone != nullptr ? "clone-modification " + modification->clonedFrom : std::string ("create-modification"));
        return modification;
    }

    ara::ARAPlaybackRenderer* doCreatePlaybackRenderer() override
    {
        note ("create-playback-renderer");
        return new ProbeRenderer (getDocumentController());
    }

    // Only journals; the base class makes the renderer.
    ara::ARAEditorRenderer* doCreateEditorRenderer() override
    {
        note ("create-editor-renderer");
        return ara::ARADocumentControllerSpecialisation::doCreateEditorRenderer();
    }

    // The view gets this controller's views list, which doStoreObjectsToStream counts.
    ara::ARAEditorView* doCreateEditorView() override
    {
        note ("create-editor-view");
        return new ProbeEditorView (getDocumentController(), views);
    }

    // Reads the whole stream as text first, then journals its size and whether the host's read
    // failed. Commands still run from whatever text arrived, but the result is false when the read
    // failed.
    bool doRestoreObjectsFromStream (ara::ARAInputStream& input, const ara::ARARestoreObjectsFilter* filter) override
    {
        const auto text = input.readEntireStreamAsString().toStdString();
        note ("restore bytes=" + std::to_string (text.size()) + " failed=" + std::to_string (input.failed() ? 1 : 0));

        std::istringstream lines (text);
        std::string line;

        // One command per line; lines that match no command do nothing.
        while (std::getline (lines, line))
            run (line, filter);

        return ! input.failed();
    }

    // Writes "store <id>" for each modification the filter names, then the journal, then the open
    // and total views, e.g. "views 1/2". Returns the host write's result.
    bool doStoreObjectsToStream (ara::ARAOutputStream& output, const ara::ARAStoreObjectsFilter* filter) override
    {
        std::string text;

        for (auto* modification : filter->getAudioModificationsToStore<ProbeModification>())
            text += std::string ("store ") + modification->getPersistentID() + "\n";

        for (auto& line : journal)
            text += line + "\n";

        int open = 0;

        for (auto* view : views)
            open += view->isEditorOpen() ? 1 : 0;

        text += "views " + std::to_string (open) + "/" + std::to_string (views.size()) + "\n";
        return output.write (text.data(), text.size());
    }

private:
    void note (std::string line) { journal.push_back (std::move (line)); }

    // Walks source, then modification, then playback region, so every region of the document gets
    // a samples content change.
    void notifyAll()
    {
        for (auto* source : getDocument()->getAudioSources())
            for (auto* modification : source->getAudioModifications())
                for (auto* region : modification->getPlaybackRegions())
                    region->notifyContentChanged (ara::ARAContentUpdateScopes::samplesAreAffected(), true);
    }

    // Stops at the first tick, so "timer <ms>" notifies only once.
    void timerCallback() override
    {
        stopTimer();
        note ("timer");
        notifyAll();
    }

    // Joins the values with commas at three decimals, e.g. "0.000,0.500".
    static std::string samples (const float* values, int count)
    {
        std::string text;

        for (int i = 0; i < count; ++i)
            text += (i > 0 ? "," : "") + juce::String (values[i], 3).toStdString();

        return text;
    }

    // Reads four samples of channel 0 around each end. Starting at -2 covers two samples before
    // the start and the first two; for 100 samples the tail reads 98 to 101, the last two and two
    // past the end. The buffers start zeroed.
    static std::string probeReader (ara::ARAAudioSourceReader& reader, juce::int64 sampleCount)
    {
        float head[4] {}, tail[4] {};
        float* headChannel[] { head };
        float* tailChannel[] { tail };
        const bool headOk = reader.read (headChannel, 1, -2, 4);
        const bool tailOk = reader.read (tailChannel, 1, sampleCount - 2, 4);

        return "valid=" + std::to_string (reader.isValid() ? 1 : 0)
             + " head=" + std::to_string (headOk ? 1 : 0) + ":" + samples (head, 4)
             + " tail=" + std::to_string (tailOk ? 1 : 0) + ":" + samples (tail, 4);
    }

    // Makes one reader per source on the calling thread and journals "probe <id>" with the result
    // of probeReader.
    void probe (bool onAnotherThread)
    {
        for (auto* source : getDocument()->getAudioSources())
        {
            auto reader = std::make_unique<ara::ARAAudioSourceReader> (source);
            std::string result;

            if (onAnotherThread)
            {
                // Read there, but made and destroyed here: readers listen to their source.
                std::thread worker ([&reader, &result, count = source->getSampleCount()]
                {
                    // The worker captures reader and result by reference; join() returns before
                    // either leaves scope.
                    result = probeReader (*reader, count);
                });
                worker.join();
            }
            else
            {
                result = probeReader (*reader, source->getSampleCount());
            }

            note (std::string ("probe ") + source->getPersistentID() + " " + result);
        }
    }

    void listTracks()
    {
        std::string text = "tracks";

        for (auto* sequence : getDocument()->getRegionSequences())
            text += " " + nameOf (*sequence) + ":"
                  + std::to_string (sequence->getOrderIndex()) + ":" + std::to_string (sequence->getPlaybackRegions().size());

        note (text);
    }

    // The first word is the command and the second its argument, which may be empty.
    void run (const std::string& line, const ara::ARARestoreObjectsFilter* filter)
    {
        std::istringstream words (line);
        std::string command, argument;
        words >> command >> argument;

        // May be null; seek and play check this before they use it.
        auto* playback = getDocumentController()->getHostPlaybackController();

        if ((command == "seek" || command == "play") && playback == nullptr)
            note ("no-playback-controller");
        else if (command == "seek")
            playback->requestSetPlaybackPosition (std::stod (argument));
        else if (command == "play")
            playback->requestStartPlayback();
        else if (command == "notify")
            notifyAll();
        else if (command == "notify-async")
            juce::MessageManager::callAsync ([self = juce::WeakReference<ProbeController> (this)]
            {
                // The controller may be gone by the time the message thread runs this; the weak
                // reference is null then.
                if (self != nullptr)
                {
                    self->note ("async");
                    self->notifyAll();
                }
            });
        else if (command == "timer")
            startTimer (std::stoi (argument));
        else if (command == "map")
        {
            // Asks the restore filter which current modification carries the state archived under
            // the given ID; null is journaled as "none".
            auto* target = filter->getAudioModificationToRestoreStateWithID<ProbeModification> (argument.c_str());
            note ("map " + argument + " -> " + (target != nullptr ? target->getPersistentID() : "none"));
        }
        else if (command == "reader-off-thread")
            for (auto* source : getDocument()->getAudioSources())
                std::thread ([source] { ara::ARAAudioSourceReader reader (source); }).join();
        else if (command == "probe" || command == "probe-thread")
            probe (command == "probe-thread");
        else if (command == "tracks")
            listTracks();
        else if (command == "contexts")
        {
            // Each context is written as "name:index:" followed by its sequences, each with a
            // trailing comma. A "?" marks a sequence whose own musical context is not the one
            // listing it.
            std::string text = "contexts";

            for (auto* context : getDocument()->getMusicalContexts())
            {
                const char* name = context->getName();
                text += std::string (" ") + (name != nullptr ? name : "(none)") + ":" + std::to_string (context->getOrderIndex()) + ":";

                for (auto* sequence : context->getRegionSequences())
                    text += nameOf (*sequence) + (sequence->getMusicalContext() == context ? "" : "?") + ",";
            }

            note (text);
        }
        else if (command == "document")
        {
            const char* name = getDocument()->getName();
            note (std::string ("document ") + (name != nullptr ? name : "(none)"));
        }
    }

    std::vector<std::string> journal;
    // Filled and emptied only by ProbeEditorView's constructor and destructor.
    std::vector<ProbeEditorView*> views;

    // Provides the masterReference that the destructor clears.
    JUCE_DECLARE_WEAK_REFERENCEABLE (ProbeController)
};

//==============================================================================
class ProbeProcessor;

// A plain black editor with the ARA editor extension attached.
class ProbeEditor : public juce::AudioProcessorEditor,
                    public ara::AudioProcessorEditorARAExtension
{
public:
    explicit ProbeEditor (juce::AudioProcessor& p)
        : juce::AudioProcessorEditor (&p), ara::AudioProcessorEditorARAExtension (&p)
    {
        setSize (320, 200);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

class ProbeProcessor : public juce::AudioProcessor,
                       public ara::AudioProcessorARAExtension
{
public:
    // Stereo input and output by default; isBusesLayoutSupported also allows mono.
    ProbeProcessor()
        : juce::AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                                 .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override { return "ARA probe"; }

    // Forwards only when the ARA binding has a playback renderer; otherwise nothing is prepared.
    void prepareToPlay (double sampleRate, int maximumBlockSize) override
    {
        if (auto* renderer = getPlaybackRenderer())
            renderer->prepareToPlay (sampleRate, maximumBlockSize, getMainBusNumOutputChannels(), getProcessingPrecision());
    }

    void releaseResources() override
    {
        if (auto* renderer = getPlaybackRenderer())
            renderer->releaseResources();
    }

    using juce::AudioProcessor::processBlock;

    // With no playhead or no position, the default PositionInfo is not playing, so the renderer
    // writes silence. Without a renderer the buffer is left as the host passed it.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        juce::AudioPlayHead::PositionInfo position;

        if (auto* head = getPlayHead())
            if (auto reported = head->getPosition())
                position = *reported;

        if (auto* renderer = getPlaybackRenderer())
            renderer->processBlock (buffer, isNonRealtime() ? Realtime::no : Realtime::yes, position);
    }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        const auto out = layouts.getMainOutputChannelSet();
        // Mono or stereo output, with the input in the same layout.
        return (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo())
            && layouts.getMainInputChannelSet() == out;
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return new ProbeEditor (*this); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    // No plug-in state of its own; the controller's state goes only through ARA archives.
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

} // namespace probe

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new probe::ProbeProcessor();
}

const ara_sdk::ARAFactory* JUCE_CALLTYPE createARAFactory()
{
    // Makes the ARA factory whose document controllers are ProbeController.
    return ara::ARADocumentControllerSpecialisation::createARAFactory<probe::ProbeController>();
}
