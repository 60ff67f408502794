// Aligns a double take to a guide take as the plug-in does for one region spanning the double,
// writes the aligned double and prints what was done.
//
//   align_takes [--guide FILE] [--double FILE] [--out FILE] [--tightness 0..1] [--pitch 0..1]
//
// Without --guide and --double it aligns freshly generated demo takes.

#include "RegionRendering.h"
#include "demo_takes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
    struct Options
    {
        std::string guidePath, dubPath, outPath = "aligned.wav";
        double tightness = 1.0, pitch = 0.0;
    };

    bool parseAmount (const char* text, double& amount)
    {
        char* end = nullptr;
        amount = std::strtod (text, &end);
        return end != text && *end == '\0' && amount >= 0.0 && amount <= 1.0;
    }

    bool parseOptions (int argc, char** argv, Options& options)
    {
        for (int i = 1; i < argc; ++i)
        {
            const std::string flag = argv[i];
            if (i + 1 >= argc)
                return false;
            const char* value = argv[++i];

            if (flag == "--guide")           options.guidePath = value;
            else if (flag == "--double")     options.dubPath = value;
            else if (flag == "--out")        options.outPath = value;
            else if (flag == "--tightness")  { if (! parseAmount (value, options.tightness)) return false; }
            else if (flag == "--pitch")      { if (! parseAmount (value, options.pitch)) return false; }
            else return false;
        }
        return options.guidePath.empty() == options.dubPath.empty();
    }

    bool loadTakes (const Options& options, demotakes::WavData& guide, demotakes::WavData& dub)
    {
        if (options.guidePath.empty())
        {
            const auto takes = demotakes::makeDemoTakes ({});
            guide = { takes.sampleRate, { takes.guide } };
            dub = { takes.sampleRate, { takes.dub } };
            std::printf ("Aligning generated demo takes (%.1f s at %.0f Hz)\n",
                         static_cast<double> (takes.dub.size()) / takes.sampleRate, takes.sampleRate);
            return true;
        }

        std::string error;
        if (! demotakes::readWav (options.guidePath, guide, error))
        {
            std::fprintf (stderr, "Cannot read the guide %s: %s\n", options.guidePath.c_str(), error.c_str());
            return false;
        }
        if (! demotakes::readWav (options.dubPath, dub, error))
        {
            std::fprintf (stderr, "Cannot read the double %s: %s\n", options.dubPath.c_str(), error.c_str());
            return false;
        }
        if (std::abs (guide.sampleRate - dub.sampleRate) > 0.5)
        {
            std::fprintf (stderr, "The guide (%.0f Hz) and the double (%.0f Hz) have different sample rates.\n",
                          guide.sampleRate, dub.sampleRate);
            return false;
        }
        if (guide.channels.empty() || dub.channels.empty() || dub.channels[0].empty())
        {
            std::fprintf (stderr, "The guide or the double holds no audio.\n");
            return false;
        }
        return true;
    }

    // The double's span of the guide, mixed to one channel: the guide as the plug-in hears it
    // under a region that covers the whole double.
    corvane::SharedBuffer guideMixFor (const demotakes::WavData& guide, int length)
    {
        auto mix = std::make_shared<juce::AudioBuffer<float>> (1, length);
        mix->clear();
        const auto gain = 1.0f / static_cast<float> (guide.channels.size());
        for (const auto& channel : guide.channels)
            mix->addFrom (0, 0, channel.data(), std::min (length, static_cast<int> (channel.size())), gain);
        return mix;
    }

    corvane::SharedBuffer bufferFor (const demotakes::WavData& wav)
    {
        const auto length = static_cast<int> (wav.channels[0].size());
        auto buffer = std::make_shared<juce::AudioBuffer<float>> (static_cast<int> (wav.channels.size()), length);
        for (size_t c = 0; c < wav.channels.size(); ++c)
            buffer->copyFrom (static_cast<int> (c), 0, wav.channels[c].data(), length);
        return buffer;
    }

    // Times each stage as the progress reports pass through it, and draws a progress line on a terminal.
    class StageClock
    {
    public:
        void onProgress (double fraction, const char* stage)
        {
            const auto group = groupOf (stage);
            if (group != current)
            {
                close();
                current = group;
            }
            if (isatty (STDERR_FILENO))
                std::fprintf (stderr, "\r  %-9s %3d%%", stage, static_cast<int> (fraction * 100.0 + 0.5));
        }

        void finish()
        {
            close();
            if (isatty (STDERR_FILENO))
                std::fprintf (stderr, "\r%20s\r", "");
        }

        void print() const
        {
            for (const auto& [name, seconds] : times)
                std::printf ("  %-9s %7.3f s\n", name.c_str(), seconds);
        }

    private:
        static std::string groupOf (const char* stage)
        {
            const std::string s = stage;
            if (s == "pitch" || s == "render")
                return s;
            return s == "done" ? std::string() : "analysis";
        }

        void close()
        {
            const auto now = std::chrono::steady_clock::now();
            if (! current.empty())
                times.emplace_back (current, std::chrono::duration<double> (now - since).count());
            since = now;
        }

        std::string current;
        std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
        std::vector<std::pair<std::string, double>> times;
    };

    bool writeResult (const std::string& path, const juce::AudioBuffer<float>& audio, double sampleRate)
    {
        std::vector<std::vector<float>> channels;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            channels.emplace_back (audio.getReadPointer (c), audio.getReadPointer (c) + audio.getNumSamples());
        return demotakes::writeWav (path, channels, sampleRate);
    }

    void printReport (const corvane::RegionResult& result)
    {
        std::printf ("  correction  average %.1f ms, maximum %.0f ms\n", result.avgCorrectionMs, result.maxCorrectionMs);
        std::printf ("  phrases     %zu\n", result.phrases.size());
        if (result.pitchOk)
            std::printf ("  pitch plan  ok, median note deviation %.1f cents\n", result.pitchDeviationCents);
        else
            std::printf ("  pitch plan  not made\n");
    }
}

int main (int argc, char** argv)
{
    Options options;
    if (! parseOptions (argc, argv, options))
    {
        std::fprintf (stderr, "usage: %s [--guide FILE --double FILE] [--out FILE] [--tightness 0..1] [--pitch 0..1]\n", argv[0]);
        return 2;
    }

    demotakes::WavData guide, dub;
    if (! loadTakes (options, guide, dub))
        return 1;

    StageClock clock;
    corvane::RegionRequest request;
    request.unaligned = bufferFor (dub);
    request.guideMix = guideMixFor (guide, request.unaligned->getNumSamples());
    request.sampleRate = dub.sampleRate;
    request.timingAmount = options.tightness;
    request.pitchAmount = options.pitch;
    request.progress = [&clock] (double fraction, const char* stage) { clock.onProgress (fraction, stage); };

    std::string error;
    const auto result = corvane::alignRegion (request, &error);
    clock.finish();

    if (result->renderedAudio == nullptr)
    {
        std::fprintf (stderr, "Could not align: %s\n", error.c_str());
        return 1;
    }
    if (! writeResult (options.outPath, *result->renderedAudio, result->sampleRate))
    {
        std::fprintf (stderr, "Cannot write %s\n", options.outPath.c_str());
        return 1;
    }

    std::printf ("Wrote %s (TIGHTNESS %.2f, PITCH %.2f)\n", options.outPath.c_str(), options.tightness, options.pitch);
    printReport (*result);
    clock.print();
    return 0;
}
