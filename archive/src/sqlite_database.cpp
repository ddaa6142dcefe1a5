/*
 * Implements the Database interface over SQLite. OpenSqlite opens a file in one of four access
 * modes and wraps the handle in SqliteDatabase. That class runs plain SQL and parameterised
 * queries whose rows go to a callback, begins transactions, copies the database to another file,
 * and makes bulk inserters. Prepared statements are cached by SQL text for the connection's life
 * and reset after each use; SqliteInsert borrows one of them along with the database's binding
 * code. Failures are thrown as DatabaseFailure with SQLite's message.
 */
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "database.h"

namespace skellan::archive {
namespace {

// Declared ahead because SqliteInsert holds a reference to it.
class SqliteDatabase;

// SQLite's words, and for a failed read or write what the system said of it ("disk I/O
// error (No space left on device)").
std::string Reason(sqlite3* db) {
    std::string reason = sqlite3_errmsg(db);
    // Extended codes are switched on at open, so the low byte is needed: SQLITE_IOERR_WRITE, 778,
    // masks to 10, SQLITE_IOERR.
    const int code = sqlite3_errcode(db) & 0xFF;  // the primary code of an extended one
    if ((code == SQLITE_IOERR || code == SQLITE_FULL) && sqlite3_system_errno(db) != 0) {
        reason += std::string(" (") + std::strerror(sqlite3_system_errno(db)) + ")";
    }
    return reason;
}

// Each Add executes its row at once and Finish does nothing, so rows are committed by whatever
// transaction surrounds them. The insert holds a cached statement that the database's destructor
// finalizes, so it must not outlive the database.
class SqliteInsert : public BulkInsert {
  public:
    SqliteInsert(SqliteDatabase& database, sqlite3_stmt* statement)
        : database_(database), statement_(statement) {}
    void Add(const std::vector<Value>& row) override;
    void Finish() override {}

  private:
    SqliteDatabase& database_;
    sqlite3_stmt* statement_;
};

class SqliteDatabase : public Database {
  public:
    SqliteDatabase(sqlite3* db, std::string path, WaitPolicy wait)
        : db_(db), path_(std::move(path)), wait_(std::move(wait)) {
        // The handler keeps `this`, so the object must not move while the connection is open.
        sqlite3_busy_handler(db_, &SqliteDatabase::Busy, this);
    }
    ~SqliteDatabase() override {
        // Every cached statement is finalized before the close; otherwise sqlite3_close_v2 would
        // leave the connection open until they were.
        for (auto& [sql, statement] : statements_) {
            sqlite3_finalize(statement);
        }
        sqlite3_close_v2(db_);
    }

    void Execute(const std::string& sql) override {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            const int code = sqlite3_errcode(db_) & 0xFF;
            // For I/O and full-disk errors, Reason's text is used because it adds the system's
            // explanation; otherwise sqlite3_exec's own message is preferred when it gave one.
            const std::string text =
                message != nullptr && code != SQLITE_IOERR && code != SQLITE_FULL ? message
                                                                                  : Reason(db_);
            sqlite3_free(message);
            throw DatabaseFailure(text);
        }
    }

    void Query(const std::string& sql, const std::vector<Value>& parameters,
               const std::function<bool(const Row&)>& row) override {
        sqlite3_stmt* statement = Prepared(sql);
        // Whatever happens, the statement is left ready for its next use.
        struct Reset {
            sqlite3_stmt* statement;
            ~Reset() {
                sqlite3_reset(statement);
                sqlite3_clear_bindings(statement);
            }
        } reset{statement};
        // Binding comes after the guard is built, so a failed bind still leaves the statement
        // reset and cleared.
        BindAll(statement, parameters);
        const int columns = sqlite3_column_count(statement);
        for (;;) {
            const int step = sqlite3_step(statement);
            if (step == SQLITE_DONE) {
                return;
            }
            if (step != SQLITE_ROW) {
                throw DatabaseFailure(Reason(db_));
            }
            // A column that is NULL keeps the default-constructed Value.
            std::vector<Value> values(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(statement, c)) {
                    case SQLITE_INTEGER:
                        values[c] = static_cast<std::int64_t>(sqlite3_column_int64(statement, c));
                        break;
                    case SQLITE_FLOAT:
                        values[c] = sqlite3_column_double(statement, c);
                        break;
                    case SQLITE_NULL:
                        break;
                    case SQLITE_BLOB: {
                        const auto* bytes =
                            static_cast<const char*>(sqlite3_column_blob(statement, c));
                        values[c] = Blob{std::string(
                            bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, c)))};
                        break;
                    }
                    // Any other type is text; sqlite3_column_bytes is called after
                    // sqlite3_column_text, so it gives the length of that text.
                    default: {
                        const auto* text =
                            reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                        values[c] = std::string(
                            text, static_cast<std::size_t>(sqlite3_column_bytes(statement, c)));
                    }
                }
            }
            // A callback that returns false ends the query early; the guard still resets the
            // statement.
            if (!row(Row(std::move(values)))) {
                return;
            }
        }
    }

    // IMMEDIATE takes the write lock at once, so any waiting for another writer happens here
    // through Busy rather than partway through the transaction.
    void BeginWrite() override { Execute("BEGIN IMMEDIATE"); }
    // In WAL mode the first read takes the snapshot that the whole transaction sees.
    void BeginRead() override {
        Execute("BEGIN");
        Execute("SELECT 1 FROM sqlite_master LIMIT 1");
    }

    std::unique_ptr<BulkInsert> Insert(const std::string& table,
                                       const std::vector<std::string>& columns) override {
        // Table and column names are pasted into the SQL, not bound. For table t and columns {a,
        // b} this builds "INSERT INTO t (a, b) VALUES ($1, $2)", which Prepared rewrites to "?1,
        // ?2".
        std::string sql = "INSERT INTO " + table + " (";
        std::string values;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            sql += (i == 0 ? "" : ", ") + columns[i];
            values += (i == 0 ? "$" : ", $") + std::to_string(i + 1);
        }
        return std::make_unique<SqliteInsert>(*this, Prepared(sql + ") VALUES (" + values + ")"));
    }

    bool BackupTo(const std::string& path) override {
        sqlite3* target = nullptr;
        if (sqlite3_open_v2(path.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            const std::string reason = target != nullptr ? sqlite3_errmsg(target) : "out of memory";
            sqlite3_close_v2(target);
            throw DatabaseFailure(reason);
        }
        // All pages in one step: a copy of one moment, however others write meanwhile.
        sqlite3_backup* backup = sqlite3_backup_init(target, "main", db_, "main");
        // A step count of -1 copies every page; if the backup could not be started, the step
        // counts as SQLITE_ERROR.
        int result = backup != nullptr ? sqlite3_backup_step(backup, -1) : SQLITE_ERROR;
        // The message is read before sqlite3_backup_finish, which sets the target's error state
        // from the backup.
        const std::string reason = sqlite3_errmsg(target);
        if (backup != nullptr) {
            sqlite3_backup_finish(backup);
        }
        if (result == SQLITE_DONE) {
            result = sqlite3_exec(target, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        }
        sqlite3_close_v2(target);
        if (result != SQLITE_OK && result != SQLITE_DONE) {
            throw DatabaseFailure(reason);
        }
        // Failures throw, so the result is always true.
        return true;
    }

    bool postgres() const override { return false; }
    std::string name() const override { return path_; }

    sqlite3* db() const { return db_; }

  private:
    // Another program writes: wait for it, say so once after a moment, and stop waiting
    // when told to or after a long while.
    static int Busy(void* self, int attempt) {
        auto& database = *static_cast<SqliteDatabase*>(self);
        using namespace std::chrono;
        // Attempt 0 is the first call of a new wait, so the clock and the once-only notice are
        // reset for it.
        if (attempt == 0) {
            database.waitingSince_ = steady_clock::now();
            database.told_ = false;
        }
        const auto waited = steady_clock::now() - database.waitingSince_;
        // A stop request is honoured before the time limit; returning 0 makes SQLite give up with
        // SQLITE_BUSY, which surfaces as a DatabaseFailure.
        if (database.wait_.stop && database.wait_.stop()) {
            return 0;
        }
        if (waited > database.wait_.limit) {
            return 0;
        }
        if (!database.told_ && waited > milliseconds(500) && database.wait_.notice) {
            database.told_ = true;
            database.wait_.notice();
        }
        // Ten retries 2 ms apart take about 20 ms, then 20 ms each, so the 500 ms notice comes at
        // roughly attempt 34.
        std::this_thread::sleep_for(milliseconds(attempt < 10 ? 2 : 20));
        return 1;
    }

    sqlite3_stmt* Prepared(const std::string& sql) {
        // The cache is keyed by the SQL as given, before "$" is rewritten.
        if (const auto found = statements_.find(sql); found != statements_.end()) {
            return found->second;
        }
        // "$1" is a parameter's name to SQLite, numbered by its first appearance; "?1" is
        // the first parameter wherever it appears, as "$1" is to PostgreSQL.
        std::string numbered = sql;
        // Every "$" followed by a digit is rewritten. "b = $2 AND a = $1" becomes "b = ?2 AND a =
        // ?1", so parameters[1] binds b; with "$" names, SQLite would number $2 first.
        for (std::size_t i = 0; i + 1 < numbered.size(); ++i) {
            if (numbered[i] == '$' && numbered[i + 1] >= '0' && numbered[i + 1] <= '9') {
                numbered[i] = '?';
            }
        }
        sqlite3_stmt* statement = nullptr;
        // PERSISTENT tells SQLite the statement will be kept long, as the cache does.
        if (sqlite3_prepare_v3(db_, numbered.c_str(), static_cast<int>(numbered.size()),
                               SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
            throw DatabaseFailure(Reason(db_));
        }
        // Only a successful preparation is cached, so SQL that fails is prepared again on its next
        // use.
        statements_.emplace(sql, statement);
        return statement;
    }

  public:
    // Public so that SqliteInsert can bind. Parameter i goes to index i + 1, matching "?1" for the
    // first.
    void BindAll(sqlite3_stmt* statement, const std::vector<Value>& parameters) {
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            Bind(statement, static_cast<int>(i + 1), parameters[i]);
        }
    }

  private:
    void Bind(sqlite3_stmt* statement, int index, const Value& value) {
        int result = SQLITE_OK;
        if (const auto* i = std::get_if<std::int64_t>(&value)) {
            result = sqlite3_bind_int64(statement, index, *i);
        } else if (const auto* d = std::get_if<double>(&value)) {
            result = sqlite3_bind_double(statement, index, *d);
        } else if (const auto* s = std::get_if<std::string>(&value)) {
            // With SQLITE_TRANSIENT, SQLite copies the bytes, so the Value may be destroyed after
            // binding.
            result = sqlite3_bind_text(statement, index, s->data(), static_cast<int>(s->size()),
                                       SQLITE_TRANSIENT);
        } else if (const auto* b = std::get_if<Blob>(&value)) {
            result = sqlite3_bind_blob(statement, index, b->bytes.data(),
                                       static_cast<int>(b->bytes.size()), SQLITE_TRANSIENT);
        } else {
            // Any other alternative of Value is bound as NULL.
            result = sqlite3_bind_null(statement, index);
        }
        if (result != SQLITE_OK) {
            throw DatabaseFailure(Reason(db_));
        }
    }

    sqlite3* db_;
    std::string path_;
    WaitPolicy wait_;
    // This and told_ describe only the current busy wait; Busy resets them on each new wait.
    std::chrono::steady_clock::time_point waitingSince_;
    bool told_ = false;
    // The statements are owned here and finalized in the destructor.
    std::map<std::string, sqlite3_stmt*> statements_;
};

void SqliteInsert::Add(const std::vector<Value>& row) {
    database_.BindAll(statement_, row);
    const int step = sqlite3_step(statement_);
    // The statement is reset straight after the step so that it can be reused by the next Add.
    sqlite3_reset(statement_);
    if (step != SQLITE_DONE) {
        throw DatabaseFailure(Reason(database_.db()));
    }
}

}  // namespace

std::unique_ptr<Database> OpenSqlite(const std::string& path, SqliteAccess access,
                                     WaitPolicy wait) {
    if (access == SqliteAccess::Create) {
        // Made before SQLite opens it, so that it and its journal are the user's alone.
        const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (made >= 0) {
            ::close(made);
        }
    }
    sqlite3* db = nullptr;
    // With NOMUTEX SQLite does not serialize calls, so the connection must be used by one thread
    // at a time. URI lets the "file:" name below carry parameters.
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    std::string name = path;
    switch (access) {
        case SqliteAccess::Create:
        case SqliteAccess::Write:
            flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
            break;
        case SqliteAccess::Read:
            flags |= SQLITE_OPEN_READONLY;
            break;
        case SqliteAccess::ReadUnchanging: {
            // A folder that cannot be written to holds no journal of a writer: the file is
            // read as it stands, without the lock files SQLite would otherwise make.
            flags |= SQLITE_OPEN_READONLY;
            name = "file:";
            for (const char c : path) {
                // These characters are escaped so they are not read as URI syntax: the path "a?b"
                // becomes "file:a%3Fb?immutable=1".
                name += c == '%'   ? std::string("%25")
                        : c == '?' ? std::string("%3F")
                        : c == '#' ? std::string("%23")
                                   : std::string(1, c);
            }
            name += "?immutable=1";
            break;
        }
    }
    if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        const std::string reason = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        throw DatabaseFailure(reason);
    }
    // This is what makes Reason and Execute mask error codes down to their primary code.
    sqlite3_extended_result_codes(db, 1);
    // The plain path is passed, not the URI, so name() reports the file as given.
    return std::make_unique<SqliteDatabase>(db, path, std::move(wait));
}

}  // namespace skellan::archive
