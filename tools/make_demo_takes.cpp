// make_demo_takes [outdir]: writes a guide and a double of the demo melody, and the truth about
// every note, to outdir (./demo by default).
#include "audio_files.h"
#include "demo_takes.h"
#include "pending_file.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
    // Resolves path against the working directory, so a relative outDir such as the default "demo"
    // lands beside where the tool was run. The samples are wrapped as a one-channel buffer and
    // written as a float WAV at sampleRate. On failure it prints the path with the writer's reason
    // and returns false.
    bool writeTake (audiofiles::AudioFiles& files, const std::string& path, const std::vector<float>& samples, double sampleRate)
    {
        const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
        const auto written = files.write (target, audiofiles::AudioFiles::bufferOf ({ samples }), files.floatWav (sampleRate, 1));
        if (! written.ok)
            std::fprintf (stderr, "make_demo_takes: cannot write %s: %s\n", path.c_str(), written.error.toRawUTF8());
        return written.ok;
    }
}

int main (int argc, char** argv)
{
    // Installed before anything is written, so an interrupt removes a half-written take. Once a
    // file has been put in place, an interrupt exits with status 3 rather than by the signal.
    audiofiles::removePendingFileOnInterrupt ("make_demo_takes", 3);
    const std::string outDir = argc > 1 ? argv[1] : "demo";
    std::error_code ec;
    // The error_code overload reports failure instead of throwing, and a folder that already
    // exists is not an error.
    std::filesystem::create_directories (outDir, ec);
    if (ec)
    {
        std::fprintf (stderr, "make_demo_takes: cannot create %s: %s\n", outDir.c_str(), ec.message().c_str());
        return 1;
    }

    const demotakes::DemoOptions options;
    const auto takes = demotakes::makeDemoTakes (options);

    const auto guidePath = (std::filesystem::path (outDir) / "guide.wav").string();
    const auto dubPath = (std::filesystem::path (outDir) / "double.wav").string();
    const auto truthPath = (std::filesystem::path (outDir) / "truth.csv").string();

    audiofiles::AudioFiles files;
    // The || short-circuits: if the guide fails, the double is never attempted, and the exit
    // status is 1 either way.
    if (! writeTake (files, guidePath, takes.guide, takes.sampleRate) || ! writeTake (files, dubPath, takes.dub, takes.sampleRate))
        return 1;
    if (! demotakes::writeTruthCsv (truthPath, takes.notes))
    {
        std::fprintf (stderr, "make_demo_takes: cannot write to %s\n", outDir.c_str());
        return 1;
    }

    // Both printed lines use the guide's length; for example, 96000 samples at 48000 Hz print as
    // 2.00 s.
    const double seconds = (double) takes.guide.size() / takes.sampleRate;
    std::printf ("%s  guide, %.2f s, %.0f Hz, mono 32-bit float\n", guidePath.c_str(), seconds, takes.sampleRate);
    std::printf ("%s  double, %.2f s, %.0f Hz, mono 32-bit float\n", dubPath.c_str(), seconds, takes.sampleRate);
    std::printf ("%s  %zu notes (start and end in both takes, pitch, the double's deviation in cents)\n",
                 truthPath.c_str(), takes.notes.size());
    return 0;
}
