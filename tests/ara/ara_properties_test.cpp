// Property updates after creation, through the host: what the plug-in is told, and the checks
// the ARA library makes on the way (a call that breaks one is reported and not passed on).
#include "ara_fixture.h"

#include <functional>

namespace
{
using namespace aratest;

// Sample access is turned off around the edit because changing a source while its samples are
// readable is reported and refused, as the next test shows. Passing std::nullopt as the track name
// clears it, and passing nullptr as the region's track moves the region out of its sequence.
TEST_F (ProbeDocument, EveryPropertyUpdateReachesThePlugIn)
{
    doc.setSampleAccess (*source, false);
    doc.beginEdit();
    doc.updateDocument (std::string ("Renamed song"));
    doc.updateTrack (*track, std::nullopt, 7);
    doc.updateSource (*source, "src-2", rampAudio (2, 200, 44100.0));
    doc.updateModification (*modification, "mod-2");
    // The four numbers are start and duration in playback time, then start and duration in
    // modification time. The two durations are equal, so no time-stretching check is triggered.
    doc.updateRegion (*region, { 0.5, 0.001, 0.0, 0.001 }, nullptr);
    doc.endEdit();
    doc.setSampleAccess (*source, true);

    // Each newline-separated command makes the plug-in add one journal line beginning with the
    // command's name. This lets the expectations below pick out each answer by its prefix.
    command (doc, "document\ntracks\nmap mod-1\nmap mod-2\nprobe");

    // Only the source and the modification updates are journaled under "update". The source line
    // ends with the new sample count, 200.
    EXPECT_EQ (startingWith (journal (doc), "update"), (std::vector<std::string> { "update-source src-1 -> src-2 200",
                                                                                   "update-modification mod-1 -> mod-2" }));
    EXPECT_EQ (startingWith (journal (doc), "document"), std::vector<std::string> { "document Renamed song" });
    // The tracks line reads name:number:region count. "(none)" is the cleared name, 7 is the new
    // number, and 0 shows that the region left.
    EXPECT_EQ (startingWith (journal (doc), "tracks"), std::vector<std::string> { "tracks (none):7:0" }) << "the region left it";
    // After the rename no modification is called mod-1 any more, so the plug-in maps that ID to
    // none.
    EXPECT_EQ (startingWith (journal (doc), "map"), (std::vector<std::string> { "map mod-1 -> none", "map mod-2 -> mod-2" }));
    // The new ramp has 200 samples, so the tail reads samples 198 and 199: 0.25 + 0.01 × 198 =
    // 2.23, then 2.24, followed by two zeros past the end.
    EXPECT_EQ (startingWith (journal (doc), "probe"),
               std::vector<std::string> { "probe src-2 valid=1 head=1:0.000,0.000,0.250,0.260 tail=1:2.230,2.240,0.000,0.000" });
    EXPECT_EQ (source->persistentID, "src-2");
    EXPECT_EQ (source->audio().numSamples(), 200);
}

// Each case must raise exactly one violation, and none of its changes may reach the model.
TEST_F (ProbeDocument, UpdatesThatBreakTheLibrarysChecksAreReportedAndNotApplied)
{
    struct Case
    {
        const char* what;
        std::function<void()> update;
        std::string violation;
    };

    const std::string access = "updateAudioSourceProperties: audio source properties changed while its sample access is enabled";
    const std::string negative = "negative duration, sample count or channel count, or no sample rate";
    const std::string differ = "playback and modification durations differ without time-stretching";
    const auto audio = rampAudio (2, 100, 48000.0);

    // The first case depends on sample access still being on, which it is at the start and after
    // each case.
    const std::vector<Case> cases {
        { "source changed while its samples are readable", [&] { doc.updateSource (*source, "src-x", audio); }, access },
        { "source without a sample rate",
          [&] { doc.setSampleAccess (*source, false); doc.updateSource (*source, "src-x", tarahost::Audio::silence (2, 100, 0.0)); },
          "updateAudioSourceProperties: " + negative },
        { "region of negative duration", [&] { doc.updateRegion (*region, { 0.0, -0.01, 0.0, -0.01 }, track); },
          "updatePlaybackRegionProperties: " + negative },
        { "region stretched without time-stretching", [&] { doc.updateRegion (*region, { 0.0, 0.002, 0.0, 0.001 }, track); },
          "updatePlaybackRegionProperties: " + differ },
        { "new region stretched", [&] { doc.addRegion (*modification, track, { 1.0, 0.5, 0.0, 0.25 }); },
          "createPlaybackRegion: " + differ },
        { "new source of negative length", [&]
          {
              // The -1 is the negative length. The call goes straight to the document controller
              // interface, bypassing the host's model.
              const TaraAudioSourceProperties properties { nullptr, "src-y", -1, 48000.0, 1 };
              doc.controller().documentControllerInterface->createAudioSource (doc.controller().documentControllerRef, nullptr, &properties);
          },
          "createAudioSource: " + negative },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        doc.beginEdit();
        c.update();
        doc.endEdit();
        // Access is turned back on after every case, including those that switched it off, so each
        // case starts from readable samples.
        doc.setSampleAccess (*source, true);

        EXPECT_EQ (doc.violations(), std::vector<std::string> { c.violation });
        // Clearing the records after each case lets the next case's violation be compared on its
        // own.
        doc.clearRecords();
    }

    // Nothing of it reached the model.
    command (doc, "probe\ntracks");
    EXPECT_EQ (startingWith (journal (doc), "update"), std::vector<std::string>());
    EXPECT_EQ (startingWith (journal (doc), "probe"),
               std::vector<std::string> { "probe src-1 valid=1 head=1:0.000,0.000,0.250,0.260 tail=1:1.230,1.240,0.000,0.000" });
    EXPECT_EQ (startingWith (journal (doc), "tracks"), std::vector<std::string> { "tracks Lead:0:1" }) << "no stretched region made";
    // The region keeps its 100-sample duration at 48 kHz, so neither rejected region update was
    // applied.
    EXPECT_EQ (region->placement.durationInPlaybackTime, 100.0 / 48000.0);
}

TEST_F (ProbeDocument, MusicalContextsHoldTheirTracksAndGoAfterThem)
{
    doc.beginEdit();
    auto& verse = doc.addMusicalContext (std::string ("Song"), 0);
    auto& bridge = doc.addMusicalContext (std::nullopt, 1);
    doc.addTrack ("Harmony", 1, &verse);
    doc.updateMusicalContext (bridge, std::string ("Bridge"), 5);
    doc.endEdit();

    doc.beginEdit();
    // Removing a context that still holds a track is reported and not applied, so verse survives
    // until its track is gone.
    doc.remove (verse); // its track is still in it
    doc.endEdit();

    EXPECT_EQ (doc.violations(), std::vector<std::string> { "destroyMusicalContext: object destroyed before its children" });
    doc.clearRecords();

    // Listing the contexts before the removals shows verse still holding Harmony. Each context
    // reads name:number:tracks.
    command (doc, "contexts");
    doc.beginEdit();
    // The last track added is Harmony. It is removed before verse so that the context has no
    // children left when it goes.
    doc.remove (*doc.tracks().back());
    doc.remove (verse);
    doc.endEdit();
    command (doc, "contexts");

    EXPECT_EQ (startingWith (journal (doc), "contexts"), (std::vector<std::string> { "contexts Song:0:Harmony, Bridge:5:",
                                                                                     "contexts Bridge:5:" }));
}

// Without beginEdit/endEdit both updates are reported, and the persistent IDs stay as they were.
TEST_F (ProbeDocument, SourceUpdatesBelongInsideAnEdit)
{
    doc.setSampleAccess (*source, false);
    doc.updateSource (*source, "src-2", rampAudio (2, 100, 48000.0));
    doc.updateModification (*modification, "mod-2");

    EXPECT_EQ (doc.violations(), (std::vector<std::string> {
                                     "updateAudioSourceProperties: model change outside beginEditing/endEditing",
                                     "updateAudioModificationProperties: model change outside beginEditing/endEditing" }));
    EXPECT_EQ (source->persistentID, "src-1");
    EXPECT_EQ (modification->persistentID, "mod-1");
    doc.clearRecords();
    // Sample access is turned back on, as the other tests do after switching it off.
    doc.setSampleAccess (*source, true);
}

} // namespace
