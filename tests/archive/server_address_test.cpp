#include "skellan/archive/server_address.h"

#include <gtest/gtest.h>

#include <variant>

#include "skellan/archive/archive.h"

namespace skellan::archive {
namespace {

struct AddressCase {
    const char* target;
    const char* shown;
    bool hadPassword;
};

class AddressWithoutPasswordTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressWithoutPasswordTest, TakesOutEveryPasswordAndKeepsTheRest) {
    const AddressCase& c = GetParam();
    bool had = !c.hadPassword;
    EXPECT_EQ(AddressWithoutPassword(c.target, &had), c.shown);
    EXPECT_EQ(had, c.hadPassword);
    EXPECT_EQ(AddressWithoutPassword(c.target).find("s3cret"), std::string::npos);
    // What is shown may be shown again: nothing more goes.
    bool again = true;
    EXPECT_EQ(AddressWithoutPassword(c.shown, &again), c.shown);
    EXPECT_FALSE(again);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, AddressWithoutPasswordTest,
    ::testing::Values(
        AddressCase{"postgresql://club.example/ao7", "postgresql://club.example/ao7", false},
        AddressCase{"postgresql://ham:s3cret@club.example:5433/ao7",
                    "postgresql://ham@club.example:5433/ao7", true},
        AddressCase{"postgres://ham:s3cret@club/ao7", "postgres://ham@club/ao7", true},
        AddressCase{"postgresql://ham:s3cret@host1:5432,host2:5433/ao7?sslmode=require",
                    "postgresql://ham@host1:5432,host2:5433/ao7?sslmode=require", true},
        AddressCase{"postgresql://host1:5432,host2:5433/ao7",
                    "postgresql://host1:5432,host2:5433/ao7", false},
        AddressCase{"postgresql://club/ao7?password=s3cret", "postgresql://club/ao7", true},
        AddressCase{"postgresql://club/ao7?user=ham&password=s3cret",
                    "postgresql://club/ao7?user=ham", true},
        AddressCase{"postgresql://club/ao7?password=s3cret&user=ham",
                    "postgresql://club/ao7?user=ham", true},
        AddressCase{"postgresql://club/ao7?user=ham&PassWord=s3cret&sslmode=require",
                    "postgresql://club/ao7?user=ham&sslmode=require", true},
        AddressCase{"postgresql://club/ao7?user=ham&password=s3cret&sslpassword=s3cret2",
                    "postgresql://club/ao7?user=ham", true},
        AddressCase{"postgresql://club/ao7?pass%77ord=s3cret", "postgresql://club/ao7", true},
        AddressCase{"postgresql://ham:s3%63ret%40x@club/ao7", "postgresql://ham@club/ao7", true},
        AddressCase{"postgresql://ham:s3c@ret@club/ao7", "postgresql://ham@club/ao7", true},
        AddressCase{"postgresql://ham:s3c?ret@club/ao7", "postgresql://ham@club/ao7", true},
        AddressCase{"postgresql://club?password=s3cret@x", "postgresql://club", true},
        AddressCase{"postgresql:///ao7?host=/run/pg&user=ham",
                    "postgresql:///ao7?host=/run/pg&user=ham", false},
        AddressCase{"host=club password=s3cret dbname=ao7", "host=club dbname=ao7", true},
        AddressCase{"host=club password='s3cret with blanks' dbname=ao7", "host=club dbname=ao7",
                    true},
        AddressCase{"password = 's3cret\\'s' host=club", "host=club", true},
        AddressCase{"host=club dbname=ao7 password=s3cret", "host=club dbname=ao7", true},
        AddressCase{"host=host1,host2 port=5432,5433 dbname=ao7",
                    "host=host1,host2 port=5432,5433 dbname=ao7", false},
        AddressCase{"host=club password='s3cret", "host=club", true},
        AddressCase{"/home/ham/archive.sqlite", "/home/ham/archive.sqlite", false},
        AddressCase{"archive with password=x.sqlite", "archive with password=x.sqlite", false},
        AddressCase{"", "", false}));

TEST(MessageWithoutPasswordTest, HidesTheAddressAndEveryTextOfItsPassword) {
    const std::string target = "postgresql://ham:s3%63ret@club/ao7?sslpassword=k3y";
    for (const std::string& message : {"Cannot use the archive \"" + target + "\": refused",
                                       std::string("invalid percent-encoded token: \"s3%63ret\""),
                                       std::string("password s3cret refused; key k3y refused")}) {
        SCOPED_TRACE(message);
        const std::string shown = MessageWithoutPassword(message, target);
        for (const char* secret : {"s3%63ret", "s3cret", "k3y"}) {
            EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
        }
    }
    EXPECT_EQ(MessageWithoutPassword("Cannot use the archive \"" + target + "\": refused", target),
              "Cannot use the archive \"postgresql://ham@club/ao7\": refused");
    EXPECT_EQ(MessageWithoutPassword("no such file", "/x/a.sqlite"), "no such file");
}

// libpq's own words, as the archive passes them on.
TEST(MessageWithoutPasswordTest, AnAddressThatLibpqCannotReadIsNotQuotedWithItsPassword) {
    for (const char* target : {"postgresql://ham:s3c%zzret@club/ao7",
                               "postgresql://ham:s3cret@/ao7?host=/nonexistent/folder,/nor/this"}) {
        SCOPED_TRACE(target);
        auto opened = Archive::Open(target);
        ASSERT_TRUE(std::holds_alternative<ArchiveError>(opened));
        const std::string reason = std::get<ArchiveError>(opened).reason();
        EXPECT_EQ(reason.find("s3c"), std::string::npos) << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
        EXPECT_FALSE(reason.empty());
        const std::string what =
            MessageWithoutPassword(std::get<ArchiveError>(opened).what(), target);
        EXPECT_EQ(what.find("s3c"), std::string::npos) << what;
    }
}

}  // namespace
}  // namespace skellan::archive
