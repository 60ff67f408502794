// Aligns a double take to a guide take as the plug-in does for one region spanning the double,
// writes the aligned double and prints what was done. Reads and writes audio files through JUCE's
// basic formats; run with --help for the options.
//
// Without --guide and --double it aligns freshly generated demo takes.

#include "align_report.h"
#include "audio_files.h"
#include "demo_takes.h"
#include "pending_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
    // Printed before every error line and in the help text, and passed to
    // removePendingFileOnInterrupt together with the exit status of an interrupted report.
    const char* const toolName = "align_takes";

    // The output is in place but the report after it was cut short: by a signal, or because
    // stdout could not be written.
    constexpr int writtenReportIncomplete = 3;

    // Empty paths mean the option was not given; parseOptions lets the guide and double paths be
    // given only together. Both empty selects the demo takes, and an empty outPath selects the
    // default name. The defaults 1 and 0 match the ones printHelp states.
    struct Options
    {
        std::string guidePath, dubPath, outPath;
        double tightness = 1.0, pitch = 0.0;
        bool help = false;
    };

    // The format list is asked of AudioFiles when the help is printed, so it names what this build
    // reads and writes.
    void printHelp()
    {
        std::printf ("%s: aligns a double take to a guide take as the plug-in does, and writes the aligned double.\n"
                     "usage: %s [--guide FILE --double FILE] [--out FILE] [--tightness 0..1] [--pitch 0..1]\n"
                     "  --guide FILE, --double FILE  the two takes, at one sample rate; a guide with several channels\n"
                     "                               is mixed to mono (without them, generated demo takes are aligned)\n"
                     "  --out FILE        where to write (default: aligned.EXT here, EXT the double's); the extension picks\n"
                     "                    the format, at the double's channels, rate and bit depth; a FILE there keeps its mode\n"
                     "  --tightness 0..1  how closely the double follows the guide's timing (default 1)\n"
                     "  --pitch 0..1      how much of the double's pitch deviation is corrected (default 0)\n"
                     "Reads and writes %s files (a 32-bit WAV is written as float). The double must start\n"
                     "within 1.5 s of the guide; the output is as long as the double. Exit status: 0 written, 1 not (a line\n"
                     "says why), 2 bad option, 3 written but its report cut short, 128+N stopped by signal N (nothing left).\n",
                     toolName, toolName, audiofiles::AudioFiles::formatList().toRawUTF8());
    }

    // Accepts the text only if strtod consumed all of it and the value lies in [0, 1]. "0.5"
    // passes; "0.5x" stops at the x; "" leaves end at text; "1.2" fails the range; "nan" fails
    // both comparisons. amount is overwritten even when rejected, but parseOptions then fails.
    bool parseAmount (const char* text, double& amount)
    {
        char* end = nullptr;
        amount = std::strtod (text, &end);
        return end != text && *end == '\0' && amount >= 0.0 && amount <= 1.0;
    }

    // Flags are read in order and a repeated one keeps its last value. --help wins over anything
    // after it, but not over an error found before it. A flag's value is always the next argument,
    // even one that looks like a flag: "--out --pitch" writes to a file named --pitch.
    bool parseOptions (int argc, char** argv, Options& options, std::string& error)
    {
        for (int i = 1; i < argc; ++i)
        {
            const std::string flag = argv[i];
            if (flag == "--help" || flag == "-h")
            {
                options.help = true;
                return true;
            }
            const bool known = flag == "--guide" || flag == "--double" || flag == "--out" || flag == "--tightness" || flag == "--pitch";
            if (! known)
            {
                error = "unknown option " + flag;
                return false;
            }
            if (i + 1 >= argc)
            {
                error = flag + " needs a value";
                return false;
            }
            // The pre-increment consumes the value, so the loop resumes at the argument after it.
            const char* value = argv[++i];

            if (flag == "--guide")          options.guidePath = value;
            else if (flag == "--double")    options.dubPath = value;
            else if (flag == "--out")       options.outPath = value;
            else if (! parseAmount (value, flag == "--tightness" ? options.tightness : options.pitch))
            {
                error = flag + " takes a number from 0 to 1, not " + value;
                return false;
            }
        }
        // True when exactly one of the two paths was given.
        if (options.guidePath.empty() != options.dubPath.empty())
        {
            error = "--guide and --double go together";
            return false;
        }
        return true;
    }

    // A relative path is resolved against the current directory, as a shell user means it.
    juce::File fileAt (const std::string& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
    }

    // Does not exit; each caller returns its own status after it.
    void fail (const juce::String& message)
    {
        std::fflush (stdout); // what was said before the failure comes before it in a log too
        std::fprintf (stderr, "%s: %s\n", toolName, message.toRawUTF8());
    }

    struct Takes
    {
        audiofiles::AudioFile guide, dub;
    };

    // Presents generated samples as if read from a mono float WAV at that rate. chooseOutput and
    // the write then take their format and shape from it, as from a read file.
    audiofiles::AudioFile demoTake (audiofiles::AudioFiles& files, const std::vector<float>& samples, double sampleRate)
    {
        return { files.floatWav (sampleRate, 1), audiofiles::AudioFiles::bufferOf ({ samples }), {} };
    }

    // Prints the role padded to six columns and the length in seconds, samples divided by rate.
    // The "(mixed to mono)" note matches what monoMixOver later does to a guide with several
    // channels.
    bool readTake (audiofiles::AudioFiles& files, const char* role, const std::string& path, audiofiles::AudioFile& take)
    {
        juce::String error;
        if (files.read (fileAt (path), take, error))
        {
            std::printf ("%-6s  %s: %s, %.2f s%s\n", role, path.c_str(), audiofiles::AudioFiles::describe (take.shape).toRawUTF8(),
                         take.audio.getNumSamples() / take.shape.sampleRate,
                         std::string (role) == "guide" && take.shape.numChannels > 1 ? " (mixed to mono)" : "");
            if (take.headerNote.isNotEmpty())
                std::printf ("  header      %s\n", take.headerNote.toRawUTF8());
            return true;
        }
        fail ("cannot read the " + juce::String (role) + " " + juce::String (path) + ": " + error);
        return false;
    }

    // An empty guidePath means no takes were named, since parseOptions rejected a lone double. The
    // guide is read first and the double is not read if it fails.
    bool loadTakes (audiofiles::AudioFiles& files, const Options& options, Takes& takes)
    {
        if (options.guidePath.empty())
        {
            const auto demo = demotakes::makeDemoTakes ({});
            takes.guide = demoTake (files, demo.guide, demo.sampleRate);
            takes.dub = demoTake (files, demo.dub, demo.sampleRate);
            std::printf ("Aligning generated demo takes (%.1f s at %.0f Hz)\n",
                         static_cast<double> (demo.dub.size()) / demo.sampleRate, demo.sampleRate);
            return true;
        }

        if (! readTake (files, "guide", options.guidePath, takes.guide) || ! readTake (files, "double", options.dubPath, takes.dub))
            return false;
        // Rates within 0.5 Hz count as one: 44100 against 44100.3 passes, 44100 against 48000
        // fails.
        if (std::abs (takes.guide.shape.sampleRate - takes.dub.shape.sampleRate) > 0.5)
        {
            fail (juce::String::formatted ("the guide (%.0f Hz) and the double (%.0f Hz) have different sample rates",
                                           takes.guide.shape.sampleRate, takes.dub.shape.sampleRate));
            return false;
        }
        return true;
    }

    // Where the aligned double goes and in what shape: the extension of --out picks the format,
    // else the double's own; rate, channels and bit depth follow the double.
    bool chooseOutput (audiofiles::AudioFiles& files, const Options& options, const Takes& takes,
                       juce::File& target, audiofiles::FileShape& shape)
    {
        // Starts from the double's format; only an explicit --out replaces it.
        auto* format = takes.dub.shape.format;
        if (options.outPath.empty())
        {
            // Demo takes have no path, so they always get the format's first extension.
            const auto dubExtension = options.dubPath.empty() ? juce::String() : fileAt (options.dubPath).getFileExtension();
            // The double's own extension is kept only if it maps back to the same format.
            // Otherwise the format's first extension is used.
            const auto keepsItsExtension = dubExtension.isNotEmpty() && files.formatForName (fileAt (options.dubPath)) == format;
            const auto extension = keepsItsExtension ? dubExtension : format->getFileExtensions()[0];
            target = fileAt ("aligned" + extension.toStdString());
        }
        else
        {
            target = fileAt (options.outPath);
        }

        // The default target is shown by bare name, an --out path as it was typed.
        const auto shown = options.outPath.empty() ? target.getFileName() : juce::String (options.outPath);
        juce::String error;
        if (! audiofiles::AudioFiles::canWrite (target, error))
        {
            fail ("cannot write " + shown + ": " + error);
            return false;
        }
        // Looked up after canWrite, so an unwritable place is reported before an unknown
        // extension.
        if (! options.outPath.empty())
            format = files.formatForName (target);
        if (format == nullptr)
        {
            fail ("cannot write " + shown + ": give it the extension of a format it writes (" + audiofiles::AudioFiles::extensionList() + ")");
            return false;
        }
        // Compares through the filesystem, so the same file reached by another spelling or a link
        // is caught too. With ec, any error returns false, so a target that does not exist yet
        // passes.
        for (const auto& [role, path] : { std::pair { "guide", options.guidePath }, std::pair { "double", options.dubPath } })
        {
            std::error_code ec;
            if (! path.empty() && std::filesystem::equivalent (target.getFullPathName().toStdString(), fileAt (path).getFullPathName().toStdString(), ec))
            {
                fail ("cannot write " + shown + ": it would overwrite the " + juce::String (role) + "; choose another --out");
                return false;
            }
        }
        // The double's rate, channels and bit depth expressed in the chosen format.
        shape = audiofiles::AudioFiles::shapeIn (*format, takes.dub.shape);
        return true;
    }

    // Times each stage as the progress reports pass through it, and draws a progress line on a terminal.
    class StageClock
    {
    public:
        // A change of group closes the previous one, so differently named analysis stages add up
        // to one time. A group that returns after another gets a second entry. The \r line is
        // drawn only on a terminal, and 0.456 shows as 46%.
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

        // The 20 spaces cover the 16 characters a progress line takes with a stage name of up to
        // nine.
        void finish()
        {
            close();
            if (isatty (STDERR_FILENO))
                std::fprintf (stderr, "\r%20s\r", "");
        }

        // The label ends in a space, so the first entry gets a space and later ones a comma, as in
        // "analysis 1.20 s, pitch 0.30 s".
        void print() const
        {
            std::string line = "  time       ";
            for (const auto& [name, seconds] : times)
                line += (line.back() == ' ' ? " " : ", ") + name + juce::String::formatted (" %.2f s", seconds).toStdString();
            std::printf ("%s\n", line.c_str());
        }

    private:
        // "done" maps to no group, so the final report closes the render time without opening a
        // new one.
        static std::string groupOf (const char* stage)
        {
            const std::string s = stage;
            if (s == "pitch" || s == "render")
                return s;
            return s == "done" ? std::string() : "analysis";
        }

        // Records nothing while no group is open, but still resets since. The time before the
        // first progress report is therefore never counted.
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

    // The agreement is computed once and shared with the warning. distanceWarning's empty result
    // prints nothing, and "%s" keeps its text from being read as a format.
    void printReport (const corvane::RegionResult& result)
    {
        std::printf ("  correction  average %.1f ms, maximum %.0f ms\n", result.avgCorrectionMs, result.maxCorrectionMs);
        std::printf ("  phrases     %zu pieces of sound between pauses, each placed on its own\n", result.phrases.size());
        const auto agreement = alignreport::onsetAgreement (*result.analysis);
        std::printf ("  onsets      agreement with the guide %.2f\n", agreement);

        const auto pitch = alignreport::pitchDeviation (result);
        if (! pitch.measured)
            std::printf ("  pitch       not corrected: %s\n", pitch.reason.c_str());
        else if (! pitch.afterMeasured)
            std::printf ("  pitch       median note deviation %.1f cents before correction; after: not measurable\n", pitch.beforeCents);
        else
            std::printf ("  pitch       median note deviation %.1f cents before correction, %.1f cents after\n",
                         pitch.beforeCents, pitch.afterCents);

        std::printf ("%s", alignreport::distanceWarning (agreement, alignreport::measureDistance (*result.analysis)).c_str());
    }

    // A standard stream left closed would lend its number to the next file opened, and what is
    // printed would go into the audio: each closed one is held on /dev/null. Returns whether
    // stdout was open.
    bool holdStandardStreams()
    {
        // Descriptors are checked in ascending order, so when one is closed every lower one is
        // open. open then returns that very number. If stdout itself was closed, the result is
        // false.
        bool stdoutOpen = true;
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
            if (::fcntl (fd, F_GETFD) < 0 && errno == EBADF)
            {
                stdoutOpen = stdoutOpen && fd != STDOUT_FILENO;
                if (::open ("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd)
                    break; // a lower number is still free; nothing better to do
            }
        return stdoutOpen;
    }

    // Whether all that was printed so far has reached stdout; the first failure's reason stays.
    class StdoutCheck
    {
    public:
        // A stdout found closed at start fails every later check with this reason.
        explicit StdoutCheck (bool open) : reason (open ? std::string() : "stdout is closed") {}

        // Every call flushes, so it also pushes out what was printed before a slow step.
        bool flushed()
        {
            if ((std::fflush (stdout) != 0 || std::ferror (stdout)) && reason.empty())
                reason = std::strerror (errno);
            return reason.empty();
        }

        const std::string& failure() const { return reason; }

    private:
        std::string reason;
    };

    // The peak is shown in dBFS: a peak of 1.5 prints +3.5.
    void printWritten (const std::string& shownPath, const audiofiles::WriteResult& written, const Options& options)
    {
        std::printf ("Wrote %s (%s; TIGHTNESS %.2f, PITCH %.2f)\n", shownPath.c_str(),
                     audiofiles::AudioFiles::describe (written.written).toRawUTF8(), options.tightness, options.pitch);
        if (written.clippedSamples > 0)
            std::printf ("  clipped     %lld samples beyond full scale (peak %+.1f dBFS); a float WAV keeps them\n",
                         static_cast<long long> (written.clippedSamples), 20.0 * std::log10 (written.peak));
    }
}

int main (int argc, char** argv)
{
    Options options;
    std::string optionError;
    // Options are checked before anything is opened or printed to stdout.
    if (! parseOptions (argc, argv, options, optionError))
    {
        fail (juce::String (optionError) + " (see --help)");
        return 2;
    }
    if (options.help)
    {
        printHelp();
        return 0;
    }

    // Must come before any file is opened, or the output file could take a closed stream's number.
    StdoutCheck report (holdStandardStreams());
    // Registered before the output is written, with the status that means written but reported
    // only in part.
    audiofiles::removePendingFileOnInterrupt (toolName, writtenReportIncomplete);
    audiofiles::AudioFiles files;
    Takes takes;
    juce::File target;
    audiofiles::FileShape shape;
    // Both functions print their own reason, so exit 1 needs no further message.
    if (! loadTakes (files, options, takes) || ! chooseOutput (files, options, takes, target, shape))
        return 1;

    StageClock clock;
    corvane::RegionRequest request;
    request.sampleRate = takes.dub.shape.sampleRate;
    // The double's samples are moved, not copied; only takes.dub.shape is used after this.
    request.unaligned = std::make_shared<juce::AudioBuffer<float>> (std::move (takes.dub.audio));
    // The guide as the plug-in hears it under a region that covers the whole double: mixed to
    // one channel as the request job mixes guide regions, silent where the guide has no audio.
    request.guideMix = alignreport::monoMixOver (takes.guide.audio, request.unaligned->getNumSamples());
    request.timingAmount = options.tightness;
    request.pitchAmount = options.pitch;
    // The clock is captured by reference and outlives alignRegion, which is the only caller of the
    // callback.
    request.progress = [&clock] (double fraction, const char* stage) { clock.onProgress (fraction, stage); };

    auto failure = talign::AnalysisFailure::none;
    // failure is filled in only for the message below; the result's missing audio is what marks
    // the failure.
    const auto result = corvane::alignRegion (request, &failure);
    clock.finish();

    if (result->renderedAudio == nullptr)
    {
        fail ("could not align: " + juce::String (alignreport::analysisFailureText (failure)));
        return 1;
    }

    const auto shownPath = options.outPath.empty() ? target.getFileName().toStdString() : options.outPath;
    const auto written = files.write (target, *result->renderedAudio, shape);
    if (! written.ok)
    {
        fail ("cannot write " + juce::String (shownPath) + ": " + written.error);
        return 1;
    }

    // The output is in place: that is said before anything that may still be interrupted (the
    // pitch of the written audio takes seconds on a long take), and an ending signal from here on
    // says so too.
    printWritten (shownPath, written, options);
    // Its result is left for the later check, which also sees a failure recorded here.
    report.flushed();
    printReport (*result);
    clock.print();
    // Flushes all of the report. A failure here or earlier gives status 3, since the file is
    // already written.
    if (! report.flushed())
    {
        fail ("wrote " + juce::String (shownPath) + ", but its report could not be printed (" + juce::String (report.failure()) + ")");
        return writtenReportIncomplete;
    }
    return 0;
}
