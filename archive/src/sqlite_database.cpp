#include <sqlite3.h>

#include <map>

#include "database.h"

namespace skellan::archive {
namespace {

class SqliteDatabase : public Database {
  public:
    SqliteDatabase(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    ~SqliteDatabase() override {
        for (auto& [sql, statement] : statements_) {
            sqlite3_finalize(statement);
        }
        sqlite3_close_v2(db_);
    }

    void Execute(const std::string& sql) override {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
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
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            Bind(statement, static_cast<int>(i + 1), parameters[i]);
        }
        const int columns = sqlite3_column_count(statement);
        for (;;) {
            const int step = sqlite3_step(statement);
            if (step == SQLITE_DONE) {
                return;
            }
            if (step != SQLITE_ROW) {
                throw DatabaseFailure(sqlite3_errmsg(db_));
            }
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
                    default: {
                        const auto* text =
                            reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                        values[c] = std::string(
                            text, static_cast<std::size_t>(sqlite3_column_bytes(statement, c)));
                    }
                }
            }
            if (!row(Row(std::move(values)))) {
                return;
            }
        }
    }

    void BeginWrite() override { Execute("BEGIN IMMEDIATE"); }
    bool postgres() const override { return false; }
    std::string name() const override { return path_; }

  private:
    sqlite3_stmt* Prepared(const std::string& sql) {
        if (const auto found = statements_.find(sql); found != statements_.end()) {
            return found->second;
        }
        // "$1" is a parameter's name to SQLite, numbered by its first appearance; "?1" is
        // the first parameter wherever it appears, as "$1" is to PostgreSQL.
        std::string numbered = sql;
        for (std::size_t i = 0; i + 1 < numbered.size(); ++i) {
            if (numbered[i] == '$' && numbered[i + 1] >= '0' && numbered[i + 1] <= '9') {
                numbered[i] = '?';
            }
        }
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(db_, numbered.c_str(), static_cast<int>(numbered.size()),
                               SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
            throw DatabaseFailure(sqlite3_errmsg(db_));
        }
        statements_.emplace(sql, statement);
        return statement;
    }

    void Bind(sqlite3_stmt* statement, int index, const Value& value) {
        int result = SQLITE_OK;
        if (const auto* i = std::get_if<std::int64_t>(&value)) {
            result = sqlite3_bind_int64(statement, index, *i);
        } else if (const auto* d = std::get_if<double>(&value)) {
            result = sqlite3_bind_double(statement, index, *d);
        } else if (const auto* s = std::get_if<std::string>(&value)) {
            result = sqlite3_bind_text(statement, index, s->data(), static_cast<int>(s->size()),
                                       SQLITE_TRANSIENT);
        } else {
            result = sqlite3_bind_null(statement, index);
        }
        if (result != SQLITE_OK) {
            throw DatabaseFailure(sqlite3_errmsg(db_));
        }
    }

    sqlite3* db_;
    std::string path_;
    std::map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace

std::unique_ptr<Database> OpenSqlite(const std::string& path, bool readOnly) {
    sqlite3* db = nullptr;
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        const std::string reason = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        throw DatabaseFailure(reason);
    }
    sqlite3_extended_result_codes(db, 1);
    // The window, skellan-report and skellan-archive may write at the same time.
    sqlite3_busy_timeout(db, 30000);
    return std::make_unique<SqliteDatabase>(db, path);
}

}  // namespace skellan::archive
