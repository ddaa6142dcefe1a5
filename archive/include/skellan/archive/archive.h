#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "skellan/files/output_file.h"
#include "skellan/telemetry/channel_table.h"

namespace skellan::archive {

class Database;

// The version of the archive's tables that this build writes. An archive of a newer
// version is refused, one of an older version is brought up to date.
inline constexpr int kSchemaVersion = 2;
// SQLite's user version of a backup's file, "BKUP": what tells a backup from an archive in
// use, which a backup never replaces.
inline constexpr std::int64_t kBackupMark = 0x424B5550;

// Anything that keeps the archive from doing what was asked. what() is one line for a
// message box or stderr that names the archive and the reason.
class ArchiveError : public std::runtime_error {
  public:
    ArchiveError(const std::string& archive, const std::string& reason);
    const std::string& reason() const { return reason_; }

  private:
    std::string reason_;
};

// Which stations a question is about: one callsign, or every station when empty.
struct Selection {
    std::vector<int> channels;  // every channel when empty
    UtcSeconds from = kNoTime;  // inclusive; open when kNoTime
    UtcSeconds to = kNoTime;    // inclusive; open when kNoTime
    std::string station;        // every station when empty
};

struct ChannelStats {
    int channel = 0;
    double min = 0, max = 0, mean = 0;
    std::int64_t count = 0;
};

// A pass: the lines of one station that follow each other within kPassGap.
struct Pass {
    UtcSeconds start = kNoTime, end = kNoTime;
    std::string station;
    std::int64_t lines = 0, samples = 0;
    bool approximate = false;          // some of its times are guesses
    std::vector<std::string> sources;  // paths, the one with the most lines first
    std::vector<ChannelStats> channels;
};
inline constexpr UtcSeconds kPassGap = 30 * 60;

struct StoredSample {
    int channel = 0;
    int place = 0;  // of its group in its line, 0 to 9
    double raw = 0, value = 0;
    UtcSeconds time = kNoTime;
    bool approximate = false;
    std::string station;
    std::string sourcePath;
    std::string sourceHash;
};

// One pixel column of a plot: the samples whose times fall into it.
struct Column {
    int column = 0;
    double min = 0, max = 0;
    std::int64_t count = 0;
};

struct Source {
    std::string station, kind, path, contentHash;
    std::int64_t bytes = 0, lines = 0, samples = 0;
    UtcSeconds importedAt = kNoTime;
};

// Told the fraction done, 0..1; returning false cancels.
using Progress = std::function<bool(double fraction)>;

struct ImportOptions {
    std::string station;  // the callsign of the station that received it
    // What the source is, when the caller knows better than its content tells:
    // "followed log", "listening".
    std::string kind;
    // For lines without a time of their own: when the source's last line was received, as
    // near as can be told. kNoTime: the file's modification time (or now, if that is later).
    UtcSeconds lastLineTime = kNoTime;
    // For a recording's lines that give only the time since its start ("RX (+0:12:34): "):
    // when it started, as near as can be told. kNoTime: from the recording beside its text,
    // else from the text's own modification time.
    UtcSeconds recordingStart = kNoTime;
};

struct ImportResult {
    // NotALog: a report or another file that is no source of samples, passed over.
    enum class Status { Added, AlreadyKnown, Failed, Cancelled, NotALog };
    Status status = Status::Failed;
    std::string path;
    std::int64_t lines = 0;    // new lines stored
    std::int64_t samples = 0;  // new samples stored
    std::string reason;        // why it failed
    // It failed because it changed between its readings, as a log still being written does:
    // a later try may store it.
    bool changedWhileRead = false;
    // Its part of a transaction, 0 when it did not reach the tables: stored once
    // Archive::committedThrough() has come to it.
    std::int64_t part = 0;
};

struct OpenOptions {
    // Told once when another program holds the archive and this one waits for it.
    std::function<void()> waiting;
    // Asked while waiting: true to stop waiting (the wait then fails as busy).
    std::function<bool()> interrupted;
    // Never written to, not even to bring it up to date.
    bool readOnly = false;
};

// The archive of every sample ever decoded: a SQLite file, or a PostgreSQL database shared
// by several stations. Its methods throw ArchiveError. One object serves one thread.
class Archive {
  public:
    // `target` is a file path or a "postgresql://" (or "postgres://") connection URI. A file
    // that is missing is created with its folder; a file that is not a Skellan archive,
    // is damaged, or was written by a newer version is refused and left as it is.
    // A file in a folder that cannot be written to, or one that cannot be written itself,
    // is opened to be read: imports into it are refused.
    static std::variant<std::unique_ptr<Archive>, ArchiveError> Open(
        const std::string& target, const OpenOptions& options = {});
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // The file's path or the server's address (without a password).
    const std::string& name() const { return name_; }
    bool shared() const;
    // False for an archive that is only read: a read-only file or folder.
    bool writable() const { return writable_; }

