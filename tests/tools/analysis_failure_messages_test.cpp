// Why the alignment job could not align, in its own words: a take that makes the analysis fail
// for a reason of its own gets the message of that reason and no other.
#include "tool_files.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using tooltest::TempFolder;

struct FailureCase
{
    const char* name;
    std::function<std::vector<float> (const std::vector<float>& dub)> makeDouble;
    const char* message;
};

const FailureCase failureCases[] = {
    { "SilentDouble", [] (const std::vector<float>& dub) { return std::vector<float> (dub.size(), 0.0f); },
      "could not align: the double is silent" },
    { "BlipDouble", [] (const std::vector<float>&) { return std::vector<float> (10, 0.1f); },
      "could not align: the guide or the double has almost no sound" },
};

void PrintTo (const FailureCase& c, std::ostream* os) { *os << c.name; }

class AnalysisFailure : public testing::TestWithParam<FailureCase> {};

TEST_P (AnalysisFailure, IsToldByItsOwnReason)
{
    const auto& c = GetParam();
    const TempFolder folder (c.name);
    const auto takes = tooltest::shortTakes (44100.0, 3.0);
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("guide.wav"), tooltest::channelsOf (takes.guide, { 1.0f }), 44100.0, 16));
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("double.wav"), tooltest::channelsOf (c.makeDouble (takes.dub), { 1.0f }), 44100.0, 16));

    const auto run = tooltest::runIn (folder.root(), TANDRIX_ALIGN_TAKES, { "--guide", "guide.wav", "--double", "double.wav" });
    EXPECT_NE (run.exitCode, 0) << run.output;
    EXPECT_LT (run.exitCode, 128) << run.output; // an exit, not a signal
    EXPECT_NE (run.output.find (std::string ("align_takes: ") + c.message), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P (AlignTakes, AnalysisFailure, testing::ValuesIn (failureCases),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace
