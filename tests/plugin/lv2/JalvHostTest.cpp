// The LV2 build of the plug-in in a real LV2 host that we did not write: jalv, headless, on a JACK
// server of its own with the dummy backend. jack-play feeds it a sung stereo take and jack-record
// captures what it puts out. Without ARA the plug-in must hand the take back bit for bit.

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "PluginTestSignal.h"
#include "Subprocess.h"

namespace
{
using plugintest::Subprocess;

constexpr double sampleRate = 48000.0;
constexpr double leadSec = 0.25;  // jack-play may start before it is connected
constexpr double takeSec = 1.8;
constexpr double tailSec = 0.75;  // jack-play quits once it has read the file, its buffer unplayed
constexpr int playerBufferFrames = 16384; // well inside the tail
constexpr double settleSec = 1.0;  // after jack-play has gone, for jack-record to write what it holds

bool writeFloatWav (const std::filesystem::path& path, const plugintest::StereoTake& channels)
{
    auto stream = std::make_unique<juce::FileOutputStream> (juce::File (path.string()));

    if (! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channels.size()), 32, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();
    const float* pointers[] = { channels[0].data(), channels[1].data() };
    return writer->writeFromFloatArrays (pointers, 2, static_cast<int> (channels[0].size()));
}

bool readWav (const std::filesystem::path& path, plugintest::StereoTake& channels, double& rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::FileInputStream (juce::File (path.string())), true));

    if (reader == nullptr || reader->numChannels != 2)
        return false;

    const auto length = static_cast<int> (reader->lengthInSamples);
    juce::AudioBuffer<float> buffer (2, length);
    reader->read (&buffer, 0, length, 0, true, true);
    rate = reader->sampleRate;
    channels.assign (2, std::vector<float> (static_cast<size_t> (length)));

    for (int c = 0; c < 2; ++c)
        std::copy_n (buffer.getReadPointer (c), length, channels[static_cast<size_t> (c)].begin());

    return true;
}

size_t firstSoundingFrame (const plugintest::StereoTake& channels)
{
    for (size_t i = 0; i < channels[0].size(); ++i)
        if (channels[0][i] != 0.0f || channels[1][i] != 0.0f)
            return i;

    return channels[0].size();
}

template <typename Predicate>
bool waitUntil (double timeoutSec, Predicate&& isDone)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (timeoutSec);

    while (! isDone())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    return true;
}

std::string readFile (const std::filesystem::path& path)
{
    std::ifstream file (path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class JalvHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const auto* program : { "jackd", "jack_lsp", "jalv", "jack-play", "jack-record" })
            if (plugintest::findProgram (program).empty())
                FAIL() << program << " is not installed (tools/setup.sh installs it)";

        const char* tmp = std::getenv ("TMPDIR");
        auto pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/tandrix-lv2-XXXXXX";
        ASSERT_NE (mkdtemp (pattern.data()), nullptr);
        directory = pattern;

        clientName = "tandrix-lv2-" + std::to_string (getpid());
    }

    void TearDown() override
    {
        player.stop();
        recorder.stop();
        host.stop();
        server.stop (15.0);

        if (HasFailure())
        {
            for (const auto* log : { "jackd.log", "jalv.log", "jack-record.log", "jack-play.log" })
                std::cout << "---- " << log << "\n" << readFile (directory / log) << "\n";

            std::cout << "Files kept in " << directory << "\n";
        }
        else if (! directory.empty())
        {
            std::filesystem::remove_all (directory);
        }
    }

    // JACK registers at most eight servers, and forgets one that died without shutting down only
    // when a new server takes its name. So the test's server takes the first free name of a small
    // pool: however its runs end, they never hold more than a few of the eight places.
    bool startServer()
    {
        for (int slot = 0; slot < 6; ++slot)
        {
            serverName = "tandrix-test-" + std::to_string (slot);

            // Every JACK client of the test talks to this server only, and never starts one itself.
            jackEnvironment = { "JACK_DEFAULT_SERVER=" + serverName, "JACK_NO_START_SERVER=1",
                                "JACK_NO_AUDIO_RESERVATION=1" };

            if (! listPorts (false).empty())
                continue; // another test's server

            if (! start (server,
                         { "jackd", "--no-realtime", "--sync", "--name", serverName, "--timeout", "10000",
                           "-d", "dummy", "--rate", "48000", "--period", "1024" },
                         "jackd.log"))
                return false;

            // A server started under a name that was taken at the same moment leaves at once.
            const auto answers = waitUntil (20.0, [&] { return ! listPorts (false).empty() || ! server.isRunning(); });
            std::this_thread::sleep_for (std::chrono::milliseconds (300));

            if (answers && server.isRunning())
                return true;

            server.stop();
        }

        ADD_FAILURE() << "no JACK server could be started";
        return false;
    }

    std::string listPorts (bool withConnections)
    {
        std::vector<std::string> command { "jack_lsp", "-s", serverName };

        if (withConnections)
            command.push_back ("-c");

        std::string output;
        return plugintest::runCommand (command, jackEnvironment, 10.0, output) == 0 ? output : std::string();
    }

    // True when the port exists and is connected to the other one (jack_lsp -c lists a port's
    // connections indented under it).
    bool isConnected (const std::string& port, const std::string& other)
    {
        std::stringstream lines (listPorts (true));
        std::string line, current;

        while (std::getline (lines, line))
        {
            if (! line.empty() && line[0] != ' ')
                current = line;
            else if (current == port && line.find (other) != std::string::npos)
                return true;
        }

        return false;
    }

    bool start (Subprocess& process, std::vector<std::string> arguments, const std::string& log,
                std::vector<std::string> extraEnvironment = {}, bool keepInputOpen = false)
    {
        auto environment = jackEnvironment;
        environment.insert (environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::string error;

        if (process.start ({ std::move (arguments), environment, (directory / log).string(), keepInputOpen }, error))
            return true;

        ADD_FAILURE() << error;
        return false;
    }

    std::filesystem::path directory;
    std::string serverName, clientName;
    std::vector<std::string> jackEnvironment;
    Subprocess server, host, recorder, player;
};

TEST_F (JalvHostTest, PassesTheTakeThroughBitForBit)
{
    const auto take = plugintest::makeStereoTake (sampleRate, takeSec);
    const auto lead = static_cast<size_t> (leadSec * sampleRate);
    const auto tail = static_cast<size_t> (tailSec * sampleRate);
    plugintest::StereoTake input (2);

    for (size_t c = 0; c < 2; ++c)
    {
        input[c].assign (lead, 0.0f);
        input[c].insert (input[c].end(), take[c].begin(), take[c].end());
        input[c].resize (input[c].size() + tail, 0.0f);
    }

    ASSERT_TRUE (writeFloatWav (directory / "in.wav", input));

    ASSERT_TRUE (startServer());

    // jalv leaves when its standard input ends, so it gets a pipe that stays open.
    // A sanitizer build of the plug-in needs the sanitizer runtime loaded into jalv first.
    std::vector<std::string> hostEnvironment { "LV2_PATH=" TANDRIX_LV2_DIR };

    if (std::string (TANDRIX_HOST_PRELOAD).size() > 0)
        hostEnvironment.insert (hostEnvironment.end(), { "LD_PRELOAD=" TANDRIX_HOST_PRELOAD, "ASAN_OPTIONS=detect_leaks=0" });

    ASSERT_TRUE (start (host, { "jalv", "-x", "-n", clientName, TANDRIX_LV2_URI }, "jalv.log", hostEnvironment, true));
    const auto hostOut = clientName + ":audio_out_";
    ASSERT_TRUE (waitUntil (30.0, [&]
    {
        return listPorts (false).find (hostOut + "2") != std::string::npos || ! host.isRunning();
    }));
    ASSERT_TRUE (host.isRunning()) << "jalv ended early";

    // The timer only guards against a test that never stops it; jack-record closes its file on SIGTERM.
    ASSERT_TRUE (start (recorder, { "jack-record", "-b", "262144", "-p", hostOut + "%d", "-t", "120",
                                    (directory / "out.wav").string() },
                        "jack-record.log"));
    ASSERT_TRUE (waitUntil (20.0, [&]
    {
        return (isConnected (hostOut + "1", "jack-record") && isConnected (hostOut + "2", "jack-record"))
               || ! recorder.isRunning();
    }));
    ASSERT_TRUE (recorder.isRunning()) << "jack-record ended early";

    // Zero-order hold: at equal rates the player's converter then hands the samples on unchanged.
    ASSERT_TRUE (start (player,
                        { "jack-play", "-b", std::to_string (playerBufferFrames), "-c", "3",
                          (directory / "in.wav").string() },
                        "jack-play.log", { "JACK_PLAY_CONNECT_TO=" + clientName + ":audio_in_%d" }));
    ASSERT_TRUE (player.waitForExit (60.0)) << "jack-play did not finish";

    // jack-play leaves once it has read the whole file: what it still held was the silent tail.
    std::this_thread::sleep_for (std::chrono::duration<double> (settleSec));
    EXPECT_TRUE (host.isRunning()) << "jalv ended while playing";
    ASSERT_TRUE (recorder.isRunning()) << "jack-record ended early";
    recorder.stop (20.0);

    plugintest::StereoTake output;
    double outputRate = 0.0;
    ASSERT_TRUE (readWav (directory / "out.wav", output, outputRate));
    EXPECT_EQ (outputRate, sampleRate);

    const auto inputStart = firstSoundingFrame (input);
    const auto outputStart = firstSoundingFrame (output);
    ASSERT_EQ (inputStart, lead);
    ASSERT_LT (outputStart, output[0].size()) << "the recording is silent";
    ASSERT_GE (output[0].size() - outputStart, take[0].size()) << "the recording ends inside the take";

    size_t differing = 0, firstDifference = take[0].size();

    for (size_t i = 0; i < take[0].size(); ++i)
        for (size_t c = 0; c < 2; ++c)
            if (output[c][outputStart + i] != take[c][i])
            {
                firstDifference = std::min (firstDifference, i);
                ++differing;
            }

    EXPECT_EQ (differing, 0u) << "first differing frame " << firstDifference << " of " << take[0].size();
}

} // namespace