    // Decodes a log and stores every sample it gives that is not stored already, all in one
    // transaction: after a crash the source is whole or absent. Never throws for the
    // source's own faults; they come back as Failed with the reason. A recording's audio is
    // no log: intake::ImportFile decodes it first.
    ImportResult ImportFile(const std::string& path, const ImportOptions& options,
                            const Progress& progress = {});
    // The same for a text already in memory, named `path`; `contentHash` of its origin
    // (empty: of the text).
    ImportResult ImportText(const std::string& path, std::string_view text,
                            const ImportOptions& options, const std::string& contentHash = {},
                            const Progress& progress = {});

    // Between these, sources are stored in transactions that hold several of them, each
    // source still whole or absent, committed a second or so apart and at the end: a
    // folder of small logs is not held up by a commit after each. EndBatch throws when the
    // last commit fails; then the sources since the commit before are not stored.
    void BeginBatch();
    void EndBatch();
    // Each source that reached the archive's tables is a numbered part of a transaction
    // (ImportResult::part); this is the last part committed, and so surely stored.
    std::int64_t committedThrough() const { return committedParts_; }

    // Whether the station has stored a source with this content hash.
    bool KnownSource(const std::string& station, const std::string& contentHash);

    std::vector<std::string> Stations();
    std::vector<Source> Sources();
    // Passes that overlap the selection's time range, oldest first, each with its
    // channels' statistics (of the selection's channels).
    std::vector<Pass> Passes(const Selection& selection);
    // Every stored sample of the selection, channel by channel, each in time order.
    void Samples(const Selection& selection, const std::function<bool(const StoredSample&)>& each);
    // Minimum and maximum of a channel per column when [from, to] is cut into `columns`
    // equal columns; only columns that hold samples. From the samples themselves where a
    // column spans less than a pass, otherwise from the passes' summaries.
    std::vector<Column> Series(int channel, UtcSeconds from, UtcSeconds to, int columns,
                               const std::string& station = {});
    // The sample of a channel nearest to `time`, within `within` seconds.
    std::optional<StoredSample> Nearest(int channel, UtcSeconds time, UtcSeconds within,
                                        const std::string& station = {});
    // The first and last time stored, if anything is.
    std::optional<std::pair<UtcSeconds, UtcSeconds>> Span(const std::string& station = {});
    std::int64_t SampleCount();

    // Looks through the whole archive: "ok", or what is wrong, one problem a line.
    std::string Check();
    // Writes a consistent copy of the archive to `file` (a SQLite archive, from either
    // store) while others may go on using it. Replaces only an earlier copy of a Skellan
    // archive; another file there keeps its bytes, and the copy takes a "-2" name (or what
    // `ask` says). Where the copy went.
    OutputPlace Backup(const std::string& file, const AskAboutTakenName& ask = {});
    // Writes what can still be read of a damaged archive file into a new archive at `file`,
    // by the same rule as Backup: its lines, their sources and stations, and the passes and
    // counts made again from them. Where the copy went.
    OutputPlace Salvage(const std::string& file, const AskAboutTakenName& ask = {});

  private:
    Archive(std::unique_ptr<Database> database, std::string name);
    void Migrate();
    std::int64_t StationId(const std::string& callsign, bool create);
    template <typename Each>
    void ForEachSample(const Selection& selection, int channel, Each each);
    ImportResult Store(class LogSource& source, const ImportOptions& options,
                       const Progress& progress);

    std::unique_ptr<Database> database_;
    std::string name_;
    bool writable_ = true;
    bool backupMark_ = false;
    OpenOptions options_;
    bool batchOpen_ = false;
    std::int64_t batchSources_ = 0;
    std::int64_t parts_ = 0;
    std::int64_t committedParts_ = 0;
    std::chrono::steady_clock::time_point batchStarted_;
    std::string readOnlyReason_;
};

// A batch for the length of a scope; End commits it and says whether that failed, the
// destructor commits what is left without a word.
class ImportBatch {
  public:
    explicit ImportBatch(Archive& archive) : archive_(archive) { archive_.BeginBatch(); }
    ~ImportBatch() {
        try {
            archive_.EndBatch();
        } catch (const ArchiveError&) {
        }
    }
    ImportBatch(const ImportBatch&) = delete;
    ImportBatch& operator=(const ImportBatch&) = delete;
    void End() { archive_.EndBatch(); }

  private:
    Archive& archive_;
};

// "$XDG_DATA_HOME/skellan/archive.sqlite", or under ~/.local/share when that is not set.
std::string DefaultArchivePath();
// The archive that a program uses: `option` when given, else $SKELLAN_ARCHIVE, else the
// default.
std::string ChooseArchive(const std::string& option);
bool IsServerAddress(const std::string& target);
// The station of imports when none is given: $SKELLAN_STATION, or empty.
std::string DefaultStation();

}  // namespace skellan::archive
