#include "Stretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// Rubber Band's real-time mode takes whatever input it is given and hands out output in its own
// bursts, at a time ratio that it applies per analysis hop. The contract here is stricter: every
// call consumes exactly the input it is given and emits exactly the output asked for. So the
// output goes through a FIFO whose fill level is held at a fixed target by nudging the time
// ratio. The level is what ties the content to the timeline: Rubber Band's lag behind its input
// is fixed in input samples on its analysis side and in output samples on its synthesis side, so
// with a steady level the whole chain has the fixed input and output latencies reported below.

namespace tplatform
{

namespace
{
    using RubberBandStretcher = RubberBand::RubberBandStretcher;

    // The engine sizes the block at 80 ms; Rubber Band wants the sample rate to pick its windows.
    constexpr double blockSec = 0.08;

    // Largest input handed to Rubber Band per call: bigger calls make it return short.
    constexpr int maxFeedSamples = 512;

    // Output samples over which a level error is worked off (about 0.37 s at 44.1 kHz); long
    // enough that the ratio nudges stay a few percent, short enough to catch rounding drift.
    constexpr double levelControlSamples = 16384.0;

    // Beyond this compression the jumped-over input is never heard: it is dropped, not squeezed.
    constexpr double maxCompression = 4.0;

    constexpr int primeChunkSamples = 64;

    // A seek runs at most this many windows' worth of its input (the last of it) through Rubber
    // Band: nothing earlier reaches its output, whose state it only ever builds from a window.
    constexpr int primeWindows = 4;

    // Where the source position stands still, the output is frozen at the largest stretch
    // Rubber Band takes, fed from the input it last had, in chunks of this many samples.
    constexpr double holdRatio = 16.0;
    constexpr int holdChunkSamples = 64;
    constexpr int maxHoldFeeds = 256;

    // Transpositions beyond two octaves leave Rubber Band's windows less than a period to work
    // with and slow it down in proportion to the factor; at three and four octaves its analysis
    // also reads past the end of its own buffers (valgrind shows it) and can put NaN into the
    // output. They are taken as two octaves.
    constexpr float maxPitchFactor = 4.0f;

    // Rubber Band's warnings (ratios it finds suspect, factors it refuses) are its own business:
    // the host's standard error is not the place for them.
    struct SilentLogger : RubberBand::RubberBandStretcher::Logger
    {
        void log (const char*) override {}
        void log (const char*, double) override {}
        void log (const char*, double, double) override {}
    };

    // Rubber Band keeps its timing to a fraction of a millisecond at a ratio of exactly 1 but
    // wanders by several just beside it, so ratios this close to 1 are taken as 1. The level
    // error this leaves uncorrected is below 1 ms.
    constexpr double unitySnap = 0.002;

    // Onsets come out of Rubber Band's windows slightly ahead of its nominal centre (measured on
    // sung onsets at 44.1 kHz: about 2.8 ms on the analysis side, 0.8 ms on the synthesis side).
    constexpr double analysisBiasFraction = 0.06;
    constexpr double synthesisBiasFraction = 0.017;
}

struct Stretcher::Impl
{
    int channels = 0;
    double sampleRate = 44100.0;
    float pitchFactor = 1.0f;

    std::unique_ptr<RubberBandStretcher> rubberBand;
    int targetLevel = 1024;

    // Output produced by Rubber Band and not yet handed out: [fifoRead, fifoEnd) of each channel.
    std::vector<std::vector<float>> fifo;
    int fifoRead = 0;
    int fifoEnd = 0;

    std::vector<std::vector<float>> scratch;   // where Rubber Band's output is retrieved to
    std::vector<float*> scratchPointers;
    std::vector<std::vector<float>> sink;      // output thrown away while priming
    std::vector<float*> sinkPointers;
    std::vector<const float*> feedPointers;
    std::vector<const float*> callPointers;

    // The input last fed, a ring of the newest historyCapacity() samples per channel, that a hold
    // replays back and forth: newest, newest - 1, .. oldest, oldest + 1, .. newest, and so on.
    std::vector<std::vector<float>> history;
    int historyWrite = 0;
    int historyFill = 0;
    int64_t holdStep = 0;
    std::vector<std::vector<float>> holdInput;
    std::vector<const float*> holdPointers;

    bool flowing = false;         // output is being taken from the FIFO (false: emitting zeros)
    double smoothedLevel = 0.0;
    double lastRate = 1.0;        // input per output of the last call that consumed input

    int level() const noexcept { return fifoEnd - fifoRead; }

    void build (int numChannels, int blockSamples)
    {
        channels = std::max (1, numChannels);
        sampleRate = std::clamp (blockSamples / blockSec, 8000.0, 384000.0);

        const auto options = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner
                             | RubberBandStretcher::OptionThreadingNever | RubberBandStretcher::OptionPitchHighQuality
                             | RubberBandStretcher::OptionChannelsTogether;
        rubberBand = std::make_unique<RubberBandStretcher> ((size_t) std::lround (sampleRate), (size_t) channels,
                                                            std::make_shared<SilentLogger>(), options, 1.0,
                                                            (double) pitchFactor);
        rubberBand->setMaxProcessSize ((size_t) maxFeedSamples);
        targetLevel = std::max (512, (int) rubberBand->getPreferredStartPad() / 2);

        // Room for the target level, the largest burst Rubber Band can return for one feed at the
        // most extreme ratio, and slack; retrieval never takes more than fits.
        const auto fifoCapacity = (size_t) (targetLevel + 16 * maxFeedSamples + 8 * 4096);
        fifo.assign ((size_t) channels, std::vector<float> (fifoCapacity, 0.0f));
        scratch.assign ((size_t) channels, std::vector<float> (4096, 0.0f));
        scratchPointers.resize ((size_t) channels);
        for (size_t c = 0; c < scratch.size(); ++c)
            scratchPointers[c] = scratch[c].data();
        sink.assign ((size_t) channels, std::vector<float> (primeChunkSamples * 16, 0.0f));
        sinkPointers.resize ((size_t) channels);
        for (size_t c = 0; c < sink.size(); ++c)
            sinkPointers[c] = sink[c].data();
        feedPointers.resize ((size_t) channels);
        callPointers.resize ((size_t) channels);
        history.assign ((size_t) channels, std::vector<float> ((size_t) std::max (2, 2 * pad()), 0.0f));
        holdInput.assign ((size_t) channels, std::vector<float> ((size_t) holdChunkSamples, 0.0f));
        holdPointers.resize ((size_t) channels);
        for (size_t c = 0; c < holdInput.size(); ++c)
            holdPointers[c] = holdInput[c].data();
        clear();
    }

    void clear()
    {
        fifoRead = fifoEnd = 0;
        flowing = false;
        smoothedLevel = targetLevel;
        lastRate = 1.0;
        historyWrite = historyFill = 0;
        holdStep = 0;
        if (rubberBand != nullptr)
            rubberBand->reset();
    }

    int pad() const
    {
        return rubberBand != nullptr ? (int) rubberBand->getPreferredStartPad() : 0;
    }

    int inputLatency() const
    {
        // Shifting down, Rubber Band resamples ahead of its analysis, which shortens the lag
        // counted in input samples.
        if (rubberBand == nullptr)
            return 0;
        const double analysis = pad() * std::min (1.0, (double) pitchFactor);
        return (int) std::lround (analysis * (1.0 - analysisBiasFraction));
    }

    int outputLatency() const
    {
        // Shifting up, it resamples after synthesis, which shortens the lag in output samples.
        if (rubberBand == nullptr)
            return 0;
        const double synthesis = pad() / std::max (1.0, (double) pitchFactor);
        return targetLevel + (int) std::lround (synthesis * (1.0 - synthesisBiasFraction));
    }

    void compactFifo()
    {
        if (fifoRead == 0)
            return;
        const int n = level();
        for (auto& channel : fifo)
            std::memmove (channel.data(), channel.data() + fifoRead, (size_t) n * sizeof (float));
        fifoRead = 0;
        fifoEnd = n;
    }

    void retrieveAvailable()
    {
        for (;;)
        {
            const int available = rubberBand->available();
            if (available <= 0)
                return;
            if (fifoEnd + std::min (available, (int) scratch[0].size()) > (int) fifo[0].size())
                compactFifo();
            const int wanted = std::min ({ available, (int) scratch[0].size(), (int) fifo[0].size() - fifoEnd });
            if (wanted <= 0)
                return;   // full: Rubber Band keeps the rest until there is room
            const int got = (int) rubberBand->retrieve (scratchPointers.data(), (size_t) wanted);
            for (size_t c = 0; c < fifo.size(); ++c)
                std::memcpy (fifo[c].data() + fifoEnd, scratch[c].data(), (size_t) got * sizeof (float));
            fifoEnd += got;
            if (got < wanted)
                return;
        }
    }

    void feed (const float* const* inputs, int count)
    {
        for (int done = 0; done < count;)
        {
            const int n = std::min (maxFeedSamples, count - done);
            for (size_t c = 0; c < feedPointers.size(); ++c)
                feedPointers[c] = inputs[c] + done;
            rubberBand->process (feedPointers.data(), (size_t) n, false);
            retrieveAvailable();
            done += n;
        }
    }

    void startFlowing()
    {
        // Whatever Rubber Band has produced when output starts (or resumes after running dry),
        // the content must land at the same place in ours: trim or pad to the target level.
        const int n = level();
        if (n > targetLevel)
        {
            fifoRead += n - targetLevel;
        }
        else if (n < targetLevel)
        {
            compactFifo();
            const int padding = targetLevel - n;
            for (auto& channel : fifo)
            {
                std::memmove (channel.data() + padding, channel.data(), (size_t) n * sizeof (float));
                std::fill (channel.data(), channel.data() + padding, 0.0f);
            }
            fifoEnd += padding;
        }
        flowing = true;
        smoothedLevel = targetLevel;
    }

    double timeRatioFor (int inputSamples, int outputSamples)
    {
        if (outputSamples > 0)
            lastRate = (double) inputSamples / outputSamples;
        const double error = flowing ? smoothedLevel - targetLevel : 0.0;
        const double correction = std::clamp (1.0 - error / levelControlSamples, 0.8, 1.25);
        const double ratio = std::clamp (correction / lastRate, 1.0 / 16.0, 16.0);
        return std::abs (ratio - 1.0) < unitySnap ? 1.0 : ratio;
    }

    void process (const float* const* inputs, int inputOffset, int inputSamples, float* const* outputs, int outputSamples)
    {
        if (inputSamples > 0)
        {
            // A jump of the source position: only the input that continues at the recent rate
            // up to the new position is ever heard.
            int skip = 0;
            if (inputSamples > maxCompression * std::max (1, outputSamples))
            {
                const auto keep = (int) std::clamp (std::lround (lastRate * outputSamples), 1L, (long) inputSamples);
                skip = inputSamples - keep;
            }
            else
            {
                rubberBand->setTimeRatio (timeRatioFor (inputSamples, outputSamples));
            }

            for (size_t c = 0; c < callPointers.size(); ++c)
                callPointers[c] = inputs[c] + inputOffset + skip;
            feed (callPointers.data(), inputSamples - skip);
            remember (callPointers.data(), inputSamples - skip);
        }

        if (! flowing && level() > 0)
            startFlowing();

        if (flowing && level() < outputSamples)
            holdOver (targetLevel + outputSamples);

        if (flowing)
            smoothedLevel += (level() - smoothedLevel) * std::min (1.0, outputSamples / 1024.0);

        emit (outputs, outputSamples);
    }

    void emit (float* const* outputs, int count)
    {
        const int n = flowing ? std::min (count, level()) : 0;
        for (int c = 0; c < channels; ++c)
        {
            std::memcpy (outputs[c], fifo[(size_t) c].data() + fifoRead, (size_t) n * sizeof (float));
            std::fill (outputs[c] + n, outputs[c] + count, 0.0f);
        }
        fifoRead += n;
        if (flowing && n < count)
            flowing = false;   // ran dry (the source position stood still): realign on resuming
    }

    int historyCapacity() const { return history.empty() ? 0 : (int) history[0].size(); }

    void remember (const float* const* inputs, int count)
    {
        const int capacity = historyCapacity();
        const int from = std::max (0, count - capacity);
        for (int k = from; k < count; ++k)
        {
            for (size_t c = 0; c < history.size(); ++c)
                history[c][(size_t) historyWrite] = inputs[c][k];
            historyWrite = (historyWrite + 1) % capacity;
        }
        historyFill = std::min (capacity, historyFill + std::min (count, capacity));
        holdStep = 0;
    }

    // The input sample a hold feeds at step k: the remembered input mirrored back and forth from
    // its newest sample, so that the stream Rubber Band sees never breaks.
    float heldSample (size_t channel, int64_t k) const
    {
        const int64_t period = 2 * (int64_t) (historyFill - 1);
        const int64_t folded = (k + 1) % period;
        const int64_t back = folded <= historyFill - 1 ? folded : period - folded;
        const int capacity = historyCapacity();
        return history[channel][(size_t) (((int64_t) historyWrite - 1 - back) % capacity + capacity) % (size_t) capacity];
    }

    // The source position stands still (or creeps slower than the largest stretch): rather than
    // run dry into silence, the output goes on from the input last heard, stretched as far as
    // Rubber Band goes, until the FIFO holds the level wanted. The lag of Rubber Band's analysis
    // is a count of input samples, so the real input that follows still comes out on time.
    void holdOver (int wantedLevel)
    {
        if (historyFill < 2)
            return;
        rubberBand->setTimeRatio (holdRatio);
        for (int feeds = 0; feeds < maxHoldFeeds && level() < wantedLevel; ++feeds)
        {
            for (size_t c = 0; c < holdInput.size(); ++c)
                for (int k = 0; k < holdChunkSamples; ++k)
                    holdInput[c][(size_t) k] = heldSample (c, holdStep + k);
            holdStep += holdChunkSamples;
            feed (holdPointers.data(), holdChunkSamples);
        }
    }

    void prime (const float* const* inputs, int inputSamples, double playbackRate)
    {
        // The primed input runs through at the given rate and its output is thrown away, so
        // the first process() continues a stream that is already in step.
        const double rate = std::clamp (playbackRate > 0.0 ? playbackRate : 1.0, 1.0 / 16.0, 16.0);
        const int outputChunk = std::clamp ((int) std::lround (primeChunkSamples / rate), 1, (int) sink[0].size());
        for (int done = std::max (0, inputSamples - primeWindows * pad()); done < inputSamples;)
        {
            const int n = std::min (primeChunkSamples, inputSamples - done);
            process (inputs, done, n, sinkPointers.data(), outputChunk);
            done += n;
        }
    }
};

Stretcher::Stretcher (long seed) : impl (std::make_unique<Impl>())
{
    (void) seed;   // Rubber Band is deterministic and takes no seed
}

Stretcher::~Stretcher() = default;

void Stretcher::configure (int channels, int blockSamples, int intervalSamples, bool splitComputation)
{
    // Rubber Band chooses its own hop, and always computes in the calling thread.
    (void) intervalSamples;
    (void) splitComputation;
    impl->build (channels, blockSamples);
}

void Stretcher::setTransposeFactor (float factor, float tonalityLimit)
{
    (void) tonalityLimit;   // no counterpart in Rubber Band
    if (! (factor > 0.0f))
        return;
    factor = std::clamp (factor, 1.0f / maxPitchFactor, maxPitchFactor);
    impl->pitchFactor = factor;
    if (impl->rubberBand != nullptr)
        impl->rubberBand->setPitchScale (factor);
}

int Stretcher::inputLatency() const
{
    return impl->inputLatency();
}

int Stretcher::outputLatency() const
{
    return impl->outputLatency();
}

void Stretcher::reset()
{
    impl->clear();
}

void Stretcher::seek (const float* const* inputs, int inputSamples, double playbackRate)
{
    if (impl->rubberBand != nullptr && inputSamples > 0)
        impl->prime (inputs, inputSamples, playbackRate);
}

void Stretcher::process (const float* const* inputs, int inputSamples, float* const* outputs, int outputSamples)
{
    if (impl->rubberBand == nullptr)
    {
        for (int c = 0; c < impl->channels; ++c)
            std::fill (outputs[c], outputs[c] + std::max (0, outputSamples), 0.0f);
        return;
    }
    impl->process (inputs, 0, std::max (0, inputSamples), outputs, std::max (0, outputSamples));
}

} // namespace tplatform
