#include <libpq-fe.h>

#include <charconv>
#include <map>

#include "database.h"
#include "skellan/archive/server_address.h"
#include "skellan/archive/server_message.h"

namespace skellan::archive {
namespace {

// Type ids of the server's built-in types (pg_type.oid), fixed since long ago.
constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701, kNumeric = 1700;

std::string Trimmed(const char* message) {
    return OneLineServerMessage(message != nullptr ? message : "unknown error");
}

void IgnoreNotice(void*, const char*) {}

class PostgresDatabase : public Database {
  public:
    PostgresDatabase(PGconn* connection, std::string name)
        : connection_(connection), name_(std::move(name)) {
        PQsetNoticeProcessor(connection_, IgnoreNotice, nullptr);
    }
    ~PostgresDatabase() override { PQfinish(connection_); }

    void Execute(const std::string& sql) override {
        PGresult* result = PQexec(connection_, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        const std::string message = Trimmed(PQresultErrorMessage(result));
        PQclear(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            throw DatabaseFailure(message);
        }
    }

    void Query(const std::string& sql, const std::vector<Value>& parameters,
               const std::function<bool(const Row&)>& row) override {
        const std::string& statement = Prepared(sql);
        std::vector<std::string> texts(parameters.size());
        std::vector<const char*> pointers(parameters.size(), nullptr);
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            if (const auto* v = std::get_if<std::int64_t>(&parameters[i])) {
                texts[i] = std::to_string(*v);
            } else if (const auto* d = std::get_if<double>(&parameters[i])) {
                char text[32];
                texts[i].assign(text, std::to_chars(text, text + sizeof text, *d).ptr);
            } else if (const auto* s = std::get_if<std::string>(&parameters[i])) {
                texts[i] = *s;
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
        bool wanted = true;
        std::string failure;
        while (PGresult* result = PQgetResult(connection_)) {
            const ExecStatusType status = PQresultStatus(result);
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
    bool postgres() const override { return true; }
    std::string name() const override { return name_; }

  private:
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
    std::map<std::string, std::string> statements_;
};

}  // namespace

std::unique_ptr<Database> OpenPostgres(const std::string& connection) {
    PGconn* pg = PQconnectdb(connection.c_str());
    if (pg == nullptr || PQstatus(pg) != CONNECTION_OK) {
        // libpq may quote the address, or the piece of it that it could not read.
        const std::string reason = pg != nullptr ? Trimmed(PQerrorMessage(pg)) : "out of memory";
        PQfinish(pg);
        throw DatabaseFailure(MessageWithoutPassword(reason, connection));
    }
    return std::make_unique<PostgresDatabase>(pg, AddressWithoutPassword(connection));
}

}  // namespace skellan::archive
