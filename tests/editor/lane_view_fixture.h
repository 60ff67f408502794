// A lane view of 1000 × 400 pixels with two lanes (a guide above, a double below) and the phrase
// blocks that painting would leave behind for the double's one result. Presses, drags and releases
// are real juce::MouseEvents sent to the view's handlers; every callback is recorded.
//
// Geometry at this size: header column hw = 180, lane width lw = 820, ruler 22 high, lanes
// 22..370 (lane 0: 22..196, lane 1: 196..370), overview bar (180, 378, 774, 18), FIT (960, 378, 40, 18).
// The view shows 0..10 s of a 0..20 s timeline: 82 pixels per second, x = 180 + 82 t.
#pragma once

#include "LaneView.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace laneviewtest
{

// One callback as the editor would have received it; identities and times as doubles.
struct Call
{
    std::string name;
    std::vector<double> args;

    bool operator== (const Call& other) const
    {
        if (name != other.name || args.size() != other.args.size())
            return false;

        for (size_t i = 0; i < args.size(); ++i)
            if (std::abs (args[i] - other.args[i]) > 1.0e-6)
                return false;

        return true;
    }
};

inline std::ostream& operator<< (std::ostream& out, const Call& call)
{
    out << call.name << "(";
    for (size_t i = 0; i < call.args.size(); ++i)
        out << (i > 0 ? ", " : "") << call.args[i];
    return out << ")";
}

template <typename Pointer>
Pointer fakeIdentity (std::uintptr_t value)
{
    return reinterpret_cast<Pointer> (value);
}

constexpr juce::int64 guideTrack = 0x1000;
constexpr juce::int64 doubleTrack = 0x2000;
constexpr juce::int64 doubleRegion = 0x3000;

constexpr float W = 1000.0f;
constexpr float H = 400.0f;
constexpr float hw = 180.0f;
constexpr float lw = 820.0f;
constexpr float pxPerSec = 82.0f;
constexpr float doubleLaneY = 280.0f; // inside the double lane's wave area

constexpr int left = juce::ModifierKeys::leftButtonModifier;
constexpr int right = juce::ModifierKeys::rightButtonModifier;
constexpr int command = juce::ModifierKeys::commandModifier; // the Control key off the Mac
constexpr int shift = juce::ModifierKeys::shiftModifier;
constexpr int alt = juce::ModifierKeys::altModifier;

inline float xAt (double seconds) { return hw + pxPerSec * static_cast<float> (seconds); }

class LaneViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view.setSize (static_cast<int> (W), static_cast<int> (H));
        view.timelineStart = 0.0;
        view.timelineEnd = 20.0;
        view.viewStart = 0.0;
        view.viewLength = 10.0;

        view.lanes = { makeLane (guideTrack, false), makeLane (doubleTrack, true) };
        view.lanes[1].results = { result };
        paintPhraseHits();
        listen();
    }

    static corvane::Lane makeLane (juce::int64 track, bool isDouble)
    {
        corvane::Lane lane;
        lane.track = fakeIdentity<ara::ARARegionSequence*> (static_cast<std::uintptr_t> (track));
        lane.isDouble = isDouble;
        lane.isGuide = ! isDouble;
        return lane;
    }

    // The double region starts at 1 s on the timeline and its aligned output plays its own audio
    // 0.1 s later than it stood in the take. Phrases, on the timeline:
    //   0: 1..3 s (x 262..426), no cuts
    //   1: 4..6 s (x 508..672), ends at a cut
    //   2: 6..7 s (x 672..754), starts at that cut
    //   3: 8..8.2 s (x 836..852.4), moved by 10 ms
    static std::shared_ptr<const corvane::RegionResult> makeResult()
    {
        auto r = std::make_shared<corvane::RegionResult>();
        r->region = fakeIdentity<decltype (r->region)> (static_cast<std::uintptr_t> (doubleRegion));
        r->playStart = 48000;
        r->sampleRate = 48000.0;
        r->frameSeconds = 0.01;
        for (int i = 0; i < 1000; ++i)
            r->warp.push_back (i + 10.0);

        const auto phrase = [] (double outStart, double outEnd, bool startsAtCut, bool endsAtCut, double offset)
        {
            corvane::RegionResult::Phrase p;
            p.outStart = outStart;
            p.outEnd = outEnd;
            p.sourceStart = outStart + 0.1;
            p.sourceEnd = outEnd + 0.1;
            p.startsAtCut = startsAtCut;
            p.endsAtCut = endsAtCut;
            p.offset = offset;
            return p;
        };

        r->phrases = { phrase (0.0, 2.0, false, false, 0.0),
                       phrase (3.0, 5.0, false, true, 0.0),
                       phrase (5.0, 6.0, true, false, 0.0),
                       phrase (7.0, 7.2, false, false, 0.01) };
        return r;
    }

    // What painting enters for the double lane's phrases, in drawing order.
    void paintPhraseHits()
    {
        view.phraseHits.clear();
        const auto base = static_cast<double> (result->playStart) / result->sampleRate;

        for (const auto& p : result->phrases)
        {
            corvane::LaneView::PhraseHit hit;
            const auto x0 = xAt (p.outStart + base);
            const auto x1 = xAt (p.outEnd + base);
            hit.block = { x0, waveArea.getY(), std::max (x1 - x0, 3.0f), waveArea.getHeight() };
            hit.area = waveArea;
            hit.track = doubleTrack;
            hit.region = corvane::identityOf (result->region);
            hit.sourceStart = p.sourceStart;
            hit.start = p.outStart + base;
            hit.end = p.outEnd + base;
            hit.sourceEnd = p.sourceEnd;
            hit.startsAtCut = p.startsAtCut;
            hit.endsAtCut = p.endsAtCut;
            hit.offset = p.offset;
            hit.head = p.head;
            hit.tail = p.tail;
            hit.result = result.get();
            view.phraseHits.push_back (hit);
        }
    }

    void listen()
    {
        view.onSelectTrack = [this] (juce::int64 t) { record ("select", { double (t) }); };
        view.onChooseGuide = [this] (juce::int64 t) { record ("chooseGuide", { double (t) }); };
        view.onMute = [this] (juce::int64 t) { record ("mute", { double (t) }); };
        view.onSolo = [this] (juce::int64 t) { record ("solo", { double (t) }); };
        view.onResetEdits = [this] (juce::int64 t) { record ("resetEdits", { double (t) }); };
        view.onPhraseEdit = [this] (juce::int64 region, double start, corvane::PhraseEdit e)
        {
            record ("phraseEdit", { double (region), start, e.offset, e.head, e.tail });
        };
        view.onCut = [this] (juce::int64 region, double start, double end, double cut)
        {
            record ("cut", { double (region), start, end, cut });
        };
        view.onUncut = [this] (juce::int64 region, double left, double cut) { record ("uncut", { double (region), left, cut }); };
        view.onSeek = [this] (double seconds, bool start) { record ("seek", { seconds, start ? 1.0 : 0.0 }); };
    }

    void record (std::string name, std::vector<double> args) { calls.push_back ({ std::move (name), std::move (args) }); }

    // ---- mouse
    static juce::ModifierKeys keys (int flags = 0) { return juce::ModifierKeys (flags); }

    juce::MouseEvent event (juce::Point<float> at, int mods = 0, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, keys (mods),
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &view, &view, now, downAt, now, clicks, false);
    }

    void press (juce::Point<float> at, int mods = 0, int clicks = 1)
    {
        downAt = at;
        view.mouseDown (event (at, mods | (mods & right ? 0 : left), clicks));
    }

    void drag (juce::Point<float> at, int mods = 0) { view.mouseDrag (event (at, mods | left)); }
    void release (juce::Point<float> at, int mods = 0, int clicks = 1) { view.mouseUp (event (at, mods, clicks)); }
    void click (juce::Point<float> at, int mods = 0)
    {
        press (at, mods);
        release (at, mods);
    }
    // The whole double-click as JUCE delivers it; gives the calls of the double-click event alone.
    std::vector<Call> doubleClick (juce::Point<float> at, int mods = 0)
    {
        press (at, mods, 1);
        release (at, mods, 1);
        press (at, mods, 2);
        release (at, mods, 2);

        const auto before = static_cast<std::ptrdiff_t> (calls.size());
        view.mouseDoubleClick (event (at, mods, 2));
        return { calls.begin() + before, calls.end() };
    }
    void hover (juce::Point<float> at, int mods = 0) { view.mouseMove (event (at, mods)); }
    void wheel (juce::Point<float> at, float deltaX, float deltaY, int mods = 0)
    {
        juce::MouseWheelDetails details {};
        details.deltaX = deltaX;
        details.deltaY = deltaY;
        view.mouseWheelMove (event (at, mods), details);
    }

    std::vector<Call> calls;
    const std::shared_ptr<const corvane::RegionResult> result = makeResult();
    const juce::Rectangle<float> waveArea { 192.0f, 205.0f, 796.0f, 156.0f };
    juce::Point<float> downAt;
    corvane::LaneView view;
};

inline Call select (juce::int64 track) { return { "select", { double (track) } }; }

} // namespace laneviewtest
