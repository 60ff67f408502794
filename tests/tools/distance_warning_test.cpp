// The report's warning about takes the alignment may not have followed: too far apart, or a noisy
// double. The aligner runs as a process on generated takes whose truth is known.
#include "tool_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
using tooltest::TempFolder;

struct DistanceCase
{
    const char* name;
    double delaySec;  // the double moved later (negative: earlier), silent where it had no audio
    double noiseDbfs; // RMS of white noise added to the double; 0: none
    std::vector<const char*> says;
    std::vector<const char*> neverSays;
};

void PrintTo (const DistanceCase& c, std::ostream* os) { *os << c.name; }

std::vector<float> moved (const std::vector<float>& take, double seconds, double rate)
{
    std::vector<float> out (take.size(), 0.0f);
    const auto shift = (long) std::lround (seconds * rate);
    for (long i = 0; i < (long) take.size(); ++i)
        if (i - shift >= 0 && i - shift < (long) take.size())
            out[(size_t) i] = take[(size_t) (i - shift)];
    return out;
}

void addNoise (std::vector<float>& take, double rmsDbfs)
{
    // Uniform white noise: the same numbers from every standard library.
    std::mt19937 random (11);
    const auto peak = (float) (std::pow (10.0, rmsDbfs / 20.0) * std::sqrt (3.0));
    for (auto& sample : take)
        sample += peak * ((float) random() / 2147483648.0f - 1.0f);
}

class DistanceWarning : public testing::TestWithParam<DistanceCase> {};

TEST_P (DistanceWarning, SaysWhatWasMeasuredAndWhatToDoAndStillWrites)
{
    const auto& c = GetParam();
    const TempFolder folder (c.name);
    const auto takes = tooltest::shortTakes (44100.0, 12.0);
    auto dub = moved (takes.dub, c.delaySec, takes.sampleRate);
    if (c.noiseDbfs < 0.0)
        addNoise (dub, c.noiseDbfs);
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("guide.wav"), tooltest::channelsOf (takes.guide, { 1.0f }), 44100.0, 32));
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("double.wav"), tooltest::channelsOf (dub, { 1.0f }), 44100.0, 32));

    const auto run = tooltest::runIn (folder.root(), TANDRIX_ALIGN_TAKES, { "--guide", "guide.wav", "--double", "double.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (tooltest::readAudio (folder.file ("aligned.wav")).ok);
    // The warning's lines joined, so that a part may span a line break.
    const auto text = juce::String (run.output).replace ("\n  ", " ").toStdString();
    for (const auto* part : c.says)
        EXPECT_NE (text.find (part), std::string::npos) << part << "\n" << run.output;
    for (const auto* part : c.neverSays)
        EXPECT_EQ (text.find (part), std::string::npos) << part << "\n" << run.output;
}

const DistanceCase distanceCases[] = {
    // Agreement 0.61: the old rule warned of the distance without measuring it; now it is measured.
    { "Late1_7s", 1.7, 0.0,
      { "warning: the double lies 1.71 s after the guide", "farther than the 1.5 s the alignment can follow",
        "Remove 1.7 s from the start of the double" },
      { "noisy" } },
    { "Early1_7s", -1.7, 0.0,
      { "warning: the double lies 1.69 s before the guide", "Put 1.7 s of silence before the double" },
      { "noisy" } },
    { "Late1_0s", 1.0, 0.0, {}, { "warning" } },
    // Takes this short give the analysis too little to estimate their lag from, and 1.2 s is
    // beyond what it then follows: the distance stays a likely cause.
    { "Late1_2s", 1.2, 0.0,
      { "warning: onset agreement 0.7", "Two causes are likely. The takes may lie farther apart than the 1.5 s",
        "the double lies 1.21 s after the guide", "make them start within about a second of each other",
        "Or the double is noisy or reverberant" },
      { "Remove" } },
    // The noise 16 dB under the voice blurs the onsets: notes come out up to 70 ms off.
    { "Noisy", 0.0, -34.0,
      { "warning: onset agreement 0.6", "The takes lie within the 1.5 s the alignment can follow",
        "the likely cause is a noisy double", "quietest passages lie 16 dB under its voice", "reduce the double's noise" },
      { "Remove", "farther than the 1.5 s", "Two causes" } },
};

INSTANTIATE_TEST_SUITE_P (AlignTakes, DistanceWarning, testing::ValuesIn (distanceCases),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace
