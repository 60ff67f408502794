// The processor bound to an ARA document controller: what it hands to the instance's renderers,
// in which order, with which realtime flag and play position. The renderers here only record.

#include <gtest/gtest.h>

#include "CorvaneDocumentController.h"
#include "CorvaneProcessor.h"
#include "InProcessDocument.h"
#include "TestPlayHead.h"

#include <limits>
#include <memory>

namespace
{
using plugintest::InProcessDocument;
using plugintest::TestPlayHead;
using Realtime = juce::AudioProcessor::Realtime;

// Tests compare outputs against this value to tell the playback renderer's writes apart from the
// input that came in.
constexpr float playbackSample = 0.5f; // what the recording playback renderer writes

// What one renderer was asked to do; `order` numbers the calls of all renderers together.
struct RendererJournal
{
    // Call counts and order stamps; an order stamp stays -1 while that call never came, because
    // the shared counter starts at 0.
    int prepares = 0, releases = 0, blocks = 0;
    int lastPrepareOrder = -1, lastReleaseOrder = -1, lastBlockOrder = -1;
    double sampleRate = 0.0;
    int maximumBlockSize = 0, channels = -1;
    // These defaults are the opposite of what a prepared renderer is expected to receive, so a
    // renderer that was never prepared fails those checks.
    juce::AudioProcessor::ProcessingPrecision precision = juce::AudioProcessor::doublePrecision;
    ara::ARARenderer::AlwaysNonRealtime alwaysNonRealtime = ara::ARARenderer::AlwaysNonRealtime::yes;
    Realtime realtime = Realtime::no;
    juce::AudioPlayHead::PositionInfo position;
    // Both stay -1 until a block runs, so a renderer that never rendered cannot pass the zero
    // checks by accident.
    float underflow = -1.0f;     // a product below the normal range, as worked out in the last block
    float denormalInput = -1.0f; // a denormal times 2^30, a normal number unless the denormal counts as 0
};

// Through these the compiler can neither fold the arithmetic below nor leave it out.
volatile float smallestNormal = std::numeric_limits<float>::min();
// The factor 4 keeps the value a denormal: denorm_min is 2^-149, so 4 times it is 2^-147, still
// below the smallest normal 2^-126.
volatile float denormal = std::numeric_limits<float>::denorm_min() * 4.0f; // 2^-147

// 2^-126 * 0.5 gives 2^-127, which is denormal: it is nonzero unless results below the normal
// range are flushed to zero.
float halfTheSmallestNormal() { return smallestNormal * 0.5f; }
// 1073741824 is 2^30, so 2^-147 * 2^30 = 2^-117, a normal number; it comes out 0 only when the
// denormal input is read as zero.
float scaledDenormal() { return denormal * 1073741824.0f; }

// Both renderers share one counter, so their stamps can be compared: with playback prepared first,
// playback gets 0 and the editor gets 1.
struct Journal
{
    int nextOrder = 0;
    RendererJournal playback, editor;
};

// One recorder serves both renderer kinds; Base is the ARA playback or editor renderer class it
// derives from.
template <typename Base>
class RecordingRenderer : public Base
{
public:
    // own is the renderer's own slot in j; writes decides whether processBlock overwrites the
    // buffer.
    RecordingRenderer (ara_sdk::PlugIn::DocumentController* dc, Journal& j, RendererJournal& own, bool writes)
        : Base (dc), journal (j), mine (own), writesBlock (writes)
    {
    }

    void prepareToPlay (double rate, int maximumBlock, int numChannels, juce::AudioProcessor::ProcessingPrecision p,
                        ara::ARARenderer::AlwaysNonRealtime nonRealtime) override
    {
        ++mine.prepares;
        // The post-increment stamps this call with the current count and then advances it for the
        // next call by either renderer.
        mine.lastPrepareOrder = journal.nextOrder++;
        mine.sampleRate = rate;
        mine.maximumBlockSize = maximumBlock;
        mine.channels = numChannels;
        mine.precision = p;
        mine.alwaysNonRealtime = nonRealtime;
    }

    void releaseResources() override
    {
        ++mine.releases;
        mine.lastReleaseOrder = journal.nextOrder++;
    }

    bool processBlock (juce::AudioBuffer<float>& buffer, Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& position) noexcept override
    {
        ++mine.blocks;
        mine.lastBlockOrder = journal.nextOrder++;
        mine.realtime = realtime;
        mine.position = position;
        // Worked out inside the renderer's call so that they capture the floating-point mode in
        // force while the processor renders.
        mine.underflow = halfTheSmallestNormal();
        mine.denormalInput = scaledDenormal();

        // Only the playback renderer writes; the editor renderer leaves the buffer alone, so the
        // output shows only what playback wrote.
        if (writesBlock)
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), playbackSample, buffer.getNumSamples());

        return true;
    }

private:
    Journal& journal;
    RendererJournal& mine;
    bool writesBlock;
};

// A document controller whose renderers record into its journal instead of rendering.
class RecordingController : public ara::ARADocumentControllerSpecialisation
{
public:
    using ARADocumentControllerSpecialisation::ARADocumentControllerSpecialisation;

    // The test reaches this journal through the document's specialisation, because the renderers
    // are created inside the controller.
    Journal journal;

protected:
    ara::ARAPlaybackRenderer* doCreatePlaybackRenderer() override
    {
        // The playback renderer writes playbackSample; the editor renderer created below does not
        // write.
        return new RecordingRenderer<ara::ARAPlaybackRenderer> (getDocumentController(), journal, journal.playback, true);
    }

    ara::ARAEditorRenderer* doCreateEditorRenderer() override
    {
        return new RecordingRenderer<ara::ARAEditorRenderer> (getDocumentController(), journal, journal.editor, false);
    }

    // Persistence is stubbed: both report success without touching the stream.
    bool doRestoreObjectsFromStream (ara::ARAInputStream&, const ara::ARARestoreObjectsFilter*) override { return true; }
    bool doStoreObjectsToStream (ara::ARAOutputStream&, const ara::ARAStoreObjectsFilter*) override { return true; }
};

class BoundProcessorTest : public ::testing::Test
{
protected:
    // The document runs this file's RecordingController; the processor starts unbound.
    BoundProcessorTest()
        : document (*ara::ARADocumentControllerSpecialisation::createARAFactory<RecordingController>()),
          processor (std::make_unique<CorvaneProcessor>())
    {
    }

    void TearDown() override
    {
        // The processor is destroyed before the check so that its unbinding is judged too; the
        // message with front() is only built when the expectation fails, when the list is not
        // empty.
        processor.reset();
        EXPECT_TRUE (document.violations.empty()) << document.violations.front();
    }

    // Every role is known to the instance, but only the roles passed in are assigned to it.
    void bind (TaraPlugInInstanceRoleFlags roles = TARA_ALL_ROLES)
    {
        ASSERT_TRUE (document.valid());
        ASSERT_NE (processor->bindToARA (document.ref(), TARA_ALL_ROLES, roles), nullptr);
        ASSERT_TRUE (processor->isBoundToARA());
    }

    Journal& journal() { return document.specialisation<RecordingController>()->journal; }

    // One block of a ramp through the processor; returns what came out.
    juce::AudioBuffer<float> processRamp (int channels = 2, int samples = 64)
    {
        // Channel 0 holds 0.01 * (i + 1) and channel 1 the negative: sample 10 of channel 0 is
        // 0.11, sample 63 of channel 1 is -0.64.
        juce::AudioBuffer<float> buffer (channels, samples);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, 0.01f * static_cast<float> (i + 1) * (c == 0 ? 1.0f : -1.0f));

        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        return buffer;
    }

    // The comparison is exact, which suits a buffer filled with one constant.
    static bool allSamplesEqual (const juce::AudioBuffer<float>& buffer, float value)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (buffer.getSample (c, i) != value)
                    return false;

        return true;
    }

    InProcessDocument document;
    std::unique_ptr<CorvaneProcessor> processor;
};

TEST_F (BoundProcessorTest, PreparesThePlaybackRendererAndThenTheEditorRenderer)
{
    bind();
    processor->prepareToPlay (44100.0, 256);

    for (const auto* renderer : { &journal().playback, &journal().editor })
    {
        EXPECT_EQ (renderer->prepares, 1);
        EXPECT_EQ (renderer->sampleRate, 44100.0);
        EXPECT_EQ (renderer->maximumBlockSize, 256);
        // The default layout is stereo, so each renderer is prepared for 2 channels.
        EXPECT_EQ (renderer->channels, 2);
        EXPECT_EQ (renderer->precision, juce::AudioProcessor::singlePrecision);
        EXPECT_EQ (renderer->alwaysNonRealtime, ara::ARARenderer::AlwaysNonRealtime::no);
    }

    // Playback must be prepared before the editor.
    EXPECT_LT (journal().playback.lastPrepareOrder, journal().editor.lastPrepareOrder);
}

TEST_F (BoundProcessorTest, PreparesWithTheMainOutputsChannelCount)
{
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    // The layout is set before binding, and the renderers then get 1 channel, the main output's
    // count, when prepared.
    ASSERT_TRUE (processor->setBusesLayout (mono));

    bind();
    processor->prepareToPlay (48000.0, 128);
    EXPECT_EQ (journal().playback.channels, 1);
    EXPECT_EQ (journal().editor.channels, 1);
}

TEST_F (BoundProcessorTest, ReleasesThePlaybackRendererAndThenTheEditorRenderer)
{
    bind();
    processor->prepareToPlay (48000.0, 128);
    processor->releaseResources();

    EXPECT_EQ (journal().playback.releases, 1);
    EXPECT_EQ (journal().editor.releases, 1);
    EXPECT_LT (journal().playback.lastReleaseOrder, journal().editor.lastReleaseOrder);
}

TEST_F (BoundProcessorTest, HandsEveryBlockToThePlaybackRendererAndThenTheEditorRenderer)
{
    bind();
    TestPlayHead playHead;
    playHead.setPosition (2.5, true);
    processor->setPlayHead (&playHead);
    processor->prepareToPlay (48000.0, 64);

    const auto output = processRamp();

    // Every sample equal to playbackSample shows that the ramp input was overwritten by the
    // playback renderer.
    EXPECT_TRUE (allSamplesEqual (output, playbackSample)) << "the playback renderer's output replaces the input";
    EXPECT_EQ (journal().playback.blocks, 1);
    EXPECT_EQ (journal().editor.blocks, 1);
    EXPECT_LT (journal().playback.lastBlockOrder, journal().editor.lastBlockOrder);

    for (const auto* renderer : { &journal().playback, &journal().editor })
    {
        EXPECT_EQ (renderer->realtime, Realtime::yes);
        EXPECT_EQ (renderer->position.getTimeInSeconds().orFallback (-99.0), 2.5);
        EXPECT_TRUE (renderer->position.getIsPlaying());
    }

    // Bound to ARA, the processor still records the play head's time and state.
    EXPECT_EQ (processor->hostTimeSeconds.load(), 2.5);
    EXPECT_TRUE (processor->hostIsPlaying.load());
}

// Denormal arithmetic can cost a hundred times the normal kind: during the block, results below
// the normal range and denormal inputs count as zero; after it, the thread's own mode is back.
TEST_F (BoundProcessorTest, RenderersRunWithDenormalsFlushedToZero)
{
    bind();
    processor->prepareToPlay (48000.0, 64);
    // If the test thread flushed already, a zero inside the block would prove nothing.
    ASSERT_NE (halfTheSmallestNormal(), 0.0f) << "the test thread already flushes denormals";
    ASSERT_NE (scaledDenormal(), 0.0f) << "the test thread already reads denormals as zero";

    processRamp();

    for (const auto* renderer : { &journal().playback, &journal().editor })
    {
        EXPECT_EQ (renderer->underflow, 0.0f);
        EXPECT_EQ (renderer->denormalInput, 0.0f);
    }

    // Back outside the block, the same arithmetic must again give nonzero results.
    EXPECT_NE (halfTheSmallestNormal(), 0.0f) << "the mode of the thread was not restored";
    EXPECT_NE (scaledDenormal(), 0.0f) << "the mode of the thread was not restored";
}

TEST_F (BoundProcessorTest, TellsTheRenderersWhenItRendersOffline)
{
    bind();
    // Offline mode is set before prepareToPlay, and processBlock then hands Realtime::no to both
    // renderers.
    processor->setNonRealtime (true);
    processor->prepareToPlay (48000.0, 64);
    processRamp();

    EXPECT_EQ (journal().playback.realtime, Realtime::no);
    EXPECT_EQ (journal().editor.realtime, Realtime::no);
}

// Without a play head, or with one that reports nothing, the renderers still render, with a
// stopped transport at no particular time.
TEST_F (BoundProcessorTest, RendersWithAStoppedTransportWhenThePlayHeadTellsNothing)
{
    bind();
    processor->prepareToPlay (48000.0, 64);
    TestPlayHead silentPlayHead;
    silentPlayHead.setNoPosition();

    for (auto* playHead : { static_cast<juce::AudioPlayHead*> (nullptr), static_cast<juce::AudioPlayHead*> (&silentPlayHead) })
    {
        processor->setPlayHead (playHead);
        // Stale values are planted so that a stopped transport with no time can only come from the
        // position handed to this block.
        journal().playback.position.setIsPlaying (true);
        journal().playback.position.setTimeInSeconds (7.0);

        EXPECT_TRUE (allSamplesEqual (processRamp(), playbackSample));
        EXPECT_FALSE (journal().playback.position.getIsPlaying());
        EXPECT_FALSE (journal().playback.position.getTimeInSeconds().hasValue());
    }

    // One block was rendered for each of the two play heads.
    EXPECT_EQ (journal().playback.blocks, 2);
    // Neither play head reported anything, so the recorded time stays at its initial -1.
    EXPECT_EQ (processor->hostTimeSeconds.load(), -1.0);
    EXPECT_FALSE (processor->hostIsPlaying.load());
}

TEST_F (BoundProcessorTest, CountsTheEditorViewOpenWhileTheWindowExists)
{
    bind();
    auto* view = processor->getEditorView();
    ASSERT_NE (view, nullptr);
    EXPECT_FALSE (view->isEditorOpen());

    {
        // The view counts as open only while this editor object lives; the inner scope destroys
        // it.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        EXPECT_TRUE (view->isEditorOpen());
    }

    EXPECT_FALSE (view->isEditorOpen());
}

//==============================================================================
struct RolesCase
{
    const char* name;
    TaraPlugInInstanceRoleFlags roles;
    // Whether each renderer is expected to be prepared and to get the block under these roles.
    bool playbackRenders, editorRenders;
};

// Lets gtest print a case by its name.
void PrintTo (const RolesCase& c, std::ostream* os)
{
    *os << c.name;
}

class BoundRolesTest : public BoundProcessorTest, public ::testing::WithParamInterface<RolesCase>
{
};

// Only the roles the host gave render; without a playback renderer the input passes through.
TEST_P (BoundRolesTest, RendersOnlyThroughTheRolesTheHostGave)
{
    const auto& c = GetParam();
    bind (c.roles);
    processor->prepareToPlay (48000.0, 64);

    const auto output = processRamp (2, 64);

    EXPECT_EQ (journal().playback.prepares, c.playbackRenders ? 1 : 0);
    EXPECT_EQ (journal().editor.prepares, c.editorRenders ? 1 : 0);
    EXPECT_EQ (journal().playback.blocks, c.playbackRenders ? 1 : 0);
    EXPECT_EQ (journal().editor.blocks, c.editorRenders ? 1 : 0);
    // Without playback rendering, the ramp passes through: channel 0 sample 10 is 0.01 * 11.
    EXPECT_EQ (output.getSample (0, 10), c.playbackRenders ? playbackSample : 0.01f * 11.0f);
    EXPECT_EQ (output.getSample (1, 63), c.playbackRenders ? playbackSample : 0.01f * 64.0f * -1.0f);
}

// EditorViewOnly has neither renderer render; RenderersWithoutView has both render without the
// view role.
INSTANTIATE_TEST_SUITE_P (
    Roles, BoundRolesTest,
    ::testing::Values (RolesCase { "PlaybackRendererOnly", TARA_PLAYBACK_RENDERER_ROLE, true, false },
                       RolesCase { "EditorRendererOnly", TARA_EDITOR_RENDERER_ROLE, false, true },
                       RolesCase { "EditorViewOnly", TARA_EDITOR_VIEW_ROLE, false, false },
                       RolesCase { "RenderersWithoutView", TARA_PLAYBACK_RENDERER_ROLE | TARA_EDITOR_RENDERER_ROLE,
                                   true, true }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// With the plug-in's own factory and controller: an instance bound to a document whose playback
// renderer plays no region yet outputs silence, with a play head or without.
TEST (BoundToThePlugInsController, OutputsSilenceWhileNoRegionPlays)
{
    // The plug-in's own factory, not RecordingController.
    InProcessDocument document (*createARAFactory());
    ASSERT_TRUE (document.valid());

    {
        CorvaneProcessor processor;
        // Roles of 0 are passed, yet the processor reports all three roles.
        ASSERT_NE (processor.bindToARA (document.ref(), 0, 0), nullptr);
        EXPECT_TRUE (processor.isPlaybackRenderer());
        EXPECT_TRUE (processor.isEditorRenderer());
        EXPECT_TRUE (processor.isEditorView());
        processor.prepareToPlay (48000.0, 64);

        TestPlayHead playHead;
        playHead.setPosition (1.0, true);

        for (auto* head : { static_cast<juce::AudioPlayHead*> (&playHead), static_cast<juce::AudioPlayHead*> (nullptr) })
        {
            processor.setPlayHead (head);
            juce::AudioBuffer<float> buffer (2, 64);

            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, 64);

            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
        }

        processor.releaseResources();
    }

    // Checked after the processor has left scope, so its release and unbinding are covered.
    EXPECT_TRUE (document.violations.empty()) << document.violations.front();
}

} // namespace
