// The read-ahead of 16 tracks, each a stereo take at 48 kHz played from start to end: what it
// holds at its peak and the time its work takes per second of audio. One reader per take, as a
// renderer makes them (2 s ahead, 32 s of play kept, one mark for the take's region); the takes
// are made as they are read, so only the read-ahead's own memory counts. The read-ahead thread
// is stepped by hand once per reader after every block of 512 samples, which keeps it as far
// ahead as it would run on its own and lets its work be timed apart from the audio thread's reads.
//
// Counters, per take length in minutes (1 and 10: the peak must not grow with the length):
//   peakHeapMB          peak of the process heap above what it held before the readers were made
//   peakBufferedMB      peak of the audio the readers hold, summed over the 16 readers
//   boundMB             the most the 16 readers may ever hold
//   readAheadUsPerSec   the read-ahead thread's work per second of audio, all 16 tracks together
//   audioReadsUsPerSec  the audio thread's reads per second of audio, all 16 tracks together
// (both in CPU time of the thread that does them)
#include "MadeUpTake.h"
#include "ReadAheadReader.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int numTracks = 16;
constexpr int blockSamples = 512;

using playbacktest::MadeUpTake;

// CPU time of this thread: the machine may be shared, and the work is what counts.
std::chrono::nanoseconds threadCpuTime()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds (now.tv_sec) + std::chrono::nanoseconds (now.tv_nsec);
}

int64_t heapBytes()
{
    const auto info = mallinfo2();
    return (int64_t) (info.uordblks + info.hblkhd);
}

double megabytes (double bytes)
{
    return bytes / (1024.0 * 1024.0);
}

void BM_ReadAheadOf16Takes (benchmark::State& state)
{
    const auto takeSamples = (juce::int64) (state.range (0) * 60 * (juce::int64) sampleRate);

    for (auto _ : state)
    {
        const auto heapBefore = heapBytes();
        std::atomic<juce::int64> played { 0 };
        juce::TimeSliceThread thread ("read-ahead, stepped");
        std::vector<std::unique_ptr<corvane::ReadAheadReader>> readers;

        corvane::ReadAheadReader::Reach reach;
        reach.samplesAhead = (int) (2.0 * sampleRate);
        reach.playedSamplesKept = (juce::int64) (32.0 * sampleRate);
        reach.numMarks = 1;

        for (int t = 0; t < numTracks; ++t)
            readers.push_back (std::make_unique<corvane::ReadAheadReader> (std::make_unique<MadeUpTake> (takeSamples, sampleRate), thread, reach, played));

        juce::AudioBuffer<float> block (2, blockSamples);
        std::chrono::nanoseconds readAheadTime {}, readTime {};
        int64_t peakHeap = 0, peakBuffered = 0, missedReads = 0;

        const auto stepReadAhead = [&]
        {
            const auto started = threadCpuTime();

            for (int i = 0; i < thread.getNumClients(); ++i)
                thread.getClient (i)->useTimeSlice();

            readAheadTime += threadCpuTime() - started;
        };

        // The playhead stands at the start for a moment before playing.
        for (auto& reader : readers)
            reader->expectReadAt (0, 0);

        for (int turn = 0; turn < 8; ++turn)
            stepReadAhead();

        for (juce::int64 position = 0; position + blockSamples <= takeSamples; position += blockSamples)
        {
            const auto started = threadCpuTime();

            for (auto& reader : readers)
            {
                reader->expectReadAt (0, position);
                missedReads += reader->read (&block, 0, blockSamples, position, true, true) ? 0 : 1;
            }

            played += blockSamples;
            readTime += threadCpuTime() - started;

            stepReadAhead();

            peakHeap = std::max (peakHeap, heapBytes() - heapBefore);

            if (position % (64 * blockSamples) == 0)
            {
                int64_t buffered = 0;

                for (auto& reader : readers)
                    buffered += reader->numBufferedSamples() * reader->numChannels * (int64_t) sizeof (float);

                peakBuffered = std::max (peakBuffered, buffered);
            }
        }

        const auto audioSeconds = (double) takeSamples / sampleRate;
        const auto micros = [] (auto duration) { return std::chrono::duration<double, std::micro> (duration).count(); };

        state.counters["peakHeapMB"] = megabytes ((double) peakHeap);
        state.counters["peakBufferedMB"] = megabytes ((double) peakBuffered);
        state.counters["boundMB"] = megabytes ((double) (readers.front()->maximumBufferedSamples() * 2 * (int64_t) sizeof (float) * numTracks));
        state.counters["readAheadUsPerSec"] = micros (readAheadTime) / audioSeconds;
        state.counters["audioReadsUsPerSec"] = micros (readTime) / audioSeconds;
        state.counters["missedReads"] = (double) missedReads;
    }
}

BENCHMARK (BM_ReadAheadOf16Takes)->ArgName ("minutes")->Arg (1)->Arg (10)->Iterations (1)->Unit (benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
