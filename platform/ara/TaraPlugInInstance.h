// The roles a host gives one plug-in instance (playback renderer, editor renderer, editor view)
// and the extensions through which the processor and its editor reach them.
#pragma once

#include "TaraDocumentController.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace tara
{

class ARARenderer
{
public:
    enum class AlwaysNonRealtime { no, yes };

    virtual ~ARARenderer() = default;

    virtual void prepareToPlay (double /*sampleRate*/, int /*maximumSamplesPerBlock*/, int /*numChannels*/,
                                juce::AudioProcessor::ProcessingPrecision,
                                AlwaysNonRealtime = AlwaysNonRealtime::no) {}
    virtual void releaseResources() {}
    virtual void reset() {}

    // False when the block could not be rendered as asked (for example, samples not there in time).
    virtual bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                               const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept = 0;

    // Double precision is not offered: the processor runs in single precision.
    virtual bool processBlock (juce::AudioBuffer<double>& buffer, juce::AudioProcessor::Realtime,
                               const juce::AudioPlayHead::PositionInfo&) noexcept;
};

//==============================================================================
// Plays the playback regions the host assigns to the instance; it replaces the block's samples.
class ARAPlaybackRenderer : public ARARenderer
{
public:
    explicit ARAPlaybackRenderer (sdk::PlugIn::DocumentController*);
    ~ARAPlaybackRenderer() override;

    // Without an override: silence.
    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override;
    using ARARenderer::processBlock;

    sdk::PlugIn::DocumentController* getDocumentController() const noexcept { return documentController; }

    // Set by the host on the message thread, never while the instance renders.
    template <typename PlaybackRegion_t = ARAPlaybackRegion>
    const std::vector<PlaybackRegion_t*>& getPlaybackRegions() const noexcept { return detail::listAs<PlaybackRegion_t> (playbackRegions); }

    TaraPlaybackRendererRef getRef() noexcept { return reinterpret_cast<TaraPlaybackRendererRef> (this); }

private:
    friend class sdk::PlugIn::DocumentController;

    sdk::PlugIn::DocumentController* documentController;
    std::vector<ARAPlaybackRegion*> playbackRegions;

    JUCE_DECLARE_NON_COPYABLE (ARAPlaybackRenderer)
};

// Previews for the plug-in's own views; the default lets the signal through unchanged.
class ARAEditorRenderer : public ARARenderer
{
public:
    explicit ARAEditorRenderer (sdk::PlugIn::DocumentController*);

    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override;
    using ARARenderer::processBlock;

    sdk::PlugIn::DocumentController* getDocumentController() const noexcept { return documentController; }

private:
    sdk::PlugIn::DocumentController* documentController;

    JUCE_DECLARE_NON_COPYABLE (ARAEditorRenderer)
};

// The instance's editor as part of the host's view of the document.
class ARAEditorView
{
public:
    explicit ARAEditorView (sdk::PlugIn::DocumentController*);
    virtual ~ARAEditorView() = default;

    sdk::PlugIn::DocumentController* getDocumentController() const noexcept { return documentController; }

    // Whether the instance's editor window exists (AudioProcessorEditorARAExtension marks it).
    bool isEditorOpen() const noexcept { return editorOpen; }

private:
    friend class AudioProcessorEditorARAExtension;

    sdk::PlugIn::DocumentController* documentController;
    bool editorOpen = false;

    JUCE_DECLARE_NON_COPYABLE (ARAEditorView)
};

//==============================================================================
// Second base of an ARA plug-in's processor: the host binds the instance once to a document
// controller, which makes the roles the host names (all three when it names none). The roles live
// until the processor is destroyed, also when the host destroys the controller first: the
// controller then goes with the last instance bound to it.
class AudioProcessorARAExtension
{
public:
    AudioProcessorARAExtension() = default;
    virtual ~AudioProcessorARAExtension();

    bool isBoundToARA() const noexcept { return documentController != nullptr; }

    template <typename PlaybackRenderer_t = ARAPlaybackRenderer>
    PlaybackRenderer_t* getPlaybackRenderer() const noexcept { return static_cast<PlaybackRenderer_t*> (playbackRenderer.get()); }

    template <typename EditorRenderer_t = ARAEditorRenderer>
    EditorRenderer_t* getEditorRenderer() const noexcept { return static_cast<EditorRenderer_t*> (editorRenderer.get()); }

    template <typename EditorView_t = ARAEditorView>
    EditorView_t* getEditorView() const noexcept { return static_cast<EditorView_t*> (editorView.get()); }

    bool isPlaybackRenderer() const noexcept { return playbackRenderer != nullptr; }
    bool isEditorRenderer() const noexcept { return editorRenderer != nullptr; }
    bool isEditorView() const noexcept { return editorView != nullptr; }

    // The host's binding (message thread). Roles the host does not know of (not in knownRoles) are
    // given as well. Null, and nothing changes, when the instance is already bound.
    const TaraPlugInExtensionInstance* bindToARA (TaraDocumentControllerRef, TaraPlugInInstanceRoleFlags knownRoles,
                                                  TaraPlugInInstanceRoleFlags assignedRoles);

private:
    friend class sdk::PlugIn::DocumentController;

    sdk::PlugIn::DocumentController* documentController = nullptr;
    std::unique_ptr<ARAPlaybackRenderer> playbackRenderer;
    std::unique_ptr<ARAEditorRenderer> editorRenderer;
    std::unique_ptr<ARAEditorView> editorView;
    TaraPlugInExtensionInstance instance {};

    JUCE_DECLARE_NON_COPYABLE (AudioProcessorARAExtension)
};

// Base of an ARA plug-in's editor: marks the instance's editor view open while the editor exists.
class AudioProcessorEditorARAExtension
{
public:
    explicit AudioProcessorEditorARAExtension (juce::AudioProcessor* audioProcessor);

    template <typename EditorView_t = ARAEditorView>
    EditorView_t* getARAEditorView() const noexcept
    {
        return araProcessorExtension != nullptr ? araProcessorExtension->getEditorView<EditorView_t>() : nullptr;
    }

    bool isARAEditorView() const noexcept { return getARAEditorView() != nullptr; }

protected:
    ~AudioProcessorEditorARAExtension();

private:
    AudioProcessorARAExtension* araProcessorExtension;

    JUCE_DECLARE_NON_COPYABLE (AudioProcessorEditorARAExtension)
};

} // namespace tara
