// One paint of the lane view as a 2560 x 1440 window lays it out (2516 x 1196): a guide and three
// doubles aligned to it from the demo takes (30 s, phrases, landmarks, pitch lines), all in view.
// Case 0 draws every lane at full strength, case 3 dims the three doubles (muted or silenced by a
// solo). The paint goes into an ARGB image, as JUCE's software renderer draws the window.
//   bench_lane_paint --benchmark_filter=LanePaint
//
// The whole window at 3840 x 2160 with a guide and seven doubles of a 180 s song, all in view, as
// a host paints it: what the window invalidated, painted through the panel's own paint with the
// invalidated areas as the clip. PlayingTick is one tick of the playhead following a playing host
// (about 0.6 px per tick at this zoom); FullRepaint paints everything after a change that leaves
// nothing of the last paint valid (the view scrolled by a millisecond).
//   bench_lane_paint --benchmark_filter='PlayingTick|FullRepaint'
#include "CorvanePanel.h"
#include "LaneView.h"
#include "demo_region.h"
#include "long_take_scene.h"

#include "../support_gui/invalidation_recorder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
    constexpr int windowWidth = 2560;
    constexpr int windowHeight = 1440;

    // The lane view's bounds in a window of that size: 22 px margins, header, buttons and status band
    // above, the slider strip below.
    constexpr int viewWidth = windowWidth - 44;
    constexpr int viewHeight = windowHeight - 32 - 50 - 64 - 38 - 46 - 14;

    using lanepainttest::fakeIdentity;

    // Four lanes drawn from one aligned region of the demo takes; each double holds its own copy
    // of the result, so each gets its own peak-cache entry as distinct regions would.
    struct Scene
    {
        Scene()
        {
            const auto takes = demotakes::makeDemoTakes ({ .durationSec = 30.0 });
            const auto sr = takes.sampleRate;
            const auto playStart = static_cast<juce::int64> (1.0 * sr);

            const auto request = lanepainttest::demoRequest (takes, playStart, 0.6);
            const auto aligned = corvane::alignRegion (request);

            const auto guideOverview = lanepainttest::overviewOf (*request.guideMix, playStart, sr);

            view.setSize (viewWidth, viewHeight);
            view.paintBackdrop = [] (juce::Graphics& g) { g.fillAll (juce::Colour (0xff05070d)); }; // as the window's ground
            view.sampleRate = sr;
            view.timelineStart = 0.0;
            view.timelineEnd = 31.0;
            view.viewStart = 0.0;
            view.viewLength = 31.0;
            view.playhead = 12.5;
            view.guideOverviews = { guideOverview };

            corvane::Lane guide;
            guide.track = fakeIdentity<ara::ARARegionSequence*> (0x1000);
            guide.name = "Lead Vox";
            guide.isGuide = true;
            guide.status = "Guide track.";
            guide.overviews = { guideOverview };
            view.lanes.push_back (guide);

            for (int i = 0; i < 3; ++i)
            {
                auto result = std::make_shared<corvane::RegionResult> (*aligned);
                result->region = fakeIdentity<const ara::ARAPlaybackRegion*> (0x3000 + i);

                corvane::Lane dub;
                dub.track = fakeIdentity<ara::ARARegionSequence*> (0x2000 + i);
                dub.name = "Double " + juce::String (i + 1);
                dub.isDouble = true;
                dub.guideName = "Lead Vox";
                dub.status = "ready";
                dub.results = { result };
                dub.overviews = { lanepainttest::overviewOf (*result->unalignedAudio, playStart, sr) };
                dub.guideOverviews = { guideOverview };
                view.lanes.push_back (dub);
            }
        }

        void dim (int numDimmed)
        {
            for (size_t i = 1; i < view.lanes.size(); ++i)
            {
                view.lanes[i].muted = static_cast<int> (i) <= numDimmed && i % 2 == 1;
                view.lanes[i].silencedBySolo = static_cast<int> (i) <= numDimmed && i % 2 == 0;
            }
        }

        juce::ScopedJuceInitialiser_GUI gui;
        corvane::LaneView view;
    };

    Scene& scene()
    {
        static Scene s;
        return s;
    }

    void lanePaint (benchmark::State& state)
    {
        auto& s = scene();
        s.dim (static_cast<int> (state.range (0)));

        juce::Image image (juce::Image::ARGB, viewWidth, viewHeight, true);

        // The first paint fills the peak cache; the window's repaints find it filled.
        {
            juce::Graphics g (image);
            s.view.paint (g);
        }

        for (auto _ : state)
        {
            // A view that moved by a hair leaves nothing of the last paint to reuse.
            s.view.viewStart = s.view.viewStart == 0.0 ? 0.001 : 0.0;

            juce::Graphics g (image);
            s.view.paint (g);
            benchmark::ClobberMemory();
        }

        state.counters["dimmedLanes"] = static_cast<double> (state.range (0));
    }
}

