// The words the panel shows for each state of the edited track, byte for byte.
#include "panel_support.h"

#include <gtest/gtest.h>

namespace
{

using corvane::PanelState;
using corvane::Role;
namespace text = corvane::paneltext;

// JUCE returns UTF-8 here, so EXPECT_EQ compares exact bytes, including the two bytes of a ± sign.
std::string utf8 (const juce::String& s) { return s.toStdString(); }

// A default state with only the track name set: no role and no guide.
PanelState noRole (juce::String name = "Lead")
{
    PanelState s;
    s.trackName = name;
    return s;
}

// "Lead" as the project's only guide, followed by the given number of tracks.
PanelState guideState (int followers)
{
    PanelState s;
    s.role = Role::Guide;
    s.anyGuide = true;
    s.numGuides = 1;
    s.trackName = "Lead";
    s.followers = followers;
    return s;
}

TEST (PanelText, HeaderNamesTheEditedTrackOrAsksForAnAraHost)
{
    PanelState s;
    // A default state must count as having ARA, and it shows "-" in place of an empty name. Note
    // the two spaces after EDITING.
    EXPECT_EQ (utf8 (text::headerRightText (s)), "EDITING  -");
    s.trackName = "Vox 2";
    EXPECT_EQ (utf8 (text::headerRightText (s)), "EDITING  Vox 2");
    // Without ARA the text ignores trackName entirely.
    s.ara = false;
    EXPECT_EQ (utf8 (text::headerRightText (s)), "ARA HOST REQUIRED");
}

TEST (PanelText, GuideButton)
{
    EXPECT_EQ (utf8 (text::guideSubtitle (noRole())), "Use Lead as the reference");
    // An empty name falls back to "this track" rather than leaving a gap.
    EXPECT_EQ (utf8 (text::guideSubtitle (noRole (""))), "Use this track as the reference");
    EXPECT_EQ (utf8 (text::guideSubtitle (guideState (0))), "This is the reference");
}

TEST (PanelText, AlignButton)
{
    auto s = noRole();
    EXPECT_EQ (utf8 (text::alignTitle (s)), "ALIGN TO GUIDE");
    EXPECT_EQ (utf8 (text::alignSubtitle (s)), "Set a guide first");
    EXPECT_FALSE (text::alignEnabled (s));

    s.anyGuide = true;
    s.numGuides = 1;
    s.guideName = "Guide Vox";
    EXPECT_EQ (utf8 (text::alignSubtitle (s)), "Lock Lead to Guide Vox");
    EXPECT_TRUE (text::alignEnabled (s));

    s.numGuides = 2;
    // With two guides the subtitle names no guide. The empty track name is inserted as it is,
    // which leaves the double space in the expected text.
    s.trackName = ""; // the name as the state has it, without a stand-in
    EXPECT_EQ (utf8 (text::alignSubtitle (s)), "Lock  to a guide...");

    auto d = paneltest::doubleState();
    EXPECT_EQ (utf8 (text::alignTitle (d)), "ALIGNED");
    EXPECT_EQ (utf8 (text::alignSubtitle (d)), "Click again to release");
    d.anyGuide = false;
    EXPECT_TRUE (text::alignEnabled (d)); // a double can always be released

    // A guide track can't align, and without ARA even a double's release is refused.
    EXPECT_FALSE (text::alignEnabled (guideState (1)));
    d.ara = false;
    EXPECT_FALSE (text::alignEnabled (d));
}

// One row of the status table: a label printed on failure, the state, the exact expected text and
// the expected ARGB colour.
struct StatusCase
{
    const char* what;
    PanelState state;
    std::string text;
    juce::uint32 colour;
};

// Takes the state by value, lets change edit the copy and returns it, so each case can be built
// inline from a helper state. The auto&& parameter makes this a function template.
PanelState with (PanelState s, auto&& change)
{
    change (s);
    return s;
}

class PanelStatusLine : public ::testing::TestWithParam<StatusCase>
{
};

TEST_P (PanelStatusLine, TextAndColour)
{
    const auto& c = GetParam();
    // Text and colour are checked separately, so one case can report both failures.
    EXPECT_EQ (utf8 (text::statusText (c.state)), c.text) << c.what;
    EXPECT_EQ (text::statusColour (c.state).getARGB(), c.colour) << c.what;
}

// Grey for messages and the neutral states, green for a double that is aligned, pending or waiting
// for a guide, blue for a guide track.
constexpr juce::uint32 grey = 0xff8c95a6, green = 0xff95f0c2, blue = 0xff8cc8ff;

// Without ARA the text is the same whatever else the state holds. A message replaces the text only
// while nothing is aligned, even while regions are pending. Once regions are aligned the lock text
// stays and only the colour turns grey. The average shows one decimal (3.46 gives 3.5) and the
// maximum whole milliseconds, halves to even (98.5 gives 98, 99.5 gives 100).
INSTANTIATE_TEST_SUITE_P (
    EveryRule, PanelStatusLine,
    ::testing::Values (
        StatusCase { "no ARA", with (PanelState(), [] (auto& s) { s.ara = false; }),
                     "This plug-in works as an ARA extension. Without ARA it passes audio through unchanged.", grey },
        StatusCase { "message, nothing aligned",
                     with (paneltest::doubleState (0), [] (auto& s) { s.message = "The guide has no audio at this region."; }),
                     "The guide has no audio at this region.", grey },
        StatusCase { "message kept while aligned",
                     with (paneltest::doubleState (1), [] (auto& s) { s.message = "Could not align this region."; s.avgCorrectionMs = 12.0; s.maxCorrectionMs = 98.5; }),
                     "Locked to Vox 1.  Corrected: avg 12.0 ms,  max 98 ms", grey },
        StatusCase { "aligned",
                     with (paneltest::doubleState (2), [] (auto& s) { s.avgCorrectionMs = 3.46; s.maxCorrectionMs = 99.5; }),
                     "Locked to Vox 1.  Corrected: avg 3.5 ms,  max 100 ms", green },
        StatusCase { "pending",
                     with (paneltest::doubleState (1), [] (auto& s) { s.numPending = 1; s.numRegions = 3; }),
                     "Aligning to Vox 1...  1 / 3 regions", green },
        StatusCase { "pending with a message, nothing aligned",
                     with (paneltest::doubleState (0), [] (auto& s) { s.numPending = 2; s.message = "Could not align this region."; }),
                     "Could not align this region.", grey },
        StatusCase { "no guide chosen",
                     with (paneltest::doubleState (0), [] (auto& s) { s.guideName = ""; }),
                     "Choose which guide this track follows (click the -> chip on the left).", green },
        StatusCase { "guide, one follower", guideState (1), "Guide track.  1 track follows it.", blue },
        StatusCase { "guide, none", guideState (0), "Guide track.  0 tracks follow it.", blue },
        StatusCase { "guide, three", guideState (3), "Guide track.  3 tracks follow it.", blue },
        StatusCase { "no role, a guide exists",
                     with (noRole(), [] (auto& s) { s.anyGuide = true; s.guideName = "Vox 1"; }), "Guide: Vox 1", grey },
        StatusCase { "no role, no guide", noRole(), "No guide yet.", grey }));

TEST (PanelText, PitchNote)
{
    auto d = paneltest::doubleState();
    // No pitch results yet: no note, and the slider stays usable.
    EXPECT_EQ (utf8 (text::pitchNote (d)), "");
    EXPECT_TRUE (text::pitchSliderEnabled (d));

    d.numPitchOk = 2;
    d.numPitchFailed = 1;
    d.maxPitchDeviationCents = 12.5;
    // The literal is split so the hex escape ends after b1. Otherwise the compiler would read the
    // following digits as part of the escape. Cents round halves to even: 12.5 gives 12, while
    // 37.51 gives 38.
    EXPECT_EQ (utf8 (text::pitchNote (d)), "\xc2\xb1" "12 CENT");
    d.maxPitchDeviationCents = 37.51;
    EXPECT_EQ (utf8 (text::pitchNote (d)), "\xc2\xb1" "38 CENT");

    d.numPitchOk = 0;
    // A failure with no success locks the slider and replaces the deviation with this text.
    EXPECT_EQ (utf8 (text::pitchNote (d)), "NO SINGLE PITCH");
    EXPECT_FALSE (text::pitchSliderEnabled (d));

    auto g = guideState (1);
    g.numPitchOk = 3;
    EXPECT_EQ (utf8 (text::pitchNote (g)), "");
    // On a guide track pitch results never show, and the slider stays locked.
    EXPECT_FALSE (text::pitchSliderEnabled (g));
}

TEST (PanelText, PercentRoundsHalvesToEven)
{
    struct Case { double value; const char* text; };
    // value × 100 rounded halves to even: 0.125 gives 12.5, so 12. 0.995 gives 100 and 0.985 gives
    // 98, and 0.004 rounds down to 0.
    for (const auto c : { Case { 0.5, "50%" }, Case { 0.995, "100%" }, Case { 0.985, "98%" }, Case { 0.0, "0%" },
                          Case { 1.0, "100%" }, Case { 0.125, "12%" }, Case { 0.004, "0%" } })
        EXPECT_EQ (utf8 (text::percentText (c.value)), c.text) << c.value;
}

} // namespace
