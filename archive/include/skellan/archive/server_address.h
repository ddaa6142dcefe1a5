#pragma once

#include <string>

namespace skellan::archive {

// `target` as it may be shown or kept: a PostgreSQL address (a URI, or libpq's
// "key=value" form) with every password taken out of it, the rest of it as the user wrote
// it, every host of a list included; anything else as it is. `hadPassword` tells whether
// one was taken out.
std::string AddressWithoutPassword(const std::string& target, bool* hadPassword = nullptr);

// `message` with `target` shown as AddressWithoutPassword shows it and no text of its
// passwords left anywhere, for messages that may quote the address or a piece of it.
std::string MessageWithoutPassword(const std::string& message, const std::string& target);

}  // namespace skellan::archive