BENCHMARK (lanePaint)->Name ("LanePaint/dimmed")->Arg (0)->Arg (3)->Unit (benchmark::kMillisecond)->UseRealTime();

namespace
{
    constexpr int largeWidth = 3840;
    constexpr int largeHeight = 2160;
    constexpr double songSec = 180.0;

    struct LargeWindow
    {
        LargeWindow()
        {
            panel.setSize (largeWidth, largeHeight);
            panel.setVisible (true);
            panel.state = song.state();
            song.showIn (panel.laneView);
            panel.laneView.followHost (10.0, true);
            paintFully();
        }

        void paintFully()
        {
            recorder.clear();
            panel.repaint();
            paintInvalidated();
        }

        // What a host does with the invalidated areas: one paint of the window clipped to them.
        void paintInvalidated()
        {
            juce::Graphics g (image);
            g.reduceClipRegion (recorder.areas());
            panel.paintEntireComponent (g, false);
            recorder.clear();
        }

        juce::ScopedJuceInitialiser_GUI gui;
        longtake::Song song { songSec, 48000.0, 7 };
        corvane::CorvanePanel panel;
        guitest::InvalidationRecorder& recorder = guitest::InvalidationRecorder::installOn (panel);
        juce::Image image { juce::Image::ARGB, largeWidth, largeHeight, true };
    };

    LargeWindow& largeWindow()
    {
        static LargeWindow w;
        return w;
    }

    double pixelsOf (const juce::RectangleList<int>& areas)
    {
        double pixels = 0.0;
        for (const auto& r : areas)
            pixels += static_cast<double> (r.getWidth()) * r.getHeight();
        return pixels;
    }

    void playingTick (benchmark::State& state)
    {
        auto& w = largeWindow();
        auto& view = w.panel.laneView;
        auto timeSec = 10.0;
        auto invalidatedPx = 0.0;

        for (auto _ : state)
        {
            timeSec = timeSec + 1.0 / 30.0 < songSec ? timeSec + 1.0 / 30.0 : 1.0;
            view.followHost (timeSec, true);
            invalidatedPx += pixelsOf (w.recorder.areas());
            w.paintInvalidated();
            benchmark::ClobberMemory();
        }

        state.counters["invalidatedPxPerTick"] = invalidatedPx / static_cast<double> (std::max<benchmark::IterationCount> (state.iterations(), 1));
    }

    void fullRepaint (benchmark::State& state)
    {
        auto& w = largeWindow();
        auto& view = w.panel.laneView;

        for (auto _ : state)
        {
            view.viewStart = view.viewStart == 0.0 ? 0.001 : 0.0;
            w.paintFully();
            benchmark::ClobberMemory();
        }

        view.viewStart = 0.0;
    }
}

BENCHMARK (playingTick)->Name ("PlayingTick/3840x2160")->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (fullRepaint)->Name ("FullRepaint/3840x2160")->Unit (benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
