// Parts of the stand-in used directly, in this process: archive streams over a host that fails,
// content-update scopes, and the factory built once under concurrent first calls.
#include "tara.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{

// An archive in memory whose reads and writes fail from a given byte on.
struct FakeArchive
{
    // The byte vector is the archive's whole content.
    std::vector<uint8_t> bytes;
    // A value of -1 means no access ever fails.
    int64_t failFromByte = -1;

    // An access is faulty when its range ends past failFromByte. With 6, reading 4 bytes at
    // position 4 ends at 8 and fails, while 4 bytes at position 2 end at 6 and pass.
    bool faulty (int64_t position, int64_t length) const { return failFromByte >= 0 && position + length > failFromByte; }

    // The host ref is the address of a FakeArchive, cast back here.
    static FakeArchive& of (void* ref) { return *static_cast<FakeArchive*> (ref); }

    static int64_t size (TaraHostContext, TaraArchiveReaderHostRef r) { return (int64_t) of (r).bytes.size(); }

    // A faulty read, or one reaching past the end, fails whole and copies nothing.
    static TaraBool read (TaraHostContext, TaraArchiveReaderHostRef r, int64_t position, int64_t length, uint8_t* buffer)
    {
        auto& archive = of (r);

        if (archive.faulty (position, length) || position + length > (int64_t) archive.bytes.size())
            return 0;

        std::memcpy (buffer, archive.bytes.data() + position, (size_t) length);
        return 1;
    }

    // A write grows the vector to cover its range, zero-filling any gap before the position.
    static TaraBool write (TaraHostContext, TaraArchiveWriterHostRef w, int64_t position, int64_t length, const uint8_t* buffer)
    {
        auto& archive = of (w);

        if (archive.faulty (position, length))
            return 0;

        archive.bytes.resize (std::max (archive.bytes.size(), (size_t) (position + length)));
        std::memcpy (archive.bytes.data() + position, buffer, (size_t) length);
        return 1;
    }

    // One callback table serves every archive, and each call finds its archive through the ref.
    static constexpr TaraArchivingControllerInterface archiving { size, read, write };
};

// Only the archiving controller is set; every other host field stays zero-initialised.
TaraDocumentControllerHostInstance archiveHost()
{
    TaraDocumentControllerHostInstance host {};
    host.archivingController = &FakeArchive::archiving;
    return host;
}

TEST (AraStreams, FailedReadReturnsNothingAndLeavesThePosition)
{
    // The archive has ten bytes, and accesses fail from byte 6.
    FakeArchive archive { { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }, 6 };
    const auto host = archiveHost();
    tara::sdk::PlugIn::HostArchiveReader reader (host, reinterpret_cast<TaraArchiveReaderHostRef> (&archive));
    tara::ARAInputStream input (&reader);

    uint8_t buffer[8] {};
    EXPECT_EQ (input.getTotalLength(), 10);
    EXPECT_EQ (input.read (buffer, 4), 4);
    EXPECT_EQ (buffer[3], 4);
    EXPECT_FALSE (input.failed());

    // This read covers bytes 4 to 7, which reaches past 6.
    EXPECT_EQ (input.read (buffer, 4), 0); // touches byte 6
    EXPECT_TRUE (input.failed());
    // The failed read did not advance the position.
    EXPECT_EQ (input.getPosition(), 4);

    archive.failFromByte = -1;
    // The archive no longer fails, yet the stream still refuses to read.
    EXPECT_EQ (input.read (buffer, 2), 0); // a failed stream stays failed
    EXPECT_TRUE (input.failed());
}

TEST (AraStreams, ReadStopsAtTheEndOfTheArchive)
{
    FakeArchive archive { { 1, 2, 3 } };
    const auto host = archiveHost();
    tara::sdk::PlugIn::HostArchiveReader reader (host, reinterpret_cast<TaraArchiveReaderHostRef> (&archive));
    tara::ARAInputStream input (&reader);

    uint8_t buffer[8] {};
    // Only the 3 remaining bytes are asked of the host, so the read ends at the archive's end
    // instead of failing.
    EXPECT_EQ (input.read (buffer, 8), 3);
    EXPECT_TRUE (input.isExhausted());
    EXPECT_EQ (input.read (buffer, 8), 0);
    EXPECT_FALSE (input.failed());
}

