// The ARA factory that hosts read from the plug-in: its settings, one factory per process however
// many threads ask for it first, and one document controller of the plug-in's own per document.

#include <gtest/gtest.h>

#include "CorvaneDocumentController.h"
#include "InProcessDocument.h"

#include <atomic>
#include <thread>
#include <vector>

namespace
{

// Checks every field a host reads from the factory against the plug-in's fixed settings.
TEST (Factory, AnnouncesThePlugInsSettings)
{
    const auto* factory = createARAFactory();
    ASSERT_NE (factory, nullptr);

    EXPECT_EQ (factory->lowestSupportedApiGeneration, 3);
    EXPECT_EQ (factory->highestSupportedApiGeneration, 4);
    EXPECT_STREQ (factory->factoryID, "com.qvtaudio.tandrix.arafactory.1.0.0");
    EXPECT_STREQ (factory->plugInName, "TANDRIX");
    EXPECT_STREQ (factory->manufacturerName, "QVT");
    EXPECT_STREQ (factory->informationURL, "https://www.qvtaudio.com");
    EXPECT_STREQ (factory->version, "1.0.0");
    EXPECT_STREQ (factory->documentArchiveID, "com.qvtaudio.tandrix.aradocumentarchive.1");
    // No compatible archive IDs and no analyzable content types: each count is 0 with a null list.
    EXPECT_EQ (factory->compatibleDocumentArchiveIDsCount, 0);
    EXPECT_EQ (factory->compatibleDocumentArchiveIDs, nullptr);
    EXPECT_EQ (factory->analyzeableContentTypesCount, 0);
    EXPECT_EQ (factory->analyzeableContentTypes, nullptr);
    EXPECT_EQ (factory->supportedPlaybackTransformationFlags, 0u);
    EXPECT_EQ (factory->supportsStoringAudioFileChunks, 0);
}

TEST (Factory, AcceptsOnlyApiGenerationsThreeAndFour)
{
    const auto& factory = *createARAFactory();

    // Rejected generations return 0 and need no uninitializeARA.
    for (const auto generation : { 2, 5 })
        EXPECT_EQ (factory.initializeARA (generation), 0) << generation;

    for (const auto generation : { 3, 4 })
    {
        EXPECT_EQ (factory.initializeARA (generation), 1) << generation;
        // Each accepted initialization is undone, so the next generation starts from an
        // uninitialized factory.
        factory.uninitializeARA();
    }
}

// Each test runs in a process of its own under CTest, so these are the process's first calls.
TEST (Factory, IsBuiltOnceForConcurrentFirstCalls)
{
    // Sixteen threads race to call createARAFactory first.
    constexpr int callers = 16;
    std::atomic<int> waiting { callers };
    std::vector<const ara_sdk::ARAFactory*> factories (callers, nullptr);
    std::vector<std::thread> threads;

    for (int i = 0; i < callers; ++i)
        threads.emplace_back ([&, i]
        {
            // Each thread counts itself down and spins until all have arrived, so the first calls
            // start as close together as possible.
            waiting.fetch_sub (1);

            while (waiting.load() > 0)
                std::this_thread::yield();

            // Each thread writes only its own slot, so the vector needs no lock.
            factories[static_cast<size_t> (i)] = createARAFactory();
        });

    for (auto& thread : threads)
        thread.join();

    ASSERT_NE (factories[0], nullptr);

    for (const auto* factory : factories)
        EXPECT_EQ (factory, factories[0]);

    // A call after the race returns the same pointer.
    EXPECT_EQ (createARAFactory(), factories[0]);
    EXPECT_STREQ (factories[0]->factoryID, "com.qvtaudio.tandrix.arafactory.1.0.0");
}

TEST (Factory, MakesOneOfThePlugInsDocumentControllersPerDocument)
{
    plugintest::InProcessDocument first (*createARAFactory(), "Verse takes");
    // A document may have no name; the controller then reports a null name.
    plugintest::InProcessDocument second (*createARAFactory(), nullptr);
    ASSERT_TRUE (first.valid());
    ASSERT_TRUE (second.valid());

    auto* firstController = first.specialisation<corvane::CorvaneDocumentController>();
    auto* secondController = second.specialisation<corvane::CorvaneDocumentController>();
    ASSERT_NE (firstController, nullptr);
    ASSERT_NE (secondController, nullptr);
    // Each document gets a controller of its own.
    EXPECT_NE (firstController, secondController);

    EXPECT_STREQ (firstController->getDocument()->getName(), "Verse takes");
    EXPECT_EQ (secondController->getDocument()->getName(), nullptr);
    EXPECT_TRUE (first.violations.empty());
    EXPECT_TRUE (second.violations.empty());
}

} // namespace
