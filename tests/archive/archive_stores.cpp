/*
 * Provides each archive test with a new, empty store. A SQLite store is a file in a temporary
 * folder, and a PostgreSQL store is a newly created database. That database lives on the server
 * whose URI the test run's fixture wrote to a file named by an environment variable. FreshArchive
 * picks its target once, at construction, and Open turns that target into an archive.
 */
#include "archive_stores.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <variant>

#include <unistd.h>

namespace skellan::test {
namespace {

// The server's address, as the test run's fixture wrote it.
std::string ServerUri() {
    const char* file = std::getenv("SKELLAN_TEST_POSTGRES_URI_FILE");
    if (file == nullptr) {
        throw std::runtime_error("SKELLAN_TEST_POSTGRES_URI_FILE is not set: run through ctest");
    }
    std::ifstream in(file);
    std::string uri;
    std::getline(in, uri);
    if (uri.empty()) {
        throw std::runtime_error(std::string("no PostgreSQL server for the tests: ") + file);
    }
    return uri;
}

// Needs a URI holding "///" and a '?' query. It keeps everything up to and including "///", puts
// the new database name after it, then appends the query from '?' on.
std::string WithDatabase(const std::string& uri, const std::string& database) {
    const std::size_t slash = uri.find("///");
    const std::size_t query = uri.find('?');
    return uri.substr(0, slash + 3) + database + uri.substr(query);
}

std::string NewDatabase() {
    // The process id and this counter together keep the names distinct, both between test
    // processes sharing the server and between fixtures in one process.
    static std::atomic<int> made{0};
    const std::string name = "skellan_" + std::to_string(::getpid()) + "_" + std::to_string(made++);
    const std::string uri = ServerUri();
    PGconn* connection = PQconnectdb(uri.c_str());
    if (PQstatus(connection) != CONNECTION_OK) {
        const std::string reason = PQerrorMessage(connection);
        // The connection is finished even when it failed, and its message is copied first, since
        // it belongs to the connection.
        PQfinish(connection);
        throw std::runtime_error("cannot reach the test server: " + reason);
    }
    PGresult* result = PQexec(connection, ("CREATE DATABASE " + name).c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    // The message is copied before PQclear frees the result it lives in.
    const std::string reason = PQresultErrorMessage(result);
    PQclear(result);
    PQfinish(connection);
    if (!ok) {
        throw std::runtime_error("cannot create a test database: " + reason);
    }
    return WithDatabase(uri, name);
}

}  // namespace

std::string StoreName(Store store) {
    return store == Store::Sqlite ? "Sqlite" : "Postgres";
}

// Relies on dir_ being declared before target_, so the folder exists when the SQLite path is built
// from it.
FreshArchive::FreshArchive(Store store)
    : target_(store == Store::Sqlite ? dir_.File("archive.sqlite") : NewDatabase()) {}

std::unique_ptr<archive::Archive> FreshArchive::Open() const {
    auto opened = archive::Archive::Open(target_);
    if (auto* error = std::get_if<archive::ArchiveError>(&opened)) {
        // Records a non-fatal test failure with the error's text and gives null instead of an
        // archive.
        ADD_FAILURE() << error->what();
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<archive::Archive>>(opened));
}

}  // namespace skellan::test
