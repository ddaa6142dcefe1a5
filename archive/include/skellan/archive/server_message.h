#pragma once

#include <string>
#include <string_view>

namespace skellan::archive {

// A message of the PostgreSQL server or of libpq as one line: the first line, then its
// DETAIL and HINT and the further lines of a failed connection joined with "; ". Where the
// statement failed (CONTEXT, LINE, QUERY and what follows them) is left out: it quotes the
// archive's own SQL, which says nothing to a user.
std::string OneLineServerMessage(std::string_view message);

}  // namespace skellan::archive
