// The window itself: construction, the timer, the fit to the host's container and the way to the
// document controller. The refresh is in CorvaneEditorState.cpp, the requests of the panel in
// CorvaneEditorActions.cpp.
#include "CorvaneEditor.h"

#include "CorvaneProcessor.h"
#include "NativeView.h"
#include "SizeLog.h"

#include <cmath>
#include <limits>

namespace
{
    constexpr int minWidth = 640, maxWidth = 4000;
    constexpr int minHeight = 400, maxHeight = 3000;

    // The first ticks of a new window (about a second) all fit and refresh: hosts settle their
    // container's size while the window appears. Later only every fourth tick does.
    constexpr int settlingTicks = 29;
    constexpr int loggedTicks = 40;

    bool fitsAndRefreshesOnTick (int tick) noexcept
    {
        return tick < settlingTicks || tick % 4 == 3;
    }
}

CorvaneEditor::CorvaneEditor (CorvaneProcessor& processorToEdit)
    : AudioProcessorEditor (processorToEdit),
      AudioProcessorEditorARAExtension (&processorToEdit),
      processor (processorToEdit)
{
    showMenu = [] (juce::PopupMenu menu, const juce::PopupMenu::Options& options, std::function<void (int)> done)
    {
        menu.showMenuAsync (options, std::move (done));
    };

    addAndMakeVisible (panel);

    panel.onGuide = [this] { guidePressed(); };
    panel.onAlign = [this] { alignPressed(); };
    panel.onTightness = [this] (double value) { tightnessReleased (value); };
    panel.onPitch = [this] (double value) { pitchReleased (value); };
    panel.onBeforeAfter = [this] (bool before) { beforeAfterPressed (before); };
    panel.onSelectTrack = [this] (juce::int64 track) { selectTrack (track); };
    panel.onChooseGuide = [this] (juce::int64 track) { chooseGuideFor (track); };
    panel.onSeek = [this] (double seconds, bool startPlayback) { seek (seconds, startPlayback); };
    panel.onMute = [this] (juce::int64 track) { toggleMute (track); };
    panel.onSolo = [this] (juce::int64 track) { toggleSolo (track); };
    panel.onPhraseEdit = [this] (juce::int64 region, double phraseStart, corvane::PhraseEdit edit)
    {
        editPhrase (region, phraseStart, edit);
    };
    panel.onResetEdits = [this] (juce::int64 track) { resetEdits (track); };
    panel.onCut = [this] (juce::int64 region, double phraseStart, double phraseEnd, double cutTime)
    {
        cut (region, phraseStart, phraseEnd, cutTime);
    };
    panel.onUncut = [this] (juce::int64 region, double leftPhraseStart, double cutTime)
    {
        uncut (region, leftPhraseStart, cutTime);
    };

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (980, 560);

    refresh();
    startTimerHz (30);
}

// A controller that the host has destroyed meanwhile is neither read nor unregistered from.
CorvaneEditor::~CorvaneEditor()
{
    if (auto* controller = listenedController.get())
        controller->changeBroadcaster.removeChangeListener (this);
}

// The opaque panel covers everything.
void CorvaneEditor::paint (juce::Graphics&)
{
}

void CorvaneEditor::resized()
{
    corvane::logSizes (*this, "resized");
    panel.setBounds (0, 0, getWidth(), getHeight());
}

void CorvaneEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

//==============================================================================
void CorvaneEditor::timerCallback()
{
    auto& view = panel.laneView;
    auto timeSec = processor.hostTimeSeconds.load();

    // A time that is no number, or infinite, is no position: the playhead stays where it is and
    // follows the next finite time; the play state is taken either way.
    if (! std::isfinite (timeSec))
        timeSec = view.playhead;

    view.followHost (timeSec, processor.hostIsPlaying.load());

    const auto tick = tickCount;

    if (tick < loggedTicks)
        corvane::logSizes (*this, "tick");

    // A window open for years would overflow the count; it goes on in the same four-tick rhythm.
    tickCount = tick < std::numeric_limits<int>::max() ? tick + 1 : 32;

    if (fitsAndRefreshesOnTick (tick))
    {
        fitToHostContainer();
        refresh();
    }
}

// Some hosts resize the container view that holds the plug-in's view without telling the
// plug-in, or resize the plug-in's view itself. The view is first brought back to the window's
// size; once it matches, the window follows the container (as far as it is visible).
void CorvaneEditor::fitToHostContainer()
{
    auto* top = getTopLevelComponent();
    const auto view = tview::nativeViewOf (*top);

    if (view == nullptr)
        return;

    const auto frame = view->frame();
    const auto topWidth = (double) top->getWidth();
    const auto topHeight = (double) top->getHeight();

    if (std::abs (frame.width - topWidth) >= 1.5 || std::abs (frame.height - topHeight) >= 1.5)
    {
        view->setFrameSize (topWidth, topHeight);
        view->setNeedsDisplay (true);
        top->repaint();
        return;
    }

    const auto* container = view->superview();

    if (container == nullptr)
        return;

    auto targetWidth = container->bounds.width;
    auto targetHeight = container->bounds.height;

    if (view->window() != nullptr)
    {
        const auto visible = view->visibleRect();

        if (visible.width > 50.0 && visible.height > 50.0)
        {
            const auto visibleBottom = view->isFlipped() ? visible.y + visible.height
                                                         : view->bounds().height - visible.y;
            targetWidth = std::min (targetWidth, visible.x + visible.width);
            targetHeight = std::min (targetHeight, visibleBottom);
        }
    }

    // No container is that large; the limit only keeps the rounding defined.
    constexpr auto limit = 1.0e9;

    if (! std::isfinite (targetWidth) || ! std::isfinite (targetHeight))
        return;

    const auto width = std::lround (std::min (targetWidth, limit));
    const auto height = std::lround (std::min (targetHeight, limit));

    if (width <= 0 || height <= 0)
        return;

    const auto newWidth = (int) std::clamp (width, (long) minWidth, (long) maxWidth);
    const auto newHeight = (int) std::clamp (height, (long) minHeight, (long) maxHeight);

    if (std::abs (newWidth - getWidth()) <= 2 && std::abs (newHeight - getHeight()) <= 2)
        return;

    setBounds (getX(), getY(), newWidth, newHeight);
}

//==============================================================================
corvane::CorvaneDocumentController* CorvaneEditor::findController() const
{
    if (! processor.isBoundToARA())
        return nullptr;

    ara_sdk::PlugIn::DocumentController* documentController = nullptr;

    // The editor renderer is never asked.
    if (auto* renderer = processor.getPlaybackRenderer())
        documentController = renderer->getDocumentController();
    else if (auto* view = processor.getEditorView())
        documentController = view->getDocumentController();

    if (documentController == nullptr)
        return nullptr;

    auto* controller = dynamic_cast<corvane::CorvaneDocumentController*> (
        ara::ARADocumentControllerSpecialisation::getSpecialisedDocumentController (documentController));

    // A controller whose document the host has closed only waits for its instances to go.
    return controller != nullptr && controller->hasDocument() ? controller : nullptr;
}

ara::ARARegionSequence* CorvaneEditor::findHostTrack() const
{
    auto* renderer = processor.getPlaybackRenderer();

    if (renderer == nullptr)
        return nullptr;

    for (auto* region : renderer->getPlaybackRegions())
        if (auto* track = region->getRegionSequence())
            return track;

    return nullptr;
}

ara::ARARegionSequence* CorvaneEditor::validateEditedTrack (corvane::CorvaneDocumentController& controller)
{
    const auto& tracks = controller.getDocument()->getRegionSequences();

    if (std::find (tracks.begin(), tracks.end(), editedTrack) == tracks.end())
        editedTrack = findHostTrack();

    return editedTrack;
}

void CorvaneEditor::listenTo (corvane::CorvaneDocumentController* controller)
{
    if (controller == listenedController.get())
        return;

    if (auto* old = listenedController.get())
        old->changeBroadcaster.removeChangeListener (this);

    listenedController = controller;

    if (controller != nullptr)
        controller->changeBroadcaster.addChangeListener (this);
}
