#include "line_decider.h"

#include <algorithm>

#include "skellan/telemetry/log_line.h"

namespace skellan::modem {
namespace {

constexpr std::size_t kBodySlots = kTelemetryBodySlots;
constexpr std::size_t kLineSlots = kTelemetryLineSlots;
constexpr std::size_t kLongestTextLine = 200;
constexpr std::size_t kKeptCharacters = 1 << 14;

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
    // Noise can make chatter look like a telemetry line; it must not pass for one, nor give a
    // group that looks sure.
    if (IsCompleteLine(text)) {
        for (std::size_t at = 0; at + 1 < text.size(); at += 6) {
            if (text[at] == '-') {
                text[at + 1] = kUndecided;
            }
        }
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
    std::optional<TelemetryLineDecision> decision =
        DecideTelemetryLine(slots_, bodyStart, withLineEnd);
    if (!decision) {
        return false;
    }
    const double endSeconds =
        EndSeconds(withLineEnd ? bodyStart + kLineSlots - 1 : slots_.size() - 1);
    if (bodyStart > 0) {
        EmitText(bodyStart);
    }
    if (decision->sound) {
        lines_.push_back({std::move(decision->text), LineKind::kTelemetry, endSeconds});
        ++telemetryLines_;
    } else {
        lines_.push_back({kWithheldMark + decision->text, LineKind::kWithheld, endSeconds});
        ++withheldLines_;
    }
    slots_.clear();
    figures_ = liveFigures_ = true;
    return true;
}

}  // namespace skellan::modem
