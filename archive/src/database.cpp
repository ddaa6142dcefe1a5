/*
 * Converts between the types a Row may hold, and builds All, First and Transaction on the virtual
 * Query and Execute of Database. Row accessors accept any held type and fall back to zero or empty
 * text for NULL. A Transaction rolls back in its destructor unless Commit ran.
 */
#include "database.h"

#include <charconv>

namespace skellan::archive {

std::int64_t Row::Int(std::size_t i) const {
    if (const auto* v = std::get_if<std::int64_t>(&values_[i])) {
        return *v;
    }
    if (const auto* v = std::get_if<double>(&values_[i])) {
        // Truncates toward zero, so 2.9 gives 2.
        return static_cast<std::int64_t>(*v);
    }
    if (const auto* v = std::get_if<std::string>(&values_[i])) {
        std::int64_t result = 0;
        // Parses a leading number only: "42abc" gives 42, while "abc" or an out-of-range value
        // leaves result at 0.
        std::from_chars(v->data(), v->data() + v->size(), result);
        return result;
    }
    return 0;
}

double Row::Real(std::size_t i) const {
    if (const auto* v = std::get_if<double>(&values_[i])) {
        return *v;
    }
    if (const auto* v = std::get_if<std::int64_t>(&values_[i])) {
        return static_cast<double>(*v);
    }
    if (const auto* v = std::get_if<std::string>(&values_[i])) {
        double result = 0;
        std::from_chars(v->data(), v->data() + v->size(), result);
        return result;
    }
    return 0;
}

std::string Row::Text(std::size_t i) const {
    if (const auto* v = std::get_if<std::string>(&values_[i])) {
        return *v;
    }
    // A Blob's bytes are returned unchanged, as text.
    if (const auto* v = std::get_if<Blob>(&values_[i])) {
        return v->bytes;
    }
    if (const auto* v = std::get_if<std::int64_t>(&values_[i])) {
        return std::to_string(*v);
    }
    if (const auto* v = std::get_if<double>(&values_[i])) {
        char text[32];
        // to_chars writes the shortest text that reads back as the same double, so 0.1 becomes
        // "0.1".
        return std::string(text, std::to_chars(text, text + sizeof text, *v).ptr);
    }
    return {};
}

std::string Row::Bytes(std::size_t i) const {
    if (const auto* v = std::get_if<Blob>(&values_[i])) {
        return v->bytes;
    }
    // Anything but a Blob falls back to its text form.
    return Text(i);
}

std::vector<Row> Database::All(const std::string& sql, const std::vector<Value>& parameters) {
    std::vector<Row> rows;
    Query(sql, parameters, [&](const Row& row) {
        rows.push_back(row);
        return true;
    });
    return rows;
}

std::optional<Row> Database::First(const std::string& sql, const std::vector<Value>& parameters) {
    std::optional<Row> first;
    Query(sql, parameters, [&](const Row& row) {
        first = row;
        // Returning false stops the query after the first row, so at most one row is read.
        return false;
    });
    return first;
}

Transaction::~Transaction() {
    if (open_) {
        try {
            // The savepoint is rolled back and then released, so the outer transaction goes on
            // without its changes.
            database_.Execute(kind_ == Kind::Savepoint
                                  ? "ROLLBACK TO SAVEPOINT part; RELEASE SAVEPOINT part"
                                  : "ROLLBACK");
        } catch (const DatabaseFailure&) {
            // The connection is gone: the server has rolled it back by itself.
        }
    }
}

void Transaction::Commit() {
    database_.Execute(kind_ == Kind::Savepoint ? "RELEASE SAVEPOINT part" : "COMMIT");
    // Marked closed only after the statement succeeds, so a failed commit is still rolled back by
    // the destructor.
    open_ = false;
}

}  // namespace skellan::archive
