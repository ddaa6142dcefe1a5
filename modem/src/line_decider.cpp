#include "line_decider.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "skellan/telemetry/log_line.h"

namespace skellan::modem {
namespace {

constexpr std::size_t kBodySlots = 60;
constexpr std::size_t kLineSlots = kBodySlots + 2;  // and CR LF
constexpr std::size_t kLongestTextLine = 200;
constexpr std::size_t kKeptCharacters = 1 << 14;
constexpr int kLeastStructureMatches = 20;  // of 32 hyphens, ids, CR and LF
// A line is let through when it is right with at least this probability, and a digit of a
// withheld line is shown when it is.
const double kLogPosteriorLeast = std::log(0.99);
constexpr int kMostStructureMisses = 2;  // hyphens and ids read as something else
constexpr double kRowMargin = 12.0;      // nats between the best and next row

struct Penalties {
    explicit Penalties(const CharacterSlot& slot) : ll(slot.logLikelihood) {
        best = *std::max_element(ll.begin(), ll.end());
    }
    double Of(int code) const { return best - ll[static_cast<std::size_t>(code)]; }

    const std::array<float, kBaudotCodes>& ll;
    double best;
};

}  // namespace

void LineDecider::Add(const CharacterSlot& slot) {
    const int code = slot.code;
    if (code == kLettersShift) {
        liveFigures_ = false;
    } else if (code == kFiguresShift) {
        liveFigures_ = true;
    } else if (code != kCarriageReturn) {
        const char c = liveFigures_ ? FigureOf(code) : LetterOf(code);
        if (c != '\0') {
            if (characters_.size() == kKeptCharacters) {  // nobody takes them
                characters_.erase(characters_.begin(), characters_.begin() + kKeptCharacters / 2);
            }
            characters_.push_back({c, slot.confidence});
        }
    }
    slots_.push_back(slot);
    if (slots_.size() >= kLineSlots && TryTelemetry(slots_.size() - kLineSlots, true)) {
        return;
    }
    if (slots_.size() > kLineSlots) {
        EmitTextLines(kLineSlots);
    }
    if (slots_.size() > kLineSlots + kLongestTextLine) {
        EmitText(kLongestTextLine);
    }
}

void LineDecider::Finish() {
    if (slots_.size() < kBodySlots || !TryTelemetry(slots_.size() - kBodySlots, false)) {
        EmitTextLines(0);
        if (!slots_.empty()) {
            EmitText(slots_.size());
        }
    }
}

// Lines of chatter that end before the last `keep` characters.
void LineDecider::EmitTextLines(std::size_t keep) {
    for (;;) {
        std::size_t end = 0;
        for (std::size_t i = 0; i + keep < slots_.size(); ++i) {
            if (slots_[i].code == kLineFeed) {
                end = i + 1;
                break;
            }
        }
        if (end == 0) {
            return;
        }
        EmitText(end);
    }
}

// The first `count` characters as chatter, split at line feeds; what is left after the last
// line feed is a line too.
void LineDecider::EmitText(std::size_t count) {
    std::string text;
    bool open = false;
    for (std::size_t i = 0; i < count; ++i) {
        const int code = slots_[i].code;
        if (code == kLettersShift) {
            figures_ = false;
        } else if (code == kFiguresShift) {
            figures_ = true;
        } else if (code == kLineFeed) {
            AddTextLine(std::move(text), EndSeconds(i));
            text.clear();
            open = false;
        } else if (code != kCarriageReturn) {
            const char c = figures_ ? FigureOf(code) : LetterOf(code);
            if (c != '\0') {
                text.push_back(c);
                open = true;
            }
        }
    }
    if (open) {
        AddTextLine(std::move(text), EndSeconds(count - 1));
    }
    slots_.erase(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(count));
}

void LineDecider::AddTextLine(std::string text, double endSeconds) {
    // Noise can make chatter look like a telemetry line; it must not pass for one.
    if (IsCompleteLine(text)) {
        lines_.push_back({kWithheldMark + text, LineKind::kWithheld, endSeconds});
        ++withheldLines_;
    } else {
        lines_.push_back({std::move(text), LineKind::kText, endSeconds});
    }
}

// Characters follow each other back to back (blank slots where none was sent), so the
// last one ends where the next would start: one character period after its own start.
double LineDecider::EndSeconds(std::size_t lastSlot) const {
    const std::int64_t start = slots_[lastSlot].start;
    const std::int64_t period = lastSlot > 0 ? start - slots_[lastSlot - 1].start : 0;
    return static_cast<double>(start + std::max<std::int64_t>(period, 0)) / toneSampleRate_;
}

bool LineDecider::TryTelemetry(std::size_t bodyStart, bool withLineEnd) {
    std::array<double, 6> rowPenalty{};
    int hyphenMatches = 0;
    std::array<int, 6> idMatches{};
    for (std::size_t g = 0; g < 10; ++g) {
        const CharacterSlot& hyphen = slots_[bodyStart + 6 * g];
        hyphenMatches += hyphen.code == kHyphen;
        const CharacterSlot& rowId = slots_[bodyStart + 6 * g + 1];
        const CharacterSlot& groupId = slots_[bodyStart + 6 * g + 2];
        const Penalties rowPenalties(rowId);
        const double groupPenalty = Penalties(groupId).Of(kDigitCodes[g]);
        for (std::size_t r = 0; r < 6; ++r) {
            rowPenalty[r] += rowPenalties.Of(kDigitCodes[r]) + groupPenalty;
            idMatches[r] += (rowId.code == kDigitCodes[r]) + (groupId.code == kDigitCodes[g]);
        }
    }
    std::array<std::size_t, 6> rows{0, 1, 2, 3, 4, 5};
    std::sort(rows.begin(), rows.end(),
              [&](std::size_t a, std::size_t b) { return rowPenalty[a] < rowPenalty[b]; });
    const std::size_t row = rows[0];
    int matches = hyphenMatches + idMatches[row];
    if (withLineEnd) {
        matches += (slots_[bodyStart + kBodySlots].code == kCarriageReturn) +
                   (slots_[bodyStart + kBodySlots + 1].code == kLineFeed);
    } else {
        matches += 2 * matches / 30;  // as if the line end were as good as the rest
    }
    if (matches < kLeastStructureMatches) {
        return false;
    }

    const int structureMisses = 10 - hyphenMatches + 20 - idMatches[row];
    const bool rowDecided = rowPenalty[rows[1]] - rowPenalty[row] >= kRowMargin;
    // The line is right when every digit is: the product of the digits' posteriors, each
    // over the ten digit codes alone.
    std::array<int, 30> digits{};
    std::array<double, 30> digitLogPosterior{};
    double lineLogPosterior = 0;
    for (std::size_t i = 0; i < 30; ++i) {
        const auto& ll = slots_[bodyStart + 6 * (i / 3) + 3 + i % 3].logLikelihood;
        std::array<double, 10> digit{};
        for (std::size_t d = 0; d < 10; ++d) {
            digit[d] = ll[static_cast<std::size_t>(kDigitCodes[d])];
        }
        const auto top = std::max_element(digit.begin(), digit.end());
        double total = 0;  // of the ten likelihoods, over the top one
        for (const double value : digit) {
            total += std::exp(value - *top);
        }
        digits[i] = static_cast<int>(top - digit.begin());
        digitLogPosterior[i] = -std::log(total);
        lineLogPosterior += digitLogPosterior[i];
    }
    const bool sound = rowDecided && structureMisses <= kMostStructureMisses &&
                       lineLogPosterior >= kLogPosteriorLeast;
    std::string text;
    for (std::size_t g = 0; g < 10; ++g) {
        text += '-';
        text += rowDecided ? static_cast<char>('0' + row) : kUndecided;
        text += static_cast<char>('0' + g);
        for (std::size_t i = 3 * g; i < 3 * g + 3; ++i) {
            text += sound || digitLogPosterior[i] >= kLogPosteriorLeast
                        ? static_cast<char>('0' + digits[i])
                        : kUndecided;
        }
    }
    const double endSeconds =
        EndSeconds(withLineEnd ? bodyStart + kLineSlots - 1 : slots_.size() - 1);
    if (bodyStart > 0) {
        EmitText(bodyStart);
    }
    if (sound) {
        lines_.push_back({std::move(text), LineKind::kTelemetry, endSeconds});
        ++telemetryLines_;
    } else {
        lines_.push_back({kWithheldMark + text, LineKind::kWithheld, endSeconds});
        ++withheldLines_;
    }
    slots_.clear();
    figures_ = liveFigures_ = true;
    return true;
}

}  // namespace skellan::modem
