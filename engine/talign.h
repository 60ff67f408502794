// talign: the alignment engine. Lines a double (another take of a part) up with its guide:
// frame features, multiscale time warping, a warp map with confidence, landmarks and phrases,
// phrase edits and cuts, time-warped rendering, pitch tracking and per-note pitch correction.
//
// Free functions on plain aggregates. Parameter structs have no constructors: the caller fills
// every field. Failures are values (an ok flag and a message), never exceptions. Nothing here
// keeps state between calls or starts threads; every function may run on several threads at once.
//
// Parameters have ranges, stated with their fields ("in lo .. hi"; NaN lies in none). A call given
// a value outside its range fails the way its comment says, before it allocates anything that the
// value sizes. Fields stated without a range accept any value without crashing a call. Sample
// rates above 1e7 Hz are out of range everywhere. Samples that are not finite or lie beyond 1e14
// in magnitude are read as silence by every stage, and no stage hands out a sample that is not
// finite.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace talign
{

//==============================================================================
// Shared types and helpers

// Called with a fraction 0..1 and a stage name that lives only during the call. May be empty,
// in which case nothing is reported.
using ProgressCallback = std::function<void (double fraction, const char* stage)>;

// Asked by the long stages, now and then at points of their outer loops, whether to stop: true
// asks the stage to stop as soon as it can. Called on the stage's own thread only, and it must
// keep answering true once it has. Empty: never asked (the stage runs to its end).
//
// The long stages are computeFeatures, multiscaleDtw, analyze, renderWarped, trackPitch,
// planPitch and applyPitchCorrection. Each looks at its query before it starts, every
// millisecond or so of work in its loops over frames, band rows, grains, chunks, marks or blocks
// of samples, and between its steps; never per sample. What runs between two looks is at most a
// single pass over a take (a scan, a copy, the pair normalisation): some tens of milliseconds on
// a 10-minute take. A stage asked to stop returns at once with a value that says so and holds
// nothing of the work done:
//   computeFeatures: Features without frames, stopped true;
//   multiscaleDtw: an empty path;
//   analyze: ok false, failure AnalysisFailure::stopped, error "stopped", nothing but the rate;
//   renderWarped: Channels without any channel, and stats->stopped true when stats is given;
//   trackPitch: a track without frames, stopped true;
//   planPitch: ok false, error "stopped", stopped true, every curve and the notes empty;
//   applyPitchCorrection: Channels without any channel.
// A run whose query never answers true gives, bit for bit, what a run without a query gives; a
// request that comes after a stage's last look is not heeded, and the stage's full result stands.
using StopQuery = std::function<bool()>;

// One vector of samples per channel.
using Channels = std::vector<std::vector<float>>;

// The value at index floor((n - 1) * q) of the values in ascending order, q taken as 0 or 1
// beyond them and as 0 when NaN; 0 when there are none. Takes its own copy, since the selection
// reorders it.
template <typename T>
T percentile (std::vector<T> values, double q)
{
    if (values.empty())
        return T (0);

    const auto last = values.size() - 1;
    const double fraction = std::isnan (q) ? 0.0 : std::clamp (q, 0.0, 1.0);
    const auto index = std::min (last, static_cast<size_t> (static_cast<double> (last) * fraction));
    std::nth_element (values.begin(), values.begin() + static_cast<std::ptrdiff_t> (index), values.end());
    return values[index];
}

// Reads a position curve (per output frame, the fractional source frame) at a fractional output
// frame: linear inside, continued with slope 1 (real time) before the first and after the last value.
double positionAt (const std::vector<double>& positions, double frame);

// Pitch in cents relative to 440 Hz; NaN for 0 Hz (or less), which marks an unvoiced frame.
double centsFromHz (double hz);

// True while the environment variable TALIGN_DEBUG is set, whatever its value (even empty).
// Looked up anew on every call so it can be switched while the host runs.
bool debugEnabled();

// Prints one diagnostic line to standard output when debugEnabled(): four spaces, the formatted
// text, a line feed, written in one piece so that lines of analyses running at once never mix.
void debugLine (const char* format, ...)
#if defined(__GNUC__)
    __attribute__ ((format (printf, 1, 2)))
#endif
    ;

//==============================================================================
// Frame features

struct FeatureParams
{
    double hopSec;            // analysis hop, in 0.0005 .. 0.1; hop in samples is max(1, lround(hopSec * rate))
    double melWindowSec;      // window of the mel spectrum (at least 64 samples), in 0 .. 0.5 and at most 2^18 samples
    double shortWindowSec;    // window of the onset bands and the loudness (at least 32 samples), as melWindowSec
    int melBands;             // mel bands the cepstra are taken from; in 1 .. 256
    int reservedCount;        // carried along, read by nothing
    int onsetGroups;          // G: the onset filter bank has 4 * G bands; at most 64, below 0 as 0
    int semitoneBins;         // S: bands of the semitone block; 0 (or less) switches it off; at most 256
    double semitoneWindowSec; // window of the semitone spectrum (at least 256 samples), in 0 .. 1 and at
                              // most 2^18 samples; read only when S > 0
    double semitoneWeight;    // normalisation weight of the semitone block
    double levelWeight;       // normalisation weight of the three level dimensions
};

struct Features
{
    int frames = 0;     // n / hop + 1, so at least 1 (0 after a failed call)
    int dims = 0;       // 29 + onsetGroups + semitoneBins
    int hop = 0;        // samples per frame; frame i is centred on sample i * hop
    double sampleRate = 0;
    std::vector<float> matrix;     // frames * dims, row-major
    std::vector<float> loudnessDb; // per frame, never below -120
    std::vector<float> onset;      // per frame onset strength
    bool stopped = false;          // true when the call was asked to stop (and has no frames)
};

// Features without frames when a parameter or the sample rate is out of range, when n is below 0
// or x is null while n is above 0, or when the matrix would hold more than 2^28 values.
Features computeFeatures (const float* x, long n, double sampleRate, const FeatureParams& params,
                          const StopQuery& stop = {});

// Brings a guide's and a double's features onto one scale, in place.
void normalizePair (Features& guide, Features& dub, const FeatureParams& params);

//==============================================================================
// Multiscale DTW

struct FeatureMatrix
{
    int rows = 0;
    int cols = 0;
    std::vector<float> data; // rows * cols, row-major
};

struct DtwParams
{
    double hopSec;            // frame duration at level 0; level k frames last hopSec * 2^k; finite, above 0
    double bandSec;           // band radius at the coarsest level (at least 8 frames); finite, at least 0
    bool sameTimeline;        // bands follow j = i + expected offset instead of the corner diagonal
    double freeSec;           // distance from the expected line that costs nothing; finite, at least 0
    double expectedOffsetSec; // expected double position minus guide position; finite
    double offLinePenalty;    // cost per 0.1 s beyond freeSec; finite, at least 0
    int maxFrames;            // the longer sequence is halved until it has at most this many rows; at least 1
    int refineRadius;         // band dilation when refining; the second attempt uses 4 times this; in 0 .. 2^20
    int endFreeFrames;        // frames at each end the path may leave out at level 0; at least 0
    double stepPenalty;       // cost of a non-diagonal step at level 0; doubled per coarser level;
                              // finite, at least 0
};

struct DtwOptions
{
    bool slopeConstrained; // steps of one row and one or two columns (or two rows and one column) only
    int startFree;         // the path may start up to this far from the corner along row 0 or column 0
    int endFree;           // the path may end up to this far from the far corner
    double stepPenalty;    // per non-diagonal step, and per cell off the expected line at the ends
    int freeRadius;        // cells from the expected line that cost nothing; -1 turns the cost off
    int diagonalOffset;    // expected column minus row
    double offPenalty;     // per cell beyond freeRadius
};

// (row of A, row of B) pairs, start first; empty when no alignment was found.
using WarpPath = std::vector<std::pair<int, int>>;

// An empty path also when a field of params is out of range.
WarpPath multiscaleDtw (const FeatureMatrix& a, const FeatureMatrix& b, const DtwParams& params,
                        const StopQuery& stop = {});

// Aligns inside a band: row i of A may use the columns lo[i] .. hi[i] of B. An empty path when the
// band, kept inside B, holds more than 2^28 cells.
WarpPath windowedDtw (const FeatureMatrix& a, const FeatureMatrix& b,
                      const std::vector<int>& lo, const std::vector<int>& hi,
                      const DtwOptions& options);

// Halves a matrix in time. A matrix holding fewer values than rows * cols gives an empty one.
FeatureMatrix pool2 (const FeatureMatrix& m);

//==============================================================================
// Alignment analysis

struct AlignParams
{
    FeatureParams features;
    DtwParams dtw;
    double offsetSmoothSec;        // sigma of the confidence-weighted smoothing of the offset curve
    double reservedSec;            // carried along, read by nothing
    double phraseGapSec;           // silences of the double shorter than this are bridged
    double marginSec;              // margin around the active spans; least end freedom of the warping; in 0 .. 10
    double rangeDb;                // dB below the loudest frames that still count as active
    double landmarkLeadMaxSec;     // farthest before a landmark its pinned window may start; in 0 .. 1
    double landmarkLeadMinSec;     // nearest before a landmark its pinned window starts; in 0 .. 1
    double landmarkTailSec;        // longest stretch after a landmark its pinned window covers; in 0 .. 1
    double landmarkThreshold;      // fraction of the guide's 97th-percentile onset a landmark needs
    double landmarkRadiusSec;      // a landmark is the largest onset within this radius
    double minRate;                // smallest rate of the warp map; in 0 .. 1
    double warpSmoothSec;          // sigma of the offset smoothing in the warp map
    double maxRate;                // largest rate of the warp map; in 1 .. 1000
    double dissimilarFactor;       // frames farther than this times the median distance lose trust
    double distanceWindowSec;      // width of the moving average of the feature distance
    double landmarkDistanceFactor; // a deviating landmark beyond this times the median may be untrusted
    double landmarkMaxShiftSec;    // a deviating landmark farther than this from the global offset may be untrusted
    double landmarkSlackSec;       // a landmark within this of the global offset is always trusted
    double minOffsetSpanSec;       // shortest guide span for which a global offset is accepted
    double offsetPeakRatio;        // the best lag's score must exceed this times the score at lag 0
};

// Why an analysis failed, for callers that speak to the user in their own words.
enum class AnalysisFailure
{
    none,
    badSampleRate,
    almostNoSound,
    silentDouble,
    noCorrespondence,
    badParameter,
    stopped
};

struct Analysis
{
    bool ok = false;
    std::string error;                  // UTF-8 failure message when ok is false
    AnalysisFailure failure = AnalysisFailure::none;
    double sampleRate = 0;              // of both takes
    int hop = 0;                        // samples per frame
    int guideFrames = 0;
    int dubFrames = 0;
    std::vector<double> frameMap;       // per guide frame, the corresponding double frame
    std::vector<float> confidence;      // per guide frame, 0 (not trusted) .. 5
    std::vector<double> offset;         // per guide frame, smoothed offset in frames
    std::vector<double> phraseOffset;   // per guide frame, phrase-level offset in frames
    std::vector<int> landmarks;         // guide frames of onset landmarks, ascending
    std::vector<char> landmarkUntrusted;// per landmark, 1 when its offset was replaced by the global one
    int dissimilarFrames = 0;
    double globalOffsetSec = 0;
    std::vector<float> guideLoudness;   // per guide frame, dB
    std::vector<float> dubLoudness;     // per double frame, dB
    int firstSounding = -1;             // first sounding double frame, -1 when none
    int lastSounding = -1;
    std::vector<std::pair<int, int>> dubSegments; // inclusive double-frame ranges of sound, ascending
};

// Fails with badSampleRate for a rate out of range and with badParameter (the error naming the
// field) for a field of params.features or marginSec out of range, or (the error naming "guide" or
// "dub") for a take that computeFeatures would refuse: a count below 0, a null pointer with a
// count above 0, or too many samples for its features. A null pointer with a count of 0 is an
// empty take.
Analysis analyze (const float* guide, long guideCount,
                  const float* dub, long dubCount,
                  double sampleRate,
                  const AlignParams& params,
                  const ProgressCallback& progress,
                  const StopQuery& stop = {});

//==============================================================================
// Warp map

// The position curve for a TIGHTNESS strength 0..1 (taken as 0 or 1 beyond them, NaN as 0): per
// guide (output) frame, the double frame to play. Empty when minRate, maxRate or a landmark
// window's field is out of range, when the analysis has no hop, rate or finite global offset, or
// when an offset or phrase offset of it is not a number within 1e9 frames.
std::vector<double> warpPositions (const Analysis& analysis, double strength, const AlignParams& params);

// A curve of the same length whose every step lies within lo .. hi. Bounds no step can meet (lo
// +infinity, hi -infinity, lo above hi, or NaN), and bounds so large that a limited value would
// not be finite, give the curve unchanged.
std::vector<double> limitRate (const std::vector<double>& x, double lo, double hi);

//==============================================================================
// Phrase shifts and cuts

struct PhraseShift
{
    double key;    // double frame of the edited piece's start
    double offset; // move of the whole piece, output frames (positive = later)
    double head;   // extra move of the start edge (positive = later, shorter piece)
    double tail;   // extra move of the end edge (positive = later, longer piece)
};

struct PhraseSpan
{
    int start = 0;       // first double frame of the piece
    int end = 0;         // last double frame (inclusive)
    double outStart = 0; // first output frame, moved by offset + head
    double outEnd = 0;   // last output frame, moved by offset + tail
    double offset = 0;   // as applied, after the ordering limits
    double head = 0;     // as applied, after cut coupling and length limits
    double tail = 0;
    bool startsAtCut = false;
    bool endsAtCut = false;
    double requestedHead = 0; // as the edit gave it (0 without an edit)
    double requestedTail = 0;
};

// Applies the user's phrase edits and cuts to a position curve. gapFrames is the least distance
// kept between pieces. When spans is not null it receives the placed pieces in time order.
// Edits with a field, and cuts, that are not numbers within 1e9 frames are ignored; a gapFrames
// that is not a number in 0 .. 1e9 applies no edit (the curve comes back unchanged).
std::vector<double> applyPhraseShifts (const std::vector<double>& positions,
                                       const Analysis& analysis,
                                       const std::vector<PhraseShift>& edits,
                                       double gapFrames,
                                       std::vector<PhraseSpan>* spans,
                                       const std::vector<double>& cutFrames);

//==============================================================================
// Time-warped rendering

struct StretchParams
{
    int engine;            // 1: the library stretcher; anything else: the own overlap-add stretcher
    double hopSec;         // grain hop of the overlap-add stretcher; grains are two hops long (at least
                           // 16 samples); in 0 .. 0.1 and at most 2^15 samples
    double searchSec;      // similarity search radius in stretched passages; in 0 .. 0.05, at most 2^13 samples
    double lagPenalty;     // score penalty per search radius of displacement; finite
    double entrySearchSec; // search radius where a passage of rate exactly 1 begins; as searchSec
    double semitones;      // transposition of the library stretcher
    double blockSec;       // block length of the library stretcher; in 0 .. 1 and at most 2^18 samples
    double intervalSec;    // block interval of the library stretcher; as blockSec
    int chunkSamples;      // output samples per library call; at most 2^16, below 1 as 1
};

struct RenderStats
{
    int32_t seamCount = 0;
    int32_t entrySeamCount = 0;
    double minEntrySimilarity = 1.0;
    double meanSeamSimilarity = 1.0;
    bool stopped = false; // true when the render was asked to stop; the other fields then keep their defaults
};

// Renders numSamples output samples per channel; each output instant plays the source at the
// position the curve names for it. Bad inputs (no channels or curve, a curve that is not finite,
// a hop below 1, a rate or a field of params out of range) render silence; a numSamples beyond
// four times the input plus 2^22 gives channels without samples.
Channels renderWarped (const Channels& channels,
                       double sampleRate,
                       const std::vector<double>& positions,
                       int hop,
                       int64_t numSamples,
                       const StretchParams& params,
                       const ProgressCallback& progress,
                       RenderStats* stats,
                       const StopQuery& stop = {});

//==============================================================================
// Pitch tracking

struct PitchParams
{
    double hopSec;          // frame i is centred on i * hopSec; at least 0.0005
    double minHz;           // lowest pitch searched; in 30 .. 5000
    double maxHz;           // highest pitch searched
    double windowSec;       // length of the difference window; in 0.005 .. 0.05
    double threshold;       // first normalised difference below this starts the period search
    double voicedThreshold; // voiced only if the normalised difference at the period is below this
    double rangeDb;         // analysed only above the loudest frame minus this
    double floorDb;         // and only above this level
};

struct PitchTrack
{
    double hopSec = 0;
    double sampleRate = 0;
    std::vector<float> f0Hz;         // per frame, 0 where unvoiced
    std::vector<float> aperiodicity; // per frame, 1 where not analysed
    double voicedFraction = 0;       // voiced frames / gatedFrames
    int gatedFrames = 0;
    bool stopped = false;            // true when the call was asked to stop (and has no frames)
};

// A track without frames for no samples (n below 1 or x null), a rate out of range, a hopSec
// below 0.0005, or a minHz or windowSec out of range. The level gates read a sample beyond 64 in magnitude (no sound reaches it) only
// in its own frames: it does not set the loudest frame.
PitchTrack trackPitch (const float* x, int64_t n, double sampleRate, const PitchParams& params,
                       const StopQuery& stop = {});

//==============================================================================
// Pitch plan

struct PitchAlignParams
{
    double pullCents;   // a note is corrected only beyond this median difference; cents in 0 .. 1e5
    double maxCents;    // notes beyond this are left alone; cents in 0 .. 1e5
    double stableCents; // both curves may change at most this over 4 frames; cents in 0 .. 1e5
    double agreeCents;  // measured frames this close to the median agree with it; cents in 0 .. 1e5
    double splitCents;  // farther than this from the running mean starts a new note; cents in 0 .. 1e5
    double edgeTrimSec; // trimmed from each end of a note before measuring; in 0 .. 10
    double minNoteSec;  // measured seconds a note needs (at least 3 frames); in 0 .. 10
    double bridgeSec;   // gaps between corrected notes up to this long are bridged; in 0 .. 10
    double rampSec;     // elsewhere the correction fades out over this time; in 0 .. 10
    double smoothSec;   // sigma of the final smoothing; in 0 .. 1
    double minVoiced;   // voicedFraction each track must reach; in 0 .. 1
    double minMatch;    // share of compared frames that must lie within 150 cents; in 0 .. 1
};

struct PitchPlan
{
    struct Note
    {
        int32_t start = 0;    // first output frame
        int32_t end = 0;      // last output frame (inclusive)
        float diffCents = 0;  // median double minus guide; NaN when not accepted
        bool pulled = false;
    };

    bool ok = false;
    std::string error;
    double hopSec = 0;              // seconds per output frame
    std::vector<float> correction;  // cents to add per output frame
    std::vector<float> guideCents;  // NaN where unvoiced
    std::vector<float> dubCents;    // read through the warp, NaN where unvoiced
    std::vector<Note> notes;
    double medianCents = 0;
    bool stopped = false;           // true when the call was asked to stop (error "stopped")
};

// Fails with "bad parameter (FIELD)" for a field of params out of range, and with "no pitch" for
// unusable inputs: no frames, no curve, a hop below 1, a rate out of range, a guide track whose
// hopSec lies outside 0.0005 .. 1 s, or a numSamples of more output frames (numSamples /
// sampleRate / hopSec) than four times the guide track's plus 2^17.
PitchPlan planPitch (const PitchTrack& guideTrack,
                     const PitchTrack& dubTrack,
                     const std::vector<double>& positions,
                     int hop,
                     double sampleRate,
                     int64_t numSamples,
                     const PitchAlignParams& params,
                     const StopQuery& stop = {});

//==============================================================================
// Pitch correction

// amount is the PITCH amount 0 .. 1; above 1 it acts as 1, and NaN, 0 or less (or a failed plan,
// or a rate out of range) returns the channels unchanged. A correction above +1200 cents (an
// octave up) acts as +1200 cents; one that is not a number corrects nothing.
Channels applyPitchCorrection (const Channels& channels, double sampleRate, const PitchPlan& plan, double amount,
                               const StopQuery& stop = {});

} // namespace talign
