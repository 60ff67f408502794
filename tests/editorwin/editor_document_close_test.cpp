// The window stays open while the host closes the document of its instance: it shows its state
// without a document, asks nothing of the controller that waits for the instance to go, and does
// nothing for the user's requests.
#include "editor_window_fixture.h"

namespace
{
using namespace editorwin;

class ClosedDocumentWindow : public controllertest::ControllerDocument
{
protected:
    ~ClosedDocumentWindow() override
    {
        editor.reset();
        processor.reset();
    }

    std::unique_ptr<CorvaneProcessor> processor = std::make_unique<CorvaneProcessor>();
    std::unique_ptr<CorvaneEditor> editor;
};

TEST_F (ClosedDocumentWindow, ShowsTheStateWithoutADocumentUntilTheInstanceGoes)
{
    doc.beginEdit();
    auto guide = addTake ("Guide", 0, tarahost::Audio::silence (1, 8000, 8000.0));
    auto dub = addTake ("Double", 1, tarahost::Audio::silence (1, 8000, 8000.0));
    doc.endEdit();
    controller.setTrackRole (modelOf (*guide.track), corvane::Role::Guide);
    controller.setTrackRole (modelOf (*dub.track), corvane::Role::Double);

    ASSERT_NE (processor->bindToARA (doc.controller().documentControllerRef, 0, 0), nullptr);
    editor = std::make_unique<CorvaneEditor> (*processor);
    auto& window = *editor;
    const auto trackId = idOf (*dub.track);
    const auto regionId = idOf (*dub.region);
    window.selectTrack (trackId);
    ASSERT_TRUE (window.panel.state.ara);
    ASSERT_EQ (window.panel.state.lanes.size(), 2u);
    ASSERT_EQ (window.listenedController.get(), &controller);

    const juce::WeakReference<corvane::CorvaneDocumentController> alive (&controller);
    doc.close();

    // The window's own timer refreshes it several times, and the controller's ticks past.
    doc.plugIn().pump (700);

    EXPECT_EQ (window.findController(), nullptr);
    EXPECT_FALSE (window.panel.state.ara);
    EXPECT_TRUE (window.panel.state.lanes.empty());
    EXPECT_TRUE (window.panel.laneView.lanes.empty());
    EXPECT_TRUE (window.panel.laneView.hint.startsWith ("Open TANDRIX as an ARA extension"));
    EXPECT_EQ (window.listenedController.get(), nullptr);

    // The user's requests come to nothing.
    window.panel.onGuide();
    window.panel.onAlign();
    window.panel.onTightness (0.5);
    window.panel.onBeforeAfter (true);
    window.panel.onMute (trackId);
    window.panel.onSolo (trackId);
    window.panel.onSeek (0.5, true);
    window.panel.onSelectTrack (trackId);
    window.panel.onChooseGuide (trackId);
    window.panel.onPhraseEdit (regionId, 0.0, { 0.1, 0.0, 0.0 });
    window.panel.onCut (regionId, 0.0, 1.0, 0.5);
    window.panel.onResetEdits (trackId);
    doc.plugIn().pump (100);
    EXPECT_FALSE (window.panel.state.ara);
    EXPECT_TRUE (doc.playbackRequests().empty());

    ASSERT_NE (alive.get(), nullptr);
    EXPECT_EQ (alive->pool.getNumJobs(), 0);

    editor.reset();
    processor.reset();
    EXPECT_EQ (alive.get(), nullptr);
}

} // namespace
