#include "talign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace
{

using talign::PhraseShift;
using talign::PhraseSpan;

constexpr double rate = 44100.0;
constexpr int hop = 110;
constexpr double frameSec = hop / rate;
const double gap = 0.02 / frameSec; // 8.02 frames; cuts need 17 frames on each side

// Output frame at which a nondecreasing curve reaches a double frame (linear between frames).
double whereItPlays (const std::vector<double>& curve, double frame)
{
    for (size_t t = 1; t < curve.size(); ++t)
        if (curve[t] >= frame && curve[t] > curve[t - 1])
            return (double) (t - 1) + std::clamp ((frame - curve[t - 1]) / (curve[t] - curve[t - 1]), 0.0, 1.0);

    return -1.0;
}

class PhraseShifts : public ::testing::Test
{
protected:
    // A curve that plays the double offsetFrames late: output frame t plays double frame t - offsetFrames.
    void useCurve (int frames, double offsetFrames = 0.0)
    {
        positions.resize ((size_t) frames);

        for (int t = 0; t < frames; ++t)
            positions[(size_t) t] = t - offsetFrames;
    }

    std::vector<double> apply (const std::vector<PhraseShift>& edits, const std::vector<double>& cuts = {})
    {
        return talign::applyPhraseShifts (positions, analysis, edits, gap, &spans, cuts);
    }

    // Every piece must play where the pieces say it does: its first and last double frames sound
    // at its reported output start and end. The curve holds whole output frames only, so where a
    // piece edge falls between two of them the edge may sound up to half a frame (1.2 ms) off.
    void expectPiecesPlayWhereReported (const std::vector<PhraseShift>& edits, const std::vector<double>& cuts = {})
    {
        const auto result = apply (edits, cuts);
        const auto placed = spans;
        apply ({}, cuts);
        const auto unedited = spans;
        ASSERT_EQ (placed.size(), unedited.size());

        for (size_t i = 0; i < placed.size(); ++i)
        {
            SCOPED_TRACE (i);
            EXPECT_NEAR (whereItPlays (result, talign::positionAt (positions, unedited[i].outStart)), placed[i].outStart, 0.5);
            EXPECT_NEAR (whereItPlays (result, talign::positionAt (positions, unedited[i].outEnd)), placed[i].outEnd, 0.5);
        }

        for (size_t t = 1; t < result.size(); ++t)
            ASSERT_GE (result[t], result[t - 1]) << t;
    }

    talign::Analysis analysis;
    std::vector<double> positions;
    std::vector<PhraseSpan> spans;
};

//==============================================================================

TEST_F (PhraseShifts, WithoutEditsReturnTheCurveAndPlaceThePieces)
{
    analysis.dubSegments = { { 200, 399 }, { 600, 799 }, { 1000, 1199 } };
    useCurve (1500, 50.0);

    for (const auto& edits : { std::vector<PhraseShift> {}, std::vector<PhraseShift> { { 650.0, 0.0, 0.0, 0.0 } } })
    {
        EXPECT_EQ (apply (edits), positions);
        ASSERT_EQ (spans.size(), 3u);

        for (size_t i = 0; i < spans.size(); ++i)
        {
            EXPECT_EQ (spans[i].start, analysis.dubSegments[i].first);
            EXPECT_EQ (spans[i].end, analysis.dubSegments[i].second);
            EXPECT_EQ (spans[i].outStart, spans[i].start + 50.0);
            EXPECT_EQ (spans[i].outEnd, spans[i].end + 50.0);
            EXPECT_EQ (spans[i].offset, 0.0);
            EXPECT_FALSE (spans[i].startsAtCut || spans[i].endsAtCut);
        }
    }
}

TEST_F (PhraseShifts, CutsSplitAPieceOnlyWithSeventeenFramesOnBothSides)
{
    struct Case
    {
        const char* name;
        std::vector<double> cuts;
        std::vector<std::pair<int, int>> pieces;
    };

    // One sound segment of frames 200 .. 399.
    const std::vector<Case> cases {
        { "10 frames after the start", { 210.0 }, { { 200, 399 } } },
        { "17 after the start", { 217.0 }, { { 200, 216 }, { 217, 399 } } },
        { "17 before the end", { 383.0 }, { { 200, 382 }, { 383, 399 } } },
        { "16 before the end", { 384.0 }, { { 200, 399 } } },
        { "rounded to the nearest frame", { 216.6 }, { { 200, 216 }, { 217, 399 } } },
        { "outside the segment", { 150.0, 450.0 }, { { 200, 399 } } },
        { "too close to an earlier cut", { 260.0, 250.0 }, { { 200, 249 }, { 250, 399 } } },
        { "two cuts far enough apart", { 300.0, 250.0 }, { { 200, 249 }, { 250, 299 }, { 300, 399 } } },
        { "not a number", { std::nan (""), 300.0 }, { { 200, 299 }, { 300, 399 } } },
        { "infinite", { INFINITY, -INFINITY }, { { 200, 399 } } },
        { "beyond any frame (2^32 + 300)", { 4294967596.0, -4294967000.0 }, { { 200, 399 } } },
    };

    analysis.dubSegments = { { 200, 399 } };
    useCurve (600);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        apply ({}, c.cuts);
        ASSERT_EQ (spans.size(), c.pieces.size());

        for (size_t i = 0; i < spans.size(); ++i)
        {
            EXPECT_EQ (std::make_pair (spans[i].start, spans[i].end), c.pieces[i]);
            EXPECT_EQ (spans[i].startsAtCut, i > 0);
            EXPECT_EQ (spans[i].endsAtCut, i + 1 < spans.size());
        }
    }
}

TEST_F (PhraseShifts, AnEditAttachesToItsPieceOrToAStartLessThan25FramesAway)
{
    struct Case
    {
        double key;
        int piece; // -1: attaches to nothing
    };

    // Pieces 200 .. 399, 405 .. 480 and 520 .. 700.
    const std::vector<Case> cases {
        { 398.0, 0 },  // inside the first piece, though the second starts nearer
        { 404.0, 1 },  // between two pieces, nearest the second
        { 496.0, 2 },  // 24 frames before the third
        { 495.0, -1 }, // 25 frames before it
        { 190.0, 0 },
        { 800.0, -1 },
    };

    analysis.dubSegments = { { 200, 399 }, { 405, 480 }, { 520, 700 } };
    useCurve (1000);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        const auto result = apply ({ { c.key, 0.0, 4.0, 2.0 } });
        ASSERT_EQ (spans.size(), 3u);

        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (spans[(size_t) i].requestedHead, i == c.piece ? 4.0 : 0.0) << i;

        EXPECT_EQ (result == positions, c.piece < 0);
    }

    // A later edit of the same piece replaces the earlier one.
    apply ({ { 250.0, 5.0, 0.0, 0.0 }, { 300.0, 3.0, 0.0, 0.0 } });
    EXPECT_EQ (spans[0].offset, 3.0);
}

TEST_F (PhraseShifts, LimitTheLengthOfAPieceKeepingTheRatioOfItsEdgeMoves)
{
    struct Case
    {
        double head, tail;
        double appliedHead, appliedTail;
    };

    // A piece 100 output frames long may become 70 to 140 frames long.
    const std::vector<Case> cases {
        { 60.0, 0.0, 30.0, 0.0 },
        { 0.0, 50.0, 0.0, 40.0 },
        { 20.0, -20.0, 15.0, -15.0 },
        { 10.0, -10.0, 10.0, -10.0 },
        { -30.0, 30.0, -20.0, 20.0 },
    };

    analysis.dubSegments = { { 200, 300 } };
    useCurve (800);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.head);
        SCOPED_TRACE (c.tail);
        apply ({ { 200.0, 0.0, c.head, c.tail } });
        ASSERT_EQ (spans.size(), 1u);
        EXPECT_NEAR (spans[0].head, c.appliedHead, 1e-9);
        EXPECT_NEAR (spans[0].tail, c.appliedTail, 1e-9);
        EXPECT_EQ (spans[0].requestedHead, c.head);
        EXPECT_NEAR (spans[0].outStart, 200.0 + c.appliedHead, 1e-9);
        EXPECT_NEAR (spans[0].outEnd, 300.0 + c.appliedTail, 1e-9);
        expectPiecesPlayWhereReported ({ { 200.0, 0.0, c.head, c.tail } });
    }
}

TEST_F (PhraseShifts, AnOffsetMovesOnlyItsPhraseByThatMuch)
{
    // Three phrases; the middle one is edited by +20 ms.
    analysis.dubSegments = { { 200, 399 }, { 600, 799 }, { 1000, 1199 } };
    useCurve (1500, 30.0);
    const double move = 0.02 / frameSec;
    const auto result = apply ({ { 650.0, move, 0.0, 0.0 } });

    // Its edges fall between whole output frames, which bends the curve there by a hair.
    for (const int frame : { 600, 700, 799 })
        EXPECT_NEAR (whereItPlays (result, frame), whereItPlays (positions, frame) + move, 0.01) << frame;

    for (const int frame : { 200, 300, 399, 1000, 1100, 1199 })
        EXPECT_NEAR (whereItPlays (result, frame), whereItPlays (positions, frame), 1e-6) << frame;

    EXPECT_NEAR (spans[1].outStart, 630.0 + move, 1e-9);
    expectPiecesPlayWhereReported ({ { 650.0, move, 0.0, 0.0 } });
}

TEST_F (PhraseShifts, KeepPiecesInOrderAndInsideTheOutput)
{
    struct Case
    {
        const char* name;
        PhraseShift edit;
        std::vector<double> starts; // output starts of the pieces afterwards
    };

    // Pieces at 200 .. 399 and 450 .. 650 of a 1000-frame output.
    const std::vector<Case> cases {
        // Moving the first piece 150 frames later pushes the second one gap frames behind it.
        { "push", { 200.0, 150.0, 0.0, 0.0 }, { 350.0, 549.0 + gap } },
        // Moving the second piece earlier stops it gap frames after the first.
        { "stop", { 450.0, -100.0, 0.0, 0.0 }, { 200.0, 399.0 + gap } },
        // The first piece starts no earlier than frame gap, the last ends no later than 999 - gap.
        { "front", { 200.0, -500.0, 0.0, 0.0 }, { gap, 450.0 } },
        { "back", { 450.0, 900.0, 0.0, 0.0 }, { 200.0, 999.0 - gap - 200.0 } },
    };

    analysis.dubSegments = { { 200, 399 }, { 450, 650 } };
    useCurve (1000);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        apply ({ c.edit });
        ASSERT_EQ (spans.size(), c.starts.size());

        for (size_t i = 0; i < spans.size(); ++i)
            EXPECT_NEAR (spans[i].outStart, c.starts[i], 1e-9) << i;

        expectPiecesPlayWhereReported ({ c.edit });
    }
}

TEST_F (PhraseShifts, PiecesSplitByACutMoveTheirSharedEdgeTogether)
{
    // One segment cut at 300: pieces 200 .. 299 and 300 .. 499 that touch.
    analysis.dubSegments = { { 200, 499 } };
    useCurve (800);

    // Moving the right piece drags the left piece's end along.
    apply ({ { 300.0, 10.0, 0.0, 0.0 } }, { 300.0 });
    ASSERT_EQ (spans.size(), 2u);
    EXPECT_NEAR (spans[0].tail, 10.0, 1e-9);
    EXPECT_NEAR (spans[0].outEnd, 309.0, 1e-9);
    EXPECT_NEAR (spans[1].outStart, 310.0, 1e-9);
    EXPECT_EQ (spans[0].requestedTail, 0.0);
    expectPiecesPlayWhereReported ({ { 300.0, 10.0, 0.0, 0.0 } }, { 300.0 });

    // Moving the left piece's end drags the right piece's start along.
    apply ({ { 200.0, 0.0, 0.0, -12.0 } }, { 300.0 });
    EXPECT_NEAR (spans[1].head, -12.0, 1e-9);
    EXPECT_NEAR (spans[1].outStart, 288.0, 1e-9);
    expectPiecesPlayWhereReported ({ { 200.0, 0.0, 0.0, -12.0 } }, { 300.0 });

    // When both are edited, the right piece decides.
    apply ({ { 200.0, 0.0, 0.0, -12.0 }, { 300.0, 6.0, 0.0, 0.0 } }, { 300.0 });
    EXPECT_NEAR (spans[0].outEnd, 305.0, 1e-9);
    EXPECT_NEAR (spans[1].outStart, 306.0, 1e-9);
}