TEST (AraStreams, FailedWriteReportsFalseAndKeepsThePosition)
{
    // The empty archive fails from byte 5. The first write ends at 4 and succeeds; the second ends
    // at 8 and fails.
    FakeArchive archive { {}, 5 };
    const auto host = archiveHost();
    tara::sdk::PlugIn::HostArchiveWriter writer (host, reinterpret_cast<TaraArchiveWriterHostRef> (&archive));
    tara::ARAOutputStream output (&writer);

    const uint8_t data[4] { 9, 8, 7, 6 };
    EXPECT_TRUE (output.write (data, 4));
    EXPECT_FALSE (output.write (data, 4));
    EXPECT_EQ (output.getPosition(), 4);
    // Only the first write's bytes are in the archive.
    EXPECT_EQ (archive.bytes, (std::vector<uint8_t> { 9, 8, 7, 6 }));
}

TEST (AraScopes, SamplesScopeIsFlags30AndChangesCombine)
{
    using Scopes = tara::ARAContentUpdateScopes;

    // The expected values fix the flag encoding. nothingIsAffected leaves the other scope
    // unchanged under +, and samples combined with everything gives flags 0.
    EXPECT_EQ (Scopes::samplesAreAffected().toFlags(), 30u);
    EXPECT_TRUE (Scopes::samplesAreAffected().affectSamples());
    EXPECT_FALSE (Scopes::nothingIsAffected().affectSamples());
    EXPECT_EQ ((Scopes::nothingIsAffected() + Scopes::samplesAreAffected()), Scopes::samplesAreAffected());
    EXPECT_EQ ((Scopes::samplesAreAffected() + Scopes::everythingIsAffected()).toFlags(), 0u);
}

//==============================================================================
// The stand-in's names have the real glue's types, so code that compiles here compiles there.
namespace signatures
{
using Name = tara::sdk::PlugIn::OptionalProperty<tara::sdk::ARAUtf8String>;

// namedLikeARA holds only if getName on a const object returns exactly const Name&, not a copy.
template <typename Object>
constexpr bool namedLikeARA = std::is_same_v<decltype (std::declval<const Object&>().getName()), const Name&>;

static_assert (namedLikeARA<tara::ARADocument> && namedLikeARA<tara::ARARegionSequence> && namedLikeARA<tara::ARAAudioSource>
               && namedLikeARA<tara::ARAAudioModification> && namedLikeARA<tara::ARAPlaybackRegion>);
static_assert (std::is_same_v<decltype (std::declval<const tara::ARAAudioSource&>().getPersistentID()), const std::string&>);
static_assert (std::is_same_v<decltype (std::declval<const tara::ARAAudioModification&>().getPersistentID()), const std::string&>);
// The filters hand out their lists by const reference to vectors of const pointers.
static_assert (std::is_same_v<decltype (std::declval<const tara::ARAStoreObjectsFilter&>().getAudioModificationsToStore()),
                              const std::vector<const tara::ARAAudioModification*>&>);
static_assert (std::is_same_v<decltype (std::declval<const tara::ARAStoreObjectsFilter&>().getAudioSourcesToStore()),
                              const std::vector<const tara::ARAAudioSource*>&>);

// A name reads as a C string and offers nothing else: no std::string, no comparison of its own.
static_assert (std::is_convertible_v<const Name&, const char*>);
// With no conversion to std::string, comparing a name must go through const char*.
static_assert (! std::is_convertible_v<const Name&, std::string>);
// Names can be copied, and they move without throwing.
static_assert (std::is_copy_constructible_v<Name> && std::is_nothrow_move_constructible_v<Name>);
} // namespace signatures

