#pragma once

// The two stores every archive test runs against: a SQLite file in a folder of its own, and
// a fresh database on the private PostgreSQL server that the test run started.

#include <memory>
#include <string>

#include "skellan/archive/archive.h"
#include "test_support.h"

namespace skellan::test {

enum class Store { Sqlite, Postgres };

std::string StoreName(Store store);

// A new, empty archive's target: a file path or a server URI.
class FreshArchive {
  public:
    explicit FreshArchive(Store store);
    const std::string& target() const { return target_; }
    std::unique_ptr<archive::Archive> Open() const;
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
    std::string target_;
};

}  // namespace skellan::test
