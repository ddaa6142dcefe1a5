#pragma once

// The little that the archive needs of a SQL database, so that one set of statements serves
// SQLite and PostgreSQL alike. Statements number their parameters $1, $2, ... in the order
// of their first appearance, which both understand.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace skellan::archive {

// Anything that went wrong in the database; the archive turns it into an ArchiveError.
class DatabaseFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Bytes that are not text: a BLOB to SQLite, a bytea to PostgreSQL.
struct Blob {
    std::string bytes;
};

using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

class Row {
  public:
    explicit Row(std::vector<Value> values) : values_(std::move(values)) {}
    std::size_t size() const { return values_.size(); }
    bool IsNull(std::size_t i) const { return std::holds_alternative<std::monostate>(values_[i]); }
    std::int64_t Int(std::size_t i) const;
    double Real(std::size_t i) const;
    std::string Text(std::size_t i) const;
    std::string Bytes(std::size_t i) const;

  private:
    std::vector<Value> values_;
};

// Rows for one table, sent in bulk: a prepared statement stepped once a row on a file, a
// COPY on a server. Every row is sent by Finish at the latest; the rows are part of the
// transaction that is open.
class BulkInsert {
  public:
    virtual ~BulkInsert() = default;
    virtual void Add(const std::vector<Value>& row) = 0;
    virtual void Finish() = 0;
};

class Database {
  public:
    virtual ~Database() = default;

    // Statements without parameters or results, several at once allowed.
    virtual void Execute(const std::string& sql) = 0;
    // Runs one statement; `row` is called for every row of its result and may return false
    // to stop early.
    virtual void Query(const std::string& sql, const std::vector<Value>& parameters,
                       const std::function<bool(const Row&)>& row) = 0;
    // A transaction that writes: taken at once, so that two writers wait for each other
    // rather than fail half-way.
    virtual void BeginWrite() = 0;
    // A transaction that only reads: everything it reads is of one moment.
    virtual void BeginRead() = 0;
    virtual std::unique_ptr<BulkInsert> Insert(const std::string& table,
                                               const std::vector<std::string>& columns) = 0;
    // Writes a copy of the whole database to the new file `path`, consistent however others
    // write meanwhile. False where the store cannot.
    virtual bool BackupTo(const std::string&) { return false; }
    virtual bool postgres() const = 0;
    // What the archive is called in messages: the file's path or the server's address.
    virtual std::string name() const = 0;

    std::vector<Row> All(const std::string& sql, const std::vector<Value>& parameters = {});
    // The first row, if there is one.
    std::optional<Row> First(const std::string& sql, const std::vector<Value>& parameters = {});
};

// Rolls back a transaction that was not committed, as when an exception leaves the scope.
class Transaction {
  public:
    // Savepoint: a part of a transaction already open, undone alone.
    enum class Kind { Write, Read, Savepoint };
    explicit Transaction(Database& database, Kind kind = Kind::Write)
        : database_(database), kind_(kind) {
        if (kind == Kind::Savepoint) {
            database_.Execute("SAVEPOINT part");
        } else {
            kind == Kind::Write ? database_.BeginWrite() : database_.BeginRead();
        }
    }
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

  private:
    Database& database_;
    Kind kind_;
    bool open_ = true;
};

// How long to wait for another writer, what to say while waiting, and when to stop.
struct WaitPolicy {
    std::chrono::milliseconds limit{std::chrono::minutes(10)};
    std::function<void()> notice;  // once, when a wait has lasted a moment
    std::function<bool()> stop;    // true: wait no longer
};

enum class SqliteAccess {
    Create,         // made when missing, readable and writable by its owner alone
    Write,          // an existing file
    Read,           // never written
    ReadUnchanging  // never written, in a folder nobody writes to: read as it stands
};

std::unique_ptr<Database> OpenSqlite(const std::string& path, SqliteAccess access,
                                     WaitPolicy wait = {});
// A PostgreSQL server, by libpq's connection string or URI.
std::unique_ptr<Database> OpenPostgres(const std::string& connection);

}  // namespace skellan::archive
