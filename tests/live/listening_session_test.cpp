/*
 * Drives ListeningSession with synthetic FSK audio pushed in sound-card-sized blocks. It checks
 * that a log named by the start time is created, that decoded lines are written with their receive
 * times as they arrive, that the Module1 tables end up equal to a fresh decode of that log, and
 * that the display status counts complete lines. Further tests cover refused folders and sample
 * rates, blocks of NaN and infinity in both the receiver and Spectrum, removal of a log where
 * nothing was heard, and stopping at the first write error.
 */
#include "skellan/live/listening_session.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <limits>
#include <numbers>

#include "pass_generator.h"
#include "skellan/live/spectrum.h"
#include "skellan/telemetry/receiver_log_header.h"
#include "skellan/telemetry/utc_time.h"
#include "test_support.h"

namespace skellan::live {
namespace {

using test::DecodedFresh;

// The log name keeps only hours and minutes (2215Z); the second line's receive stamp, 22:15:19Z,
// is 12 s after this.
const UtcSeconds kStart = UtcFromCivil(2026, 12, 12, 22, 15, 7);

// Two telemetry lines with call-up and chatter around them; every test that counts expects exactly
// two complete lines.
std::string SentText() {
    return "RYRYRY\r\n" + test::TelemetryLine(1, {419, 756, 667, 826, 644, 897, 699, 697, 2, 581}) +
           "\r\nHI HI\r\n" +
           test::TelemetryLine(5, {442, 762, 674, 2, 503, 481, 500, 519, 798, 99}) + "\r\n";
}

TEST(ListeningSession, WritesTheLogAndFillsTheTableAsLinesArrive) {
    test::TempDir dir;
    Module1 module;
    test::RecordingDisplay display;
    test::FskSettings settings;
    settings.sampleRate = 48000;
    // The lock check below expects the receiver to find a mark near 1100 Hz on its own, since it
    // is never told these tones.
    settings.markHz = 1100, settings.spaceHz = 1950;
    settings.snrDb = 10;
    const std::vector<float> audio = test::Modulate(test::TeleprinterCodes(SentText()), settings);

    // The Skellan folder does not exist yet, so Start creates it and places the log inside.
    auto started =
        ListeningSession::Start(module, display, dir.File("Skellan"), kStart, 48000, "Line In");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ListeningSession>>(started));
    ListeningSession& session = *std::get<std::unique_ptr<ListeningSession>>(started);
    const std::string log = dir.File("Skellan/ao7-20261212-2215Z.txt");
    EXPECT_EQ(session.logPath(), log);
    EXPECT_EQ(module.CurrentLogPath, log);
    // Before any audio the status already names the log, with three spaces before the line count.
    EXPECT_EQ(display.status, log + "   (0 complete lines)");

    std::string received;
    int completeBeforeStop = 0;
    constexpr std::size_t kBlock = 960;  // 20 ms, as a sound card hands them over
    for (std::size_t at = 0; at < audio.size(); at += kBlock) {
        // The last block is shorter when the audio length is not a multiple of kBlock.
        const auto update =
            session.Push(std::span(audio).subspan(at, std::min(kBlock, audio.size() - at)));
        ASSERT_FALSE(update.error);
        for (const auto& c : update.characters) {
            received += c.character;
        }
        // newSampleLines counts only the lines completed by this push, so the running sum shows
        // the lines arrived during listening.
        completeBeforeStop += update.newSampleLines;
    }
    EXPECT_EQ(completeBeforeStop, 2);  // live, not only when listening stops
    EXPECT_EQ(display.status, log + "   (2 complete lines)");
    EXPECT_TRUE(session.lock().locked);
    EXPECT_NEAR(session.lock().markHz, 1100, 20);

