// A long sung take, zoomed out: a 180-second song of phrases one to four seconds long with short
// breaths between them, a guide and doubles aligned to it, every third phrase edited (an offset,
// now and then a head and a tail) and a cut every ninth. Shared by the picture of the zoomed-out
// window and the lane-view paint benchmark (no test framework in here). Every value is fixed.
#pragma once

#include "EditorState.h"
#include "demo_region.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace longtake
{

struct SungPhrase
{
    double startSec, endSec;
    float level;
    double hz;
};

// The phrases of a song of songSec seconds; the same on every call.
inline std::vector<SungPhrase> songPhrases (double songSec)
{
    static constexpr double notesHz[] = { 196.0, 220.0, 247.0, 262.0, 233.0, 208.0 };
    std::vector<SungPhrase> phrases;
    std::uint32_t seed = 2024;
    const auto next = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double> (seed >> 8) / 16777216.0;
    };

    for (auto t = 0.6; ; )
    {
        const auto length = 1.0 + 3.0 * next();

        if (t + length > songSec - 0.3)
            break;

        phrases.push_back ({ t, t + length, static_cast<float> (0.4 + 0.45 * next()), notesHz[phrases.size() % 6] });
        t += length + 0.3 + 0.6 * next();
    }

    return phrases;
}

// Each phrase a vibrato tone with its octave, shaped by an attack, a release and syllables, with
// a breath of noise before it; shiftSec moves every phrase.
inline std::shared_ptr<const juce::AudioBuffer<float>> sungTake (const std::vector<SungPhrase>& phrases, double songSec,
                                                                double rateHz, double shiftSec, float gain)
{
    const auto numSamples = static_cast<int> (songSec * rateHz);
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (1, numSamples);
    buffer->clear();
    auto* out = buffer->getWritePointer (0);
    std::uint32_t noise = 12345;
    constexpr auto twoPi = 2.0 * juce::MathConstants<double>::pi;

    for (const auto& p : phrases)
    {
        const auto start = p.startSec + shiftSec;
        const auto first = std::max (static_cast<int> ((start - 0.18) * rateHz), 0);
        const auto onset = std::clamp (static_cast<int> (start * rateHz), 0, numSamples);
        const auto last = std::clamp (static_cast<int> ((p.endSec + shiftSec) * rateHz), 0, numSamples);

        for (auto i = first; i < onset; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            out[i] += 0.04f * gain * (static_cast<float> (noise >> 8) / 8388608.0f - 1.0f);
        }

        for (auto i = onset; i < last; ++i)
        {
            const auto t = i / rateHz - start;
            const auto left = p.endSec + shiftSec - i / rateHz;
            const auto envelope = std::min ({ 1.0, t / 0.03, left / 0.08 });
            const auto syllables = 0.55 + 0.45 * std::abs (std::sin (juce::MathConstants<double>::pi * 3.2 * t));
            const auto phase = twoPi * p.hz * (t + 0.002 * std::sin (twoPi * 5.5 * t));
            const auto tone = std::sin (phase) + 0.5 * std::sin (2.0 * phase);
            out[i] += static_cast<float> (0.5 * p.level * gain * envelope * syllables * tone);
        }
    }

    return buffer;
}

// Cents per pitch frame of 10 ms: each phrase's note with vibrato, NaN between phrases.
inline std::vector<float> pitchCurve (const std::vector<SungPhrase>& phrases, double songSec, double detuneCents)
{
    std::vector<float> cents (static_cast<size_t> (songSec / 0.01), std::numeric_limits<float>::quiet_NaN());

    for (const auto& p : phrases)
        for (auto i = static_cast<size_t> ((p.startSec + 0.03) / 0.01); i < cents.size() && i * 0.01 < p.endSec - 0.05; ++i)
            cents[i] = static_cast<float> (1200.0 * std::log2 (p.hz / 440.0) + detuneCents
                                           + 18.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.5 * i * 0.01));
    return cents;
}

// The song's phrases as a result shows them: every third one edited, the ninth ones cut in two.
inline std::vector<corvane::RegionResult::Phrase> editedPhrases (const std::vector<SungPhrase>& phrases)
{
    std::vector<corvane::RegionResult::Phrase> result;

    const auto add = [&result] (double startSec, double endSec, double offset, double head, double tail, bool startsAtCut, bool endsAtCut)
    {
        corvane::RegionResult::Phrase p;
        p.outStart = startSec - 0.05;
        p.outEnd = endSec + 0.05;
        p.sourceStart = startSec;
        p.sourceEnd = endSec;
        p.offset = offset;
        p.head = head;
        p.tail = tail;
        p.startsAtCut = startsAtCut;
        p.endsAtCut = endsAtCut;
        result.push_back (p);
    };

    for (size_t i = 0; i < phrases.size(); ++i)
    {
        const auto& p = phrases[i];
        const auto edited = i % 3 == 1;
        const auto offset = edited ? 0.004 + 0.0031 * static_cast<double> (i % 7) : 0.0;
        const auto head = edited && i % 2 == 0 ? 0.004 : 0.0;
        const auto tail = edited && i % 2 == 0 ? -0.0025 : 0.0;

        if (i % 9 == 4)
        {
            const auto middle = 0.5 * (p.startSec + p.endSec);
            add (p.startSec, middle, 0.0, 0.0, 0.0, false, true);
            add (middle, p.endSec, -0.003, 0.0, 0.0, true, false);
        }
        else
        {
            add (p.startSec, p.endSec, offset, head, tail, false, false);
        }
    }

    return result;
}

