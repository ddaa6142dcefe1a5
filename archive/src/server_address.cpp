/*
 * Removes passwords from PostgreSQL connection targets, in both the URI form and libpq's key/value
 * form, so that an address, or a message quoting it, can be displayed. TakeOut parses the target
 * in its form and collects character ranges to cut, plus each password's text both as written and
 * decoded. It rebuilds the displayed string without those ranges and checks it with libpq's own
 * parser, hiding the whole address if a password still shows. A target in neither form passes
 * through unchanged.
 */
#include "skellan/archive/server_address.h"

#include <libpq-fe.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace skellan::archive {
namespace {

constexpr std::string_view kHidden = "***";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case is ignored for ASCII letters only.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

// Any case, as the key/value form and a URI's query spell them, and the key's password too.
bool IsSecretKey(std::string_view key) {
    return SameIgnoringCase(key, "password") || SameIgnoringCase(key, "sslpassword");
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = Lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "%xx" decoded; anything that is not a valid escape stays as it is.
std::string PercentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // For example, "a%40b" becomes "a@b", while "%4" at the end of the text and "%zz" are left
        // as they are.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

bool IsUri(std::string_view target) {
    // The prefix test is case-sensitive.
    return target.starts_with("postgresql://") || target.starts_with("postgres://");
}

// libpq's key/value form starts with a keyword and "=".
bool IsKeyValueForm(std::string_view target) {
    // For example, " host = x" passes, while "host" alone or "a.b=x" fails, because the keyword
    // has to be followed, after any blanks, by "=".
    std::size_t at = 0;
    while (at < target.size() && IsBlank(target[at])) {
        ++at;
    }
    const std::size_t start = at;
    while (at < target.size() &&
           ((Lower(target[at]) >= 'a' && Lower(target[at]) <= 'z') || target[at] == '_')) {
        ++at;
    }
    if (at == start) {
        return false;
    }
    while (at < target.size() && IsBlank(target[at])) {
        ++at;
    }
    return at < target.size() && target[at] == '=';
}

// What to take out of a target: character ranges, and the passwords' texts as written and
// as meant.
struct Secrets {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // [begin, end)
    std::vector<std::string> texts;

    // Empty ranges are dropped, so no range ever covers no characters.
    void Add(std::size_t begin, std::size_t end) {
        if (end > begin) {
            ranges.emplace_back(begin, end);
        }
    }
    void AddText(std::string text) {
        if (!text.empty()) {
            texts.push_back(std::move(text));
        }
    }
};

// postgresql://[user[:password]@][host[:port][,...]][/database][?key=value[&...]]
void FindInUri(const std::string& target, Secrets& secrets) {
    // IsUri has already checked that the target contains "://".
    const std::size_t start = target.find("://") + 3;
    // The user and password end at the last "@" before the path, so that a password holding an
    // "@" or a "?" goes out whole.
    const std::size_t pathAt = std::min(target.find('/', start), target.size());
    const std::size_t at = target.rfind('@', pathAt == 0 ? 0 : pathAt - 1);
    if (at != std::string::npos && at >= start) {
        const std::size_t colon = target.find(':', start);
        if (colon < at) {
            secrets.Add(colon, at);
            const std::string_view password(target.data() + colon + 1, at - colon - 1);
            secrets.AddText(std::string(password));
            secrets.AddText(PercentDecoded(password));
        }
    }
    // The query's parameters, each of them; one that goes takes a separator along.
    const std::size_t question = target.find('?', start);
    if (question == std::string::npos) {
        return;
    }
    std::vector<std::pair<std::size_t, std::size_t>> parameters;
    // Splits the query at each "&", ending with the parameter that runs to the end of the target.
    for (std::size_t begin = question + 1;;) {
        const std::size_t end = std::min(target.find('&', begin), target.size());
        parameters.emplace_back(begin, end);
        if (end == target.size()) {
            break;
        }
        begin = end + 1;
    }
    std::vector<bool> goes(parameters.size(), false);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const auto [begin, end] = parameters[i];
        const std::string_view parameter(target.data() + begin, end - begin);
        const std::size_t equals = parameter.find('=');
        // The key is percent-decoded before the test, so "pass%77ord" is caught as well.
        if (!IsSecretKey(PercentDecoded(parameter.substr(0, equals)))) {
            continue;
        }
        goes[i] = true;
        if (equals != std::string_view::npos) {
            secrets.AddText(std::string(parameter.substr(equals + 1)));
            secrets.AddText(PercentDecoded(parameter.substr(equals + 1)));
        }
        secrets.Add(begin, end < target.size() ? end + 1 : end);  // with the "&" after it
    }
    // When every parameter goes, the "?" goes too. For example, in "?sslmode=require&password=x"
    // the last kept parameter is index 0, so rend minus lastKept is 1, and the "&" at
    // parameters[0].second is removed, giving "?sslmode=require".
    const auto lastKept = std::find(goes.rbegin(), goes.rend(), false);
    if (lastKept == goes.rend()) {
        secrets.Add(question, question + 1);
    } else if (goes.back()) {
        // The last one went: so does the "&" after the last one kept.
        const std::size_t kept =
            parameters[static_cast<std::size_t>(goes.rend() - lastKept) - 1].second;
        secrets.Add(kept, kept + 1);
    }
}

// key = value key = 'quoted value' ...; a backslash escapes the next character.
void FindInKeyValues(const std::string& target, Secrets& secrets) {
    const std::size_t size = target.size();
    std::size_t at = 0;
    while (at < size) {
        // before is where this pair's leading blanks begin, so the blanks can go out with a secret
        // pair.
        const std::size_t before = at;
        while (at < size && IsBlank(target[at])) {
            ++at;
        }
        if (at == size) {
            break;
        }
        const std::size_t keyAt = at;
        while (at < size && target[at] != '=' && !IsBlank(target[at])) {
            ++at;
        }
        const std::string_view key(target.data() + keyAt, at - keyAt);
        std::size_t equals = at;
        while (equals < size && IsBlank(target[equals])) {
            ++equals;
        }
        if (equals == size || target[equals] != '=') {
            // A word with no "=" after it is skipped, and taking at least keyAt + 1 keeps the scan
            // moving forward.
            at = std::max(at, keyAt + 1);  // not a key and value: passed over
            continue;
        }
        at = equals + 1;
        while (at < size && IsBlank(target[at])) {
            ++at;
        }
        std::string value;
        const std::size_t valueAt = at;
        const bool quoted = at < size && target[at] == '\'';
        if (quoted) {
            ++at;
        }
        // A backslash makes the next character literal, inside quotes or not. For example,
        // password='a\'b' gives the value a'b, while the text as written is 'a\'b'.
        while (at < size && (quoted ? target[at] != '\'' : !IsBlank(target[at]))) {
            if (target[at] == '\\' && at + 1 < size) {
                ++at;
            }
            value += target[at++];
        }
        if (quoted && at < size) {
            ++at;  // the closing quote
        }
        if (IsSecretKey(key)) {
            secrets.AddText(target.substr(valueAt, at - valueAt));
            secrets.AddText(value);
            // With the blanks before it, or for the first one those after it.
            std::size_t end = at;
            if (before == 0 && keyAt == before) {
                while (end < size && IsBlank(target[end])) {
                    ++end;
                }
            }
            // For example, "password=x host=h" becomes "host=h", and "host=h password=x" also
            // becomes "host=h".
            secrets.Add(before == 0 ? keyAt : before, end);
        }
    }
}

// Whether libpq itself reads a password out of `target`.
bool LibpqFindsPassword(const std::string& target) {
    char* error = nullptr;
    // A target that libpq cannot parse counts as having no password it would read.
    PQconninfoOption* options = PQconninfoParse(target.c_str(), &error);
    PQfreemem(error);
    if (options == nullptr) {
        return false;
    }
    bool found = false;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (option->val != nullptr && option->val[0] != '\0' && IsSecretKey(option->keyword)) {
            found = true;
        }
    }
    PQconninfoFree(options);
    return found;
}