TEST (AraNames, MissingNameStaysNullAndCopiesOwnTheirText)
{
    using Name = signatures::Name;

    // A name made from nullptr stays null, as does a default-constructed one.
    const Name none (nullptr);
    EXPECT_EQ ((const char*) none, nullptr);
    EXPECT_EQ ((const char*) Name(), nullptr);

    std::string text = "Lead vocal";
    Name name (text.c_str());
    // Changing the source text afterwards does not reach the name, so the copy and the moved name
    // both keep "Lead vocal".
    text = "changed";
    const Name copy (name);
    const Name moved (std::move (name));

    EXPECT_STREQ (copy, "Lead vocal");
    EXPECT_STREQ (moved, "Lead vocal");
    // An empty name stays an empty string and does not turn into null.
    EXPECT_STREQ ((const char*) Name (""), "");
}

//==============================================================================
class NullController : public tara::ARADocumentControllerSpecialisation
{
public:
    using tara::ARADocumentControllerSpecialisation::ARADocumentControllerSpecialisation;

protected:
    // Both overrides do nothing and return true, which is all the factory needs to be built.
    bool doRestoreObjectsFromStream (tara::ARAInputStream&, const tara::ARARestoreObjectsFilter*) override { return true; }
    bool doStoreObjectsToStream (tara::ARAOutputStream&, const tara::ARAStoreObjectsFilter*) override { return true; }
};

TEST (AraFactory, BuiltOnceUnderConcurrentFirstCalls)
{
    std::vector<const tara::sdk::ARAFactory*> seen (8, nullptr);
    std::vector<std::thread> threads;

    // Eight threads all make their first call at once.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&seen, i] { seen[i] = tara::ARADocumentControllerSpecialisation::createARAFactory<NullController>(); });

    for (auto& t : threads)
        t.join();

    EXPECT_NE (seen.front(), nullptr);
    // A set of size 1 shows that every thread received the same factory.
    EXPECT_EQ (std::set<const tara::sdk::ARAFactory*> (seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ (seen.front()->lowestSupportedApiGeneration, 3);
    EXPECT_EQ (seen.front()->highestSupportedApiGeneration, 4);
}

TEST (AraFactory, ControllersNeedInitializationAndLeadBackToTheirSpecialisation)
{
    const auto* factory = tara::ARADocumentControllerSpecialisation::createARAFactory<NullController>();
    auto host = archiveHost();
    // The audio access interface is empty, with every callback left null.
    static constexpr TaraAudioAccessControllerInterface noAudio {};
    host.audioAccessController = &noAudio;

    std::vector<std::string> reports;
    // The lambda captures nothing, so it converts to a function pointer and finds the reports
    // vector through the host context.
    host.hostContext = reinterpret_cast<TaraHostContext> (&reports);
    host.reportViolation = [] (TaraHostContext context, const char* call, const char* diagnosis)
    {
        reinterpret_cast<std::vector<std::string>*> (context)->push_back (std::string (call) + ": " + diagnosis);
    };

    const TaraDocumentProperties properties { "Song" };
    // Before initializeARA the factory returns null and reports the call.
    EXPECT_EQ (factory->createDocumentControllerWithDocument (&host, &properties), nullptr);
    EXPECT_EQ (reports, std::vector<std::string> { "createDocumentControllerWithDocument: document controller created before initializeARA" });

    ASSERT_EQ (factory->initializeARA (4), 1);
    const auto* instance = factory->createDocumentControllerWithDocument (&host, &properties);
    ASSERT_NE (instance, nullptr);

    auto* dc = tara::sdk::PlugIn::DocumentController::fromRef (instance->documentControllerRef);
    // The controller made by the factory is found again from its ref and cast back to a
    // NullController.
    auto* controller = tara::ARADocumentControllerSpecialisation::getSpecialisedDocumentController<NullController> (dc);
    ASSERT_NE (controller, nullptr);
    EXPECT_EQ (controller->getDocumentController(), dc);
    EXPECT_STREQ (controller->getDocument()->getName(), "Song");
    // The host set no playback controller, so the controller has none.
    EXPECT_EQ (dc->getHostPlaybackController(), nullptr);

    instance->documentControllerInterface->destroyDocumentController (instance->documentControllerRef);
    factory->uninitializeARA();
    // Destroying the controller and uninitializing add no further reports.
    EXPECT_EQ (reports.size(), 1u);
}

} // namespace
