// Fixed scenes of the whole window, built without a document controller: the panel with the
// state and lanes an editor refresh would give it, over takes that look like sung phrases
// (attacks, syllables, a breath before each phrase, level changes). Every value is fixed, so the
// pictures are the same on every run.
#pragma once

#include "CorvanePanel.h"
#include "lane_paint_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace picturetest
{

using lanepainttest::fakeIdentity;
using lanepainttest::overviewOf;
using lanepainttest::rate;

constexpr juce::int64 guideTrack = 0x1000, leftTrack = 0x2000, rightTrack = 0x2800;
constexpr juce::int64 leftRegion = 0x3000, rightRegion = 0x3800;
constexpr double regionStartSec = 0.5;
constexpr double takeSec = 8.5;

struct SungPhrase
{
    double startSec, endSec;
    float level;
    double hz;
};

inline const std::vector<SungPhrase>& guidePhrases()
{
    static const std::vector<SungPhrase> phrases {
        { 0.40, 1.60, 0.55f, 220.0 }, { 2.00, 3.30, 0.75f, 247.0 }, { 3.60, 4.40, 0.45f, 196.0 },
        { 4.90, 6.50, 0.85f, 262.0 }, { 6.80, 8.00, 0.60f, 233.0 },
    };
    return phrases;
}

// A sung take: each phrase a vibrato tone with four harmonics, shaped by an attack, a release and
// syllables, with a breath of noise just before it; shiftSec moves every phrase.
inline std::shared_ptr<const juce::AudioBuffer<float>> sungTake (double shiftSec, float gain)
{
    const auto numSamples = static_cast<int> (takeSec * rate);
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (1, numSamples);
    buffer->clear();
    auto* out = buffer->getWritePointer (0);
    std::uint32_t noise = 12345;

    for (const auto& p : guidePhrases())
    {
        const auto start = p.startSec + shiftSec;
        const auto breathStart = static_cast<int> ((start - 0.18) * rate);

        for (auto i = std::max (breathStart, 0); i < static_cast<int> (start * rate) && i < numSamples; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            out[i] += 0.04f * gain * (static_cast<float> (noise >> 8) / 8388608.0f - 1.0f);
        }

        for (auto i = std::max (static_cast<int> (start * rate), 0); i < static_cast<int> ((p.endSec + shiftSec) * rate) && i < numSamples; ++i)
        {
            const auto t = i / rate - start;
            const auto left = p.endSec + shiftSec - i / rate;
            const auto envelope = std::min ({ 1.0, t / 0.03, left / 0.08 });
            const auto syllables = 0.55 + 0.45 * std::abs (std::sin (juce::MathConstants<double>::pi * 3.2 * t));
            const auto phase = 2.0 * juce::MathConstants<double>::pi * p.hz * (t + 0.002 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.5 * t));
            auto tone = 0.0;
            for (int k = 1; k <= 4; ++k)
                tone += std::sin (k * phase) / k;
            out[i] += static_cast<float> (0.5 * p.level * gain * envelope * syllables * tone);
        }
    }

    return buffer;
}

// Cents per pitch frame of 10 ms: each phrase's note with vibrato, NaN between phrases.
inline std::vector<float> pitchCurve (double shiftSec, double detuneCents)
{
    std::vector<float> cents (static_cast<size_t> (takeSec / 0.01), std::numeric_limits<float>::quiet_NaN());

    for (const auto& p : guidePhrases())
        for (auto i = static_cast<size_t> ((p.startSec + shiftSec + 0.03) / 0.01); i < cents.size() && i * 0.01 < p.endSec + shiftSec - 0.05; ++i)
            cents[i] = static_cast<float> (1200.0 * std::log2 (p.hz / 440.0) + detuneCents
                                           + 18.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.5 * i * 0.01));
    return cents;
}

inline corvane::RegionResult::Phrase phraseOf (const SungPhrase& p, double offset = 0.0, double head = 0.0, double tail = 0.0,
                                               bool startsAtCut = false, bool endsAtCut = false)
{
    auto phrase = lanepainttest::phrase (p.startSec - 0.05, p.endSec + 0.05, offset, head, tail, startsAtCut, endsAtCut);
    phrase.sourceStart = p.startSec;
    phrase.sourceEnd = p.endSec;
    return phrase;
}

// A double region aligned to the guide, with landmarks at the phrase starts and both pitch lines.
inline std::shared_ptr<corvane::RegionResult> alignedDouble (juce::int64 region, double lateSec, float gain, bool edited)
{
    auto r = std::make_shared<corvane::RegionResult>();
    r->region = fakeIdentity<const ara::ARAPlaybackRegion*> (region);
    r->playStart = static_cast<int64_t> (regionStartSec * rate);
    r->sampleRate = rate;
    r->unalignedAudio = sungTake (lateSec, gain);
    r->renderedAudio = sungTake (0.0, gain);

    auto analysis = std::make_shared<talign::Analysis>();
    analysis->hop = 480;
    for (const auto& p : guidePhrases())
        analysis->landmarks.push_back (static_cast<int> (p.startSec * 100.0));
    r->analysis = analysis;

    const auto& g = guidePhrases();
    if (edited)
    {
        // A moved phrase, a cut inside the second phrase whose right part has both edges moved.
        r->phrases = { phraseOf (g[0], 0.0123), phraseOf ({ g[1].startSec, 2.7, g[1].level, g[1].hz }, 0.0, 0.0, 0.0, false, true),
                       phraseOf ({ 2.7, g[1].endSec, g[1].level, g[1].hz }, -0.003, 0.004, -0.0025, true),
                       phraseOf (g[2]), phraseOf (g[3]), phraseOf (g[4]) };
    }
    else
    {
        for (const auto& p : g)
            r->phrases.push_back (phraseOf (p));
    }

    r->pitchOk = true;
    r->pitchFrameSeconds = 0.01;
    r->guidePitchCurve = pitchCurve (0.0, 0.0);
    r->dubPitchCurve = pitchCurve (0.0, 22.0);
    return r;
}

