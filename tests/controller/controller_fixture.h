// The plug-in as the simulated host drives it, with the plug-in's code linked into this test
// executable: the host loads it through the Audio Unit entry that the executable exports (an
// empty library path names the executable itself), so the tests can also look at the document
// controller behind the host's calls.
#pragma once

#include "CorvaneDocumentController.h"
#include "TaraHost.h"
#include "demo_takes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace controllertest
{

inline tarahost::PlugIn& linkedPlugIn()
{
    static std::unique_ptr<tarahost::PlugIn> plugIn = []
    {
        std::string error;
        auto loaded = tarahost::PlugIn::load ("", &error);
        EXPECT_NE (loaded, nullptr) << error;
        return loaded;
    }();

    return *plugIn;
}

inline corvane::CorvaneDocumentController& controllerOf (const tarahost::Document& doc)
{
    auto* dc = ara_sdk::PlugIn::DocumentController::fromRef (doc.controller().documentControllerRef);
    return *ara::ARADocumentControllerSpecialisation::getSpecialisedDocumentController<corvane::CorvaneDocumentController> (dc);
}

inline ara::ARARegionSequence* modelOf (const tarahost::Track& track)
{
    return reinterpret_cast<ara::ARARegionSequence*> (track.ref);
}

inline ara::ARAPlaybackRegion* modelOf (const tarahost::Region& region)
{
    return reinterpret_cast<ara::ARAPlaybackRegion*> (region.ref);
}

inline corvane::CorvaneAudioModification* modelOf (const tarahost::Modification& modification)
{
    return reinterpret_cast<corvane::CorvaneAudioModification*> (modification.ref);
}

inline tarahost::Audio monoAudio (const std::vector<float>& samples, double sampleRate)
{
    tarahost::Audio audio;
    audio.sampleRate = sampleRate;
    audio.channels.push_back (samples);
    return audio;
}

// A guide and a double singing the same phrases, the double with known timing offsets. Made
// once per process: the takes are deterministic.
inline const demotakes::DemoTakes& demoTakes()
{
    static const auto takes = []
    {
        demotakes::DemoOptions options;
        options.sampleRate = 44100.0;
        options.durationSec = 10.0;
        return demotakes::makeDemoTakes (options);
    }();

    return takes;
}

inline double demoSeconds()
{
    return (double) demoTakes().guide.size() / demoTakes().sampleRate;
}

inline tarahost::Placement placementAt (double startSec, double durationSec, double modStartSec = 0.0)
{
    return { startSec, durationSec, modStartSec, durationSec };
}

// A document with the simulated host and its plug-in controller, and shorthands for the model.
class ControllerDocument : public ::testing::Test
{
protected:
    explicit ControllerDocument (tarahost::DocumentOptions options = {})
        : doc (linkedPlugIn(), options), controller (controllerOf (doc))
    {
    }

    void TearDown() override
    {
        const auto violations = doc.violations();
        EXPECT_TRUE (violations.empty()) << violations.front();
    }

    // One track with one region playing a new source through a new modification.
    struct Take
    {
        tarahost::Track* track = nullptr;
        tarahost::Source* source = nullptr;
        tarahost::Modification* modification = nullptr;
        tarahost::Region* region = nullptr;
    };

    Take addTake (std::optional<std::string> name, int orderIndex, tarahost::Audio audio, tarahost::Placement placement,
                  bool sampleAccess)
    {
        Take take;
        const auto id = std::to_string (nextId++);
        take.track = &doc.addTrack (std::move (name), orderIndex);
        take.source = &doc.addSource ("source-" + id, std::move (audio), sampleAccess);
        take.modification = &doc.addModification (*take.source, "modification-" + id);
        take.region = &doc.addRegion (*take.modification, take.track, placement);
        return take;
    }

    // The whole source from startSec on.
    Take addTake (const std::string& name, int orderIndex, tarahost::Audio audio, double startSec = 0.0,
                  bool sampleAccess = true)
    {
        const auto seconds = (double) audio.numSamples() / audio.sampleRate;
        return addTake (name, orderIndex, std::move (audio), placementAt (startSec, seconds), sampleAccess);
    }

    // A second region of the take's modification on the given track.
    tarahost::Region& addRegion (const Take& take, tarahost::Track& track, tarahost::Placement placement)
    {
        return doc.addRegion (*take.modification, &track, placement);
    }

    Take addSilentTake (const std::string& name, int orderIndex, double seconds = 1.0, bool sampleAccess = false)
    {
        return addTake (name, orderIndex, tarahost::Audio::silence (1, (int64_t) (seconds * 8000.0), 8000.0), 0.0, sampleAccess);
    }

    bool isPending (const tarahost::Region& region)
    {
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        return controller.pending.count (modelOf (region)) != 0;
    }

    bool anyPending()
    {
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        return ! controller.pending.empty();
    }

    std::shared_ptr<const corvane::RegionResult> resultOf (const tarahost::Region& region)
    {
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        const auto found = controller.results.find (modelOf (region));
        return found != controller.results.end() ? found->second : nullptr;
    }

    juce::String statusOf (const tarahost::Region& region)
    {
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        const auto found = controller.statusMessages.find (modelOf (region));
        return found != controller.statusMessages.end() ? found->second : juce::String();
    }

    // Runs the message loop until no job is in flight.
    bool waitForJobs (int timeoutMs = 60000)
    {
        return doc.plugIn().pumpUntil ([this] { return ! anyPending(); }, timeoutMs);
    }

    // Collects what the plug-in still holds for the host, then forgets every record.
    void forgetChanges()
    {
        doc.notifyModelUpdates();
        doc.clearRecords();
    }

    // How often the host heard that the region's samples changed, with the flags of the last time.
    size_t changesFor (const tarahost::Region& region, TaraContentUpdateFlags* lastFlags = nullptr)
    {
        doc.notifyModelUpdates();
        size_t count = 0;

        for (const auto& change : doc.contentChanges())
        {
            if (change.regionId == region.id)
            {
                ++count;

                if (lastFlags != nullptr)
                    *lastFlags = change.flags;
            }
        }

        return count;
    }

    tarahost::Document doc;
    corvane::CorvaneDocumentController& controller;
    int nextId = 1;
};

// The demo guide and double, each whole on a track of its own.
class DemoPair : public ControllerDocument
{
protected:
    DemoPair()
    {
        const auto& takes = demoTakes();
        doc.beginEdit();
        guide = addTake ("Guide", 0, monoAudio (takes.guide, takes.sampleRate));
        dub = addTake ("Double", 1, monoAudio (takes.dub, takes.sampleRate));
        doc.endEdit();
    }

    // Makes the guide a guide and the double a double, which requests the double's alignment.
    void alignDouble()
    {
        controller.setTrackRole (modelOf (*guide.track), corvane::Role::Guide);
        controller.setTrackRole (modelOf (*dub.track), corvane::Role::Double);
    }

    juce::String currentSignature (const tarahost::Region& region)
    {
        return controller.signatureFor (modelOf (region), modelOf (*guide.track));
    }

    Take guide, dub;
};

} // namespace controllertest
