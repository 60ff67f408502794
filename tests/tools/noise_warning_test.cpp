// The report warns wherever the aligned double's notes are likely off the guide's by more than
// 50 ms, and not on clean doubles. Sung pairs of other voices and melodies than the demo's,
// with white noise on the double; every note's truth is known, so each noisy case also checks
// that no note is that far off without a warning.
#include "sung_doubles.h"
#include "tool_files.h"

#include "RegionRendering.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using sungdoubles::Singer;
using tooltest::TempFolder;

struct NoisyDouble
{
    const char* name;
    Singer singer;
    uint32_t seed;
    double noiseDbfs; // RMS of white noise on the double; 0: none
    bool warned;
};

void PrintTo (const NoisyDouble& c, std::ostream* os) { *os << c.name; }

std::shared_ptr<juce::AudioBuffer<float>> bufferOf (const std::vector<float>& samples)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (tooltest::channelsOf (samples, { 1.0f }));
    return buffer;
}

class NoiseWarning : public testing::TestWithParam<NoisyDouble> {};

TEST_P (NoiseWarning, WarnsWhereNotesAreOffAndNotOnCleanDoubles)
{
    const auto& c = GetParam();
    sungdoubles::PairOptions options;
    options.singer = c.singer;
    options.seed = c.seed;
    auto pair = sungdoubles::makeSungPair (options);
    if (c.noiseDbfs < 0.0)
        sungdoubles::addWhiteNoise (pair.dub, c.noiseDbfs, 23);

    // The truth: the same alignment as the tool's, note by note.
    corvane::RegionRequest request;
    request.sampleRate = pair.sampleRate;
    request.unaligned = bufferOf (pair.dub);
    request.guideMix = bufferOf (pair.guide);
    const auto aligned = corvane::alignRegion (request);
    ASSERT_NE (aligned->analysis, nullptr);
    juce::String notesOff;
    for (const auto errorSec : sungdoubles::startErrorsSec (*aligned, pair.notes))
        if (std::abs (errorSec) > 0.05)
            notesOff << " " << juce::roundToInt (errorSec * 1000.0) << " ms";

    const TempFolder folder (c.name);
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("guide.wav"), tooltest::channelsOf (pair.guide, { 1.0f }), pair.sampleRate, 32));
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("double.wav"), tooltest::channelsOf (pair.dub, { 1.0f }), pair.sampleRate, 32));
    const auto run = tooltest::runIn (folder.root(), TANDRIX_ALIGN_TAKES, { "--guide", "guide.wav", "--double", "double.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const bool warned = run.output.find ("warning: ") != std::string::npos;
    if (warned)
    {
        EXPECT_NE (run.output.find ("noisy"), std::string::npos) << "the cause named\n" << run.output;
    }

    EXPECT_EQ (warned, c.warned) << "notes off:" << notesOff << "\n" << run.output;
    // Clean doubles may have a note just past 50 ms (one of about a hundred, up to 62 ms): the
    // alignment's own limit, not a fault of the double to warn about.
    if (c.noiseDbfs < 0.0 && notesOff.isNotEmpty())
    {
        EXPECT_TRUE (warned) << "notes off:" << notesOff << "\n" << run.output;
    }
}

const NoisyDouble noisyDoubles[] = {
    // Clean doubles: their notes end as sharply as the guide's. The first had its agreement of
    // 0.75 taken for a noisy or reverberant double.
    { "CleanLowMale2", Singer::lowMale, 2, 0.0, false },
    { "CleanHighFemale2", Singer::highFemale, 2, 0.0, false },
    { "CleanLowFemale4", Singer::lowFemale, 4, 0.0, false },
    // Noise that leaves the agreement at 0.78 to 0.84, with three or four notes 70 to 90 ms off.
    { "Noise50HighFemale2", Singer::highFemale, 2, -50.0, true },
    { "Noise45HighMale4", Singer::highMale, 4, -45.0, true },
    { "Noise40HighFemale2", Singer::highFemale, 2, -40.0, true },
    { "Noise40LowFemale2", Singer::lowFemale, 2, -40.0, true },
    { "Noise30LowFemale4", Singer::lowFemale, 4, -30.0, true },
};

INSTANTIATE_TEST_SUITE_P (AlignTakes, NoiseWarning, testing::ValuesIn (noisyDoubles),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace
