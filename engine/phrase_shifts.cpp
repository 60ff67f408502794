#include "talign.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace talign
{
namespace
{

// A stretch of a sound segment between its ends and the cuts that split it.
struct Piece
{
    int start = 0;
    int end = 0;
    bool startsAtCut = false;
};

constexpr double attachRadiusFrames = 25.0;

// Edits, cuts and gaps are read only within this many frames (about 26 days at 44.1 kHz), so
// that none of the sums they enter can overflow.
constexpr double farthestFrames = 1.0e9;

bool isUsableFrames (double frames)
{
    return std::abs (frames) < farthestFrames; // false for NaN and infinity too
}
constexpr double shortestLength = 0.7;
constexpr double longestLength = 1.4;

std::vector<int> sortedCutFrames (const std::vector<double>& cutFrames)
{
    std::vector<int> cuts;
    cuts.reserve (cutFrames.size());

    for (const double cut : cutFrames)
        if (isUsableFrames (cut))
            cuts.push_back ((int) std::lround (cut));

    std::sort (cuts.begin(), cuts.end());
    return cuts;
}

// Splits every sound segment at the cuts that leave at least cutMargin frames on both sides.
std::vector<Piece> cutPieces (const Analysis& a, const std::vector<int>& cuts, int cutMargin)
{
    std::vector<Piece> pieces;

    for (const auto& [segmentStart, segmentEnd] : a.dubSegments)
    {
        int start = segmentStart;
        bool atCut = false;

        for (const int cut : cuts)
        {
            if ((long) cut - start >= cutMargin && (long) segmentEnd - cut + 1 >= cutMargin)
            {
                pieces.push_back ({ start, cut - 1, atCut });
                start = cut;
                atCut = true;
            }
        }

        pieces.push_back ({ start, segmentEnd, atCut });
    }

    return pieces;
}

// Finds, for any source frame, the first output frame that reaches it and the last that stays at
// or below it, on any curve: running maxima from the front and minima from the back are sorted.
struct Placement
{
    explicit Placement (const std::vector<double>& positions)
        : runningMax (positions), runningMin (positions)
    {
        for (size_t t = 1; t < runningMax.size(); ++t)
            runningMax[t] = std::max (runningMax[t], runningMax[t - 1]);

        for (size_t t = runningMin.size() - 1; t-- > 0;)
            runningMin[t] = std::min (runningMin[t], runningMin[t + 1]);
    }

    // -1 when no frame reaches it.
    long firstAtOrAbove (double frame) const
    {
        const auto it = std::lower_bound (runningMax.begin(), runningMax.end(), frame);
        return it == runningMax.end() ? -1 : (long) (it - runningMax.begin());
    }

    // -1 when every frame lies above it.
    long lastAtOrBelow (double frame) const
    {
        const auto it = std::upper_bound (runningMin.begin(), runningMin.end(), frame);
        return (long) (it - runningMin.begin()) - 1;
    }

    std::vector<double> runningMax, runningMin;
};

std::vector<PhraseSpan> placePieces (const std::vector<Piece>& pieces, const std::vector<double>& positions)
{
    const Placement placement (positions);
    std::vector<PhraseSpan> spans;

    for (const auto& piece : pieces)
    {
        const long first = placement.firstAtOrAbove (piece.start);
        const long last = placement.lastAtOrBelow (piece.end);

        if (first < 0 || last < 0 || last < first)
            continue;

        PhraseSpan span;
        span.start = piece.start;
        span.end = piece.end;
        span.outStart = (double) first;
        span.outEnd = (double) last;

        if (piece.startsAtCut && ! spans.empty() && spans.back().end == piece.start - 1)
        {
            span.startsAtCut = true;
            spans.back().endsAtCut = true;
        }

        spans.push_back (span);
    }

    return spans;
}

// The span that contains the key, else the one whose start is nearest within the attach radius.
PhraseSpan* targetOf (std::vector<PhraseSpan>& spans, double key)
{
    PhraseSpan* nearest = nullptr;
    double nearestDistance = attachRadiusFrames;

    for (auto& span : spans)
    {
        if (span.start <= key && key <= span.end)
            return &span;

        const double distance = std::abs (key - span.start);

        if (distance < nearestDistance)
        {
            nearest = &span;
            nearestDistance = distance;
        }
    }

    return nearest;
}

bool attachEdits (std::vector<PhraseSpan>& spans, const std::vector<PhraseShift>& edits)
{
    bool applied = false;

    for (const auto& edit : edits)
    {
        // An edit that is not a number in every field says nothing about where a piece goes.
        const bool usable = isUsableFrames (edit.key) && isUsableFrames (edit.offset)
                         && isUsableFrames (edit.head) && isUsableFrames (edit.tail);
        auto* target = usable ? targetOf (spans, edit.key) : nullptr;

        if (target == nullptr || (edit.offset == 0.0 && edit.head == 0.0 && edit.tail == 0.0))
            continue;

        target->offset = edit.offset;
        target->head = edit.head;
        target->tail = edit.tail;
        target->requestedHead = edit.head;
        target->requestedTail = edit.tail;
        applied = true;
    }

    return applied;
}

// Pieces split by a cut may keep touching: their least distance is what they already had.
std::vector<double> leastDistances (const std::vector<PhraseSpan>& spans, double gapFrames)
{
    std::vector<double> gaps (spans.size(), gapFrames);

    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].startsAtCut)
            gaps[i] = std::min (std::max (spans[i].outStart - spans[i - 1].outEnd, 0.5), gapFrames);

    return gaps;
}

// The edited edge of two pieces that touch at a cut drags the other piece's edge along; the
// right piece decides when both are edited.
void coupleCutEdges (std::vector<PhraseSpan>& spans)
{
    for (size_t i = 0; i + 1 < spans.size(); ++i)
    {
        auto& left = spans[i];
        auto& right = spans[i + 1];

        if (! right.startsAtCut)
            continue;

        if (right.offset != 0.0 || right.head != 0.0)
            left.tail = right.offset + right.head - left.offset;
        else if (left.offset != 0.0 || left.tail != 0.0)
            right.head = left.offset + left.tail - right.offset;
    }
}

// Scales both edge moves down so that the piece keeps their ratio and stays within the limits.
void limitLengths (std::vector<PhraseSpan>& spans)
{
    for (auto& span : spans)
    {
        const double length = std::max (span.outEnd - span.outStart, 1.0);
        const double newLength = length + span.tail - span.head;
        const double shortest = shortestLength * length;
        const double longest = longestLength * length;

        if (newLength >= shortest && newLength <= longest)
            continue;

        const double change = span.tail - span.head;
        const double limited = newLength < shortest ? shortest : longest;
        const double factor = std::abs (change) > 1.0e-9 ? (limited - length) / change : 0.0;
        span.head *= factor;
        span.tail *= factor;
    }
}

double newStart (const PhraseSpan& s) { return s.outStart + s.offset + s.head; }
double newEnd (const PhraseSpan& s)   { return s.outEnd + s.offset + s.tail; }

void keepOrderForward (std::vector<PhraseSpan>& spans, const std::vector<double>& gaps, double gapFrames)
{
    auto& first = spans.front();
    first.offset = std::max (first.offset, std::min (0.0, gapFrames - (first.outStart + first.head)));

    for (size_t i = 1; i < spans.size(); ++i)
        spans[i].offset = std::max (spans[i].offset, newEnd (spans[i - 1]) + gaps[i] - (spans[i].outStart + spans[i].head));
}

void keepOrderBackward (std::vector<PhraseSpan>& spans, const std::vector<double>& gaps, double gapFrames, size_t n)
{
    auto& last = spans.back();
    const double lastFrame = (double) n - 1.0 - gapFrames;
    last.offset = std::min (last.offset, std::max (0.0, lastFrame - (last.outEnd + last.tail)));

    for (size_t i = spans.size() - 1; i-- > 0;)
        spans[i].offset = std::min (spans[i].offset, newStart (spans[i + 1]) - gaps[i + 1] - (spans[i].outEnd + spans[i].tail));
}

