// The demo takes are the known truth other suites measure against, so their truth is checked
// against the audio itself: onsets where the notes start, pitches where the notes say.
#include "demo_takes.h"
#include "measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
// Built once, on the first call, with default options and kept in a function-local static, so
// every test that only reads the takes shares one generation run.
const demotakes::DemoTakes& standardTakes()
{
    static const auto takes = demotakes::makeDemoTakes ({});
    return takes;
}

// Takes the vector by value so sorting leaves the caller's errors in note order. For an even count
// it returns the upper middle element: {3, 1, 2, 4} sorts to {1, 2, 3, 4} and gives 3. An empty
// vector gives 0.
double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Puts the file in the system temp directory behind a fixed prefix, so "truth.csv" becomes
// tandrix_demo_truth.csv there.
std::string tempPath (const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string ("tandrix_demo_") + name)).string();
}
} // namespace

TEST (DemoTakes, SameOptionsGiveIdenticalTakesAndAnotherSeedDiffers)
{
    const auto& a = standardTakes();
    // Generated again here instead of taken from the cache, so the comparison really sets two
    // separate runs with equal options against each other. The == on the buffers compares every
    // sample.
    const auto b = demotakes::makeDemoTakes ({});
    EXPECT_TRUE (a.guide == b.guide);
    EXPECT_TRUE (a.dub == b.dub);
    ASSERT_EQ (a.notes.size(), b.notes.size());
    for (size_t i = 0; i < a.notes.size(); ++i)
        EXPECT_EQ (a.notes[i].dubStartSec, b.notes[i].dubStartSec);

    demotakes::DemoOptions other;
    other.seed = 8;
    // Only the seed changes, so a differing double shows that the seed drives the randomness.
    EXPECT_FALSE (demotakes::makeDemoTakes (other).dub == a.dub);
}

TEST (DemoTakes, LengthsAreExactlyDurationTimesRate)
{
    struct Case { double rate, seconds; };
    for (const auto c : { Case { 44100.0, 24.0 }, Case { 48000.0, 10.5 }, Case { 22050.0, 7.3 } })
    {
        demotakes::DemoOptions options;
        options.sampleRate = c.rate;
        options.durationSec = c.seconds;
        const auto takes = demotakes::makeDemoTakes (options);
        // Rounding instead of truncating keeps a product that lands just under a whole number from
        // losing a sample. The three cases are 1058400, 504000 and 160965 samples.
        const auto expected = (size_t) std::lround (c.seconds * c.rate);
        EXPECT_EQ (takes.guide.size(), expected) << c.rate;
        EXPECT_EQ (takes.dub.size(), expected) << c.rate;
        EXPECT_EQ (takes.sampleRate, c.rate);
        EXPECT_FALSE (takes.notes.empty());
    }
}

TEST (DemoTakes, TruthStaysInRangeAndNotesKeepTheirOrder)
{
    demotakes::DemoOptions options;
    options.durationSec = 60.0;
    options.maxOffsetSec = 0.1;
    options.maxDubCents = 15.0;
    const auto takes = demotakes::makeDemoTakes (options);
    const auto& notes = takes.notes;
    ASSERT_GT (notes.size(), 40u); // the melody repeats to fill the minute

    int notesInPhrase = 0;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& n = notes[i];
        // The 1e-12 lets an offset drawn exactly at maxOffsetSec pass despite floating rounding in
        // the subtraction.
        EXPECT_LE (std::abs (n.dubStartSec - n.guideStartSec), options.maxOffsetSec + 1e-12) << i;
        EXPECT_LE (std::abs (n.dubEndSec - n.guideEndSec), options.maxOffsetSec + 1e-12) << i;
        EXPECT_LE (std::abs (n.dubCents), options.maxDubCents) << i;
        EXPECT_GT (n.guideEndSec, n.guideStartSec + 0.2) << i;
        // A double note may be shorter than its guide note, but never by more than half.
        EXPECT_GE (n.dubEndSec - n.dubStartSec, 0.5 * (n.guideEndSec - n.guideStartSec) - 1e-12) << i;
        EXPECT_GE (n.dubStartSec, 0.0);
        EXPECT_LE (n.dubEndSec, options.durationSec);
        EXPECT_GT (n.guideHz, 80.0);
        EXPECT_LT (n.guideHz, 600.0);

        ++notesInPhrase;
        // A phrase ends at the last note or where the next note's phrase index changes. The
        // counter is checked against 3 to 6 notes there and then reset.
        if (i + 1 == notes.size() || notes[i + 1].phrase != n.phrase)
        {
            EXPECT_GE (notesInPhrase, 3) << "phrase " << n.phrase;
            EXPECT_LE (notesInPhrase, 6) << "phrase " << n.phrase;
            notesInPhrase = 0;
        }
        if (i == 0)
            continue;
        const auto& previous = notes[i - 1];
        EXPECT_GE (n.guideStartSec, previous.guideEndSec + 0.02) << i;
        // Successive notes keep a gap of at least 20 ms in both takes, so no two notes overlap
        // even after the double's offsets.
        EXPECT_GE (n.dubStartSec, previous.dubEndSec + 0.02 - 1e-12) << i;
        EXPECT_GE (n.phrase, previous.phrase);
        if (n.phrase != previous.phrase)
        {
            // Only where the phrase changes: the silence between phrases must be 0.4 to 1.25 s.
            const double pause = n.guideStartSec - previous.guideEndSec;
            EXPECT_GE (pause, 0.4) << i;
            EXPECT_LE (pause, 1.25) << i;
        }
    }
}

