/*
 * Rebuilds a station's pass records over a time window from its stored lines and samples. The
 * window is first widened by kPassGap on each side, then further to cover every existing pass that
 * overlaps it; those passes and their per-channel rows are deleted. The lines in the widened range
 * are regrouped into runs, split wherever two consecutive line times are more than kPassGap apart.
 * Each run becomes one passes row, then one pass_channels row for each channel that has samples in
 * it, and finally an update writes its sample total and source list.
 */
#include "database.h"
#include "skellan/archive/archive.h"

namespace skellan::archive {

// Passes are kept whole: the passes that the new lines touch or join are made again from
// the lines, with each channel's summary, so that a plot of years reads summaries, not
// samples.
void Archive::RebuildPasses(std::int64_t station, UtcSeconds from, UtcSeconds to) {
    // Widening by kPassGap catches a pass that ends or starts just outside the range but would now
    // join the new lines across a gap no larger than kPassGap.
    UtcSeconds low = from - kPassGap;
    UtcSeconds high = to + kPassGap;
    const std::vector<Value> range = {station, low, high};
    // min and max come back NULL when no pass overlaps, hence the IsNull test; widening to the
    // overlapping passes' full extent means no pass is deleted only in part.
    if (const auto touched = database_->First(
            "SELECT min(start_utc), max(end_utc) FROM passes WHERE station_id = $1 AND "
            "end_utc >= $2 AND start_utc <= $3",
            range);
        touched && !touched->IsNull(0)) {
        low = std::min(low, touched->Int(0));
        high = std::max(high, touched->Int(1));
    }
    const std::vector<Value> widened = {station, low, high};
    const auto ignore = [](const Row&) { return true; };
    // This must run before the passes delete, because it finds its rows through a subquery on
    // passes; in the other order the subquery would match nothing and the channel rows would stay.
    database_->Query(
        "DELETE FROM pass_channels WHERE pass_id IN (SELECT id FROM passes WHERE station_id = $1 "
        "AND end_utc >= $2 AND start_utc <= $3)",
        widened, ignore);
    database_->Query(
        "DELETE FROM passes WHERE station_id = $1 AND end_utc >= $2 AND start_utc <= $3", widened,
        ignore);

    struct Run {
        UtcSeconds start, end;
        std::int64_t lines = 0;
        bool approximate = false;
    };
    std::vector<Run> runs;
    // Rows arrive in time order, so each line either extends the last run or, when it lies more
    // than kPassGap after that run's end, starts a new one; a gap exactly equal to kPassGap stays
    // in the same run.
    database_->Query(
        "SELECT utc, approximate FROM lines WHERE station_id = $1 AND utc >= $2 AND utc <= $3 "
        "ORDER BY utc",
        widened, [&](const Row& row) {
            const UtcSeconds time = row.Int(0);
            if (runs.empty() || time - runs.back().end > kPassGap) {
                runs.push_back(Run{time, time});
            }
            runs.back().end = time;
            ++runs.back().lines;
            // A run is approximate as soon as any one of its lines is.
            runs.back().approximate = runs.back().approximate || row.Int(1) != 0;
            return true;
        });
    for (const Run& run : runs) {
        std::int64_t passId = 0;
        // samples and sources are placeholders here, because both are known only after the channel
        // and source queries below; RETURNING gives the new id that those rows need.
        database_->Query(
            "INSERT INTO passes (station_id, start_utc, end_utc, lines, samples, approximate, "
            "sources) VALUES ($1, $2, $3, $4, 0, $5, '') RETURNING id",
            {station, run.start, run.end, run.lines, std::int64_t{run.approximate ? 1 : 0}},
            [&](const Row& row) {
                passId = row.Int(0);
                return true;
            });
        std::int64_t samples = 0;
        for (int channel = 0; channel < kChannelCount; ++channel) {
            const auto summary = database_->First(
                "SELECT min(utc), max(utc), min(value), max(value), sum(value), count(*) FROM "
                "samples WHERE channel = $1 AND utc >= $2 AND utc <= $3 AND station_id = $4",
                {std::int64_t{channel}, run.start, run.end, station});
            // A channel with no samples in the run gives NULL aggregates, and it gets no
            // pass_channels row.
            if (!summary || summary->IsNull(0)) {
                continue;
            }
            // Column 5 is count(*), so the pass's sample total is the sum of its channels' counts.
            samples += summary->Int(5);
            database_->Query(
                "INSERT INTO pass_channels (channel, first_utc, pass_id, station_id, last_utc, "
                "min_value, max_value, sum_value, count) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, "
                "$9)",
                {std::int64_t{channel}, summary->Int(0), passId, station, summary->Int(1),
                 summary->Real(2), summary->Real(3), summary->Real(4), summary->Int(5)},
                ignore);
        }
        // Its sources, the one that gave the most lines first, one path a line.
        std::string sources;
        // Ties in line count are ordered by path, so the same data always gives the same list.
        database_->Query(
            "SELECT so.path, count(*) FROM lines l JOIN sources so ON so.id = l.source_id "
            "WHERE l.station_id = $1 AND l.utc >= $2 AND l.utc <= $3 GROUP BY so.path "
            "ORDER BY count(*) DESC, so.path",
            {station, run.start, run.end}, [&](const Row& row) {
                if (!sources.empty()) {
                    sources += '\n';
                }
                sources += row.Text(0);
                return true;
            });
        // Fills in the two placeholders from the insert above.
        database_->Query("UPDATE passes SET samples = $1, sources = $2 WHERE id = $3",
                         {samples, sources, passId}, ignore);
    }
}

}  // namespace skellan::archive
