#include "telemetry_line.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "skellan/modem/decoded_text.h"

namespace skellan::modem {
namespace {

constexpr int kLeastStructureMatches = 20;  // of 32 hyphens, ids, CR and LF
// A line is let through when it is right with at least this probability. A wrong line has
// mostly one wrong group of ten, so of the groups of lines let through at most about one in
// twenty thousand is wrong. Lines just above a lower threshold gave most of the wrong lines in
// weak signals and after a lossy coder (at 0.999, one line at 0.9991 after Ogg Vorbis at
// -8 dB); a line that is not let through still gives its sure groups.
const double kLineLogPosteriorLeast = std::log(0.9995);
// A group of a withheld line is shown when it is right with at least this probability: its
// three digits together, and its place in the line. Stored samples are to be wrong at most
// one in a thousand whatever the reception. Where many groups come close to the threshold
// (keying that jitters, at the weakest signals) they are wrong about as often as it allows,
// and there the probabilities were up to about twice too sure: hence half of that. A digit
// of a group that is not shown is shown when it is right with a third of that doubt, so
// that a group whose three digits show is always one that the group's rule shows.
constexpr double kGroupDoubtMost = 0.0005;
constexpr double kDigitDoubtMost = kGroupDoubtMost / 3;
constexpr int kLeastSureGroups = 5;       // of a withheld line's ten, for any to be stored
constexpr double kLeastDigitShare = 0.5;  // of a digit's character, on the ten digit codes
// How likely a character lost or added (a slip of the timing) puts a group's characters out
// of place, before they are heard.
const double kLogSlip = std::log(1e-3);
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

// The log of the odds that a character slot holds some character other than `expected`, as
// if any of the 32 codes were as likely, against its holding `expected`: small where it was
// read as expected, large where another code is far likelier, nothing for a blank slot.
double OtherOdds(const CharacterSlot& slot, int expected) {
    const Penalties penalties(slot);
    double total = 0;
    for (const float value : slot.logLikelihood) {
        total += std::exp(value - penalties.best);
    }
    return std::log(total / kBaudotCodes) + penalties.Of(expected);
}

}  // namespace

std::optional<TelemetryLineDecision> DecideTelemetryLine(const std::deque<CharacterSlot>& slots,
                                                         std::size_t bodyStart, bool withLineEnd) {
    std::array<double, 6> rowPenalty{};
    int hyphenMatches = 0;
    std::array<int, 6> idMatches{};
    for (std::size_t g = 0; g < 10; ++g) {
        const CharacterSlot& hyphen = slots[bodyStart + 6 * g];
        hyphenMatches += hyphen.code == kHyphen;
        const CharacterSlot& rowId = slots[bodyStart + 6 * g + 1];
        const CharacterSlot& groupId = slots[bodyStart + 6 * g + 2];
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
        matches += (slots[bodyStart + kTelemetryBodySlots].code == kCarriageReturn) +
                   (slots[bodyStart + kTelemetryBodySlots + 1].code == kLineFeed);
    } else {
        matches += 2 * matches / 30;  // as if the line end were as good as the rest
    }
    if (matches < kLeastStructureMatches) {
        return std::nullopt;
    }

    const int structureMisses = 10 - hyphenMatches + 20 - idMatches[row];
    const bool rowDecided = rowPenalty[rows[1]] - rowPenalty[row] >= kRowMargin;
    // The line is right when every digit is: the product of the digits' posteriors, each
    // over the ten digit codes alone, as the line's structure says a digit is there (for a
    // digit shown in a withheld line, its group's structure must say so too).
    std::array<int, 30> digits{};
    std::array<double, 30> digitLogPosterior{};
    double lineLogPosterior = 0;
    for (std::size_t i = 0; i < 30; ++i) {
        const auto& ll = slots[bodyStart + 6 * (i / 3) + 3 + i % 3].logLikelihood;
        std::array<double, 10> digit{};
        for (std::size_t d = 0; d < 10; ++d) {
            digit[d] = ll[static_cast<std::size_t>(kDigitCodes[d])];
        }
        const auto top = std::max_element(digit.begin(), digit.end());
        double total = 0;  // of the ten likelihoods, over the top one
        for (const double value : digit) {
            total += std::exp(value - *top);
        }
        double everyCode = 0;  // of all 32
        for (const float value : ll) {
            everyCode += std::exp(value - *top);
        }
        digits[i] = static_cast<int>(top - digit.begin());
        digitLogPosterior[i] = -std::log(total);
        // Bits that speak for a code that cannot be there were not heard as the likelihoods
        // have it (a burst as an AGC turned, a lossy coder's artefact): what they say among
        // the digits is no surer than they are of a digit at all.
        const double digitShare = total / everyCode;
        if (digitShare < kLeastDigitShare) {
            digitLogPosterior[i] = std::min(digitLogPosterior[i], std::log(digitShare));
        }
        lineLogPosterior += digitLogPosterior[i];
    }
    const bool sound = rowDecided && structureMisses <= kMostStructureMisses &&
                       lineLogPosterior >= kLineLogPosteriorLeast;
    // A group is in place unless a character was lost or added near it: then its hyphen, its
    // ids and the next group's hyphen (the CR after the last group) hold other characters.
    const auto outOfPlace = [&](std::size_t g) {
        const std::size_t at = bodyStart + 6 * g;
        double odds = kLogSlip + OtherOdds(slots[at], kHyphen) +
                      OtherOdds(slots[at + 1], kDigitCodes[row]) +
                      OtherOdds(slots[at + 2], kDigitCodes[g]);
        if (at + 6 < slots.size()) {
            odds += OtherOdds(slots[at + 6], g + 1 < 10 ? kHyphen : kCarriageReturn);
        }
        return odds > 0 ? 1 / (1 + std::exp(-odds)) : std::exp(odds) / (1 + std::exp(odds));
    };
    std::array<double, 10> inPlace{};
    std::array<double, 10> groupRight{};
    int sureGroups = 0;
    for (std::size_t g = 0; g < 10; ++g) {
        inPlace[g] = 1 - outOfPlace(g);
        groupRight[g] = inPlace[g];
        for (std::size_t i = 3 * g; i < 3 * g + 3; ++i) {
            groupRight[g] *= std::exp(digitLogPosterior[i]);
        }
        sureGroups += 1 - groupRight[g] <= kGroupDoubtMost;
    }
    // A group's probability takes the noise to be as the levels learnt it. Where most of a
    // line's groups are in doubt, the line came through something worse (a deep fade, a
    // stretch a lossy coder starved), and its few sure-looking groups are not as sure as they
    // look: the row is not shown, so that none of them is stored.
    const bool rowShown = rowDecided && (sound || sureGroups >= kLeastSureGroups);
    TelemetryLineDecision decision;
    decision.sound = sound;
    for (std::size_t g = 0; g < 10; ++g) {
        decision.text += '-';
        decision.text += rowShown ? static_cast<char>('0' + row) : kUndecided;
        decision.text += static_cast<char>('0' + g);
        const bool groupShown = sound || (rowShown && 1 - groupRight[g] <= kGroupDoubtMost);
        for (std::size_t i = 3 * g; i < 3 * g + 3; ++i) {
            const bool shown =
                groupShown || 1 - inPlace[g] * std::exp(digitLogPosterior[i]) <= kDigitDoubtMost;
            decision.text += shown ? static_cast<char>('0' + digits[i]) : kUndecided;
        }
    }
    return decision;
}

}  // namespace skellan::modem
