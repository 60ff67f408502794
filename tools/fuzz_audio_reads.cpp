// A fuzz driver for the tools' read path (header check, then JUCE's reader): seed takes in every
// format it reads are mutated at random, mostly in their headers, and each mutant is read in a
// child process that must end on its own within seconds, without a signal (a sanitizer's report
// ends it with one) and within 1 GB. Not part of the test suite; build the sanitize configuration
// and run it by hand:
//   ASAN_OPTIONS=max_allocation_size_mb=1024:allocator_may_return_null=0
//     build/sanitize/tools/fuzz_audio_reads SECONDS FOLDER [RANDOM_SEED]
// Inputs that fail are kept in FOLDER as finding-N.*; `fuzz_audio_reads --one FILE` reads one.
#include "audio_files.h"
#include "audio_headers.h"
#include "tool_files.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using tooltest::Bytes;
using tooltest::putLittle;

// A reader that spins is stopped after 20 CPU seconds, one that waits after 40 s.
const tooltest::Limits limits { -1, 20, -1 };
constexpr int64_t peakLimitBytes = int64_t { 1 } << 30;

juce::AudioBuffer<float> seedAudio (int channels)
{
    juce::AudioBuffer<float> audio (channels, 11025);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, 0.5f * std::sin (0.03f * (float) i * (float) (c + 1)) + 0.01f * (float) ((i * 7919) % 13));
    return audio;
}

std::vector<std::pair<std::string, Bytes>> makeSeeds (const juce::File& folder)
{
    std::vector<std::pair<std::string, Bytes>> seeds;
    const auto add = [&] (const std::string& name, int channels, int bits)
    {
        const auto file = folder.getChildFile ("seed-" + juce::String (name));
        if (tooltest::writeAudio (file, seedAudio (channels), 44100.0, bits))
            seeds.emplace_back (file.getFileExtension().toStdString(), tooltest::bytesOf (file));
        file.deleteFile();
    };
    add ("16.wav", 2, 16);
    add ("24.wav", 1, 24);
    add ("float.wav", 1, 32);
    add ("16.aiff", 2, 16);
    add ("8.aiff", 1, 8);
    add ("16.flac", 1, 16);
    add ("24.flac", 2, 24);
    add ("q.ogg", 1, 16);
    add ("q2.ogg", 2, 16);
    seeds.emplace_back (".wav", tooltest::rf64Of (seeds[0].second));

    const auto addAifc = [&seeds] (int channels, int bits, bool floatingPoint)
    {
        juce::MemoryOutputStream aifc;
        audiofiles::writeAiff (aifc, seedAudio (channels), 44100.0, bits, floatingPoint, true);
        const auto* data = static_cast<const uint8_t*> (aifc.getData());
        seeds.emplace_back (".aifc", Bytes (data, data + aifc.getDataSize()));
    };
    addAifc (2, 32, true);
    addAifc (1, 24, false);

    // The chunks whose counts JUCE's AIFF reader believes: two comments and a marker, before the
    // sound of an AIFF-C seed.
    auto listed = seeds.back().second;
    const Bytes lists { 'C', 'O', 'M', 'T', 0, 0, 0, 22, 0, 2, 0, 0, 0, 1, 0, 1, 0, 1, 'a', 0, 0, 0, 0, 2, 0, 0, 0, 2, 'b', 'c',
                        'M', 'A', 'R', 'K', 0, 0, 0, 12, 0, 1, 0, 1, 0, 0, 0, 7, 3, 'e', 'n', 'd' };
    const auto find = [] (const Bytes& bytes, const char* id)
    {
        size_t at = 12;
        while (at + 4 < bytes.size() && std::memcmp (&bytes[at], id, 4) != 0)
            ++at;
        return at;
    };
    listed.insert (listed.begin() + (long) find (listed, "SSND"), lists.begin(), lists.end());
    const auto formBytes = listed.size() - 8;
    for (int i = 0; i < 4; ++i)
        listed[4 + (size_t) i] = (uint8_t) (formBytes >> (24 - 8 * i));
    seeds.emplace_back (".aifc", listed);

    // A recording whose header was never finished: its sizes are 0.
    auto unfinished = seeds[0].second;
    putLittle (unfinished, find (unfinished, "data") + 4, 0, 4);
    putLittle (unfinished, 4, 0, 4);
    seeds.emplace_back (".wav", unfinished);
    return seeds;
}

// Ogg pages carry a checksum; a mutant is often resealed so that its change reaches the reader.
void resealOggPages (Bytes& bytes)
{
    for (const auto page : tooltest::oggPages (bytes))
        tooltest::resealOggPage (bytes, page);
}

Bytes mutate (Bytes bytes, std::mt19937_64& random, bool ogg)
{
    const auto pick = [&random] (size_t n) { return n == 0 ? size_t { 0 } : (size_t) (random() % n); };
    // Most changes fall in the headers, where the sizes and ids are.
    const auto where = [&] { return pick (random() % 4 != 0 ? std::min<size_t> (bytes.size(), 160) : bytes.size()); };
    static const uint64_t interesting[] { 0, 1, 2, 4, 8, 12, 0x10, 0x20, 0x7f, 0x80, 0xff, 0x5a10, 0x7fff, 0x8000, 0xffff,
                                          0x7fffffff, 0x80000000, 0xffffffff, 0x100000000ull, 0x7fffffffffffffffull };
    const int changes = 1 + (int) pick (4);
    for (int n = 0; n < changes && ! bytes.empty(); ++n)
    {
        switch (pick (7))
        {
            case 0: bytes[where()] ^= (uint8_t) (1u << pick (8)); break;
            case 1: bytes[where()] = (uint8_t) random(); break;
            case 2: bytes[where()] = pick (2) == 0 ? 0 : 0xff; break;
            case 3:
            {
                const int size = 1 << pick (4);
                const auto at = where();
                if (at + (size_t) size <= bytes.size())
                    putLittle (bytes, at, interesting[pick (std::size (interesting))], size);
                if (pick (2) == 0 && at + (size_t) size <= bytes.size())
                    std::reverse (bytes.begin() + (long) at, bytes.begin() + (long) at + size); // big-endian too
                break;
            }
            case 4: bytes.resize (pick (bytes.size() + 1)); break;
            case 5: bytes.insert (bytes.begin() + (long) where(), (size_t) 1 + pick (64), (uint8_t) random()); break;
            default:
            {
                const auto at = where();
                bytes.erase (bytes.begin() + (long) at, bytes.begin() + (long) std::min (bytes.size(), at + 1 + pick (32)));
                break;
            }
        }
    }
    if (ogg && pick (4) != 0)
        resealOggPages (bytes);
    return bytes;
}

int readOne (const juce::File& file, bool verbose)
{
    audiofiles::AudioFiles files;
    audiofiles::AudioFile take;
    juce::String error;
    const bool ok = files.read (file, take, error);
    if (verbose)
        std::printf ("%s\n", ok ? ("read " + juce::String (take.audio.getNumSamples()) + " frames").toRawUTF8() : error.toRawUTF8());
    return ok ? 0 : 1;
}

struct Outcome
{
    int status = 0; // 0 read, 1 refused, else a finding
    std::string what;
};

// Reads the file in a child process within the limits.
Outcome readInChild (const juce::File& file)
{
    const auto run = tooltest::runForked (limits, [&file]
    {
        const int null = open ("/dev/null", O_WRONLY);
        dup2 (null, STDOUT_FILENO);
        return readOne (file, false);
    });
    if (run.exitCode > 128)
    {
        const int signal = run.exitCode - 128;
        return { 2, "ended by signal " + std::to_string (signal) + (signal == SIGXCPU || signal == SIGKILL || signal == SIGALRM ? " (a hang)" : "") };
    }
    if (run.peakBytes > peakLimitBytes)
        return { 3, "peak " + std::to_string (run.peakBytes >> 20) + " MB" };
    return { run.exitCode <= 1 ? run.exitCode : 4, run.exitCode <= 1 ? "" : "exit " + std::to_string (run.exitCode) };
}

} // namespace

int main (int argc, char** argv)
{
    if (argc == 3 && std::strcmp (argv[1], "--one") == 0)
        return readOne (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]), true);
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s SECONDS FOLDER [RANDOM_SEED] | --one FILE\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof (argv[1]);
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
    folder.createDirectory();
    std::mt19937_64 random (argc > 3 ? std::strtoull (argv[3], nullptr, 10) : 1);
    const auto seeds = makeSeeds (folder);

    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&start] { return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(); };
    long inputs = 0, read = 0, refused = 0, findings = 0;
    while (elapsed() < seconds)
    {
        const auto& [extension, seed] = seeds[(size_t) (random() % seeds.size())];
        const auto mutant = mutate (seed, random, extension == ".ogg");
        const auto file = folder.getChildFile ("input" + juce::String (extension));
        file.replaceWithData (mutant.data(), mutant.size());
        const auto outcome = readInChild (file);
        ++inputs;
        read += outcome.status == 0 ? 1 : 0;
        refused += outcome.status == 1 ? 1 : 0;
        if (outcome.status > 1)
        {
            const auto kept = folder.getChildFile ("finding-" + juce::String (++findings) + extension);
            file.copyFileTo (kept);
            std::printf ("finding: %s: %s\n", kept.getFullPathName().toRawUTF8(), outcome.what.c_str());
            std::fflush (stdout);
        }
    }
    std::printf ("%ld inputs in %.0f s: %ld read, %ld refused, %ld findings\n", inputs, elapsed(), read, refused, findings);
    return findings == 0 ? 0 : 1;
}
