// The Audio Unit entry compiled into every plug-in library (tandrix_add_au_plugin): wraps the
// plug-in's processor, made by its createPluginFilter(), in the C interface of TandrixAU.h.
#include "TandrixAU.h"
#include "tara.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using JuceRuntime = juce::SharedResourcePointer<juce::ScopedJuceInitialiser_GUI>;

// Answers the processor's play-head questions with what the host reported for the current block.
class HostPlayHead : public juce::AudioPlayHead
{
public:
    // Returns nothing at all when the host reported no position. Otherwise it sets the playing
    // flag and only the sample and second times whose own flags are set, so every other
    // PositionInfo field stays unset for the processor.
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (state.hasPosition == 0)
            return {};

        PositionInfo info;
        info.setIsPlaying (state.isPlaying != 0);

        if (state.hasTimeInSamples != 0)
            info.setTimeInSamples (state.timeInSamples);

        if (state.hasTimeInSeconds != 0)
            info.setTimeInSeconds (state.timeInSeconds);

        return info;
    }

    // Copied from the host's state by render() before each processBlock(). When a block comes with
    // no play head, the processor is detached from this object instead, so stale values are never
    // read.
    TandrixAUPlayHeadState state {};
};

// Everything one created plug-in needs. The opaque handle the C interface passes around is a
// pointer to one of these.
struct Instance
{
    // As JUCE's wrappers do: the processor forgets its editor before the editor goes.
    void deleteEditor()
    {
        if (editor != nullptr)
            processor->editorBeingDeleted (editor.get());

        editor.reset();
    }

    JuceRuntime juceRuntime; // first in, last out: JUCE lives as long as anything of the instance
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    HostPlayHead playHead;
    // Reused for every block and cleared before each one. So the processor never receives MIDI
    // here, and any MIDI it writes is discarded.
    juce::MidiBuffer midi;
    // Cached at creation so the pointer getName() returns stays valid for the instance's lifetime.
    std::string name;
    // Keeps each string getProgramName() returns alive after the call, because the caller only
    // receives a c_str() pointer.
    std::vector<std::string> programNames;
};

Instance& get (TandrixAUInstance handle)
{
    // Does no checking: the handle must come from createInstance() and must not have been passed
    // to destroyInstance() yet.
    return *reinterpret_cast<Instance*> (handle);
}

juce::AudioChannelSet channelSetFor (int32_t channels)
{
    // A count of 0 or less disables the bus. Positive counts map to JUCE's canonical set, for
    // example 1 to mono and 2 to stereo.
    return channels <= 0 ? juce::AudioChannelSet::disabled() : juce::AudioChannelSet::canonicalChannelSet ((int) channels);
}

void runMessageLoop (int32_t milliseconds)
{
    // Holding the runtime for the loop's duration keeps JUCE initialised even when no instance is
    // alive.
    JuceRuntime runtime;
    juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) milliseconds);
}

TandrixAUInstance createInstance()
{
    auto instance = std::make_unique<Instance>();

    // Makes the new processor report itself as an Audio Unit. The type is reset straight after, so
    // processors created later elsewhere are not tagged the same way.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_AudioUnit);
    instance->processor.reset (::createPluginFilter());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    // On failure the unique_ptr frees the half-built instance.
    if (instance->processor == nullptr)
        return nullptr;

    instance->name = instance->processor->getName().toStdString();
    return reinterpret_cast<TandrixAUInstance> (instance.release());
}

void destroyInstance (TandrixAUInstance handle)
{
    if (handle == nullptr)
        return;

    auto* instance = &get (handle);
    // The editor goes first because editorBeingDeleted() is called on the processor, which must
    // still exist.
    instance->deleteEditor();
    instance->processor.reset();
    delete instance;
}

const char* getName (TandrixAUInstance h) { return get (h).name.c_str(); }
int32_t getNumPrograms (TandrixAUInstance h) { return get (h).processor->getNumPrograms(); }
int32_t getCurrentProgram (TandrixAUInstance h) { return get (h).processor->getCurrentProgram(); }
void setCurrentProgram (TandrixAUInstance h, int32_t index) { get (h).processor->setCurrentProgram ((int) index); }

const char* getProgramName (TandrixAUInstance h, int32_t index)
{
    auto& instance = get (h);
    // jmax clamps a negative program count to 0, so every index is then rejected.
    const auto count = juce::jmax (0, instance.processor->getNumPrograms());

    if (index < 0 || index >= count)
        return nullptr;

    // Growing or shrinking to the current count keeps names already fetched for other indices.
    instance.programNames.resize ((size_t) count);
    instance.programNames[(size_t) index] = instance.processor->getProgramName ((int) index).toStdString();
    return instance.programNames[(size_t) index].c_str();
}

int32_t getNumParameters (TandrixAUInstance h) { return get (h).processor->getParameters().size(); }
TaraBool acceptsMidi (TandrixAUInstance h) { return get (h).processor->acceptsMidi() ? 1 : 0; }
TaraBool producesMidi (TandrixAUInstance h) { return get (h).processor->producesMidi() ? 1 : 0; }
double getTailSeconds (TandrixAUInstance h) { return get (h).processor->getTailLengthSeconds(); }
int32_t getNumBuses (TandrixAUInstance h, TaraBool isInput) { return get (h).processor->getBusCount (isInput != 0); }

int32_t getBusChannels (TandrixAUInstance h, TaraBool isInput, int32_t busIndex)
{
    auto* bus = get (h).processor->getBus (isInput != 0, (int) busIndex);
    // An index outside the processor's buses yields -1 rather than a channel count.
    return bus != nullptr ? bus->getNumberOfChannels() : -1;
}