struct Taken {
    std::string shown;
    std::vector<std::string> secrets;
    bool hadPassword = false;
};

Taken TakeOut(const std::string& target) {
    Taken taken{target, {}, false};
    Secrets secrets;
    if (IsUri(target)) {
        FindInUri(target, secrets);
    } else if (IsKeyValueForm(target)) {
        FindInKeyValues(target, secrets);
    } else {
        return taken;
    }
    // libpq may find a password that the scan above put in no range; that still counts as having
    // had one.
    taken.hadPassword = !secrets.ranges.empty() || LibpqFindsPassword(target);
    std::vector<bool> out(target.size(), false);
    for (const auto& [begin, end] : secrets.ranges) {
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(begin),
                  out.begin() + static_cast<std::ptrdiff_t>(end), true);
    }
    taken.shown.clear();
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (!out[i]) {
            taken.shown += target[i];
        }
    }
    // Checks the displayed string itself, so a password that the scan missed never shows.
    if (LibpqFindsPassword(taken.shown)) {
        // Read otherwise than above: nothing of it is shown.
        taken.shown = IsUri(target)
                          ? target.substr(0, target.find("://") + 3) + std::string(kHidden)
                          : std::string(kHidden);
    }
    // Longest first, so that nothing of a longer one is left behind a shorter one.
    std::sort(secrets.texts.begin(), secrets.texts.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    taken.secrets = std::move(secrets.texts);
    return taken;
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) {
        return;
    }
    // Searching goes on after the inserted text, so a replacement that contains the searched text
    // is not matched again; an empty search string returns at once.
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size()) {
        text.replace(at, what.size(), with);
    }
}

}  // namespace

// hadPassword is optional and is set only when it is not null.
std::string AddressWithoutPassword(const std::string& target, bool* hadPassword) {
    Taken taken = TakeOut(target);
    if (hadPassword != nullptr) {
        *hadPassword = taken.hadPassword;
    }
    return std::move(taken.shown);
}

std::string MessageWithoutPassword(const std::string& message, const std::string& target) {
    const Taken taken = TakeOut(target);
    std::string result = message;
    // The whole target is replaced first, while it still matches exactly. The password texts are
    // replaced after that, which also catches pieces of the target that libpq quoted on their own.
    if (taken.shown != target) {
        ReplaceAll(result, target, taken.shown);
    }
    for (const std::string& secret : taken.secrets) {
        ReplaceAll(result, secret, kHidden);
    }
    return result;
}

}  // namespace skellan::archive
