// How long the host waits when it closes a project while a double is being aligned: a guide and
// a double of 10 minutes each (44.1 kHz, generated vocal takes), the double's alignment job in
// flight, and the host's two closing calls timed together:
//   document first  destroying the document controller while the instance is still bound, then
//                   destroying the instance (which takes the controller along)
//   instance first  destroying the instance, then the document controller
// at three moments of the job: just submitted, in the middle of the analysis (its DTW), and in
// the middle of the rendering. Time per close (both calls); the counters give each call alone,
// the slowest close and the process's peak resident memory. Setting up each project and waiting
// for the moment is not timed. The plug-in's code is linked into this executable, as in the
// controller benchmark.
#include "CorvaneDocumentController.h"
#include "TaraHost.h"
#include "demo_takes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>
#include <sys/resource.h>

namespace
{
    using Clock = std::chrono::steady_clock;

    enum Moment { justSubmitted, inAnalysis, inRendering };
    enum Order { documentFirst, instanceFirst };

    tarahost::PlugIn& linkedPlugIn()
    {
        static const auto plugIn = tarahost::PlugIn::load ("");
        return *plugIn;
    }

    const demotakes::DemoTakes& tenMinuteTakes()
    {
        static const auto takes = demotakes::makeDemoTakes ({ .sampleRate = 44100.0, .durationSec = 600.0 });
        return takes;
    }

    tarahost::Audio monoAudio (const std::vector<float>& samples, double sampleRate)
    {
        tarahost::Audio audio;
        audio.sampleRate = sampleRate;
        audio.channels.push_back (samples);
        return audio;
    }

    double peakResidentMb()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return usage.ru_maxrss / 1024.0;
    }

    double secondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double> (Clock::now() - start).count();
    }

    // A guide and a double on tracks of their own, one instance bound, the double's job running.
    class Project
    {
    public:
        Project() : doc (std::make_unique<tarahost::Document> (linkedPlugIn()))
        {
            const auto& takes = tenMinuteTakes();
            doc->beginEdit();
            auto& guideTrack = doc->addTrack ("Guide", 0);
            auto& dubTrack = doc->addTrack ("Double", 1);
            auto& guideMod = doc->addModification (doc->addSource ("guide", monoAudio (takes.guide, takes.sampleRate)), "guide");
            auto& dubMod = doc->addModification (doc->addSource ("double", monoAudio (takes.dub, takes.sampleRate)), "double");
            const auto seconds = (double) takes.guide.size() / takes.sampleRate;
            doc->addRegion (guideMod, &guideTrack, { 0.0, seconds, 0.0, seconds });
            doc->addRegion (dubMod, &dubTrack, { 0.0, seconds, 0.0, seconds });
            doc->endEdit();

            instance->bind (*doc);

            auto& controller = *ara::ARADocumentControllerSpecialisation::getSpecialisedDocumentController<corvane::CorvaneDocumentController> (
                ara_sdk::PlugIn::DocumentController::fromRef (doc->controller().documentControllerRef));
            controller.jobProgress = [this] (double, const char* stage)
            {
                const std::string_view name (stage);

                if (name == "dtw")
                    reachedDtw = true;
                else if (name == "render")
                    reachedRender = true;
            };

            controller.setTrackRole (reinterpret_cast<ara::ARARegionSequence*> (guideTrack.ref), corvane::Role::Guide);
            controller.setTrackRole (reinterpret_cast<ara::ARARegionSequence*> (dubTrack.ref), corvane::Role::Double);
        }

        void waitFor (Moment moment)
        {
            if (moment == inAnalysis)
                linkedPlugIn().pumpUntil ([this] { return reachedDtw.load(); }, 600000);
            else if (moment == inRendering)
                linkedPlugIn().pumpUntil ([this] { return reachedRender.load(); }, 600000);
        }

        // Seconds of the first and the second call.
        std::pair<double, double> close (Order order)
        {
            auto start = Clock::now();

            if (order == documentFirst)
                doc.reset();
            else
                instance.reset();

            const auto first = secondsSince (start);
            start = Clock::now();

            if (order == documentFirst)
                instance.reset();
            else
                doc.reset();

            return { first, secondsSince (start) };
        }

    private:
        std::atomic<bool> reachedDtw { false }, reachedRender { false };
        std::unique_ptr<tarahost::Document> doc;
        std::unique_ptr<tarahost::Instance> instance = std::make_unique<tarahost::Instance> (linkedPlugIn());
    };

    void closeWithJobInFlight (benchmark::State& state)
    {
        const auto moment = (Moment) state.range (0);
        const auto order = (Order) state.range (1);
        double firstSec = 0.0, secondSec = 0.0, worstSec = 0.0;
        tenMinuteTakes();

        for (auto _ : state)
        {
            auto project = std::make_unique<Project>();
            project->waitFor (moment);

            const auto [first, second] = project->close (order);
            state.SetIterationTime (first + second);
            firstSec += first;
            secondSec += second;
            worstSec = std::max (worstSec, first + second);

            state.PauseTiming();
            project.reset();
            linkedPlugIn().pump (0);
            state.ResumeTiming();
        }

        const auto iterations = (double) state.iterations();
        state.counters["first_call_ms"] = 1000.0 * firstSec / iterations;
        state.counters["second_call_ms"] = 1000.0 * secondSec / iterations;
        state.counters["worst_close_ms"] = 1000.0 * worstSec;
        state.counters["peak_MB"] = peakResidentMb();
    }
}

BENCHMARK (closeWithJobInFlight)->Name ("Close")
    ->ArgNames ({ "moment", "order" })
    ->ArgsProduct ({ { justSubmitted, inAnalysis, inRendering }, { documentFirst, instanceFirst } })
    ->Unit (benchmark::kMillisecond)->Iterations (3)->UseManualTime();

BENCHMARK_MAIN();
