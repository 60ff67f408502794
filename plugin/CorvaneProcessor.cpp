#include "CorvaneProcessor.h"

#include "CorvaneEditor.h"

#include <cmath>

CorvaneProcessor::CorvaneProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

// The ARA extension releases the instance's renderers and editor view through their document
// controller before the processor base goes.
CorvaneProcessor::~CorvaneProcessor() = default;

const juce::String CorvaneProcessor::getName() const
{
    return "TANDRIX";
}

// Unbound there is nothing to prepare: the processor itself keeps no audio state.
void CorvaneProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    if (! isBoundToARA())
        return;

    const auto* mainOutput = getBus (false, 0);
    const auto channels = mainOutput != nullptr ? mainOutput->getNumberOfChannels() : 0;
    const auto precision = getProcessingPrecision();
    constexpr auto alwaysNonRealtime = ara::ARARenderer::AlwaysNonRealtime::no;

    if (auto* renderer = getPlaybackRenderer())
        renderer->prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock, channels, precision, alwaysNonRealtime);

    if (auto* renderer = getEditorRenderer())
        renderer->prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock, channels, precision, alwaysNonRealtime);
}

void CorvaneProcessor::releaseResources()
{
    if (! isBoundToARA())
        return;

    if (auto* renderer = getPlaybackRenderer())
        renderer->releaseResources();

    if (auto* renderer = getEditorRenderer())
        renderer->releaseResources();
}

// Audio thread: no locks, no allocation, only atomic stores of the play state.
void CorvaneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    recordPlayState();

    const auto realtime = isNonRealtime() ? Realtime::no : Realtime::yes;
    const auto position = currentPosition();

    // Unbound, the host's input leaves as output untouched.
    if (! isBoundToARA())
        return;

    if (auto* renderer = getPlaybackRenderer())
        renderer->processBlock (buffer, realtime, position);

    if (auto* renderer = getEditorRenderer())
        renderer->processBlock (buffer, realtime, position);
}

// Only a block whose play head reports a position changes the stored state; the time is kept when
// the position carries none, the play state is taken either way.
void CorvaneProcessor::recordPlayState()
{
    auto* playHead = getPlayHead();

    if (playHead == nullptr)
        return;

    const auto position = playHead->getPosition();

    if (! position.hasValue())
        return;

    // A time that is no number, or infinite, is no position: the last one stays.
    if (const auto seconds = position->getTimeInSeconds(); seconds.hasValue() && std::isfinite (*seconds))
        hostTimeSeconds.exchange (*seconds);

    hostIsPlaying.exchange (position->getIsPlaying());
}

// Without a play head, or when it reports nothing, the renderers see a stopped transport.
juce::AudioPlayHead::PositionInfo CorvaneProcessor::currentPosition() const
{
    auto* playHead = getPlayHead();

    if (playHead == nullptr)
        return {};

    return playHead->getPosition().orFallback (juce::AudioPlayHead::PositionInfo {});
}

double CorvaneProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool CorvaneProcessor::acceptsMidi() const
{
    return false;
}

bool CorvaneProcessor::producesMidi() const
{
    return false;
}

juce::AudioProcessorEditor* CorvaneProcessor::createEditor()
{
    return new CorvaneEditor (*this);
}

bool CorvaneProcessor::hasEditor() const
{
    return true;
}

int CorvaneProcessor::getNumPrograms()
{
    return 1;
}

int CorvaneProcessor::getCurrentProgram()
{
    return 0;
}

void CorvaneProcessor::setCurrentProgram (int)
{
}

const juce::String CorvaneProcessor::getProgramName (int)
{
    return {};
}

void CorvaneProcessor::changeProgramName (int, const juce::String&)
{
}

// Everything the user can change lives in the ARA document archive; the plug-in state is empty.
void CorvaneProcessor::getStateInformation (juce::MemoryBlock&)
{
}

void CorvaneProcessor::setStateInformation (const void*, int)
{
}

bool CorvaneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

// Called by the format wrappers once per plug-in instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CorvaneProcessor();
}
