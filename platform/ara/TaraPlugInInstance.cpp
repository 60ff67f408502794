/*
 * Binds a JUCE audio processor extension to a document controller and creates the role objects the
 * host assigns to it. The host calls bindToARA with a controller ref and role flags. The
 * specialisation's hooks then make the renderers and the view, the extension joins the
 * controller's bound list, and the returned instance carries the object refs plus a C function
 * table. That table's thunks turn the renderer ref back into the object and pass region changes on
 * to the controller. Each playback renderer is listed in its controller's playbackRenderers for as
 * long as it lives.
 */
#include "TaraPlugInInstance.h"

#include <algorithm>

namespace tara
{
namespace sdk
{
namespace PlugIn
{

// The C entry points of TaraPlaybackRendererInterface.
struct RendererThunks
{
    // Reads the host's ref as the address of an ARAPlaybackRenderer.
    static ARAPlaybackRenderer& renderer (TaraPlaybackRendererRef ref) { return *reinterpret_cast<ARAPlaybackRenderer*> (ref); }

    static void addPlaybackRegion (TaraPlaybackRendererRef r, TaraPlaybackRegionRef region)
    {
        auto& target = renderer (r);
        // The controller keeps the region bookkeeping, so the call is passed on with the renderer
        // it concerns.
        target.getDocumentController()->addPlaybackRegion (target, region);
    }

    static void removePlaybackRegion (TaraPlaybackRendererRef r, TaraPlaybackRegionRef region)
    {
        auto& target = renderer (r);
        target.getDocumentController()->removePlaybackRegion (target, region);
    }

    // A static constexpr table, so the address given to the host in bindToARA stays valid for the
    // whole run.
    static constexpr TaraPlaybackRendererInterface table { addPlaybackRegion, removePlaybackRegion };
};

} // namespace PlugIn
} // namespace sdk

//==============================================================================
bool ARARenderer::processBlock (juce::AudioBuffer<double>&, juce::AudioProcessor::Realtime,
                                const juce::AudioPlayHead::PositionInfo&) noexcept
{
    return false;
}

ARAPlaybackRenderer::ARAPlaybackRenderer (sdk::PlugIn::DocumentController* dc)
    : documentController (dc)
{
    // The destructor removes this entry again, so the controller must outlive the renderer.
    documentController->playbackRenderers.push_back (this);
}

ARAPlaybackRenderer::~ARAPlaybackRenderer()
{
    auto& renderers = documentController->playbackRenderers;
    // Erase-remove drops every entry equal to this, duplicates included.
    renderers.erase (std::remove (renderers.begin(), renderers.end(), this), renderers.end());
}

bool ARAPlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime,
                                        const juce::AudioPlayHead::PositionInfo&) noexcept
{
    // The base renderer outputs silence and reports the block as handled.
    buffer.clear();
    return true;
}

ARAEditorRenderer::ARAEditorRenderer (sdk::PlugIn::DocumentController* dc)
    : documentController (dc)
{
}

bool ARAEditorRenderer::processBlock (juce::AudioBuffer<float>&, juce::AudioProcessor::Realtime,
                                      const juce::AudioPlayHead::PositionInfo&) noexcept
{
    return true;
}

ARAEditorView::ARAEditorView (sdk::PlugIn::DocumentController* dc)
    : documentController (dc)
{
}

//==============================================================================
AudioProcessorARAExtension::~AudioProcessorARAExtension()
{
    // An extension that was never bound has nothing to release.
    if (documentController == nullptr)
        return;

    // The role objects go before unbind, which may destroy the controller, so the playback
    // renderer can still take itself out of the controller's list.
    playbackRenderer.reset();
    editorRenderer.reset();
    editorView.reset();

    // May destroy the controller, when its document has gone already.
    documentController->unbind (this);
}

const TaraPlugInExtensionInstance* AudioProcessorARAExtension::bindToARA (TaraDocumentControllerRef ref,
                                                                          TaraPlugInInstanceRoleFlags knownRoles,
                                                                          TaraPlugInInstanceRoleFlags assignedRoles)
{
    auto* dc = sdk::PlugIn::DocumentController::fromRef (ref);

    // An unknown ref asserts in debug builds and refuses the binding.
    if (dc == nullptr)
    {
        jassertfalse;
        return nullptr;
    }

    // The check is given whether the call is on the message thread and whether this extension is
    // already bound; a reported violation refuses the binding.
    if (dc->violates ("bindToDocumentController",
                      checks::checkBinding (sdk::PlugIn::DocumentController::onMessageThread(), isBoundToARA())))
        return nullptr;

    // A controller that lives on only for the instances bound before the host destroyed it.
    if (dc->getDocument() == nullptr)
    {
        dc->violates ("bindToDocumentController", checks::Violation::unknownObject);
        return nullptr;
    }

    // Roles the host does not know are granted as well. Known = playback and editor renderer with
    // assigned = playback gives playback plus every other role in TARA_ALL_ROLES.
    const auto roles = assignedRoles | (TARA_ALL_ROLES & ~knownRoles);
    auto& specialisation = dc->specialisation;

    if ((roles & TARA_PLAYBACK_RENDERER_ROLE) != 0)
        playbackRenderer.reset (specialisation.doCreatePlaybackRenderer());

    if ((roles & TARA_EDITOR_RENDERER_ROLE) != 0)
        editorRenderer.reset (specialisation.doCreateEditorRenderer());

    if ((roles & TARA_EDITOR_VIEW_ROLE) != 0)
        editorView.reset (specialisation.doCreateEditorView());

    // Set only after the role objects exist.
    documentController = dc;
    dc->boundExtensions.push_back (this);

    // With no playback renderer, both the ref and the table are null.
    instance.playbackRendererRef = playbackRenderer != nullptr ? playbackRenderer->getRef() : nullptr;
    instance.playbackRendererInterface = playbackRenderer != nullptr ? &sdk::PlugIn::RendererThunks::table : nullptr;
    // These refs are the objects' addresses, null for roles that were not assigned.
    instance.editorRendererRef = reinterpret_cast<TaraEditorRendererRef> (editorRenderer.get());
    instance.editorViewRef = reinterpret_cast<TaraEditorViewRef> (editorView.get());
    // The instance is a member, so the pointer stays valid as long as this extension.
    return &instance;
}

//==============================================================================
AudioProcessorEditorARAExtension::AudioProcessorEditorARAExtension (juce::AudioProcessor* audioProcessor)
    : araProcessorExtension (dynamic_cast<AudioProcessorARAExtension*> (audioProcessor))
{
    // The view is marked open while this editor exists; when there is no view, nothing is marked.
    if (auto* view = getARAEditorView())
        view->editorOpen = true;
}

AudioProcessorEditorARAExtension::~AudioProcessorEditorARAExtension()
{
    if (auto* view = getARAEditorView())
        view->editorOpen = false;
}

} // namespace tara
