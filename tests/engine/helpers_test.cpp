/*
 * Checks small talign helpers against worked values. percentile takes the element at a truncated
 * index of the sorted values. positionAt interpolates a per-frame curve and carries on at one
 * frame per frame past either end. centsFromHz measures from 440 Hz. debugLine prints an indented
 * line only while TALIGN_DEBUG is set, and keeps each line whole when threads print at once.
 */
#include "talign.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using talign::percentile;

TEST (Percentile, PicksTheTruncatedIndexOfTheSortedValues)
{
    struct Case { std::vector<double> values; double q; double expected; };
    // The index is floor((n - 1) * q), clamped to the last value. For example, q 0.75 of five
    // values gives floor(3) = 3, the fourth sorted value, 4. An empty list gives 0.
    const Case cases[] = {
        { {}, 0.5, 0.0 },
        { { 7.0 }, 0.9, 7.0 },
        { { 5, 1, 4, 2, 3 }, 0.0, 1.0 },
        { { 5, 1, 4, 2, 3 }, 0.5, 3.0 },
        { { 5, 1, 4, 2, 3 }, 0.74, 3.0 }, // floor(4 * 0.74) = 2
        { { 5, 1, 4, 2, 3 }, 0.75, 4.0 },
        { { 5, 1, 4, 2, 3 }, 1.0, 5.0 },
        { { 5, 1, 4, 2, 3 }, 2.0, 5.0 }, // clamped to the last value
    };

    for (const auto& c : cases)
        EXPECT_EQ (percentile (c.values, c.q), c.expected) << "q " << c.q << " of " << c.values.size() << " values";
}

TEST (PositionCurve, InterpolatesInsideAndRunsInRealTimeBeyondTheEnds)
{
    const std::vector<double> curve { 10.0, 12.0, 12.5 };

    struct Case { double frame; double expected; };
    // Inside the curve, frame 1.5 lies halfway from 12 to 12.5, giving 12.25. Outside it the slope
    // is one, so frame -3 gives 10 - 3 = 7 and frame 4 gives 12.5 + 2 = 14.5.
    const Case cases[] = {
        { -3.0, 7.0 }, { 0.0, 10.0 }, { 0.5, 11.0 }, { 1.0, 12.0 },
        { 1.5, 12.25 }, { 2.0, 12.5 }, { 4.0, 14.5 },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (talign::positionAt (curve, c.frame), c.expected) << "frame " << c.frame;
}

TEST (Cents, AreRelativeTo440HzAndNaNWhenUnvoiced)
{
    EXPECT_DOUBLE_EQ (talign::centsFromHz (440.0), 0.0);
    EXPECT_DOUBLE_EQ (talign::centsFromHz (880.0), 1200.0);
    // One semitone up, 440 * 2^(1/12), is 100 cents.
    EXPECT_NEAR (talign::centsFromHz (466.1637615), 100.0, 1e-6);
    EXPECT_TRUE (std::isnan (talign::centsFromHz (0.0)));
}

TEST (DebugPrint, FollowsTheVariableAtEveryLineEvenWhenEmpty)
{
    ::unsetenv ("TALIGN_DEBUG");
    testing::internal::CaptureStdout();
    talign::debugLine ("hidden %d", 1);
    ::setenv ("TALIGN_DEBUG", "", 1);
    // The variable is set but empty, and output still appears, so only its presence counts; each
    // printed line gets four leading spaces and a newline.
    talign::debugLine ("shown %d", 2);
    talign::debugLine ("ノート %.2f", 0.5);
    ::unsetenv ("TALIGN_DEBUG");
    talign::debugLine ("hidden %d", 3);
    const auto out = testing::internal::GetCapturedStdout();

    EXPECT_EQ (out, "    shown 2\n    ノート 0.50\n");
}

TEST (DebugPrint, WritesEveryLineWholeWhileOtherThreadsPrint)
{
    ::setenv ("TALIGN_DEBUG", "", 1);
    testing::internal::CaptureStdout();

    // Thread 2's payload makes its lines long enough that a write split into pieces would show up
    // as a broken line.
    const std::string longText (600, 'x'); // longer than a line usually is
    constexpr int linesPerThread = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back ([t, &longText]
        {
            for (int i = 0; i < linesPerThread; ++i)
                talign::debugLine ("[thread %d] line %d %s", t, i, t == 2 ? longText.c_str() : "ダブル");
        });
    for (auto& thread : threads)
        thread.join();

    ::unsetenv ("TALIGN_DEBUG");
    const auto out = testing::internal::GetCapturedStdout();

    std::istringstream lines (out);
    std::string line;
    int count = 0;
    std::vector<int> next (3, 0);
    while (std::getline (lines, line))
    {
        int t = -1, i = -1, end = 0;
        // %n stores where the payload starts, so the rest of the line is compared whole against
        // what the thread printed.
        ASSERT_EQ (std::sscanf (line.c_str(), "    [thread %d] line %d %n", &t, &i, &end), 2) << line;
        ASSERT_TRUE (t >= 0 && t < 3) << line;
        ASSERT_EQ (line.substr (static_cast<size_t> (end)), t == 2 ? longText : std::string ("ダブル")) << line;
        // Each thread's line numbers must come in order, with none lost.
        ASSERT_EQ (i, next[static_cast<size_t> (t)]++) << line;
        ++count;
    }
    EXPECT_EQ (count, 3 * linesPerThread);
}
