#pragma once

// The little that the archive needs of a SQL database, so that one set of statements serves
// SQLite and PostgreSQL alike. Statements number their parameters $1, $2, ... in the order
// of their first appearance, which both understand.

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

using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

class Row {
  public:
    explicit Row(std::vector<Value> values) : values_(std::move(values)) {}
    std::size_t size() const { return values_.size(); }
    bool IsNull(std::size_t i) const { return std::holds_alternative<std::monostate>(values_[i]); }
    std::int64_t Int(std::size_t i) const;
    double Real(std::size_t i) const;
    std::string Text(std::size_t i) const;

  private:
    std::vector<Value> values_;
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
    explicit Transaction(Database& database) : database_(database) { database_.BeginWrite(); }
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

  private:
    Database& database_;
    bool open_ = true;
};

// The SQLite file at `path`, created when missing. `readOnly` never writes to it.
std::unique_ptr<Database> OpenSqlite(const std::string& path, bool readOnly);
// A PostgreSQL server, by libpq's connection string or URI.
std::unique_ptr<Database> OpenPostgres(const std::string& connection);

}  // namespace skellan::archive
