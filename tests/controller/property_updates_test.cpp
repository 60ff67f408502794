// The host changes properties after creation: a modification gets another persistent ID, a source
// gets new audio behind it. What the plug-in keeps about them (guide keys, archives, alignments)
// follows the change.
#include "controller_fixture.h"

namespace
{
using namespace controllertest;
using corvane::Role;

// Two guides and a double, without sample access, so that nothing is aligned meanwhile.
class ReidentifiedModifications : public ControllerDocument
{
protected:
    ReidentifiedModifications()
    {
        doc.beginEdit();
        first = addSilentTake ("Guide A", 0);
        second = addSilentTake ("Guide B", 1);
        dub = addSilentTake ("Double", 2);
        doc.endEdit();

        controller.setTrackRole (modelOf (*first.track), Role::Guide);
        controller.setTrackRole (modelOf (*second.track), Role::Guide);
        controller.setTrackRole (modelOf (*dub.track), Role::Double, modelOf (*second.track));
    }

    void reidentify (tarahost::Modification& modification, const std::string& persistentID)
    {
        doc.beginEdit();
        doc.updateModification (modification, persistentID);
        doc.endEdit();
    }

    Take first, second, dub;
};

TEST_F (ReidentifiedModifications, DoubleKeepsFollowingItsGuide)
{
    ASSERT_EQ (controller.guideFor (modelOf (*dub.track)), modelOf (*second.track));

    reidentify (*second.modification, "guide-b-copy");

    EXPECT_EQ (controller.guideFor (modelOf (*dub.track)), modelOf (*second.track));
    EXPECT_EQ (controller.guideKey (modelOf (*second.track)).upToFirstOccurrenceOf ("\x1f", false, false), "guide-b-copy");

    // Re-identifying a modification no key names leaves the keys alone.
    reidentify (*first.modification, "guide-a-copy");
    EXPECT_EQ (controller.guideFor (modelOf (*dub.track)), modelOf (*second.track));
}

TEST_F (ReidentifiedModifications, ArchiveStoresTheCurrentIDAndRestoresUnderIt)
{
    const auto oldID = dub.modification->persistentID;
    modelOf (*dub.modification)->timingAmount = 0.25;
    reidentify (*dub.modification, "double-renamed");

    const auto archive = doc.store();
    ASSERT_TRUE (archive.has_value());

    // A document whose double modification carries the new ID takes the setting; the old ID
    // names nothing any more.
    tarahost::Document other (doc.plugIn());
    other.beginEdit();
    auto& source = other.addSource ("source-x", tarahost::Audio::silence (1, 8000, 8000.0), false);
    auto& renamed = other.addModification (source, "double-renamed");
    auto& old = other.addModification (source, oldID);
    other.endEdit();

    ASSERT_TRUE (other.restore (*archive));
    EXPECT_EQ (modelOf (renamed)->timingAmount.load(), 0.25);
    EXPECT_EQ (modelOf (old)->timingAmount.load(), 1.0);
    EXPECT_TRUE (other.violations().empty());
}

// A guide whose modification the host made without an ID, and a double that never chose a guide
// (two guides, so none is taken for it): giving the modification an ID renames no key, so the
// double still follows nothing, and the other double still follows its own guide.
TEST_F (ReidentifiedModifications, ModificationGivenItsFirstIDRenamesNoKey)
{
    doc.beginEdit();
    auto& unnamedTrack = doc.addTrack ("Guide C", 3);
    auto& unnamed = doc.addModification (*first.source, "");
    doc.addRegion (unnamed, &unnamedTrack, placementAt (0.0, 1.0));
    auto undecided = addSilentTake ("Undecided", 4);
    doc.endEdit();

    controller.setTrackRole (modelOf (unnamedTrack), Role::Guide);
    controller.setTrackRole (modelOf (*undecided.track), Role::Double);
    ASSERT_EQ (controller.guideFor (modelOf (*undecided.track)), nullptr);

    reidentify (unnamed, "guide-c");

    EXPECT_EQ (controller.guideFor (modelOf (*undecided.track)), nullptr);
    EXPECT_TRUE (modelOf (*undecided.modification)->trackRoles.entries[modelOf (*undecided.track)].guideKey.empty());
    EXPECT_EQ (controller.guideFor (modelOf (*dub.track)), modelOf (*second.track));
}

//==============================================================================
// A guide and a double aligned from real takes; then the host puts new audio behind one source.
class ChangedSources : public DemoPair
{
protected:
    ChangedSources()
    {
        alignDouble();
        EXPECT_TRUE (waitForJobs());
    }

    // As a host does it: sample access off, the new properties, access on again.
    void giveNewAudio (tarahost::Source& source, tarahost::Audio audio)
    {
        doc.setSampleAccess (source, false);
        doc.beginEdit();
        doc.updateSource (source, source.persistentID, std::move (audio));
        doc.endEdit();
        doc.setSampleAccess (source, true);
    }
};

TEST_F (ChangedSources, NewAudioBehindEitherTakeIsAlignedAgain)
{
    const auto& takes = demoTakes();

    for (auto* take : { &dub, &guide })
    {
        const auto before = resultOf (*dub.region);
        ASSERT_NE (before, nullptr);
        forgetChanges();

        // The same take with half a second of silence after it: no region moves.
        auto audio = monoAudio (take == &dub ? takes.dub : takes.guide, takes.sampleRate);
        audio.channels[0].resize (audio.channels[0].size() + (size_t) (takes.sampleRate / 2), 0.0f);
        giveNewAudio (*take->source, std::move (audio));

        EXPECT_EQ (resultOf (*dub.region), nullptr) << "the old alignment is not played meanwhile";
        doc.notifyModelUpdates();
        EXPECT_FALSE (doc.contentChanges().empty()) << "the host hears that the double sounds different";
        ASSERT_TRUE (doc.plugIn().pumpUntil ([this] { return isPending (*dub.region); }, 2000));
        ASSERT_TRUE (waitForJobs());

        const auto after = resultOf (*dub.region);
        ASSERT_NE (after, nullptr);
        EXPECT_NE (after, before);
    }
}

TEST_F (ChangedSources, SourceOfNoDoubleOrGuideDropsNothing)
{
    doc.beginEdit();
    auto other = addSilentTake ("Other", 2);
    doc.endEdit();

    const auto before = resultOf (*dub.region);
    ASSERT_NE (before, nullptr);

    doc.beginEdit();
    doc.updateSource (*other.source, "other-source", tarahost::Audio::silence (2, 16000, 8000.0));
    doc.endEdit();

    EXPECT_EQ (resultOf (*dub.region), before);
}

} // namespace
