/*
 * Sums lines into per-pass summaries and merges them into the stored passes. A PassSummary keeps
 * the time range, the line and sample counts, the lines per source, and each channel's count,
 * extremes, sum and first and last times. Merge combines two summaries, and the text and byte
 * forms carry the sources and channels columns. PassCollector keeps runs per group, keyed by
 * start, in which neighbouring lines lie within kPassGap of each other. Store merges each run with
 * the stored passes it reaches, deletes those rows and inserts the result.
 */
#include "pass_summary.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "database.h"
#include "little_endian.h"
#include "skellan/archive/archive.h"

namespace skellan::archive {
namespace {

// One channel's summary: channel, count, first and last as seconds after the pass's start,
// least, greatest and sum.
constexpr std::size_t kChannelBytes = 1 + 4 + 4 + 4 + 3 * 8;

}  // namespace

void PassSummary::AddLine(UtcSeconds time, bool guessed, const DecodedLine& line,
                          const std::string& source) {
    // The first line sets both ends, and after that the range only widens.
    start = start == kNoTime ? time : std::min(start, time);
    end = end == kNoTime ? time : std::max(end, time);
    ++lines;
    approximate = approximate || guessed;
    ++sources[source];
    for (int g = 0; g < line.groupCount; ++g) {
        const DecodedLine::Group& group = line.groups[static_cast<std::size_t>(g)];
        Channel& channel = channels[static_cast<std::size_t>(group.channel)];
        // A channel's first sample seeds min, max, first and last, so the zero defaults never win
        // the comparisons below.
        if (channel.count == 0) {
            channel.min = channel.max = group.value;
            channel.first = channel.last = time;
        }
        ++channel.count;
        channel.min = std::min(channel.min, group.value);
        channel.max = std::max(channel.max, group.value);
        channel.sum += group.value;
        channel.first = std::min(channel.first, time);
        channel.last = std::max(channel.last, time);
        ++samples;
    }
}

void PassSummary::Merge(const PassSummary& other) {
    // An empty summary has an unset start and end, and skipping it keeps them out of the range.
    if (other.lines == 0) {
        return;
    }
    start = start == kNoTime ? other.start : std::min(start, other.start);
    end = end == kNoTime ? other.end : std::max(end, other.end);
    lines += other.lines;
    samples += other.samples;
    approximate = approximate || other.approximate;
    for (const auto& [path, count] : other.sources) {
        sources[path] += count;
    }
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const Channel& theirs = other.channels[c];
        Channel& mine = channels[c];
        if (theirs.count == 0) {
            continue;
        }
        // Copying the whole channel keeps an empty channel's zero min, max and times out of the
        // result.
        if (mine.count == 0) {
            mine = theirs;
            continue;
        }
        mine.count += theirs.count;
        mine.min = std::min(mine.min, theirs.min);
        mine.max = std::max(mine.max, theirs.max);
        mine.sum += theirs.sum;
        mine.first = std::min(mine.first, theirs.first);
        mine.last = std::max(mine.last, theirs.last);
    }
}

std::string PassSummary::SourcesText() const {
    // Negated counts sort the most lines first, and equal counts by path in ascending order: {a:
    // 2, b: 5} gives "5\tb\n2\ta\n".
    std::vector<std::pair<std::int64_t, std::string>> ordered;
    for (const auto& [path, count] : sources) {
        ordered.emplace_back(-count, path);
    }
    std::sort(ordered.begin(), ordered.end());
    std::string text;
    for (const auto& [negativeCount, path] : ordered) {
        text += std::to_string(-negativeCount) + '\t' + path + '\n';
    }
    return text;
}

