// The multi-track view in the middle of the window: one lane per track on a common time axis,
// a ruler on top, an overview bar with a FIT button below. It is where the user moves through
// time and edits phrases with the mouse; what the gestures ask for reaches the editor through the
// callbacks, and only when the gesture is complete (a phrase drag on release).
#pragma once

#include "EditorState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace corvane
{

class LaneView : public juce::Component
{
public:
    // One audio buffer reduced for drawing: per bucket of 64 samples, the extremes of the channel mean.
    struct Peaks
    {
        std::vector<float> minima;          // never above 0
        std::vector<float> maxima;          // never below 0
        juce::int64 startSample = 0;        // timeline sample of the buffer's first sample
        int samplesPerBucket = 64;
    };

    // What painting keeps per shown result.
    struct Cached
    {
        Peaks unaligned;
        Peaks rendered;
        std::vector<double> markers;        // landmark times on the playback timeline, seconds
    };

    // One phrase block as the last paint drew it.
    struct PhraseHit
    {
        juce::Rectangle<float> block;       // start x to end x (at least 3 px), the wave area's height
        juce::Rectangle<float> area;        // the lane's wave area
        juce::int64 track = 0;
        juce::int64 region = 0;
        double sourceStart = 0.0;           // in the double's own audio from the region start: the edit key
        double start = 0.0;                 // on the playback timeline
        double end = 0.0;
        double sourceEnd = 0.0;
        bool startsAtCut = false;
        bool endsAtCut = false;
        double offset = 0.0;
        double head = 0.0;
        double tail = 0.0;
        const RegionResult* result = nullptr; // identity; read through only while a lane holds it
    };

    using ChipHit = std::pair<juce::Rectangle<float>, juce::int64>;

    // The part of a phrase block a press or drag works on.
    enum Zone
    {
        moveZone = 0,   // the whole phrase
        headZone = 1,   // its start edge
        tailZone = 2    // its end edge
    };

    // What a press started; drags act on it until the release.
    enum MouseMode
    {
        noGesture = 0,
        rulerGesture = 1,
        overviewGesture = 2,
        panGesture = 3,
        phraseGesture = 4
    };

    // Sizes derived from the component's whole-pixel size, in single precision.
    struct Geometry
    {
        float width = 0.0f;                 // W
        float height = 0.0f;                // H
        float headerWidth = 0.0f;           // hw
        float laneWidth = 0.0f;             // lw
        float rulerHeight = 0.0f;           // rulerH
        float rulerPressHeight = 0.0f;      // presses in the ruler count above this
        float lanesHeight = 0.0f;           // lanesH
        float strip = 0.0f;
        juce::Rectangle<float> laneArea;
        juce::Rectangle<float> overviewBar;
        juce::Rectangle<float> fitButton;
    };

    LaneView();
    ~LaneView() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseMagnify (const juce::MouseEvent&, float scaleFactor) override;
    void paint (juce::Graphics&) override;
    void modifierKeysChanged (const juce::ModifierKeys&) override;
    void resized() override;

    // The time on the playback timeline at x.
    double xToTime (float x) const;

    // Keeps the visible range inside the timeline and the lanes' scroll inside their height.
    void clampView();

    // Follows the host's play position (the editor's timer, 30 times a second): moves the
    // playhead when the time moved by 0.1 ms or more or the play state changed, and while playing
    // turns the page when the playhead leaves the view. timeSec must be finite.
    void followHost (double timeSec, bool isPlaying);

    Geometry geometry() const;

    // The height of one unit of `heightWeight` for the current lanes and size.
    float unitHeight() const;
    float totalLaneHeight() const;

    // Half-open, like every hit test of the view.
    static bool contains (const juce::Rectangle<float>& r, juce::Point<float> p) noexcept;
    static Zone zoneOf (const PhraseHit&, float x) noexcept;

    // ---- painting (LaneViewPainting.cpp)

    // What paint shows, drawn straight into g without the kept lane layer, which it leaves alone.
    void paintUncached (juce::Graphics&);

    // What lies under the view, drawn in the view's own coordinates (the window's ground). When set,
    // the view draws it first, also into its kept layer, which then covers the window's pixels with
    // what painting the lanes straight onto the ground gives: blending the lanes' translucent
    // colours into a layer of their own and that layer onto the ground would round differently.
    // It is taken to change only with the view's place in its parent and the parent's size.
    std::function<void (juce::Graphics&)> paintBackdrop;

    // The peaks of a buffer whose first sample plays at startSample; no buckets for a null buffer.
    static Peaks makePeaks (const std::shared_ptr<const juce::AudioBuffer<float>>& buffer, juce::int64 startSample);

    // Draws count buckets of peaks so that t0 falls on r's left edge and t1 on its right edge: one
    // filled column per pixel, or two outlines through the column tops and bottoms. Every peak list
    // is taken to be at the view's sampleRate.
    void drawRaw (juce::Graphics&, juce::Rectangle<float> r, const float* minima, const float* maxima, size_t count,
                  juce::int64 startSample, int samplesPerBucket, juce::Colour colour, bool filled,
                  double t0, double t1) const;

    // The guide's and the double's pitch lines of one result, scaled to the guide's range in view;
    // opacity multiplies the alpha of both lines (a dimmed lane's).
    void drawPitchLines (juce::Graphics&, juce::Rectangle<float> area, const RegionResult&, double t0, double t1,
                         float opacity = 1.0f) const;

    // ---- requests to the editor; an empty one is never called
    std::function<void (juce::int64 track)> onSelectTrack;
    std::function<void (juce::int64 track)> onChooseGuide;
    std::function<void (juce::int64 track)> onMute;
    std::function<void (juce::int64 track)> onSolo;
    std::function<void (juce::int64 region, double phraseStart, PhraseEdit edit)> onPhraseEdit;
    std::function<void (juce::int64 track)> onResetEdits;
    std::function<void (juce::int64 region, double phraseStart, double phraseEnd, double cutTime)> onCut;
    std::function<void (juce::int64 region, double leftPhraseStart, double cutTime)> onUncut;
    std::function<void (double seconds, bool startPlayback)> onSeek;

    // ---- written by the editor's refresh and timer; painting's scratch and caches
    std::vector<const RegionResult*> pitchResults;
    std::vector<Lane> lanes;                        // top to bottom
    std::vector<SharedOverview> guideOverviews;     // the overview bar's waveforms
    juce::String hint;                              // shown when no lane has data
    std::map<const RegionResult*, Cached> peakCache;
    double sampleRate = 48000.0;
    double timelineStart = 0.0;                     // seconds
    double timelineEnd = 1.0;
    double viewStart = 0.0;                         // left edge of the visible range
    double viewLength = 1.0;                        // visible span
    float vScroll = 0.0f;                           // pixels
    bool userView = false;                          // zoomed, panned or scrolled: refreshes keep the view

    // ---- what the last paint drew, for hit tests
    std::vector<ChipHit> guideChipHits;
    std::vector<ChipHit> muteChipHits;
    std::vector<ChipHit> soloChipHits;
    std::vector<ChipHit> resetChipHits;
    std::vector<PhraseHit> phraseHits;              // in drawing order

    // ---- pointer and gesture state
    float cutPreviewX = -1.0f;                      // -1 when no cut preview is shown
    juce::Point<float> mousePosition { -1.0f, -1.0f }; // (-1, -1) once the pointer has left
    int dragZone = moveZone;
    PhraseHit dragHit;
    double dragDelta = 0.0;                         // seconds
    bool editCommitted = false;                     // the last phrase drag was sent to the editor
    float dragLastX = 0.0f;
    bool dragStarted = false;                       // the phrase drag passed its threshold
    double playhead = -1.0;                         // seconds
    bool playing = false;
    int mouseMode = noGesture;
    juce::Point<float> pressPosition;
    double pressViewStart = 0.0;
    double pressViewLength = 1.0;
    float pressVScroll = 0.0f;

    // ---- the lane layer: everything paint draws except the playhead, the scroll bar, the overview
    // bar's playhead mark and the cut preview, kept as an image so that a moving playhead repaints
    // only its columns. It is drawn again whenever anything it is drawn from differs from the last
    // time (lanes, overviews, view, timeline, scroll, size, display scale, the phrase drag shown).
    int layerPaints = 0;                            // how often the layer was drawn

private:
    struct Painter; // one paint pass

    // What the lane layer is drawn from; the layer is drawn again when it differs.
    struct LayerInputs
    {
        int width = 0;
        int height = 0;
        float scale = 0.0f;
        juce::Rectangle<int> boundsInParent;
        juce::Rectangle<int> parentBounds;
        std::vector<Lane> lanes;
        std::vector<SharedOverview> guideOverviews;
        double sampleRate = 0.0;
        double timelineStart = 0.0;
        double timelineEnd = 0.0;
        double viewStart = 0.0;
        double viewLength = 0.0;
        float vScroll = 0.0f;
        bool userView = false;
        bool dragging = false;
        bool editCommitted = false;
        int dragZone = 0;
        double dragDelta = 0.0;
        juce::int64 dragRegion = 0;
        double dragSourceStart = 0.0;
        const RegionResult* dragResult = nullptr;

        bool operator== (const LayerInputs&) const = default;
    };

    LayerInputs layerInputs (float scale) const;
    void drawBackdrop (juce::Graphics&);
    void paintLayer (float scale);
    void repaintPlayheadAt (double timeSec);

    float timeToX (double timeSec, const Geometry&) const noexcept;
    float playheadMarkX (double timeSec, const Geometry&) const noexcept;
    bool phraseDragShown() const noexcept;

    juce::Image layerImage;
    LayerInputs layerDrawnFrom;

    double timelineSpan() const noexcept;
    float unitHeight (float lanesHeight) const;
    bool inRuler (const Geometry&, juce::Point<float>) const noexcept;
    int phraseIndexAt (juce::Point<float>) const;   // -1 when no phrase lies there
    const RegionResult* heldResult (const RegionResult*) const;

    void fit();
    void zoomAt (float x, double factor);
    void showCutPreview (float previewX);

    bool pressChip (juce::Point<float>);
    void pressPhrase (size_t hitIndex, juce::Point<float>, const juce::ModifierKeys&);
    void cutAt (const PhraseHit&, float x);
    void startPhraseDrag (size_t hitIndex, float x);
    void selectLaneAt (float y);

    void dragPhrase (float x, float dx, bool fine);
    void releasePhrase();
    void releaseRuler (const juce::MouseEvent&);

    void resetOrUncut (const PhraseHit&, float x);
    void uncut (const PhraseHit&, bool atStart);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LaneView)
};

} // namespace corvane
