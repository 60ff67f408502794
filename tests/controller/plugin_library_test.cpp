// The controller inside the plug-in's own Audio Unit library, as a host loads it: its own copy of
// JUCE, its own message loop and timer, reached only through the exported entry.
#include "controller_fixture.h"
#include "loaded_plugin.h"

#include <cmath>
#include <cstring>

namespace
{
using namespace controllertest;

// Archive bytes as the plug-in stores them: little-endian int64s and zero-terminated strings.
struct ArchiveBytes
{
    ArchiveBytes& int64 (int64_t value)
    {
        for (int i = 0; i < 8; ++i)
            bytes.push_back ((uint8_t) ((uint64_t) value >> (8 * i)));

        return *this;
    }

    ArchiveBytes& real (double value)
    {
        int64_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return int64 (bits);
    }

    ArchiveBytes& text (const std::string& value)
    {
        bytes.insert (bytes.end(), value.begin(), value.end());
        bytes.push_back (0);
        return *this;
    }

    // A modification with default amounts, no edits or cuts, and one track's role.
    ArchiveBytes& record (const std::string& persistentId, const std::string& trackName, int64_t orderIndex, int64_t role)
    {
        text (persistentId).real (1.0).int64 (0).int64 (0).real (0.0).int64 (0);
        return int64 (1).text (trackName).int64 (orderIndex).int64 (role).text ("");
    }

    std::vector<uint8_t> bytes;
};

// Correlation of the 10 ms RMS envelopes of two takes.
double envelopeCorrelation (const std::vector<float>& a, const std::vector<float>& b, double sampleRate)
{
    const auto block = (size_t) (0.01 * sampleRate);
    const auto n = std::min (a.size(), b.size()) / block;
    std::vector<double> ea (n), eb (n);

    for (size_t k = 0; k < n; ++k)
    {
        for (size_t i = k * block; i < (k + 1) * block; ++i)
        {
            ea[k] += (double) a[i] * a[i];
            eb[k] += (double) b[i] * b[i];
        }

        ea[k] = std::sqrt (ea[k]);
        eb[k] = std::sqrt (eb[k]);
    }

    double ma = 0.0, mb = 0.0;
    for (size_t k = 0; k < n; ++k)
    {
        ma += ea[k] / (double) n;
        mb += eb[k] / (double) n;
    }

    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t k = 0; k < n; ++k)
    {
        ab += (ea[k] - ma) * (eb[k] - mb);
        aa += (ea[k] - ma) * (ea[k] - ma);
        bb += (eb[k] - mb) * (eb[k] - mb);
    }

    return ab / std::sqrt (aa * bb);
}

tarahost::PlugIn& libraryPlugIn()
{
    return testsupport::loadedPlugIn (TANDRIX_PLUGIN_LIBRARY);
}

// Without roles nothing is aligned and the host hears of no change, however the document changes.
TEST (PluginLibrary, DocumentWithoutRolesStaysQuietThroughEditsAndTimerTicks)
{
    auto& plugIn = libraryPlugIn();
    tarahost::Document doc (plugIn);
    const auto& takes = demoTakes();

    doc.beginEdit();
    auto& guideTrack = doc.addTrack ("Guide", 0);
    auto& dubTrack = doc.addTrack ("Double", 1);
    auto& guideMod = doc.addModification (doc.addSource ("guide", monoAudio (takes.guide, takes.sampleRate)), "guide");
    auto& dubMod = doc.addModification (doc.addSource ("double", monoAudio (takes.dub, takes.sampleRate)), "double");
    doc.addRegion (guideMod, &guideTrack, placementAt (0.0, demoSeconds()));
    auto& dubRegion = doc.addRegion (dubMod, &dubTrack, placementAt (0.0, demoSeconds()));
    doc.endEdit();

    plugIn.pump (400);

    doc.beginEdit();
    doc.updateRegion (dubRegion, placementAt (1.0, demoSeconds() - 1.0, 1.0), &dubTrack);
    doc.cloneModification (dubMod, "double-copy");
    doc.endEdit();

    plugIn.pump (400);

    EXPECT_TRUE (doc.contentChanges().empty());
    EXPECT_EQ (doc.readCount (*doc.sources().back()), 0);

    const auto violations = doc.violations();
    EXPECT_TRUE (violations.empty()) << violations.front();
}

// The whole road of a request inside the real library: roles come back with the project, the end
// of the restoring edit asks for a refresh, the timer aligns the double on the pool, the host hears
// that the double changed, and the instance plays the double in the guide's timing.
TEST (PluginLibrary, RolesRestoredWithTheProjectAlignTheDoubleAndItPlaysAligned)
{
    auto& plugIn = libraryPlugIn();
    tarahost::Document doc (plugIn);
    const auto& takes = demoTakes();

    doc.beginEdit();
    auto& guideTrack = doc.addTrack ("Guide", 0);
    auto& dubTrack = doc.addTrack ("Double", 1);
    auto& guideMod = doc.addModification (doc.addSource ("guide", monoAudio (takes.guide, takes.sampleRate)), "guide-mod");
    auto& dubMod = doc.addModification (doc.addSource ("double", monoAudio (takes.dub, takes.sampleRate)), "double-mod");
    auto& guideRegion = doc.addRegion (guideMod, &guideTrack, placementAt (0.0, demoSeconds()));
    auto& dubRegion = doc.addRegion (dubMod, &dubTrack, placementAt (0.0, demoSeconds()));
    doc.endEdit();

    ArchiveBytes archive;
    archive.int64 (-7).int64 (2).record ("guide-mod", "Guide", 0, 1).record ("double-mod", "Double", 1, 2);
    ASSERT_TRUE (doc.restore (archive.bytes));

    const auto changedRegion = [&doc] (const tarahost::Region& region)
    {
        const auto changes = doc.contentChanges();
        return std::any_of (changes.begin(), changes.end(), [&region] (auto& c) { return c.regionId == region.id; });
    };

    ASSERT_TRUE (plugIn.pumpUntil ([&] { return changedRegion (dubRegion); }, 60000));
    EXPECT_FALSE (changedRegion (guideRegion));

    {
        tarahost::Instance instance (plugIn);
        ASSERT_TRUE (instance.bind (doc));
        instance.addToRenderer (dubRegion);
        ASSERT_TRUE (instance.prepare (takes.sampleRate, 512));

        const auto out = instance.render (0, (int64_t) takes.dub.size(), { .offline = true });
        instance.release();

        const auto before = envelopeCorrelation (takes.dub, takes.guide, takes.sampleRate);
        const auto after = envelopeCorrelation (out.channels[0], takes.guide, takes.sampleRate);
        EXPECT_GT (after, before + 0.05) << "before " << before << ", after " << after;
    }

    const auto violations = doc.violations();
    EXPECT_TRUE (violations.empty()) << violations.front();
}

} // namespace
