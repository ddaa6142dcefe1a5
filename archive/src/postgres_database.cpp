/*
 * Implements the Database interface on a libpq connection. Each distinct SQL text given to Query
 * is prepared once under a generated name and reused; parameters go as text, and results are
 * streamed in single-row mode and turned into Values by each column's type id. Bulk inserts build
 * COPY text-format rows in a buffer and send them with a COPY command whenever the buffer reaches
 * a mebibyte or Finish is called. Failures become DatabaseFailure carrying a one-line server
 * message, and the opener strips passwords from the connection string before it is used as the
 * name or quoted in an error.
 */
#include <libpq-fe.h>

#include <charconv>
#include <map>

#include "database.h"
#include "skellan/archive/server_address.h"
#include "skellan/archive/server_message.h"

namespace skellan::archive {
namespace {

// Type ids of the server's built-in types (pg_type.oid), fixed since long ago.
constexpr Oid kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701,
              kNumeric = 1700;

// Lowercase hex digits indexed by nibble value, used for the bytea hex form.
constexpr char kHexDigits[] = "0123456789abcdef";

// Produces the bytea hex input form: "\x" and then two digits for each byte, so the bytes 0x01
// 0xAB become "\x01ab".
std::string HexBytea(const std::string& bytes) {
    std::string text = "\\x";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 15];
    }
    return text;
}

// Text without the "\x" prefix is returned unchanged; a trailing odd digit is dropped because each
// step needs two. The nibble lambda lowercases letters with | 0x20, so "\x1F" and "\x1f" both give
// the byte 0x1f.
std::string FromHexBytea(const char* text, std::size_t size) {
    std::string bytes;
    if (size < 2 || text[0] != '\\' || text[1] != 'x') {
        return std::string(text, size);
    }
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 2; i + 1 < size; i += 2) {
        bytes += static_cast<char>(nibble(text[i]) << 4 | nibble(text[i + 1]));
    }
    return bytes;
}

std::string Trimmed(const char* message) {
    return OneLineServerMessage(message != nullptr ? message : "unknown error");
}

// Installed as the notice processor so that server notices are dropped instead of being printed by
// libpq's default handler.
void IgnoreNotice(void*, const char*) {}

class PostgresDatabase : public Database {
  public:
    // Takes ownership of the connection, which the destructor closes with PQfinish.
    PostgresDatabase(PGconn* connection, std::string name)
        : connection_(connection), name_(std::move(name)) {
        PQsetNoticeProcessor(connection_, IgnoreNotice, nullptr);
    }
    ~PostgresDatabase() override { PQfinish(connection_); }

