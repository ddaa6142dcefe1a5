/*
 * Exercises the archive through both stores and through SQLite files alone. Each ArchiveTest case
 * runs once per Store, as set by INSTANTIATE_TEST_SUITE_P, each time on a fresh archive. The
 * fixture writes log text into the fixture's temporary folder before importing it, so a file
 * imported again under the same name is overwritten in place. Checks go through SampleCount,
 * Samples, Passes, Sources and Check. The ArchiveFileTest and ArchiveMigrationTest cases open
 * SQLite files directly to test refusal, permissions, read-only use, salvage, migration and path
 * choice.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <variant>

#include "archive_stores.h"
#include "skellan/archive/archive.h"
#include "skellan/archive/archive_files.h"
#include "skellan/telemetry/calibration.h"
#include "skellan/telemetry/receive_prefix.h"
#include "skellan/telemetry/receiver_log_header.h"
#include "skellan/telemetry/utc_time.h"
#include "test_support.h"

namespace skellan::test {
namespace {

using archive::Archive;
using archive::ImportResult;
using Status = archive::ImportResult::Status;

// Looks up, in the shared DecodeTable, the channel that a row's group is decoded into.
int ChannelOf(int row, int group) {
    return DecodeTable[static_cast<std::size_t>(row)][static_cast<std::size_t>(group)].target;
}

// One frame (six lines, 60 samples) of values that differ with `offset`.
std::string FrameOf(int offset) {
    return Frame(FrameValues(offset));
}

class ArchiveTest : public ::testing::TestWithParam<Store> {
  protected:
    // fresh_ is declared before archive_, so the store exists before it is opened; archive_ is
    // null if opening failed.
    ArchiveTest() : fresh_(GetParam()), archive_(fresh_.Open()) {}

    // Importing again under a name already used overwrites the earlier file, which the tests use
    // to make a log grow.
    ImportResult Import(const std::string& name, const std::string& text,
                        const std::string& station = "DL0ABC") {
        const std::string path = fresh_.dir().File(name);
        WriteFile(path, text);
        archive::ImportOptions options;
        options.station = station;
        return archive_->ImportFile(path, options);
    }

    std::int64_t Count(const archive::Selection& selection = {}) {
        std::int64_t count = 0;
        archive_->Samples(selection, [&](const archive::StoredSample&) {
            ++count;
            return true;
        });
        return count;
    }

    FreshArchive fresh_;
    std::unique_ptr<Archive> archive_;
};

TEST_P(ArchiveTest, KeepsEverySampleOfALogWithItsRawReadingPlaceAndSource) {
    std::string log;
    // Ten frames of six lines give 60 lines and 600 samples. The "QRM QRM" chatter lines between
    // frames count as neither.
    for (int frame = 0; frame < 10; ++frame) {  // 600 samples: past a channel's 300
        log += "QRM QRM\r\n" + FrameOf(frame);
    }
    const ImportResult result = Import("pass.txt", log);
    ASSERT_EQ(result.status, Status::Added) << result.reason;
    EXPECT_EQ(result.lines, 60);
    EXPECT_EQ(result.samples, 600);
    EXPECT_EQ(archive_->SampleCount(), 600);

    std::vector<archive::StoredSample> samples;
    archive::Selection zero;
    zero.channels = {0};
    archive_->Samples(zero, [&](const archive::StoredSample& sample) {
        samples.push_back(sample);
        return true;
    });
    ASSERT_EQ(samples.size(), 10u);  // channel 0 is group 0 of row 0, once a frame
    EXPECT_EQ(samples[0].place, 0);
    EXPECT_EQ(samples[0].raw, FrameValues(0)[0][0]);
    EXPECT_TRUE(samples[0].approximate);  // a plain log says nothing of when
    EXPECT_EQ(samples[0].station, "DL0ABC");
    EXPECT_EQ(samples[0].sourcePath, fresh_.dir().File("pass.txt"));
    // The hash is checked only for its length of 64 characters.
    EXPECT_EQ(samples[0].sourceHash.size(), 64u);
    // Lines without a time are spread back from the log's last write, in their order.
    for (std::size_t i = 1; i < samples.size(); ++i) {
        EXPECT_LT(samples[i - 1].time, samples[i].time);
    }
    EXPECT_EQ(archive_->Check(), "ok");
}

TEST_P(ArchiveTest, StoresNothingTwiceHoweverALogComesAgain) {
    // Two frames: 12 lines and 120 samples, the running total the cases below add to.
    const std::string first = FrameOf(0) + FrameOf(1);
    ASSERT_EQ(Import("pass.txt", first).samples, 120);

    struct Case {
        const char* what;
        std::string name;
        std::string text;
        Status status;
        std::int64_t added;
    };
    const Case cases[] = {
        {"the same log again", "pass.txt", first, Status::AlreadyKnown, 0},
        {"a copy under another name", "copy.txt", first, Status::AlreadyKnown, 0},
        {"a copy with other line ends and chatter", "unix.txt",
         "hello\n" + std::string(first).erase(0, 0) + "QRZ?\n", Status::AlreadyKnown, 0},
        {"a longer copy", "longer.txt", first + FrameOf(2), Status::Added, 60},
        {"the longer copy grown again", "longer.txt", first + FrameOf(2) + FrameOf(3),
         Status::Added, 60},
    };
    // The running total goes 120, 120, 120, 120, 180, 240, since only the two longer copies add
    // anything: one new frame, 60 samples, each.
    std::int64_t expected = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.text;
        // The line-ends case is picked by its description. Its text loses every '\r' here, because
        // the erase(0, 0) in its entry leaves the string unchanged.
        if (std::string(c.what).find("line ends") != std::string::npos) {
            std::string unix;
            for (const char ch : text) {
                if (ch != '\r') {
                    unix += ch;
                }
            }
            text = unix;
        }
        const ImportResult result = Import(c.name, text);
        EXPECT_EQ(result.status, c.status) << result.reason;
        EXPECT_EQ(result.samples, c.added);
        expected += c.added;
        EXPECT_EQ(archive_->SampleCount(), expected);
        // Counting through Samples must agree with SampleCount after each case.
        EXPECT_EQ(Count(), expected);
    }
    EXPECT_EQ(archive_->Check(), "ok");
}

TEST_P(ArchiveTest, TellsPassesWithTheSameLinesApart) {
    // Identical telemetry lines in two passes: in a plain log a line is known by the lines
    // before it, in a receive log by its time.
    const std::string shared = FrameOf(5);
    // a.txt and b.txt each add all 120 samples: the shared frame follows a different frame in
    // each, so its lines are new both times.
    ASSERT_EQ(Import("a.txt", FrameOf(1) + shared).samples, 120);
    EXPECT_EQ(Import("b.txt", FrameOf(2) + shared).samples, 120);
    // Both copies of the frame are new here, because the first has no lines before it and the
    // second has the first before it.
    EXPECT_EQ(Import("c.txt", shared + shared).samples, 120) << "a frame repeated in one log";

    const std::string early = ReceiveLog(shared, 0);
    const std::string late = ReceiveLog(shared, 30);
    EXPECT_EQ(Import("rx-early.txt", early).samples, 60);
    EXPECT_EQ(Import("rx-late.txt", late).samples, 60);
    // A receive log cut out of a longer one, or two joined: known by the times.
    EXPECT_EQ(Import("rx-both.txt", early + late).status, Status::AlreadyKnown);
    // 360 samples from the three plain logs plus 60 from each receive log.
    EXPECT_EQ(archive_->SampleCount(), 480);

    std::vector<archive::StoredSample> timed;
    archive::Selection evening;
    evening.channels = {0};
    evening.from = UtcFromCivil(2026, 12, 12, 22, 0);
    evening.to = UtcFromCivil(2026, 12, 12, 23, 0);
    // Only timed samples are kept. The approximate ones from plain logs may fall in the selected
    // hour too.
    archive_->Samples(evening, [&](const archive::StoredSample& sample) {
        if (!sample.approximate) {
            timed.push_back(sample);
        }
        return true;
    });
    // One channel-0 sample from each receive log, at the times their offsets give.
    ASSERT_EQ(timed.size(), 2u);
    EXPECT_EQ(timed[0].time, UtcFromCivil(2026, 12, 12, 22, 0));
    EXPECT_EQ(timed[1].time, UtcFromCivil(2026, 12, 12, 22, 30));
}

TEST_P(ArchiveTest, KeepsTheSameLinesOfTwoStations) {
    const std::string log = ReceiveLog(FrameOf(0), 0);
    EXPECT_EQ(Import("mine.txt", log, "DL0ABC").samples, 60);
    EXPECT_EQ(Import("theirs.txt", log, "G4XYZ").samples, 60);
    // The second station's copy is stored in full, but the first station's own log again is known.
    EXPECT_EQ(Import("mine-again.txt", log, "DL0ABC").status, Status::AlreadyKnown);
    EXPECT_EQ(archive_->Stations(), (std::vector<std::string>{"DL0ABC", "G4XYZ"}));
    EXPECT_EQ(Count(), 120);
    archive::Selection one;
    one.station = "G4XYZ";
    EXPECT_EQ(Count(one), 60);
    EXPECT_EQ(archive_->Passes({}).size(), 2u);
    EXPECT_EQ(archive_->Passes(one).size(), 1u);
}

TEST_P(ArchiveTest, GroupsLinesIntoPassesWithTheirChannelsStatistics) {
    // Two receive logs 20 minutes apart make one pass, one an hour later another.
    std::string first;
    for (int frame = 0; frame < 3; ++frame) {
        first += FrameOf(frame);
    }
    // Three frames, 180 samples. With two.txt's single frame this first pass holds 240 samples
    // from two sources.
    ASSERT_EQ(Import("one.txt", ReceiveLog(first, 0)).status, Status::Added);
    ASSERT_EQ(Import("two.txt", ReceiveLog(FrameOf(7), 38)).status, Status::Added);
    ASSERT_EQ(Import("three.txt", ReceiveLog(FrameOf(9), 100)).status, Status::Added);
    const std::vector<archive::Pass> passes = archive_->Passes({});
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0].start, UtcFromCivil(2026, 12, 12, 22, 0));
    EXPECT_EQ(passes[0].end, UtcFromCivil(2026, 12, 12, 22, 43));
    EXPECT_EQ(passes[0].samples, 240);
    EXPECT_EQ(passes[0].sources.size(), 2u);
    EXPECT_EQ(passes[0].sources[0], fresh_.dir().File("one.txt"));
    EXPECT_FALSE(passes[0].approximate);
    EXPECT_EQ(passes[1].samples, 60);
    ASSERT_EQ(passes[0].channels.size(), static_cast<std::size_t>(kChannelCount));
    const archive::ChannelStats& zero = passes[0].channels[0];
    // Channel 0 comes once a frame, and the first pass has four frames: three from one.txt, one
    // from two.txt.
    EXPECT_EQ(zero.count, 4);
    EXPECT_LE(zero.min, zero.mean);
    EXPECT_LE(zero.mean, zero.max);

    // A plot reads at most one value pair per column, from the samples or the summaries.
    const auto [from, to] = *archive_->Span();
    archive::Selection six;
    six.channels = {6};
    const std::int64_t stored = Count(six);
    // Five frames are stored, three plus one plus one, each with two rows carrying channel 6: 10
    // samples.
    EXPECT_EQ(stored, 10);  // two rows carry channel 6
    for (const int columns : {3, 50, 1000}) {
        // The range starts a year of seconds (86400 × 365) before the archive's span. The column
        // counts must still add up to the stored samples.
        const auto series = archive_->Series(6, from - 86400 * 365, to, columns);
        EXPECT_LE(series.size(), static_cast<std::size_t>(columns));
        std::int64_t counted = 0;
        for (const archive::Column& column : series) {
            EXPECT_LE(column.min, column.max);
            counted += column.count;
        }
        EXPECT_EQ(counted, stored);
        // Within the passes, from the samples themselves.
        std::int64_t near = 0;
        for (const archive::Column& column : archive_->Series(6, from, to, columns)) {
            near += column.count;
        }
        EXPECT_EQ(near, stored);
    }
    // A time 100 s into the span finds a channel-6 sample within the 600 s window. A time far
    // before the span finds none.
    const auto nearest = archive_->Nearest(6, from + 100, 600);
    ASSERT_TRUE(nearest.has_value());
    EXPECT_EQ(nearest->channel, 6);
    EXPECT_EQ(archive_->Nearest(6, from - 100000, 600), std::nullopt);
}

TEST_P(ArchiveTest, StoresNothingOfACancelledOrUnreadableSource) {
    const std::string path = fresh_.dir().File("pass.txt");
    WriteFile(path, FrameOf(0) + FrameOf(1));
    archive::ImportOptions options;
    options.station = "DL0ABC";
    // The progress callback lets the import go on while under half done and stops it after that.
    EXPECT_EQ(archive_->ImportFile(path, options, [](double done) { return done < 0.5; }).status,
              Status::Cancelled);
    EXPECT_EQ(archive_->SampleCount(), 0);
    EXPECT_TRUE(archive_->Sources().empty());

    const ImportResult missing = archive_->ImportFile(fresh_.dir().File("none.txt"), options);
    EXPECT_EQ(missing.status, Status::Failed);
    EXPECT_NE(missing.reason.find("none.txt"), std::string::npos) << missing.reason;

    // Had the cancelled import left its source behind, this import would report the file as
    // already known instead of storing all 120 samples.
    EXPECT_EQ(archive_->ImportFile(path, options).samples, 120) << "a cancel leaves no trace";
}

TEST_P(ArchiveTest, WritesABackupThatOpensAsAnArchive) {
    ASSERT_EQ(Import("pass.txt", ReceiveLog(FrameOf(0), 0)).samples, 60);
    const std::string copy = fresh_.dir().File("backup.sqlite");
    archive_->Backup(copy);
    // The second backup to the same path replaces the first, since nothing has been written to it
    // yet.
    archive_->Backup(copy);  // an earlier backup may be replaced
    // A restored backup is an archive like any other, journaled as one.
    EXPECT_EQ(ReadFile(copy).substr(18, 2), std::string("\x02\x02", 2)) << "in WAL mode";
    {
        auto reopened = Archive::Open(copy);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Archive>>(reopened));
        Archive& backup = *std::get<std::unique_ptr<Archive>>(reopened);
        EXPECT_EQ(backup.SampleCount(), 60);
        EXPECT_EQ(backup.Passes({}).size(), 1u);
        EXPECT_EQ(backup.Check(), "ok");
        // Once written to, it is an archive in use, which no backup replaces.
        const std::string more = fresh_.dir().File("more.txt");
        WriteFile(more, ReceiveLog(FrameOf(1), 60));
        archive::ImportOptions options;
        options.station = "DL0ABC";
        ASSERT_EQ(backup.ImportFile(more, options).samples, 60);
    }
    const std::string inUse = ReadFile(copy);
    // Once the copy has been imported into, a backup to its path goes to the next free numbered
    // name and leaves the copy's bytes as they were.
    EXPECT_EQ(archive_->Backup(copy).path, fresh_.dir().File("backup-2.sqlite"));
    EXPECT_EQ(ReadFile(copy), inUse);

    const std::string notes = fresh_.dir().File("notes.txt");
    WriteFile(notes, "my notes\n");
    // A file that is not an archive is never overwritten either; the backup takes a numbered name
    // beside it.
    EXPECT_EQ(archive_->Backup(notes).path, fresh_.dir().File("notes-2.txt"));
    EXPECT_EQ(ReadFile(notes), "my notes\n");
    // This check runs only when shared() is false.
    if (!archive_->shared()) {
        EXPECT_EQ(archive_->Backup(fresh_.target()).path, fresh_.dir().File("archive-2.sqlite"))
            << "the archive itself is never replaced";
    }
}

// A log that is followed as it grows is one source, and each store reads only what came since.
TEST_P(ArchiveTest, StoresAFollowedLogAsItGrowsIntoOneSource) {
    const std::string path = fresh_.dir().File("ao7.txt");
    archive::ImportOptions following;
    following.station = "DL0ABC";
    following.kind = "followed log";
    std::string log;
    for (int frame = 0; frame < 4; ++frame) {
        log += FrameOf(frame);
        // Each write leaves an unfinished line at the end. Every import must store just the one
        // new frame, 60 samples, neither rereading earlier lines nor taking the partial one.
        WriteFile(path, log + "-00468-01821-0");  // and a line still being written
        const ImportResult result = archive_->ImportFile(path, following);
        ASSERT_EQ(result.status, Status::Added) << result.reason;
        EXPECT_EQ(result.samples, 60) << frame;
    }
    EXPECT_EQ(archive_->Sources().size(), 1u);
    EXPECT_EQ(archive_->SampleCount(), 240);
    EXPECT_EQ(archive_->ImportFile(path, following).status, Status::AlreadyKnown);
    EXPECT_EQ(archive_->Sources().size(), 1u);

    // Replaced by a new day's log: a new source.
    WriteFile(path, FrameOf(8));
    EXPECT_EQ(archive_->ImportFile(path, following).samples, 60);
    EXPECT_EQ(archive_->Sources().size(), 2u);
    // The whole of the first log, imported as a log: nothing new.
    WriteFile(fresh_.dir().File("copy.txt"), log);
    // All four frames are already stored, so the same text imported as a plain log adds nothing.
    // The total stays 240 + 60 = 300.
    EXPECT_EQ(Import("copy.txt", log).samples, 0);
    EXPECT_EQ(Count(), 300);
    EXPECT_EQ(archive_->Check(), "ok");
}

// Lines that do not say when they came take their time from what does: a line without its
// prefix in a receive log from the line before, a recording's text that counts from an
// unknown start from when the recording was written.
TEST_P(ArchiveTest, DatesLinesWithoutATimeOfTheirOwnFromWhatTellsIt) {
    std::string log = ReceiveLog(FrameOf(0), 0);
    // Removes the time prefix of the line stamped two minutes after the start, so that line must
    // take the time of the line before it.
    const std::size_t third = log.find("RX (2026-12-12 22:02Z): ");
    log.erase(third, std::string("RX (2026-12-12 22:02Z): ").size());
    ASSERT_EQ(Import("rx.txt", log).samples, 60);
    archive::Selection row2;
    row2.channels = {ChannelOf(2, 0)};
    std::vector<archive::StoredSample> samples;
    archive_->Samples(row2, [&](const archive::StoredSample& sample) {
        samples.push_back(sample);
        return true;
    });
    // One frame holds one sample of row 2's first group, the line whose prefix was removed.
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].time, UtcFromCivil(2026, 12, 12, 22, 1));
    EXPECT_TRUE(samples[0].approximate);
    EXPECT_EQ(archive_->Passes({}).size(), 1u);

    // The recording was written at 2026-11-02 20:10:00; its last line ended 600 s in.
    const std::string recording = fresh_.dir().File("pass.wav");
    WriteFile(recording, "RIFF");
    const UtcSeconds written = UtcFromCivil(2026, 11, 2, 20, 10);
    std::filesystem::last_write_time(
        recording, std::filesystem::file_time_type::clock::from_sys(
                       std::chrono::system_clock::time_point(std::chrono::seconds(written))));
    // The header says the text comes from a recording without giving a start time, so only the
    // recording's write time can place the lines.
    std::string text =
        FormatReceiverLogHeader(ReceiverLogHeader::Source::Recording, "pass.wav", kNoTime) + "\r\n";
    std::istringstream lines(FrameOf(3));
    // Six lines at 540, 552, 564, 576, 588 and 600 seconds. The last, at 600 s, lands on the write
    // time, and the first on written − 600 + 540, 60 s before it.
    int seconds = 540;
    for (std::string line; std::getline(lines, line); seconds += 12) {
        text += FormatReceivePrefix(kNoTime, seconds) + line + "\n";
    }
    ASSERT_EQ(Import("pass.wav.txt", text).samples, 60);
    archive::Selection november;
    // The upper bound keeps out the receive-log samples stored earlier in this test, leaving only
    // the recording's.
    november.to = UtcFromCivil(2026, 11, 30, 0, 0);
    std::set<UtcSeconds> times;
    archive_->Samples(november, [&](const archive::StoredSample& sample) {
        EXPECT_TRUE(sample.approximate);
        times.insert(sample.time);
        return true;
    });
    ASSERT_EQ(times.size(), 6u);
    EXPECT_EQ(*times.begin(), written - 600 + 540);
    EXPECT_EQ(*times.rbegin(), written);
}

// What is not a whole telemetry log of its own is not stored as one.
TEST_P(ArchiveTest, StoresOnlyWholeLinesOfLogs) {
    // A log still being written: its last line waits for its end, though it is complete as
    // far as its columns go.
    std::string whole = ReceiveLog(FrameOf(0), 0);
    // Drops the closing marker and all after it, so the file reads like a log still being written.
    whole.erase(whole.find("--- Logging stopped"));
    // Cutting the last three characters leaves the sixth line unfinished: five lines are stored.
    const std::string cut = whole.substr(0, whole.size() - 3);
    ImportResult result = Import("growing.txt", cut);
    ASSERT_EQ(result.status, Status::Added) << result.reason;
    EXPECT_EQ(result.lines, 5);
    result = Import("growing.txt", whole);
    // Imported whole, only the sixth line is new, with its 10 samples, a sixth of the frame's 60.
    EXPECT_EQ(result.lines, 1);
    EXPECT_EQ(result.samples, 10);
    EXPECT_EQ(Import("growing.txt", whole).status, Status::AlreadyKnown);
    EXPECT_EQ(archive_->SampleCount(), 60);

    // A report repeats the log's lines after a header of its own.
    const std::string report =
        "Skellan\r\n" + std::string(60, '-') + "\r\ncomplete lines:\r\n\r\n" + FrameOf(5);
    // The header before the lines makes this a report rather than a log, and nothing of it is
    // stored.
    result = Import("pass.tlm", report);
    EXPECT_EQ(result.status, Status::NotALog);
    EXPECT_NE(result.reason.find("report"), std::string::npos) << result.reason;
    EXPECT_EQ(archive_->SampleCount(), 60);
    EXPECT_EQ(archive_->Check(), "ok");
}

INSTANTIATE_TEST_SUITE_P(Stores, ArchiveTest, ::testing::Values(Store::Sqlite, Store::Postgres),
                         [](const auto& info) { return StoreName(info.param); });

// What a file that is not a usable archive gets: a clear reason, and its bytes untouched.
TEST(ArchiveFileTest, RefusesFilesItCannotUseAndLeavesThemAlone) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    std::string newer;
    {
        const std::string path = dir.File("newer.sqlite");
        {
            auto opened = Archive::Open(path);
            ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Archive>>(opened));
        }
        // Makes an archive claim a schema version above any this build knows. This needs the
        // sqlite3 command-line tool, and the command must return 0.
        ASSERT_EQ(std::system(("sqlite3 '" + path +
                               "' \"UPDATE meta SET value = '99' WHERE key = 'schema_version'\"")
                                  .c_str()),
                  0);
        newer = ReadFile(path);
    }
    std::string foreign;
    {
        const std::string path = dir.File("foreign.sqlite");
        // A valid SQLite file with only an unrelated table.
        ASSERT_EQ(std::system(("sqlite3 '" + path + "' 'CREATE TABLE notes (text TEXT)'").c_str()),
                  0);
        foreign = ReadFile(path);
    }
    std::string damaged = newer;
    // Overwrites 512 bytes from offset 4096 of the newer archive's bytes, without touching the
    // header before them.
    for (std::size_t i = 4096; i < damaged.size() && i < 4096 + 512; ++i) {
        damaged[i] = static_cast<char>(0xA5);
    }
    const Case cases[] = {
        {"a text file", "not a database\n", "not an SQLite database"},
        {"another program's database", foreign, "not a Skellan archive"},
        {"a newer archive", newer, "newer Skellan"},
        {"a damaged archive", damaged, "damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case reuses one path, so each case's journal files are removed with it at the end.
        const std::string path = dir.File("case.sqlite");
        WriteFile(path, c.bytes);
        auto opened = Archive::Open(path);
        if (auto* error = std::get_if<archive::ArchiveError>(&opened)) {
            EXPECT_NE(std::string(error->what()).find(c.reason), std::string::npos)
                << error->what();
            // The reason must also name the refused file.
            EXPECT_NE(std::string(error->what()).find(path), std::string::npos);
        } else {
            // Damage that the first look cannot see shows in a full check.
            Archive& archive = *std::get<std::unique_ptr<Archive>>(opened);
            EXPECT_NE(archive.Check(), "ok");
        }
        // Whether refused or opened, the file's bytes must come back unchanged.
        EXPECT_EQ(ReadFile(path), c.bytes);
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
    }
}

// An archive of the first release holds a row a sample; brought up to date it gives every
// sample as it did, and knows every line it held.
TEST(ArchiveMigrationTest, BringsAFirstReleaseArchiveUpToDateKeepingEverySample) {
    TempDir dir;
    const std::string path = dir.File("archive.sqlite");
    // Works on a copy, so the stored first-release archive is never changed.
    std::filesystem::copy_file(SKELLAN_ARCHIVE_TEST_DATA "/version1.sqlite", path);
    auto opened = Archive::Open(path);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Archive>>(opened))
        << std::get<archive::ArchiveError>(opened).what();
    Archive& archive = *std::get<std::unique_ptr<Archive>>(opened);
    std::string csv;
    archive::WriteSamplesCsv(archive, {}, [&](const std::string& row) {
        csv += row;
        return true;
    });
    // The same samples, the callsign now as it is typed everywhere.
    std::string expected = ReadFile(SKELLAN_ARCHIVE_TEST_DATA "/version1-export.csv");
    // Replaces the lowercase callsign field by the uppercase one. Searching again from the same
    // place is enough, because the replaced text no longer matches.
    for (std::size_t at = 0; (at = expected.find(",dl0abc,", at)) != std::string::npos;) {
        expected.replace(at, 8, ",DL0ABC,");
    }
    EXPECT_TRUE(csv == expected) << "the export differs from the first release's";
    const std::vector<archive::Pass> passes = archive.Passes({});
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_EQ(passes[0].sources, (std::vector<std::string>{"a.txt", "short.txt"}));
    EXPECT_EQ(passes[0].samples, 710);
    EXPECT_TRUE(passes[0].approximate);
    EXPECT_EQ(archive.Check(), "ok");

    // The logs it was made of (the example logs; short.txt was the first 40 lines of
    // a.txt), again under other names: nothing twice; a longer copy adds its new lines.
    const std::string plain = ReadFile(SKELLAN_EXAMPLES "/pass.txt");
    const std::string received = ReadFile(SKELLAN_EXAMPLES "/pass-rx.txt");
    struct Case {
        const char* name;
        std::string text;
        const char* station;
        ImportResult::Status status;
        std::int64_t samples;
    };
    // The two copies are passed the lowercase station, yet the first is still expected to be
    // known. The longer copy adds one frame, 60 samples.
    const Case cases[] = {
        {"copy.txt", plain + "\r\n", "dl0abc", Status::AlreadyKnown, 0},
        {"rx-copy.txt", "QRZ?\n" + received, "G4XYZ", Status::AlreadyKnown, 0},
        {"longer.txt", plain + FrameOf(3), "dl0abc", Status::Added, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir.File(c.name), c.text);
        archive::ImportOptions options;
        options.station = c.station;
        const ImportResult result = archive.ImportFile(dir.File(c.name), options);
        EXPECT_EQ(result.status, c.status) << result.reason;
        EXPECT_EQ(result.samples, c.samples);
    }
    // 2130 samples from the first-release archive plus the longer copy's new frame.
    EXPECT_EQ(archive.SampleCount(), 2130 + 60);
    EXPECT_EQ(archive.Check(), "ok");
}

// The archive is the user's alone, and one opened to be read is never written.
TEST(ArchiveFileTest, KeepsItsFileToItsUserAndReadsWithoutWriting) {
    TempDir dir;
    // The archive's folder is nested two levels inside a folder that does not exist yet, and Open
    // creates it.
    const std::string folder = dir.File("data/skellan");
    const std::string path = folder + "/archive.sqlite";
    {
        auto opened = Archive::Open(path);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Archive>>(opened));
        WriteFile(dir.File("pass.txt"), ReceiveLog(FrameOf(0), 0));
        archive::ImportOptions options;
        options.station = "DL0ABC";
        ASSERT_EQ(std::get<std::unique_ptr<Archive>>(opened)
                      ->ImportFile(dir.File("pass.txt"), options)
                      .samples,
                  60);
    }
    const auto mode = [](const std::string& file) {
        return std::filesystem::status(file).permissions() & std::filesystem::perms::all;
    };
    // Only the owner may use the folder (0700) and read or write the file (0600).
    EXPECT_EQ(mode(folder), std::filesystem::perms::owner_all);
    EXPECT_EQ(mode(path), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const std::string before = ReadFile(path);
    archive::OpenOptions readOnly;
    readOnly.readOnly = true;
    auto opened = Archive::Open(path, readOnly);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Archive>>(opened));
    Archive& archive = *std::get<std::unique_ptr<Archive>>(opened);
    EXPECT_FALSE(archive.writable());
    EXPECT_EQ(archive.SampleCount(), 60);
    WriteFile(dir.File("more.txt"), ReceiveLog(FrameOf(1), 60));
    archive::ImportOptions options;
    options.station = "DL0ABC";
    // A read-only archive refuses an import by throwing ArchiveError, and its file is unchanged
    // afterwards.
    EXPECT_THROW(archive.ImportFile(dir.File("more.txt"), options), archive::ArchiveError);
    EXPECT_EQ(ReadFile(path), before);
}

// A damaged archive is only read from then on, and what can be read is copied into a new one.
TEST(ArchiveFileTest, NeverWritesADamagedArchiveAndSalvagesWhatCanBeRead) {
    TempDir dir;
    const std::string path = dir.File("archive.sqlite");
    std::string log;
    // Frame values cycle every 100 frames. In a plain log each repeat follows different lines, so
    // all 400 frames, 24000 samples, are stored.
    for (int frame = 0; frame < 400; ++frame) {
        log += FrameOf(frame % 100);
    }
    WriteFile(dir.File("long.txt"), log);
    archive::ImportOptions options;
    options.station = "DL0ABC";
    {
        auto opened = Archive::Open(path);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Archive>>(opened));
        ASSERT_EQ(std::get<std::unique_ptr<Archive>>(opened)
                      ->ImportFile(dir.File("long.txt"), options)
                      .samples,
                  24000);
    }
    // A page in the middle of the lines, overwritten.
    std::string bytes = ReadFile(path);
    // The file must exceed 40 pages of 4096 bytes, so the overwritten 21st page lies in the middle
    // of the data.
    ASSERT_GT(bytes.size(), 40u * 4096);
    for (std::size_t i = 20 * 4096; i < 21 * 4096; ++i) {
        bytes[i] = static_cast<char>(0xA5);
    }
    WriteFile(path, bytes);

    {
        auto opened = Archive::Open(path);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Archive>>(opened));
        // The first opening finds the damage only through Check.
        EXPECT_NE(std::get<std::unique_ptr<Archive>>(opened)->Check(), "ok");
    }
    auto opened = Archive::Open(path);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Archive>>(opened));
    Archive& damaged = *std::get<std::unique_ptr<Archive>>(opened);
    // After that failed check, the next opening is expected to give the archive read-only.
    EXPECT_FALSE(damaged.writable());
    WriteFile(dir.File("more.txt"), ReceiveLog(FrameOf(1), 0));
    EXPECT_THROW(damaged.ImportFile(dir.File("more.txt"), options), archive::ArchiveError);
    EXPECT_EQ(ReadFile(path), bytes);

    const std::string salvaged = dir.File("salvaged.sqlite");
    EXPECT_EQ(damaged.Salvage(salvaged).path, salvaged);
    auto copy = Archive::Open(salvaged);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Archive>>(copy));
    Archive& archive = *std::get<std::unique_ptr<Archive>>(copy);
    EXPECT_EQ(archive.Check(), "ok");
    // The salvaged copy holds most of the samples but loses those on the overwritten page.
    EXPECT_GT(archive.SampleCount(), 20000);
    EXPECT_LT(archive.SampleCount(), 24000);
    EXPECT_EQ(archive.Stations(), std::vector<std::string>{"DL0ABC"});
    // The salvaged copy is a normal writable archive that takes new imports.
    EXPECT_EQ(archive.ImportFile(dir.File("more.txt"), options).samples, 60);
}

TEST(ArchiveFileTest, ChoosesTheArchiveFromOptionEnvironmentOrDataFolder) {
    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    ::unsetenv("SKELLAN_ARCHIVE");
    // With SKELLAN_ARCHIVE unset, the default file lies in a skellan folder under XDG_DATA_HOME.
    EXPECT_EQ(archive::DefaultArchivePath(), "/data/home/skellan/archive.sqlite");
    EXPECT_EQ(archive::ChooseArchive(""), "/data/home/skellan/archive.sqlite");
    ::setenv("SKELLAN_ARCHIVE", "postgresql://club/ao7", 1);
    // SKELLAN_ARCHIVE overrides the default when no path is given, and a given path overrides
    // SKELLAN_ARCHIVE.
    EXPECT_EQ(archive::ChooseArchive(""), "postgresql://club/ao7");
    EXPECT_EQ(archive::ChooseArchive("/x/a.sqlite"), "/x/a.sqlite");
    EXPECT_TRUE(archive::IsServerAddress("postgresql://club/ao7"));
    EXPECT_FALSE(archive::IsServerAddress("/x/a.sqlite"));
    ::unsetenv("SKELLAN_ARCHIVE");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/ham", 1);
    // Without XDG_DATA_HOME, the default falls back to .local/share under HOME.
    EXPECT_EQ(archive::DefaultArchivePath(), "/home/ham/.local/share/skellan/archive.sqlite");
}

}  // namespace
}  // namespace skellan::test
