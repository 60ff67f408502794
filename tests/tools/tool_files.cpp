#include "tool_files.h"

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>

namespace tooltest
{

TempFolder::TempFolder (const std::string& name)
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("tandrix_" + juce::String (name), {}, false))
{
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
}

std::map<std::string, juce::MemoryBlock> TempFolder::snapshot() const
{
    std::map<std::string, juce::MemoryBlock> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
    {
        juce::MemoryBlock bytes;
        entry.getFile().loadFileAsData (bytes);
        files[entry.getFile().getRelativePathFrom (folder).toStdString()] = bytes;
    }
    return files;
}

bool writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (format == nullptr || stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

ReadBack readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    ReadBack result;
    // By content, not by name: JUCE's AIFF reader reads AIFF-C but does not claim ".aifc".
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file.createInputStream()));
    if (reader == nullptr)
        return result;
    result.formatName = reader->getFormatName();
    result.sampleRate = reader->sampleRate;
    result.bits = (int) reader->bitsPerSample;
    result.floatingPoint = reader->usesFloatingPointData;
    result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    result.ok = reader->read (&result.audio, 0, result.audio.getNumSamples(), 0, true, true);
    return result;
}

demotakes::DemoTakes shortTakes (double sampleRate, double seconds)
{
    demotakes::DemoOptions options;
    options.sampleRate = sampleRate;
    options.durationSec = seconds;
    return demotakes::makeDemoTakes (options);
}

juce::AudioBuffer<float> channelsOf (const std::vector<float>& source, const std::vector<float>& gains)
{
    juce::AudioBuffer<float> audio ((int) gains.size(), (int) source.size());
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, source[(size_t) i] * gains[(size_t) c]);
    return audio;
}

Run runIn (const juce::File& folder, const std::string& program, const std::vector<std::string>& args)
{
    Run run;
    const auto log = folder.getSiblingFile (folder.getFileName() + ".log");
    const auto logPath = log.getFullPathName().toStdString();
    const auto folderPath = folder.getFullPathName().toStdString();

    std::vector<char*> argv;
    argv.push_back (const_cast<char*> (program.c_str()));
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    std::fflush (nullptr);
    const pid_t child = fork();
    if (child == 0)
    {
        const int out = open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || chdir (folderPath.c_str()) != 0)
            _exit (127);
        dup2 (out, STDOUT_FILENO);
        dup2 (out, STDERR_FILENO);
        execv (program.c_str(), argv.data());
        _exit (127);
    }

    int status = 0;
    if (child > 0 && waitpid (child, &status, 0) == child)
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    run.output = log.loadFileAsString().toStdString();
    log.deleteFile();
    return run;
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();
    float largest = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}

} // namespace tooltest