void PassSummary::ReadSources(std::string_view text) {
    while (!text.empty()) {
        // A last line without a newline ends at the end of the text, because npos is larger than
        // any size.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        const std::size_t tab = line.find('\t');
        // Lines without a tab are skipped, and counts add to any already held.
        if (tab != std::string_view::npos) {
            sources[std::string(line.substr(tab + 1))] +=
                std::strtoll(std::string(line.substr(0, tab)).c_str(), nullptr, 10);
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

// Each used channel takes 37 bytes: its index in one byte, its count in four, first and last as
// seconds after start in four bytes each, then min, max and sum as doubles.
std::string PassSummary::ChannelsBytes() const {
    std::string bytes;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const Channel& channel = channels[c];
        if (channel.count == 0) {
            continue;
        }
        PutBytes(bytes, c, 1);
        PutBytes(bytes, static_cast<std::uint64_t>(channel.count), 4);
        PutBytes(bytes, static_cast<std::uint64_t>(channel.first - start), 4);
        PutBytes(bytes, static_cast<std::uint64_t>(channel.last - start), 4);
        PutDouble(bytes, channel.min);
        PutDouble(bytes, channel.max);
        PutDouble(bytes, channel.sum);
    }
    return bytes;
}

void PassSummary::ReadChannels(std::string_view bytes) {
    // Only whole 37-byte records are read, so a shorter tail is ignored. Indices beyond the
    // channel table are dropped. Start must already hold the pass's start, because the times are
    // offsets from it.
    for (std::size_t at = 0; at + kChannelBytes <= bytes.size();) {
        const std::size_t c = TakeBytes(bytes, at, 1);
        Channel channel;
        channel.count = static_cast<std::int64_t>(TakeBytes(bytes, at, 4));
        channel.first = start + static_cast<UtcSeconds>(TakeBytes(bytes, at, 4));
        channel.last = start + static_cast<UtcSeconds>(TakeBytes(bytes, at, 4));
        channel.min = TakeDouble(bytes, at);
        channel.max = TakeDouble(bytes, at);
        channel.sum = TakeDouble(bytes, at);
        if (c < channels.size()) {
            channels[c] = channel;
        }
    }
}

void PassCollector::Add(std::int64_t group, UtcSeconds time, bool approximate,
                        const DecodedLine& line, const std::string& source) {
    // Lines of different groups never share a run.
    std::map<UtcSeconds, PassSummary>& runs = runs_[group];
    // Runs are further apart than the gap, so a line reaches at most the run that starts
    // last before it is out of reach, and, if it comes before that run's start, the runs
    // before it that the grown run then reaches.
    auto after = runs.upper_bound(time + kPassGap);
    // near is the latest run starting at or before time plus the gap, and it takes the line if it
    // ended no more than the gap before time.
    if (after != runs.begin()) {
        const auto near = std::prev(after);
        if (near->second.end >= time - kPassGap) {
            // A line at or after the run's start leaves the start, and so the map key, unchanged.
            if (time >= near->first) {
                near->second.AddLine(time, approximate, line, source);
                return;
            }
            // An earlier line moves the start, so the run is taken out, grown and put back under
            // its new start, after it takes in each earlier run whose end reaches within the gap.
            // With runs at 0–100 and 400–500 and a gap of 200, a line at 250 joins the 400 run.
            // That run then starts at 250 and takes in the run ending at 100, which makes one run
            // from 0 to 500.
            PassSummary joined = std::move(near->second);
            runs.erase(near);
            joined.AddLine(time, approximate, line, source);
            for (auto before = runs.lower_bound(joined.start); before != runs.begin();) {
                --before;
                if (before->second.end < joined.start - kPassGap) {
                    break;
                }
                joined.Merge(before->second);
                before = runs.erase(before);
            }
            const UtcSeconds start = joined.start;
            runs.emplace(start, std::move(joined));
            return;
        }
    }
    // With nothing in reach, the line starts a run of its own keyed by its time.
    PassSummary run;
    run.AddLine(time, approximate, line, source);
    runs.emplace(time, std::move(run));
}

void PassCollector::Store(Database& database, std::int64_t station) {
    const auto ignore = [](const Row&) { return true; };
    for (auto& [group, runs] : runs_) {
        for (auto& [start, run] : runs) {
            PassSummary pass = std::move(run);
            std::vector<std::int64_t> merged;
            database.Query(
                // A chain's passes do not overlap: taken latest first, the first that ends
                // out of reach says that all before it do.
                "SELECT id, start_utc, end_utc, lines, samples, approximate, sources, channels "
                "FROM passes WHERE station_id = $1 AND chain = $2 AND start_utc <= $3 "
                "ORDER BY station_id DESC, chain DESC, start_utc DESC",
                {station, group, pass.end + kPassGap}, [&](const Row& row) {
                    // pass is captured by reference, so each merge can move its start earlier and
                    // let the next, older row reach it. The first row that ends more than the gap
                    // before that start is not merged.
                    if (row.Int(2) < pass.start - kPassGap) {
                        return false;
                    }
                    PassSummary old;
                    // Start is set before ReadChannels, because channel times are read as offsets
                    // from it.
                    old.start = row.Int(1);
                    old.end = row.Int(2);
                    old.lines = row.Int(3);
                    old.samples = row.Int(4);
                    old.approximate = row.Int(5) != 0;
                    old.ReadSources(row.Text(6));
                    old.ReadChannels(row.Bytes(7));
                    pass.Merge(old);
                    merged.push_back(row.Int(0));
                    return true;
                });
            // The merged rows are deleted once the scan is done, and the run, which now holds
            // them, is inserted as a single row.
            for (const std::int64_t id : merged) {
                database.Query("DELETE FROM passes WHERE id = $1", {id}, ignore);
            }
            database.Query(
                "INSERT INTO passes (station_id, chain, start_utc, end_utc, lines, samples, "
                "approximate, sources, channels) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
                {station, group, pass.start, pass.end, pass.lines, pass.samples,
                 std::int64_t{pass.approximate ? 1 : 0}, pass.SourcesText(),
                 Blob{pass.ChannelsBytes()}},
                ignore);
        }
    }
    // Clearing the runs keeps a later Store from writing them again, and empty() then reports
    // true.
    runs_.clear();
}

}  // namespace skellan::archive
