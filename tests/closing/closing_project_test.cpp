// The host closes a project while a long take is being aligned: at the start of the job, in the
// middle of its analysis or of its rendering, the document first (with the instance still bound)
// or the instance first, with or without the window open. Every call the host makes returns
// quickly, the pool's threads end of their own accord (the pool never has to kill one), and the
// job brings nothing back. A region that stops needing its job mid-way stops the job too.
#include "CorvaneEditor.h"
#include "CorvaneProcessor.h"
#include "controller_fixture.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace
{
using namespace controllertest;
using Clock = std::chrono::steady_clock;
using ControllerRef = juce::WeakReference<corvane::CorvaneDocumentController>;

// Far above what a quiet machine needs (the close benchmark gives that figure), far below the
// ten seconds and more that a job that does not stop would hold the host. ThreadSanitizer makes
// the work between two looks at the stop request several times slower.
#if defined(__SANITIZE_THREAD__)
constexpr double hostCallBoundSec = 6.0;
#else
constexpr double hostCallBoundSec = 2.0;
#endif

// Long enough that the job runs for seconds even in a release build.
const demotakes::DemoTakes& longTakes()
{
    static const auto takes = []
    {
        demotakes::DemoOptions options;
        options.sampleRate = 44100.0;
        options.durationSec = 300.0;
        return demotakes::makeDemoTakes (options);
    }();

    return takes;
}

double secondsOf (const std::function<void()>& call)
{
    const auto start = Clock::now();
    call();
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// What JUCE logs while installed, from any thread.
class RecordingLogger : public juce::Logger
{
public:
    RecordingLogger() { juce::Logger::setCurrentLogger (this); }
    ~RecordingLogger() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& message) override
    {
        const std::scoped_lock lock (mutex);
        text << message << "\n";
    }

    juce::String logged()
    {
        const std::scoped_lock lock (mutex);
        return text;
    }

private:
    std::mutex mutex;
    juce::String text;
};

// How far the alignment job has come, as its progress reports tell (written on the pool thread).
enum class Stage { none, features, dtw, render, done };

struct JobWatch
{
    std::atomic<Stage> stage { Stage::none };
    std::atomic<int> reportsAfterClose { 0 };
    std::atomic<bool> closing { false };

    talign::ProgressCallback callback()
    {
        return [this] (double fraction, const char* name)
        {
            if (closing)
                ++reportsAfterClose;

            const std::string_view text (name);

            if (text == "features")
                raiseTo (Stage::features);
            else if (text == "dtw")
                raiseTo (Stage::dtw);
            else if (text == "render")
                raiseTo (Stage::render);
            else if (text == "done" && fraction >= 1.0) // the analysis says "done" too, on its way
                raiseTo (Stage::done);
        };
    }

    void raiseTo (Stage next)
    {
        auto current = stage.load();
        while (current < next && ! stage.compare_exchange_weak (current, next)) {}
    }
};

// One long guide and one long double, and a plug-in instance made in this process, as in the
// window tests: bound to the document's controller, playing the double, its window open on request.
class LongTakeProject : public ControllerDocument
{
protected:
    LongTakeProject()
    {
        const auto& takes = longTakes();
        doc.beginEdit();
        guide = addTake ("Guide", 0, monoAudio (takes.guide, takes.sampleRate));
        dub = addTake ("Double", 1, monoAudio (takes.dub, takes.sampleRate));
        doc.endEdit();

        controller.jobProgress = watch.callback();
        extension = processor->bindToARA (doc.controller().documentControllerRef, 0, 0);
        extension->playbackRendererInterface->addPlaybackRegion (extension->playbackRendererRef, dub.region->ref);
    }

    ~LongTakeProject() override
    {
        editor.reset();
        processor.reset();
    }

    void alignDouble()
    {
        controller.setTrackRole (modelOf (*guide.track), corvane::Role::Guide);
        controller.setTrackRole (modelOf (*dub.track), corvane::Role::Double);
    }

    // Pumps the message loop until the job has come as far; false if it finished first.
    bool pumpUntilStage (Stage stage)
    {
        doc.plugIn().pumpUntil ([&] { return watch.stage.load() >= stage; }, 600000);
        return watch.stage.load() == stage;
    }

    // Waits without running the message loop, so that no refresh starts another job.
    static bool waitUntil (const std::function<bool()>& done, double timeoutSec)
    {
        const auto end = Clock::now() + std::chrono::duration<double> (timeoutSec);

        while (! done())
        {
            if (Clock::now() > end)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        return true;
    }

    JobWatch watch;
    Take guide, dub;
    std::unique_ptr<CorvaneProcessor> processor = std::make_unique<CorvaneProcessor>();
    const TaraPlugInExtensionInstance* extension = nullptr;
    std::unique_ptr<CorvaneEditor> editor;
};

//==============================================================================
enum class Moment { nearStart, inAnalysis, inRendering };
enum class Order { documentFirst, instanceFirst };

struct CloseCase
{
    Moment moment;
    Order order;
    bool windowOpen;
};

std::ostream& operator<< (std::ostream& out, const CloseCase& c)
{
    const char* moments[] = { "near the start", "in the analysis", "in the rendering" };
    return out << moments[(int) c.moment] << (c.order == Order::documentFirst ? ", document first" : ", instance first")
               << (c.windowOpen ? ", window open" : "");
}

class ClosingProject : public LongTakeProject, public ::testing::WithParamInterface<CloseCase>
{
};

TEST_P (ClosingProject, ReturnsAtOnceAndNoJobOutlivesIt)
{
    const auto& param = GetParam();
    RecordingLogger logger;

    if (param.windowOpen)
        editor = std::make_unique<CorvaneEditor> (*processor);

    alignDouble();
    ASSERT_TRUE (isPending (*dub.region));

    if (param.moment == Moment::inAnalysis)
    {
        ASSERT_TRUE (pumpUntilStage (Stage::dtw)) << "the job was meant to be analysing";
    }

    if (param.moment == Moment::inRendering)
    {
        ASSERT_TRUE (pumpUntilStage (Stage::render)) << "the job was meant to be rendering";
        doc.plugIn().pump (50);
        ASSERT_EQ (watch.stage.load(), Stage::render) << "the job was meant to be rendering";
    }

    const ControllerRef alive (&controller);
    double firstCallSec = 0.0, secondCallSec = 0.0;
    watch.closing = true;

    if (param.order == Order::documentFirst)
    {
        // A host takes the regions out of the renderers of the instances it keeps, then closes.
        firstCallSec = secondsOf ([&]
        {
            extension->playbackRendererInterface->removePlaybackRegion (extension->playbackRendererRef, dub.region->ref);
            doc.close();
        });

        // The controller lives on for the instance; what its job would have made never arrives.
        ASSERT_NE (alive.get(), nullptr);
        EXPECT_EQ (alive->pool.getNumJobs(), 0);
        doc.plugIn().pump (300);
        {
            const corvane::StateLock::ScopedLockType lock (alive->stateLock);
            EXPECT_TRUE (alive->results.empty());
            EXPECT_TRUE (alive->pending.empty());
            EXPECT_TRUE (alive->overviews.empty());
        }
        EXPECT_TRUE (alive->newestJobs.empty());

        secondCallSec = secondsOf ([&] { editor.reset(); processor.reset(); });
    }
    else
    {
        firstCallSec = secondsOf ([&] { editor.reset(); processor.reset(); });
        ASSERT_NE (alive.get(), nullptr);
        secondCallSec = secondsOf ([&] { doc.close(); });
    }

    EXPECT_EQ (alive.get(), nullptr);
    EXPECT_LT (firstCallSec, hostCallBoundSec);
    EXPECT_LT (secondCallSec, hostCallBoundSec);
    EXPECT_FALSE (logger.logged().contains ("killing thread by force")) << logger.logged();

    // The pool's threads are gone with the controller: the job ended without finishing.
    doc.plugIn().pump (100);
    EXPECT_NE (watch.stage.load(), Stage::done);
    const auto lateReports = watch.reportsAfterClose.load();
    doc.plugIn().pump (300);
    EXPECT_EQ (watch.reportsAfterClose.load(), lateReports);
}

INSTANTIATE_TEST_SUITE_P (EveryMomentAndOrder, ClosingProject,
                          ::testing::ValuesIn ([]
                          {
                              std::vector<CloseCase> cases;

                              for (auto moment : { Moment::nearStart, Moment::inAnalysis, Moment::inRendering })
                                  for (auto order : { Order::documentFirst, Order::instanceFirst })
                                      for (bool windowOpen : { false, true })
                                          cases.push_back ({ moment, order, windowOpen });

                              return cases;
                          }()));

//==============================================================================
// Mid-analysis, the region stops needing its job: the job stops, and the pool is idle long
// before the job could have finished.
enum class Loss { regionRemoved, roleReleased, samplesChanged };

std::ostream& operator<< (std::ostream& out, Loss loss)
{
    const char* names[] = { "region removed", "role released", "samples changed" };
    return out << names[(int) loss];
}

class RegionLosingItsJob : public LongTakeProject, public ::testing::WithParamInterface<Loss>
{
};

TEST_P (RegionLosingItsJob, StopsTheJob)
{
    alignDouble();
    ASSERT_TRUE (pumpUntilStage (Stage::dtw));

    switch (GetParam())
    {
        case Loss::regionRemoved:
            doc.beginEdit();
            extension->playbackRendererInterface->removePlaybackRegion (extension->playbackRendererRef, dub.region->ref);
            doc.remove (*dub.region);
            doc.endEdit();
            break;

        case Loss::roleReleased:
            controller.setTrackRole (modelOf (*dub.track), corvane::Role::None);
            break;

        case Loss::samplesChanged:
        {
            auto audio = dub.source->audio();
            audio.channels[0][0] += 0.5f;
            doc.beginEdit();
            doc.updateSourceContent (*dub.source, std::move (audio));
            doc.endEdit();
            break;
        }
    }

    EXPECT_TRUE (waitUntil ([this] { return controller.pool.getNumJobs() == 0; }, hostCallBoundSec));
    EXPECT_NE (watch.stage.load(), Stage::done);
    EXPECT_FALSE (anyPending());
}

INSTANTIATE_TEST_SUITE_P (EachLoss, RegionLosingItsJob,
                          ::testing::Values (Loss::regionRemoved, Loss::roleReleased, Loss::samplesChanged));

} // namespace