TEST_F (PhraseShifts, AFirstPieceAtOutputFrameZeroPlaysItsEdit)
{
    // The double sounds from the region's first frame, so its first piece starts at output frame 0.
    analysis.dubSegments = { { 0, 199 }, { 400, 599 } };
    useCurve (1000);

    struct Case
    {
        const char* name;
        PhraseShift edit;
    };

    const std::vector<Case> cases {
        { "later", { 0.0, 20.0, 0.0, 0.0 } },
        { "shorter", { 0.0, 0.0, 10.0, 0.0 } },
        { "longer at the end", { 0.0, 0.0, 0.0, 30.0 } },
        { "later and longer", { 0.0, 15.0, -5.0, 0.0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = apply ({ c.edit });
        EXPECT_NE (result, positions);
        expectPiecesPlayWhereReported ({ c.edit });
    }

    // Moved 20 frames later, the first piece plays 20 frames late; what lies before it in the
    // double (nothing) fills the first 20 frames.
    const auto later = apply ({ cases[0].edit });
    EXPECT_NEAR (whereItPlays (later, 100.0), 120.0, 1e-6);
    EXPECT_NEAR (later[0], -20.0, 1e-9);
    EXPECT_NEAR (whereItPlays (later, 400.0), 400.0, 1e-6);
}

TEST_F (PhraseShifts, TheEditedCurveNeverDecreases)
{
    // Pieces close together, some split by cuts, edited at random, on a steady curve and on one
    // that goes back and forth (4 frames of wobble every 10 frames).
    analysis.dubSegments = { { 10, 120 }, { 135, 300 }, { 310, 330 }, { 345, 600 }, { 620, 900 } };
    std::mt19937 random (5);
    std::uniform_real_distribution<double> move (-40.0, 40.0);
    std::uniform_int_distribution<int> key (0, 900);

    for (int round = 0; round < 200; ++round)
    {
        useCurve (1000, -5.0);
        if (round % 2 == 1)
            for (size_t t = 0; t < positions.size(); ++t)
                positions[t] += 4.0 * std::sin (0.2 * std::numbers::pi * (double) t);

        std::vector<PhraseShift> edits;

        for (int e = 0; e < 4; ++e)
            edits.push_back ({ (double) key (random), move (random), move (random), move (random) });

        const auto result = apply (edits, { 60.0, 200.0, 450.0, 480.0, 700.0 });
        ASSERT_EQ (result.size(), positions.size());

        for (size_t t = 1; t < result.size(); ++t)
            ASSERT_GE (result[t], result[t - 1]) << "round " << round << ", frame " << t;

        for (size_t i = 1; i < spans.size(); ++i)
            ASSERT_GE (spans[i].outStart, spans[i - 1].outEnd) << "round " << round;
    }
}

TEST_F (PhraseShifts, WhenThePiecesNoLongerFitTheirOrderWinsOverTheEndOfTheOutput)
{
    // The second piece already reaches past output frame 999 - gap; lengthening the first by
    // 100 frames pushes it later still. Pulled back from the end, the second piece would push the
    // first to start before output frame gap: the last forward sweep keeps the first at gap and
    // the second gap frames after it.
    analysis.dubSegments = { { 20, 300 }, { 305, 995 } };
    useCurve (1000);
    apply ({ { 20.0, 0.0, 0.0, 100.0 } });

    ASSERT_EQ (spans.size(), 2u);
    EXPECT_NEAR (spans[0].tail, 100.0, 1e-9);
    EXPECT_NEAR (spans[0].outStart, gap, 1e-9);
    EXPECT_NEAR (spans[0].outEnd, 300.0 + gap - 20.0 + 100.0, 1e-9);
    EXPECT_NEAR (spans[1].outStart, spans[0].outEnd + gap, 1e-9);
}

TEST_F (PhraseShifts, APieceThatPlaysNowhereGetsNoSpanAndDropsItsEdits)
{
    // The second segment lies beyond every position of the curve.
    analysis.dubSegments = { { 200, 399 }, { 2000, 2100 } };
    useCurve (1000);
    EXPECT_EQ (apply ({ { 2000.0, 30.0, 0.0, 0.0 } }), positions);
    EXPECT_EQ (spans.size(), 1u);
}

TEST_F (PhraseShifts, AnEmptyCurveClearsThePieces)
{
    analysis.dubSegments = { { 200, 399 } };
    spans.resize (3);
    EXPECT_TRUE (apply ({ { 200.0, 5.0, 0.0, 0.0 } }).empty());
    EXPECT_TRUE (spans.empty());

    useCurve (600);
    const auto withoutPieces = talign::applyPhraseShifts (positions, analysis, { { 200.0, 5.0, 0.0, 0.0 } }, gap, nullptr, {});
    EXPECT_NEAR (whereItPlays (withoutPieces, 300.0), 305.0, 1e-6);
}

} // namespace