inline corvane::Lane laneOf (juce::int64 track, const char* nameUtf8, bool isGuide, bool isDouble, const char* status)
{
    auto l = lanepainttest::lane (track, isGuide, isDouble);
    l.name = juce::String::fromUTF8 (nameUtf8);
    l.status = juce::String::fromUTF8 (status);
    return l;
}

//==============================================================================
// A window's panel with its lane view, as a refresh leaves them.
struct Window
{
    explicit Window (int width = 980, int height = 560) { panel->setSize (width, height); }

    void show (corvane::PanelState state, juce::String hint = {})
    {
        auto& view = panel->laneView;
        panel->state = std::move (state);
        view.lanes = panel->state.lanes;
        view.guideOverviews = panel->state.guideOverviews;
        view.hint = std::move (hint);
        view.sampleRate = rate;
        view.timelineStart = 0.0;
        view.timelineEnd = regionStartSec + takeSec + 0.5;
        view.viewStart = 0.0;
        view.viewLength = view.timelineEnd;
    }

    // The whole window as the host would show it: the panel and the lane view on top.
    juce::Image render()
    {
        juce::Image image (juce::Image::RGB, panel->getWidth(), panel->getHeight(), true);
        juce::Graphics g (image);
        panel->paintEntireComponent (g, false);
        return image;
    }

    std::unique_ptr<corvane::CorvanePanel> panel = std::make_unique<corvane::CorvanePanel>();
};

// A guide named in Japanese and two doubles aligned to it; the left double is edited and this
// instance's own, the right one muted.
inline corvane::PanelState guideWithTwoDoubles()
{
    const auto guideName = juce::String::fromUTF8 ("リード Vox");
    const auto guideOverview = overviewOf (*sungTake (0.0, 1.0f), static_cast<juce::int64> (regionStartSec * rate));

    auto guide = laneOf (guideTrack, "リード Vox", true, false, "Guide track.  2 tracks follow it.");
    guide.overviews = { guideOverview };

    auto left = laneOf (leftTrack, "Double L", false, true, "avg 8.4 ms, max 23 ms");
    left.isEdited = true;
    left.isHost = true;
    left.guideName = guideName;
    left.results = { alignedDouble (leftRegion, 0.045, 0.8f, true) };
    left.overviews = { overviewOf (*left.results[0]->unalignedAudio, left.results[0]->playStart) };
    left.guideOverviews = { guideOverview };
    left.editCount = 3;

    auto right = laneOf (rightTrack, "Double R", false, true, "avg 5.1 ms, max 17 ms");
    right.guideName = guideName;
    right.muted = true;
    right.results = { alignedDouble (rightRegion, -0.03, 0.6f, false) };
    right.overviews = { overviewOf (*right.results[0]->unalignedAudio, right.results[0]->playStart) };
    right.guideOverviews = { guideOverview };

    corvane::PanelState state;
    state.role = corvane::Role::Double;
    state.editedTrack = fakeIdentity<ara::ARARegionSequence*> (leftTrack);
    state.anyGuide = true;
    state.numGuides = 1;
    state.trackName = "Double L";
    state.guideName = guideName;
    state.numRegions = 1;
    state.numAligned = 1;
    state.avgCorrectionMs = 8.44;
    state.maxCorrectionMs = 23.2;
    state.tightness = 0.85;
    state.pitchAmount = 0.6;
    state.numPitchOk = 1;
    state.maxPitchDeviationCents = 14.4;
    state.lanes = { guide, left, right };
    state.guideOverviews = { guideOverview };
    return state;
}

// The left double's last phrase dragged by its start edge, and a Command-hover over the right
// double's first phrase.
inline void dragAndCutPreview (corvane::LaneView& view)
{
    const auto& dragged = *view.lanes[1].results[0];
    view.mouseMode = corvane::LaneView::phraseGesture;
    view.dragStarted = true;
    view.dragZone = corvane::LaneView::headZone;
    view.dragDelta = 0.12;
    view.dragHit.region = corvane::identityOf (dragged.region);
    view.dragHit.result = &dragged;
    view.dragHit.sourceStart = dragged.phrases.back().sourceStart;

    const auto geo = view.geometry();
    const auto x = [&] (double t) { return static_cast<float> (geo.headerWidth + geo.laneWidth * (t - view.viewStart) / view.viewLength); };
    view.cutPreviewX = x (regionStartSec + 1.0);
    const auto unit = std::max (66.0f, geo.lanesHeight / 3.0f);
    view.mousePosition = { view.cutPreviewX, geo.rulerHeight + 2.0f * unit + 9.0f + (unit - 18.0f) / 2.0f };
    view.playhead = 4.2;
}

} // namespace picturetest