TEST (DemoTakes, NotesSoundWhereAndAtThePitchTheTruthSays)
{
    const auto& takes = standardTakes();
    const double rate = takes.sampleRate;

    std::vector<double> guideStarts, dubStarts;
    for (const auto& n : takes.notes)
    {
        guideStarts.push_back (n.guideStartSec);
        dubStarts.push_back (n.dubStartSec);
    }

    // Both takes share the attack shape, so each is measured at the same point of its attack.
    for (const auto* take : { &takes.guide, &takes.dub })
    {
        // Picks the truth that belongs to the take by comparing addresses.
        const auto& starts = take == &takes.guide ? guideStarts : dubStarts;
        const auto detected = testsupport::detectOnsetsSec (take->data(), take->size(), rate);
        EXPECT_EQ (detected.size(), starts.size());
        // Each detected onset is paired with the nearest true start within 50 ms. The error is
        // detected minus true, and an unmatched onset gives NaN.
        const auto errors = testsupport::onsetErrorsSec (detected, starts, 0.05);
        // The median is the detector's common lag. Each note's error must lie within 4 ms of it,
        // so the spread between notes is what is tested, not the absolute point on the attack.
        const double bias = median (errors);
        EXPECT_NEAR (bias, 0.012, 0.008); // half-way up the 30 ms attack
        for (size_t i = 0; i < errors.size(); ++i)
            EXPECT_NEAR (errors[i], bias, 0.004) << (take == &takes.guide ? "guide" : "double") << " note " << i;
    }

    // Pitch of the steady stretch between the attack and the vibrato's start.
    for (size_t i = 0; i < takes.notes.size(); ++i)
    {
        const auto& n = takes.notes[i];
        // The window starts 35 ms in, past the attack. It ends at 150 ms, or 40 ms before the
        // note's end if that comes first. For a 0.18 s note that is 0.035 to 0.14 s after its
        // start.
        const double guideHz = testsupport::pitchInSec (takes.guide, rate, n.guideStartSec + 0.035,
                                                        std::min (n.guideStartSec + 0.15, n.guideEndSec - 0.04));
        const double dubHz = testsupport::pitchInSec (takes.dub, rate, n.dubStartSec + 0.035,
                                                      std::min (n.dubStartSec + 0.15, n.dubEndSec - 0.04));
        EXPECT_NEAR (testsupport::centsBetween (guideHz, n.guideHz), 0.0, 2.0) << "guide note " << i;
        // The double is measured against the guide's frequency, so its measured offset must equal
        // its stored dubCents within 2 cents.
        EXPECT_NEAR (testsupport::centsBetween (dubHz, n.guideHz), n.dubCents, 2.0) << "double note " << i;
    }
}

TEST (DemoTakes, DoubleIsQuieterAndPausesHoldOnlyBreath)
{
    const auto& takes = standardTakes();
    const double levelDifference = testsupport::rmsDb (takes.dub.data(), takes.dub.size())
                                   - testsupport::rmsDb (takes.guide.data(), takes.guide.size());
    EXPECT_NEAR (levelDifference, -4.0, 1.0);

    float peak = 0.0f;
    for (const float s : takes.guide)
        peak = std::max (peak, std::abs (s));
    // The peak lies between 0.1 and 1.0: audible, and below full scale.
    EXPECT_LT (peak, 1.0f);
    EXPECT_GT (peak, 0.1f);

    // The pause before the second phrase: breath noise, well below the notes.
    const auto& notes = takes.notes;
    const auto second = std::find_if (notes.begin(), notes.end(), [] (const auto& n) { return n.phrase == 1; });
    ASSERT_NE (second, notes.end());
    // Trimming 2000 samples at each side keeps the last note's release and the next attack out of
    // the pause. The ASSERT_LT below keeps to - from from wrapping around as size_t.
    const auto from = (size_t) ((second - 1)->guideEndSec * takes.sampleRate) + 2000;
    const auto to = (size_t) (second->guideStartSec * takes.sampleRate) - 2000;
    ASSERT_LT (from, to);
    const double pauseDb = testsupport::rmsDb (takes.guide.data() + from, to - from);
    // Between -60 and -34 dB: breath noise is there, but far under the sung level.
    EXPECT_LT (pauseDb, -34.0);
    EXPECT_GT (pauseDb, -60.0);
}

TEST (TruthCsv, HeaderAndOneLinePerNote)
{
    const auto& takes = standardTakes();
    const auto path = tempPath ("truth.csv");
    ASSERT_TRUE (demotakes::writeTruthCsv (path, takes.notes));
    std::ifstream file (path);
    std::string line;
    size_t lines = 0;
    std::getline (file, line);
    // The header fixes the column order that readers of the file rely on. Each following line must
    // be one note, with no trailing blank line.
    EXPECT_EQ (line, "guide_start_sec,guide_end_sec,dub_start_sec,dub_end_sec,guide_hz,dub_cents,phrase");
    while (std::getline (file, line))
        ++lines;
    EXPECT_EQ (lines, takes.notes.size());
    std::filesystem::remove (path);
}