    // PQexec accepts several statements at once; both a command result and a rows result count as
    // success. The message is copied before PQclear because it points into the result.
    void Execute(const std::string& sql) override {
        PGresult* result = PQexec(connection_, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        const std::string message = Trimmed(PQresultErrorMessage(result));
        PQclear(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            throw DatabaseFailure(message);
        }
    }

    // A parameter holding none of the four types leaves its pointer null, which libpq sends as SQL
    // NULL. Once the callback returns false it is not called again, but the loop still reads every
    // result, because the connection takes no new command until PQgetResult returns null.
    void Query(const std::string& sql, const std::vector<Value>& parameters,
               const std::function<bool(const Row&)>& row) override {
        const std::string& statement = Prepared(sql);
        std::vector<std::string> texts(parameters.size());
        std::vector<const char*> pointers(parameters.size(), nullptr);
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            if (const auto* v = std::get_if<std::int64_t>(&parameters[i])) {
                texts[i] = std::to_string(*v);
            } else if (const auto* d = std::get_if<double>(&parameters[i])) {
                // to_chars writes the shortest text that reads back as the same double, which
                // always fits in 32 characters.
                char text[32];
                texts[i].assign(text, std::to_chars(text, text + sizeof text, *d).ptr);
            } else if (const auto* s = std::get_if<std::string>(&parameters[i])) {
                texts[i] = *s;
            } else if (const auto* b = std::get_if<Blob>(&parameters[i])) {
                texts[i] = HexBytea(b->bytes);
            } else {
                continue;  // NULL
            }
            pointers[i] = texts[i].c_str();
        }
        if (PQsendQueryPrepared(connection_, statement.c_str(), static_cast<int>(pointers.size()),
                                pointers.data(), nullptr, nullptr, 0) == 0) {
            throw DatabaseFailure(Trimmed(PQerrorMessage(connection_)));
        }
        PQsetSingleRowMode(connection_);  // large results stream instead of filling memory
        // Single-row mode has to be set right after the send and before the first PQgetResult, as
        // it is here. wanted turns false when the caller stops, and failure keeps only the first
        // error.
        bool wanted = true;
        std::string failure;
        while (PGresult* result = PQgetResult(connection_)) {
            const ExecStatusType status = PQresultStatus(result);
            // In single-row mode the closing result of a successful query is PGRES_TUPLES_OK with
            // no rows, so that status is not treated as an error.
            if (status == PGRES_SINGLE_TUPLE && wanted && failure.empty()) {
                wanted = row(Take(result));
            } else if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK &&
                       status != PGRES_COMMAND_OK && failure.empty()) {
                failure = Trimmed(PQresultErrorMessage(result));
            }
            PQclear(result);
        }
        if (!failure.empty()) {
            throw DatabaseFailure(failure);
        }
    }

    void BeginWrite() override { Execute("BEGIN"); }
    // One snapshot for the whole transaction, so every read in it sees the same data.
    void BeginRead() override { Execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); }

    // Rows are gathered and sent by COPY a megabyte at a time, between the statements the
    // connection runs meanwhile.
    class Copy : public BulkInsert {
      public:
        // Keeps a reference to its database, so it must not outlive it.
        Copy(PostgresDatabase& database, std::string command)
            : database_(database), command_(std::move(command)) {}
        ~Copy() override = default;
        // Builds one row of COPY text format: tab-separated fields, a newline at the end,
        // backslash escapes for backslash, tab, newline and carriage return inside strings, and \N
        // for NULL.
        void Add(const std::vector<Value>& row) override {
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i > 0) {
                    data_ += '\t';
                }
                if (const auto* v = std::get_if<std::int64_t>(&row[i])) {
                    data_ += std::to_string(*v);
                } else if (const auto* d = std::get_if<double>(&row[i])) {
                    char text[32];
                    data_.append(text, std::to_chars(text, text + sizeof text, *d).ptr);
                } else if (const auto* s = std::get_if<std::string>(&row[i])) {
                    for (const char c : *s) {
                        switch (c) {
                            case '\\':
                                data_ += "\\\\";
                                break;
                            case '\t':
                                data_ += "\\t";
                                break;
                            case '\n':
                                data_ += "\\n";
                                break;
                            case '\r':
                                data_ += "\\r";
                                break;
                            default:
                                data_ += c;
                        }
                    }
                } else if (const auto* b = std::get_if<Blob>(&row[i])) {
                    data_ += '\\' + HexBytea(b->bytes);  // COPY takes its own backslash
                } else {
                    data_ += "\\N";
                }
            }
            data_ += '\n';
            // At 1 << 20 (1,048,576) bytes the buffer is flushed, so one bulk insert can become
            // several separate COPY commands.
            if (data_.size() >= (1u << 20)) {
                Finish();
            }
        }
        // With nothing buffered no COPY is started, so calling Finish again after a flush does
        // nothing.
        void Finish() override {
            if (data_.empty()) {
                return;
            }
            PGconn* connection = database_.connection_;
            PGresult* started = PQexec(connection, command_.c_str());
            const bool copying = PQresultStatus(started) == PGRES_COPY_IN;
            std::string failure = Trimmed(PQresultErrorMessage(started));
            PQclear(started);
            if (!copying) {
                // Anything other than PGRES_COPY_IN means the server refused the COPY command, and
                // the message from that result is thrown.
                throw DatabaseFailure(failure);
            }
            const bool sent =
                PQputCopyData(connection, data_.data(), static_cast<int>(data_.size())) == 1;
            // The buffer is cleared before the results are read, so a throw below does not leave
            // rows that would be sent again.
            data_.clear();
            // Ending with an error text makes the server abort the COPY instead of keeping a
            // partly sent set of rows.
            PQputCopyEnd(connection, sent ? nullptr : "cannot send the rows");
            failure.clear();
            // Every pending result is read so that the connection is ready for the next command;
            // only the first failure is kept.
            while (PGresult* result = PQgetResult(connection)) {
                if (PQresultStatus(result) != PGRES_COMMAND_OK && failure.empty()) {
                    failure = Trimmed(PQresultErrorMessage(result));
                }
                PQclear(result);
            }
            if (!failure.empty() || !sent) {
                throw DatabaseFailure(failure.empty() ? Trimmed(PQerrorMessage(connection))
                                                      : failure);
            }
        }

      private:
        PostgresDatabase& database_;
        std::string command_;
        std::string data_;
    };

    // The table and column names are joined into the command as given, with no quoting.
    std::unique_ptr<BulkInsert> Insert(const std::string& table,
                                       const std::vector<std::string>& columns) override {
        std::string command = "COPY " + table + " (";
        for (std::size_t i = 0; i < columns.size(); ++i) {
            command += (i == 0 ? "" : ", ") + columns[i];
        }
        return std::make_unique<Copy>(*this, command + ") FROM STDIN");
    }
    bool postgres() const override { return true; }
    std::string name() const override { return name_; }

  private:
    // Statement names are skellan_1, skellan_2 and so on, taken from the map size. The returned
    // reference stays valid because std::map nodes do not move. A failed prepare is not stored, so
    // the next call tries again with the same name.
    const std::string& Prepared(const std::string& sql) {
        if (const auto found = statements_.find(sql); found != statements_.end()) {
            return found->second;
        }
        std::string name = "skellan_" + std::to_string(statements_.size() + 1);
        PGresult* result = PQprepare(connection_, name.c_str(), sql.c_str(), 0, nullptr);
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        const std::string message = Trimmed(PQresultErrorMessage(result));
        PQclear(result);
        if (!ok) {
            throw DatabaseFailure(message);
        }
        return statements_.emplace(sql, std::move(name)).first->second;
    }

    // Reads row 0 only, which is the single row of a single-row-mode result. A NULL column keeps
    // the Value default. If from_chars fails, the number stays 0, and numeric is read as a double,
    // so its precision is limited to a double's.
    static Row Take(const PGresult* result) {
        const int columns = PQnfields(result);
        std::vector<Value> values(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            if (PQgetisnull(result, 0, c)) {
                continue;
            }
            const char* text = PQgetvalue(result, 0, c);
            const std::size_t size = static_cast<std::size_t>(PQgetlength(result, 0, c));
            const Oid type = PQftype(result, c);
            if (type == kInt8 || type == kInt4 || type == kInt2) {
                std::int64_t v = 0;
                std::from_chars(text, text + size, v);
                values[c] = v;
            } else if (type == kBytea) {
                values[c] = Blob{FromHexBytea(text, size)};
            } else if (type == kFloat8 || type == kFloat4 || type == kNumeric) {
                double v = 0;
                std::from_chars(text, text + size, v);
                values[c] = v;
            } else {
                values[c] = std::string(text, size);
            }
        }
        return Row(std::move(values));
    }

    PGconn* connection_;
    std::string name_;
    // Maps each SQL text to the name it was prepared under on this connection.
    std::map<std::string, std::string> statements_;
};

}  // namespace

std::unique_ptr<Database> OpenPostgres(const std::string& connection) {
    // PQconnectdb returns null only when it cannot allocate the connection; otherwise a failed
    // connection still has to be freed with PQfinish.
    PGconn* pg = PQconnectdb(connection.c_str());
    if (pg == nullptr || PQstatus(pg) != CONNECTION_OK) {
        // libpq may quote the address, or the piece of it that it could not read.
        const std::string reason = pg != nullptr ? Trimmed(PQerrorMessage(pg)) : "out of memory";
        PQfinish(pg);
        throw DatabaseFailure(MessageWithoutPassword(reason, connection));
    }
    // The database is named by the address with any password taken out.
    return std::make_unique<PostgresDatabase>(pg, AddressWithoutPassword(connection));
}

}  // namespace skellan::archive