struct Anchor
{
    double newFrame = 0;
    double oldFrame = 0;
};

// Where each piece now plays (new output frame) against where it played (old output frame).
// Output frame 0 stays in place unless the first piece reaches it, before or after its edit: then
// that piece's own anchors take its place, so the first piece plays where it is reported, like
// any other.
std::vector<Anchor> remapAnchors (const std::vector<PhraseSpan>& spans, size_t n)
{
    std::vector<Anchor> anchors { { 0.0, 0.0 } };
    bool seedOnly = true;

    for (const auto& span : spans)
    {
        const double ns = newStart (span);
        const double ne = newEnd (span);

        if (! (ne > ns))
            continue;

        if (seedOnly && (span.outStart <= anchors.back().oldFrame || ns <= anchors.back().newFrame))
        {
            anchors = { { ns, span.outStart }, { ne, span.outEnd } };
            seedOnly = false;
            continue;
        }

        if (ns > anchors.back().newFrame && span.outStart > anchors.back().oldFrame)
        {
            anchors.push_back ({ ns, span.outStart });
            anchors.push_back ({ ne, span.outEnd });
            seedOnly = false;
        }
    }

    const double lastFrame = (double) n - 1.0;

    if (lastFrame > anchors.back().newFrame && lastFrame > anchors.back().oldFrame)
        anchors.push_back ({ lastFrame, lastFrame });

    return anchors;
}

std::vector<double> remapCurve (const std::vector<double>& positions, const std::vector<Anchor>& anchors)
{
    const size_t n = positions.size();
    std::vector<double> result (n);
    size_t k = 0;

    for (size_t t = 0; t < n; ++t)
    {
        const double frame = (double) t;

        while (k < anchors.size() && ! (anchors[k].newFrame > frame))
            ++k;

        double source;

        if (k == anchors.size())
            source = frame - anchors.back().newFrame + anchors.back().oldFrame;
        else if (k == 0)
            source = frame - anchors.front().newFrame + anchors.front().oldFrame;
        else
        {
            const auto& from = anchors[k - 1];
            const auto& to = anchors[k];

            if (to.newFrame > from.newFrame)
                source = from.oldFrame + (to.oldFrame - from.oldFrame)
                                             * std::clamp ((frame - from.newFrame) / (to.newFrame - from.newFrame), 0.0, 1.0);
            else
                source = to.oldFrame;
        }

        const double value = positionAt (positions, source);
        result[t] = t > 0 ? std::max (value, result[t - 1]) : value;
    }

    return result;
}

} // namespace

std::vector<double> applyPhraseShifts (const std::vector<double>& positions,
                                       const Analysis& analysis,
                                       const std::vector<PhraseShift>& edits,
                                       double gapFrames,
                                       std::vector<PhraseSpan>* spansOut,
                                       const std::vector<double>& cutFrames)
{
    if (positions.empty())
    {
        if (spansOut != nullptr)
            spansOut->clear();

        return {};
    }

    // Without a usable gap the pieces cannot be kept apart: they are placed, but not edited.
    const bool gapUsable = gapFrames >= 0.0 && isUsableFrames (gapFrames);
    const int cutMargin = gapUsable ? std::max (2, (int) std::ceil (2.0 * gapFrames)) : 2;
    auto spans = placePieces (cutPieces (analysis, sortedCutFrames (cutFrames), cutMargin), positions);
    auto result = positions;

    if (gapUsable && attachEdits (spans, edits))
    {
        const auto gaps = leastDistances (spans, gapFrames);
        coupleCutEdges (spans);
        limitLengths (spans);
        keepOrderForward (spans, gaps, gapFrames);
        keepOrderBackward (spans, gaps, gapFrames, positions.size());
        keepOrderForward (spans, gaps, gapFrames);
        result = remapCurve (positions, remapAnchors (spans, positions.size()));
    }

    if (spansOut != nullptr)
    {
        for (auto& span : spans)
        {
            span.outStart += span.offset + span.head;
            span.outEnd += span.offset + span.tail;
        }

        *spansOut = std::move (spans);
    }

    return result;
}

} // namespace talign