TaraBool setBusLayout (TandrixAUInstance h, int32_t inputChannels, int32_t outputChannels)
{
    auto& processor = *get (h).processor;
    auto layout = processor.getBusesLayout();

    // Only the first bus on each side is changed. A side with no buses accepts only a request of 0
    // or fewer channels; for example, asking an instrument with no inputs for 2 inputs fails with
    // 0.
    if (! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference (0) = channelSetFor (inputChannels);
    else if (inputChannels > 0)
        return 0;

    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = channelSetFor (outputChannels);
    else if (outputChannels > 0)
        return 0;

    // The processor may still refuse the layout; its answer is passed back as 0 or 1.
    return processor.setBusesLayout (layout) ? 1 : 0;
}

// Returns the full state size even when the buffer is smaller. Saving a 1000-byte state into a
// capacity of 256 copies 256 bytes and returns 1000, so a caller can pass null first to learn the
// size.
int64_t getState (TandrixAUInstance h, uint8_t* buffer, int64_t capacity)
{
    juce::MemoryBlock state;
    get (h).processor->getStateInformation (state);

    if (buffer != nullptr && capacity > 0)
        std::memcpy (buffer, state.getData(), (size_t) juce::jmin ((int64_t) state.getSize(), capacity));

    return (int64_t) state.getSize();
}

void setState (TandrixAUInstance h, const uint8_t* data, int64_t size)
{
    // The 64-bit size is narrowed to int for JUCE.
    get (h).processor->setStateInformation (data, (int) size);
}

const TaraFactory* getARAFactory (TandrixAUInstance)
{
    return ::createARAFactory();
}

const TaraPlugInExtensionInstance* bindToDocumentController (TandrixAUInstance h, TaraDocumentControllerRef controller,
                                                             TaraPlugInInstanceRoleFlags knownRoles,
                                                             TaraPlugInInstanceRoleFlags assignedRoles)
{
    // Yields null when the processor does not implement the ARA extension.
    auto* extension = dynamic_cast<tara::AudioProcessorARAExtension*> (get (h).processor.get());
    return extension != nullptr ? extension->bindToARA (controller, knownRoles, assignedRoles) : nullptr;
}

void setOfflineRender (TandrixAUInstance h, TaraBool offline)
{
    get (h).processor->setNonRealtime (offline != 0);
}

TaraBool prepare (TandrixAUInstance h, double sampleRate, int32_t maximumFramesPerSlice)
{
    if (sampleRate <= 0.0 || maximumFramesPerSlice <= 0)
        return 0;

    auto& processor = *get (h).processor;
    // Setting the rate and block size first means getSampleRate() and getBlockSize() already
    // answer correctly inside prepareToPlay().
    processor.setRateAndBufferSizeDetails (sampleRate, (int) maximumFramesPerSlice);
    processor.prepareToPlay (sampleRate, (int) maximumFramesPerSlice);
    return 1;
}

void release (TandrixAUInstance h)
{
    get (h).processor->releaseResources();
}

void render (TandrixAUInstance h, float* const* channels, int32_t numChannels, int32_t numFrames,
             const TandrixAUPlayHeadState* playHead)
{
    auto& instance = get (h);

    if (playHead != nullptr)
        instance.playHead.state = *playHead;

    // With no play head from the host, the processor's play head is cleared so it cannot read the
    // previous block's position.
    instance.processor->setPlayHead (playHead != nullptr ? &instance.playHead : nullptr);

    // Refers to the host's channels; up to 32 channels this allocates nothing.
    juce::AudioBuffer<float> buffer (channels, (int) numChannels, (int) numFrames);
    instance.midi.clear();
    instance.processor->processBlock (buffer, instance.midi);
}

TaraBool hasEditor (TandrixAUInstance h) { return get (h).processor->hasEditor() ? 1 : 0; }

TaraBool openEditor (TandrixAUInstance h, int32_t* width, int32_t* height)
{
    auto& instance = get (h);

    // The editor is created only once. Opening it again just reports the existing editor's width
    // and height.
    if (instance.editor == nullptr && instance.processor->hasEditor())
        instance.editor.reset (instance.processor->createEditorIfNeeded());

    if (instance.editor == nullptr)
        return 0;

    if (width != nullptr)
        *width = instance.editor->getWidth();

    if (height != nullptr)
        *height = instance.editor->getHeight();

    return 1;
}

void closeEditor (TandrixAUInstance h)
{
    get (h).deleteEditor();
}

// Initialised by position, so the order must match the field order of TandrixAUInterface.
constexpr TandrixAUInterface entryInterface {
    TANDRIX_AU_INTERFACE_VERSION,
    runMessageLoop,
    createInstance,
    destroyInstance,
    getName,
    getNumPrograms,
    getCurrentProgram,
    setCurrentProgram,
    getProgramName,
    getNumParameters,
    acceptsMidi,
    producesMidi,
    getTailSeconds,
    getNumBuses,
    getBusChannels,
    setBusLayout,
    getState,
    setState,
    getARAFactory,
    bindToDocumentController,
    setOfflineRender,
    prepare,
    release,
    render,
    hasEditor,
    openEditor,
    closeEditor
};

} // namespace

extern "C" __attribute__ ((visibility ("default"))) const TandrixAUInterface* TANDRIXAUFactory (void)
{
    return &entryInterface;
}

// Hands out the same table as TANDRIXAUFactory under a second exported name.
extern "C" __attribute__ ((visibility ("default"))) const TandrixAUInterface* JuceAUFactory (void)
{
    return &entryInterface;
}