// A guide and numDoubles doubles aligned to it over one song; the doubles share the takes' audio
// but each has a result of its own, as distinct regions would.
struct Song
{
    Song (double songSecIn, double rateHzIn, int numDoubles) : songSec (songSecIn), rateHz (rateHzIn)
    {
        using lanepainttest::fakeIdentity;

        const auto phrases = songPhrases (songSec);
        const auto guideTake = sungTake (phrases, songSec, rateHz, 0.0, 1.0f);
        const auto doubleTake = sungTake (phrases, songSec, rateHz, 0.04, 0.8f);
        const auto renderedTake = sungTake (phrases, songSec, rateHz, 0.0, 0.8f);
        const auto guideOverview = lanepainttest::overviewOf (*guideTake, 0, rateHz);
        const auto doubleOverview = lanepainttest::overviewOf (*doubleTake, 0, rateHz);

        auto analysis = std::make_shared<talign::Analysis>();
        analysis->hop = static_cast<int> (rateHz / 100.0);
        for (const auto& p : phrases)
            analysis->landmarks.push_back (static_cast<int> (p.startSec * 100.0));

        guideOverviews = { guideOverview };

        corvane::Lane guide;
        guide.track = fakeIdentity<ara::ARARegionSequence*> (0x1000);
        guide.name = "Lead Vox";
        guide.isGuide = true;
        guide.status = juce::String (numDoubles) + " following";
        guide.overviews = { guideOverview };
        lanes.push_back (guide);

        for (int i = 0; i < numDoubles; ++i)
        {
            auto result = std::make_shared<corvane::RegionResult>();
            result->region = fakeIdentity<const ara::ARAPlaybackRegion*> (0x3000 + i);
            result->playStart = 0;
            result->sampleRate = rateHz;
            result->unalignedAudio = doubleTake;
            result->renderedAudio = renderedTake;
            result->analysis = analysis;
            result->phrases = editedPhrases (phrases);
            result->pitchOk = true;
            result->pitchFrameSeconds = 0.01;
            result->guidePitchCurve = pitchCurve (phrases, songSec, 0.0);
            result->dubPitchCurve = pitchCurve (phrases, songSec, 15.0 + 4.0 * i);

            corvane::Lane dub;
            dub.track = fakeIdentity<ara::ARARegionSequence*> (0x2000 + i);
            dub.name = "Double " + juce::String (i + 1);
            dub.isDouble = true;
            dub.isEdited = i == 0;
            dub.isHost = i == 0;
            dub.guideName = "Lead Vox";
            dub.status = "avg 8.4 / max 23 ms";
            dub.results = { result };
            dub.overviews = { doubleOverview };
            dub.guideOverviews = { guideOverview };
            dub.editCount = static_cast<int> (std::count_if (result->phrases.begin(), result->phrases.end(), [] (const auto& p)
            {
                return p.offset != 0.0 || p.head != 0.0 || p.tail != 0.0 || p.startsAtCut;
            }));
            lanes.push_back (dub);
        }
    }

    // The panel's state as a refresh would give it, the first double edited.
    corvane::PanelState state() const
    {
        corvane::PanelState s;
        s.role = corvane::Role::Double;
        s.editedTrack = lanes.size() > 1 ? lanes[1].track : nullptr;
        s.anyGuide = true;
        s.numGuides = 1;
        s.trackName = "Double 1";
        s.guideName = "Lead Vox";
        s.numRegions = 1;
        s.numAligned = 1;
        s.avgCorrectionMs = 8.4;
        s.maxCorrectionMs = 23.0;
        s.tightness = 0.85;
        s.lanes = lanes;
        s.guideOverviews = guideOverviews;
        return s;
    }

    // The lane view showing the whole song, as a refresh leaves it before the user zooms.
    void showIn (corvane::LaneView& view) const
    {
        view.lanes = lanes;
        view.guideOverviews = guideOverviews;
        view.sampleRate = rateHz;
        view.timelineStart = 0.0;
        view.timelineEnd = songSec + 0.5;
        view.viewStart = 0.0;
        view.viewLength = view.timelineEnd;
    }

    double songSec;
    double rateHz;
    std::vector<corvane::Lane> lanes;
    std::vector<corvane::SharedOverview> guideOverviews;
};

} // namespace longtake