    // Lines were heard, so Stop keeps the log.
    const ListeningSession::Update last = session.Stop();
    ASSERT_FALSE(last.error);
    EXPECT_FALSE(last.logRemoved);
    // Every line after the time it ended on the air: the second line of the first row ends
    // about 12 s into the pass.
    const std::string text = test::ReadFile(log);
    // With the receive prefixes stripped, the log is the listening header, a CRLF and exactly the
    // sent text.
    EXPECT_EQ(test::WithoutReceivePrefixes(text),
              FormatReceiverLogHeader(ReceiverLogHeader::Source::Listening, "Line In", kStart) +
                  "\r\n" + SentText());
    EXPECT_NE(text.find("\r\nRX (2026-12-12 22:15:19Z): -10419"), std::string::npos) << text;
    EXPECT_NE(received.find("HI HI"), std::string::npos);
    // The tables filled live must match a decode of the finished log in counts, values and the
    // time of each sample.
    const Module1 expected = DecodedFresh(log);
    for (int i = 0; i < kChannelCount; ++i) {
        ASSERT_EQ(module.Channels[i].Count, expected.Channels[i].Count) << i;
        ASSERT_EQ(module.Channels[i].Values, expected.Channels[i].Values) << i;
        for (int k = 1; k <= module.Channels[i].Count; ++k) {
            EXPECT_NE(module.Channels[i].Origin(k).time, kNoTime) << i;
            EXPECT_EQ(module.Channels[i].Origin(k).time, expected.Channels[i].Origin(k).time) << i;
        }
    }
    EXPECT_EQ(display.values[6], "13.96");
}

TEST(ListeningSession, NamesTheLogByItsStartAndNeverReplacesOne) {
    EXPECT_EQ(LogNameFor(kStart), "ao7-20261212-2215Z.txt");
    test::TempDir dir;
    Module1 module;
    NullDisplay display;
    // A log already holding this name is left untouched, and the new session takes the -2 suffix.
    test::WriteFile(dir.File("ao7-20261212-2215Z.txt"), "an earlier pass\r\n");
    auto second =
        ListeningSession::Start(module, display, dir.path().string(), kStart, 8000, "Line In");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ListeningSession>>(second));
    EXPECT_EQ(std::get<std::unique_ptr<ListeningSession>>(second)->logPath(),
              dir.File("ao7-20261212-2215Z-2.txt"));
    EXPECT_EQ(test::ReadFile(dir.File("ao7-20261212-2215Z.txt")), "an earlier pass\r\n");

    // A regular file where a folder is needed makes Start return a FileError carrying the system's
    // reason.
    test::WriteFile(dir.File("file"), "");
    auto refused =
        ListeningSession::Start(module, display, dir.File("file/Skellan"), kStart, 8000, "Line In");
    ASSERT_TRUE(std::holds_alternative<FileError>(refused));
    EXPECT_EQ(std::get<FileError>(refused).reason, "Not a directory");
}

// A sound card may hand over a block of garbage: it costs no more than that block, in the
// receiver and in the waterfall alike.
TEST(ListeningSession, ABadBlockCostsNoMoreThanThatBlock) {
    test::TempDir dir;
    Module1 module;
    NullDisplay display;
    test::FskSettings settings;
    settings.sampleRate = 48000;
    settings.snrDb = 10;
    const std::string sent = SentText();
    const std::vector<int> codes = test::TeleprinterCodes(sent);
    const std::vector<float> audio = test::Modulate(codes, settings);
    auto started =
        ListeningSession::Start(module, display, dir.path().string(), kStart, 48000, "Line In");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ListeningSession>>(started));
    ListeningSession& session = *std::get<std::unique_ptr<ListeningSession>>(started);
    Spectrum spectrum(48000);

    constexpr std::size_t kBlock = 960;
    // In the call-up, and in the chatter between the two telemetry lines.
    const std::size_t chatter = sent.find("HI HI") + 4;
    // Block numbers for the two damaged blocks. The first is 1.5 s in: 72000 samples / 960 gives
    // block 75. The second turns the chatter's character index into seconds at 7.5 bits per
    // character and 45.45 baud, adds 1 s, and converts that to a block number.
    const std::vector<std::size_t> bad = {
        static_cast<std::size_t>(1.5 * 48000) / kBlock,
        static_cast<std::size_t>((1 + static_cast<double>(chatter) * 7.5 / 45.45) * 48000) /
            kBlock};
    int complete = 0;
    std::vector<float> block;
    for (std::size_t at = 0, number = 0; at < audio.size(); at += kBlock, ++number) {
        block.assign(
            audio.begin() + static_cast<std::ptrdiff_t>(at),
            audio.begin() + static_cast<std::ptrdiff_t>(std::min(at + kBlock, audio.size())));
        if (std::find(bad.begin(), bad.end(), number) != bad.end()) {
            // The block becomes all NaN, with one infinity and one huge finite value, so every
            // kind of non-finite and overflowing input is present.
            std::fill(block.begin(), block.end(), std::numeric_limits<float>::quiet_NaN());
            block[7] = std::numeric_limits<float>::infinity();
            block[9] = 1e30f;
        }
        complete += session.Push(block).newSampleLines;
        // The same block also goes to a separate Spectrum, and no level in any row it returns may
        // be NaN or infinite.
        for (const std::vector<float>& row : spectrum.Push(block)) {
            for (const float level : row) {
                ASSERT_TRUE(std::isfinite(level));
            }
        }
    }
    complete += session.Stop().newSampleLines;
    // Both lines still complete, so each bad block cost only its own span of audio.
    EXPECT_EQ(complete, 2);
    const std::string log = test::ReadFile(session.logPath());
    EXPECT_NE(log.find(test::TelemetryLine(1, {419, 756, 667, 826, 644, 897, 699, 697, 2, 581})),
              std::string::npos);
    EXPECT_NE(log.find(test::TelemetryLine(5, {442, 762, 674, 2, 503, 481, 500, 519, 798, 99})),
              std::string::npos);
}

TEST(ListeningSession, RefusesARateTheReceiverCannotReadAndWritesNoLog) {
    test::TempDir dir;
    Module1 module;
    NullDisplay display;
    auto refused =
        ListeningSession::Start(module, display, dir.path().string(), kStart, 4000, "Line In");
    ASSERT_TRUE(std::holds_alternative<FileError>(refused));
    EXPECT_EQ(std::get<FileError>(refused).reason,
              "sample rate 4000 Hz: Skellan reads recordings of 8 kHz or more");
    // The rate is refused before anything is written: the folder stays empty.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ListeningSession, LeavesNoLogWhenNothingWasHeard) {
    test::TempDir dir;
    Module1 module;
    test::RecordingDisplay display;
    auto started = ListeningSession::Start(module, display, dir.path().string(), kStart, 8000, "");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ListeningSession>>(started));
    ListeningSession& session = *std::get<std::unique_ptr<ListeningSession>>(started);
    const std::string log = session.logPath();
    EXPECT_EQ(display.status, log + "   (0 complete lines)");  // named while listening
    // 5 s of silence (40000 zero samples) produces no complete line.
    ASSERT_FALSE(session.Push(std::vector<float>(8000 * 5, 0.0f)).error);
    const ListeningSession::Update last = session.Stop();
    EXPECT_FALSE(last.error);
    // A session that heard nothing deletes its log and clears both the module's log path and the
    // status.
    EXPECT_TRUE(last.logRemoved);
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_EQ(module.CurrentLogPath, "");
    EXPECT_EQ(display.status, "");
}

// A log that cannot be written (here: beyond the largest file this process may write)
// ends the session at once, so that no later line follows a lost one, and keeps what it
// holds.
TEST(ListeningSession, StopsAtAWriteErrorAndKeepsTheLog) {
    test::TempDir dir;
    Module1 module;
    NullDisplay display;
    test::FskSettings settings;
    settings.sampleRate = 8000;
    const std::vector<float> audio = test::Modulate(test::TeleprinterCodes(SentText()), settings);
    auto started = ListeningSession::Start(module, display, dir.path().string(), kStart, 8000, "");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ListeningSession>>(started));
    ListeningSession& session = *std::get<std::unique_ptr<ListeningSession>>(started);
    const std::string log = session.logPath();
    const std::string header = test::ReadFile(log);

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // With SIGXFSZ ignored, a write beyond RLIMIT_FSIZE fails with an error instead of ending the
    // process.
    const auto signalBefore = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // The limit is the header's size, so the first write of a decoded line fails.
    small.rlim_cur = header.size();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::optional<FileError> error;
    constexpr std::size_t kBlock = 160;
    // The loop ends at the first error, which the test checks is reported against the log's path.
    for (std::size_t at = 0; at < audio.size() && !error; at += kBlock) {
        const std::size_t size = std::min(kBlock, audio.size() - at);
        error = session.Push(std::span(audio).subspan(at, size)).error;
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, signalBefore);

    ASSERT_TRUE(error);
    EXPECT_EQ(error->path, log);
    EXPECT_TRUE(session.stopped());
    const ListeningSession::Update last = session.Stop();
    EXPECT_FALSE(last.logRemoved);
    // The log still holds exactly the header, and unlike the silent case it is kept and still
    // named in the module.
    EXPECT_EQ(test::ReadFile(log), header);
    EXPECT_EQ(module.CurrentLogPath, log);
}

TEST(Spectrum, ShowsATone) {
    // The test reads bin k as k × 4000 / 200 Hz and expects ten rows from one second of audio.
    Spectrum spectrum(8000, 4000, 200, 0.1);
    std::vector<float> tone(8000);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<float>(
            std::sin(2 * std::numbers::pi * 1275 * static_cast<double>(i) / 8000));
    }
    const auto rows = spectrum.Push(tone);
    ASSERT_EQ(rows.size(), 10u);
    const std::vector<float>& row = rows.back();
    const auto peak = std::max_element(row.begin(), row.end()) - row.begin();
    // 1275 Hz / 20 Hz per bin is bin 63.75, so the peak must land in bin 63 or 64.
    EXPECT_NEAR(static_cast<double>(peak) * 4000 / 200, 1275, 20);
    // Bin 10 lies far from the tone and must stand more than 40 below the peak.
    EXPECT_GT(row[static_cast<std::size_t>(peak)], row[10] + 40);
}

}  // namespace
}  // namespace skellan::live
