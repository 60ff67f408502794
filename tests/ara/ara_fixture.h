// The probe plug-in loaded once per suite, a document to build on, and the probe's journal.
#pragma once

#include "TaraHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace aratest
{

inline tarahost::PlugIn& probePlugIn()
{
    static std::unique_ptr<tarahost::PlugIn> plugIn = []
    {
        std::string error;
        auto loaded = tarahost::PlugIn::load (TANDRIX_ARA_PROBE_PLUGIN, &error);
        EXPECT_NE (loaded, nullptr) << error;
        return loaded;
    }();

    return *plugIn;
}

// Channel 0 holds 0.25 + 0.01 × i, channel 1 its negative: every sample tells where it came from.
inline tarahost::Audio rampAudio (int numChannels, int64_t numSamples, double sampleRate)
{
    auto audio = tarahost::Audio::silence (numChannels, numSamples, sampleRate);

    for (int64_t i = 0; i < numSamples; ++i)
        for (int c = 0; c < numChannels; ++c)
            audio.channels[(size_t) c][(size_t) i] = (c % 2 == 0 ? 1.0f : -1.0f) * (0.25f + 0.01f * (float) i);

    return audio;
}

// The commands of the probe plug-in, handed over as an archive to restore.
inline bool command (tarahost::Document& doc, const std::string& text,
                     const std::vector<std::pair<std::string, std::string>>* idMap = nullptr)
{
    return doc.restore (std::vector<uint8_t> (text.begin(), text.end()), idMap);
}

// The probe's journal, read back through a stored archive.
inline std::vector<std::string> journal (tarahost::Document& doc)
{
    std::vector<std::string> lines;

    if (auto archive = doc.store())
    {
        std::istringstream text (std::string (archive->begin(), archive->end()));

        for (std::string line; std::getline (text, line);)
            lines.push_back (line);
    }

    return lines;
}

inline bool contains (const std::vector<std::string>& lines, const std::string& line)
{
    return std::find (lines.begin(), lines.end(), line) != lines.end();
}

inline std::vector<std::string> startingWith (const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> found;

    for (auto& line : lines)
        if (line.rfind (prefix, 0) == 0)
            found.push_back (line);

    return found;
}

// One track with one 100-sample stereo source played by one region from 0 s.
class ProbeDocument : public ::testing::Test
{
protected:
    explicit ProbeDocument (tarahost::DocumentOptions options = {})
        : doc (probePlugIn(), std::move (options))
    {
        doc.beginEdit();
        track = &doc.addTrack ("Lead", 0);
        source = &doc.addSource ("src-1", rampAudio (2, 100, 48000.0));
        modification = &doc.addModification (*source, "mod-1");
        region = &doc.addRegion (*modification, track, { 0.0, 100.0 / 48000.0, 0.0, 100.0 / 48000.0 });
        doc.endEdit();
    }

    void TearDown() override
    {
        EXPECT_TRUE (doc.violations().empty()) << doc.violations().front();
    }

    tarahost::Document doc;
    tarahost::Track* track = nullptr;
    tarahost::Source* source = nullptr;
    tarahost::Modification* modification = nullptr;
    tarahost::Region* region = nullptr;
};

} // namespace aratest
