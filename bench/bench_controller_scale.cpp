// Message-thread time of the document controller on a large document: one guide track and one
// double track with N regions each, cut back to back from one long take per track, as a comped
// session holds them. Three operations the user waits for:
//   SetTrackRoleDouble  making the double track a double (every region is requested)
//   IdleRefresh         the refresh after a host edit that changed nothing the alignment needs
//   MoveGuideRegion     a host edit moving one guide region and the refresh that follows
// Only the message thread is timed: the jobs the refreshes submit are taken off the pool between
// iterations, untimed. Time per operation; N = 100, 300 and 600 regions per track.
#include "CorvaneDocumentController.h"
#include "TaraHost.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{
    using corvane::Role;

    constexpr double regionSec = 0.5;
    constexpr double sampleRate = 8000.0;

    tarahost::PlugIn& linkedPlugIn()
    {
        // The plug-in's code is linked into this executable, which exports its Audio Unit entry.
        static const auto plugIn = tarahost::PlugIn::load ("");
        return *plugIn;
    }

    class ScaleDocument
    {
    public:
        explicit ScaleDocument (int regionsPerTrack)
            : doc (linkedPlugIn()),
              controller (*ara::ARADocumentControllerSpecialisation::getSpecialisedDocumentController<corvane::CorvaneDocumentController> (
                  ara_sdk::PlugIn::DocumentController::fromRef (doc.controller().documentControllerRef)))
        {
            const auto takeSamples = (int64_t) (regionsPerTrack * regionSec * sampleRate);

            doc.beginEdit();
            guideTrack = &doc.addTrack ("Guide", 0);
            dubTrack = &doc.addTrack ("Double", 1);
            auto& guideMod = doc.addModification (doc.addSource ("guide", tarahost::Audio::silence (1, takeSamples, sampleRate)), "guide");
            auto& dubMod = doc.addModification (doc.addSource ("double", tarahost::Audio::silence (1, takeSamples, sampleRate)), "double");

            for (int i = 0; i < regionsPerTrack; ++i)
            {
                const auto start = i * regionSec;
                guideRegions.push_back (&doc.addRegion (guideMod, guideTrack, { start, regionSec, start, regionSec }));
                dubRegions.push_back (&doc.addRegion (dubMod, dubTrack, { start, regionSec, start, regionSec }));
            }

            doc.endEdit();
            controller.setTrackRole (track (*guideTrack), Role::Guide);
            dropJobs();
        }

        static ara::ARARegionSequence* track (const tarahost::Track& t) { return reinterpret_cast<ara::ARARegionSequence*> (t.ref); }
        static ara::ARAPlaybackRegion* region (const tarahost::Region& r) { return reinterpret_cast<ara::ARAPlaybackRegion*> (r.ref); }

        // Takes every job off the pool and forgets that it was asked for, so the next operation
        // finds the document as it was.
        void dropJobs()
        {
            controller.pool.removeAllJobs (true, 10000);
            const corvane::StateLock::ScopedLockType lock (controller.stateLock);
            controller.pending.clear();
            controller.statusMessages.clear();
        }

        // Every double region holds a result made for its current positions.
        void giveCurrentResults()
        {
            for (auto* r : dubRegions)
            {
                auto result = std::make_shared<corvane::RegionResult>();
                result->renderedAudio = std::make_shared<juce::AudioBuffer<float>> (1, 1);
                result->region = region (*r);
                result->signature = controller.signatureFor (region (*r), track (*guideTrack));
                const corvane::StateLock::ScopedLockType lock (controller.stateLock);
                controller.results[region (*r)] = std::move (result);
            }
        }

        tarahost::Document doc;
        corvane::CorvaneDocumentController& controller;
        tarahost::Track* guideTrack = nullptr;
        tarahost::Track* dubTrack = nullptr;
        std::vector<tarahost::Region*> guideRegions, dubRegions;
    };

    void setCounters (benchmark::State& state)
    {
        state.counters["regionsPerTrack"] = (double) state.range (0);
    }

    void SetTrackRoleDouble (benchmark::State& state)
    {
        ScaleDocument scale ((int) state.range (0));

        for (auto _ : state)
        {
            state.PauseTiming();
            scale.controller.setTrackRole (ScaleDocument::track (*scale.dubTrack), Role::None);
            scale.dropJobs();
            state.ResumeTiming();

            scale.controller.setTrackRole (ScaleDocument::track (*scale.dubTrack), Role::Double);
        }

        scale.dropJobs();
        setCounters (state);
    }

    void IdleRefresh (benchmark::State& state)
    {
        ScaleDocument scale ((int) state.range (0));
        scale.controller.setTrackRole (ScaleDocument::track (*scale.dubTrack), Role::Double);
        scale.dropJobs();
        scale.giveCurrentResults();

        for (auto _ : state)
            scale.controller.refreshAll();

        if (! scale.controller.pending.empty())
            state.SkipWithError ("an idle refresh requested alignment");

        scale.dropJobs();
        setCounters (state);
    }

    void MoveGuideRegion (benchmark::State& state)
    {
        ScaleDocument scale ((int) state.range (0));
        scale.controller.setTrackRole (ScaleDocument::track (*scale.dubTrack), Role::Double);
        auto& moved = *scale.guideRegions[scale.guideRegions.size() / 2];
        auto placement = moved.placement;
        double nudgeSec = 0.01;

        for (auto _ : state)
        {
            state.PauseTiming();
            scale.dropJobs();
            scale.giveCurrentResults();
            placement.startInPlaybackTime += nudgeSec;
            nudgeSec = -nudgeSec;
            state.ResumeTiming();

            scale.doc.beginEdit();
            scale.doc.updateRegion (moved, placement, scale.guideTrack);
            scale.doc.endEdit();
            scale.controller.refreshAll();
        }

        scale.dropJobs();
        setCounters (state);
    }
} // namespace

BENCHMARK (SetTrackRoleDouble)->Arg (100)->Arg (300)->Arg (600)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (IdleRefresh)->Arg (100)->Arg (300)->Arg (600)->Unit (benchmark::kMillisecond);
BENCHMARK (MoveGuideRegion)->Arg (100)->Arg (300)->Arg (600)->Unit (benchmark::kMillisecond)->Iterations (5);

BENCHMARK_MAIN();
