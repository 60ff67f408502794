// The whole window rendered without a screen in fixed scenes and compared with reference
// pictures: what the targeted painting tests do not pin (texts, icons, colours, positions of
// everything at once) shows here as differing pixels.
#include "picture_compare.h"
#include "window_scenes.h"

#include "long_take_scene.h"

namespace picturetest
{
namespace
{
    // The guide, the edited double with phrase edits, a cut and a drag preview, the muted double
    // under a cut preview, the playhead.
    void editingDoubles (Window& window)
    {
        window.show (guideWithTwoDoubles());
        dragAndCutPreview (window.panel->laneView);
    }

    // BEFORE on the edited double, which is soloed, so the guide is silenced; zoomed in, GUIDE
    // hovered, the TIGHTNESS slider being dragged. Two lanes leave room for the RESET chip.
    void beforeWithSolo (Window& window)
    {
        auto state = guideWithTwoDoubles();
        state.before = true;
        state.lanes.pop_back();
        state.lanes[1].before = true;
        state.lanes[1].soloed = true;
        state.lanes[0].silencedBySolo = true;
        window.show (state);

        auto& view = window.panel->laneView;
        view.userView = true;
        view.viewStart = 1.5;
        view.viewLength = 4.0;
        view.playhead = 2.25;
        window.panel->hoverId = 1;
        window.panel->pendingTightness = 0.4;
    }

    // A 180 s song zoomed out to fit the window: phrases a few pixels wide, every third one edited.
    // Each edit label is shortened or left out where it would run into the next.
    void zoomedOutSong (Window& window)
    {
        const longtake::Song song (180.0, 16000.0, 2);
        window.panel->state = song.state();
        song.showIn (window.panel->laneView);
        window.panel->laneView.playhead = 61.0;
    }

    // No document controller: the panel's text without ARA and the lane view's hint.
    void withoutAra (Window& window)
    {
        corvane::PanelState state;
        state.ara = false;
        window.show (state, "Open TANDRIX as an ARA extension (Studio Pro: Event FX / Logic, Cubase, Pro Tools, REAPER).");
    }

    struct Scene
    {
        const char* name;
        int width, height;
        void (*build) (Window&);
    };

    const Scene scenes[] = {
        { "editing_doubles", 980, 560, editingDoubles },
        { "before_with_solo", 980, 560, beforeWithSolo },
        { "without_ara", 980, 560, withoutAra },
        { "minimum_size", 640, 400, editingDoubles },
        { "zoomed_out_song", 980, 560, zoomedOutSong },
    };

    class WindowPicture : public ::testing::TestWithParam<Scene>
    {
    };
}

TEST_P (WindowPicture, MatchesItsReference)
{
    const auto& scene = GetParam();
    Window window (scene.width, scene.height);
    scene.build (window);
    EXPECT_TRUE (matchesReference (window.render(), scene.name));
}

INSTANTIATE_TEST_SUITE_P (Scenes, WindowPicture, ::testing::ValuesIn (scenes),
                          [] (const ::testing::TestParamInfo<Scene>& info) { return std::string (info.param.name); });

} // namespace picturetest
