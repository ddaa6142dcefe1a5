#include "skellan/archive/server_message.h"

#include <gtest/gtest.h>

namespace skellan::archive {
namespace {

struct MessageCase {
    const char* message;
    const char* line;
};

class OneLineServerMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(OneLineServerMessageTest, KeepsWhatWentWrongOnOneLine) {
    EXPECT_EQ(OneLineServerMessage(GetParam().message), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, OneLineServerMessageTest,
    ::testing::Values(
        MessageCase{"ERROR:  relation \"samples\" does not exist\n",
                    "ERROR: relation \"samples\" does not exist"},
        MessageCase{"ERROR:  duplicate key value violates unique constraint \"x\"\n"
                    "DETAIL:  Key (id)=(1) already exists.\n"
                    "CONTEXT:  SQL statement \"INSERT INTO passes VALUES (1)\"\n"
                    "PL/pgSQL function rebuild() line 3 at SQL statement\n",
                    "ERROR: duplicate key value violates unique constraint \"x\"; DETAIL: Key "
                    "(id)=(1) already exists."},
        MessageCase{"ERROR:  syntax error at or near \"SELEC\"\n"
                    "LINE 1: SELEC 1\n"
                    "        ^\n"
                    "HINT:  Did you mean SELECT?\n",
                    "ERROR: syntax error at or near \"SELEC\"; HINT: Did you mean SELECT?"},
        MessageCase{"connection to server on socket \"/a/.s.PGSQL.5432\" failed: No such file\n"
                    "\tIs the server running locally?\n"
                    "connection to server on socket \"/b/.s.PGSQL.5432\" failed: No such file\n",
                    "connection to server on socket \"/a/.s.PGSQL.5432\" failed: No such file; Is "
                    "the server running locally?; connection to server on socket "
                    "\"/b/.s.PGSQL.5432\" failed: No such file"},
        MessageCase{"could not connect\r\n", "could not connect"}, MessageCase{"", "unknown error"},
        MessageCase{"\n \n", "unknown error"}));

}  // namespace
}  // namespace skellan::archive
