#include "code_likelihood.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "log_bessel.h"

namespace skellan::modem {
namespace {

// The chance that a run's phase does not run on, where the phase was seen to run on steadily
// and where not.
constexpr double kBrokenPhase = 0.01;
constexpr double kUnsteadyBrokenPhase = 0.3;
constexpr double kLeastSteadiness = 0.5;
constexpr double kPhaseMemory = 0.98;  // of the turn learnt, per pair of bits
// The chance that a character's runs of a tone are not one filter, where the phase was seen
// to move on steadily through the other tone's bits.
constexpr double kBrokenAcross = 0.05;
// Codes this far (nats) below the best by their runs are read over the character with the
// step as learnt, without fitting turns to them.
constexpr double kLooseMargin = 40;
// The turns are fitted run by run until none moves by more than 0.01 rad (a sweep or two
// for a weak signal, up to a dozen where a strong one pulls against the spread).
constexpr int kMostSweeps = 12;
constexpr double kSettledTurn = 1e-4;  // |turn - turn before|^2
// The step is never believed closer than this (0.03 rad).
constexpr double kLeastJumpSpread = 1e-3;

double LogSumExp(double a, double b) {
    return std::max(a, b) + std::log1p(std::exp(-std::abs(a - b)));
}

// Bits weighed for a code: the character's and the first stop bit after it.
constexpr std::size_t kCharacterBitCount = kCharacterBits;
constexpr std::size_t kWeighedBits = kCharacterBitCount + 1;

// The tone of bit k (0 the end of the stop bits, 1 the start bit, then data, then the stop
// bit after) for `code`.
std::size_t ToneOf(int code, std::size_t k, std::size_t markTone) {
    const bool mark = k == 0 || k >= kCharacterBitCount || (k >= 2 && ((code >> (k - 2)) & 1));
    return mark ? markTone : 1 - markTone;
}

// A tone's runs over a character as one filter whose phase may move a little from run to
// run: the log of the Rician evidence over the fades believed. The phase wanders from each
// run to the next by a step of variance 1 / `precision` (a miss carries on to every later
// run), and each run is turned by what fits best against that spread, with the room around
// that fit (Laplace's approximation). Where the signal is weak against the spread the turns
// stay near nothing and this is the plain filter over the character.
double LooselyAcross(std::span<const std::complex<double>> runs, double weight, double signal,
                     const std::array<double, 9>& logFade, double precision) {
    const std::size_t count = runs.size();
    double total = -1e300;
    for (std::size_t j = 0; j < logFade.size(); ++j) {
        if (logFade[j] <= -1e299) {
            continue;
        }
        const double power = FadeLevel(j) * signal;
        const double amplitude = 2 * std::sqrt(power);
        std::array<std::complex<double>, kWeighedBits> turn{};
        std::fill(turn.begin(), turn.end(), std::complex<double>(1, 0));
        std::array<double, kWeighedBits> curvature{};
        std::complex<double> sum = 0;
        for (const auto& run : runs) {
            sum += run;
        }
        for (int sweep = 0; sweep < kMostSweeps; ++sweep) {
            double moved = 0;
            for (std::size_t r = 1; r < count; ++r) {
                const double before = std::max(std::abs(sum), 1e-300);
                const std::complex<double> towards = std::conj(sum) / before;
                // The run's pull towards the character's phase, and its neighbours' towards
                // their own; turning the run turns that phase too, by its share of the sum.
                const std::complex<double> pull = amplitude * runs[r] * towards;
                std::complex<double> best = pull + precision * std::conj(turn[r - 1]);
                if (r + 1 < count) {
                    best += precision * std::conj(turn[r + 1]);
                }
                const std::complex<double> turned =
                    std::conj(best) / std::max(std::abs(best), 1e-300);
                sum += runs[r] * (turned - turn[r]);
                moved = std::max(moved, std::norm(turned - turn[r]));
                turn[r] = turned;
                curvature[r] =
                    (pull * turn[r]).real() * std::max(0.0, 1 - std::abs(runs[r]) / before);
            }
            if (moved < kSettledTurn) {
                break;
            }
        }
        // The spread's cost of the turns, and the room: the determinant of the turns'
        // precision (the wander's, tridiagonal, with the data's curvature added) against the
        // wander's alone (precision to the power of the turns).
        double cost = 0;
        double determinant = 1;
        double previous = 1;
        double offDiagonal = 0;
        for (std::size_t r = 1; r < count; ++r) {
            const double held = precision * (turn[r] * std::conj(turn[r - 1])).real();
            cost += held - precision;
            const double after =
                r + 1 < count ? precision * (turn[r + 1] * std::conj(turn[r])).real() : 0;
            const double diagonal = held + after + curvature[r];
            const double next = diagonal * determinant - offDiagonal * offDiagonal * previous;
            previous = determinant;
            determinant = next;
            offDiagonal = after;
        }
        const double wander = static_cast<double>(count > 0 ? count - 1 : 0) * std::log(precision);
        if (determinant > 0) {
            cost += std::min(0.0, 0.5 * (wander - std::log(determinant)));
        }
        total = LogSumExp(
            total, logFade[j] + LogBesselI0(amplitude * std::abs(sum)) - power * weight + cost);
    }
    return total;
}

}  // namespace

double PhaseStep::jumpSpread() const {
    return jumps_ > 0 ? std::max(missSquares_ / jumps_, kLeastJumpSpread) : kLeastJumpSpread;
}

void PhaseStep::Learn(const CharacterSums& sums, int code, std::size_t markTone,
                      const std::array<bool, kCharacterBits>& burst, const ToneLevels& levels) {
    for (std::size_t k = 0; k + 1 < kCharacterBits; ++k) {
        const std::size_t tone = ToneOf(code, k, markTone);
        if (tone == ToneOf(code, k + 1, markTone) && !burst[k] && !burst[k + 1]) {
            const std::complex<double> pair = sums[k + 1][tone] * std::conj(sums[k][tone]);
            sum_[tone] = kPhaseMemory * sum_[tone] + pair / std::max(std::abs(pair), 1e-300);
            pairs_[tone] = kPhaseMemory * pairs_[tone] + 1;
        }
    }
    // A tone's consecutive runs: how far its phase moved on over the other tone's bits between
    // them, beyond its steady turn. Over several bits the step is measured that many times
    // more finely, once it is known well enough to tell how many turns it made.
    const auto turnedBack = [&](std::size_t k, std::size_t tone) {
        return sums[k][tone] * std::polar(1.0, -turn(tone) * static_cast<double>(k));
    };
    for (std::size_t tone = 0; tone < 2; ++tone) {
        std::complex<double> before = 0;
        double bitsBefore = 0;
        bool cleanBefore = false;
        for (std::size_t k = 0; k < kCharacterBits;) {
            std::size_t end = k;
            std::complex<double> run = 0;
            bool clean = true;
            for (; end < kCharacterBits && ToneOf(code, end, markTone) == ToneOf(code, k, markTone);
                 ++end) {
                run += turnedBack(end, tone);
                clean = clean && !burst[end];
            }
            if (ToneOf(code, k, markTone) != tone) {
                const auto otherBits = static_cast<double>(end - k);
                if (k > 0 && end < kCharacterBits && cleanBefore && clean &&
                    (otherBits == 1 || jumps_ >= kLeastJumps)) {
                    std::complex<double> after = 0;
                    double bitsAfter = 0;
                    for (std::size_t a = end;
                         a < kCharacterBits && ToneOf(code, a, markTone) == tone; ++a) {
                        after += turnedBack(a, tone);
                        bitsAfter += 1;
                        clean = clean && !burst[a];
                    }
                    const std::complex<double> moved =
                        after * std::conj(before) * std::polar(1.0, -jump(tone) * (otherBits - 1));
                    if (clean && std::abs(moved) > 0) {
                        const double missed = std::arg(moved * std::polar(1.0, -jump(tone)));
                        const double sign = tone == 0 ? 1 : -1;  // as the lower tone's
                        jumpSum_ =
                            kPhaseMemory * jumpSum_ +
                            otherBits * std::polar(1.0, sign * (jump(tone) + missed / otherBits));
                        // How steadily: from single bits only, whose step is measured as it
                        // is, not as near as can be to the step learnt.
                        if (otherBits == 1) {
                            steadySum_ = kPhaseMemory * steadySum_ + std::polar(1.0, missed);
                            // Each run's phase is off by about the noise over its power.
                            const double noise =
                                levels.noise(tone) *
                                (bitsBefore / std::max(2 * std::norm(before), 1e-300) +
                                 bitsAfter / std::max(2 * std::norm(after), 1e-300));
                            missSquares_ = kPhaseMemory * missSquares_ + missed * missed -
                                           std::min(noise, 1.0);
                            jumps_ = kPhaseMemory * jumps_ + 1;
                        }
                    }
                }
            } else {
                before = run;
                bitsBefore = static_cast<double>(end - k);
                cleanBefore = clean;
            }
            k = end;
        }
    }
}

std::array<double, kBaudotCodes> CodeLikelihoods(
    const CharacterSums& sums, const BitSums& stop, const ToneLevels& levels, std::size_t markTone,
    const std::array<double, kCharacterBits>& noiseFactors, const CharacterLlr& llr,
    const PhaseStep& step) {
    constexpr std::size_t kLevels = 9;
    // Each bit's sum turned back by the tone's steady turn, and weighed by its noise (the
    // stop bit after at the last data bit's).
    std::array<std::array<std::complex<double>, 2>, kWeighedBits> weighed{};
    std::array<std::array<double, 2>, kWeighedBits> inverseNoise{};
    for (std::size_t k = 0; k < kWeighedBits; ++k) {
        const std::size_t own = std::min(k, kCharacterBitCount - 1);
        for (std::size_t tone = 0; tone < 2; ++tone) {
            if (llr.burst[own]) {
                continue;  // says nothing
            }
            const double noise = std::max(levels.noise(tone) * noiseFactors[own], 1e-30);
            inverseNoise[k][tone] = 1 / noise;
            const std::complex<double> sum = k < kCharacterBitCount ? sums[k][tone] : stop[tone];
            weighed[k][tone] =
                sum * std::polar(1.0, -step.turn(tone) * static_cast<double>(k)) / noise;
        }
    }
    std::array<double, kLevels> logFade{};
    for (std::size_t j = 0; j < kLevels; ++j) {
        logFade[j] = llr.fade[j] > 0 ? std::log(llr.fade[j]) : -1e300;
    }
    // A run's or a bit's evidence for its tone, over the fades: each run may be at a fade of
    // its own (a fade or an AGC may move within a character).
    const auto evidence = [&](std::size_t tone, std::complex<double> sum, double weight) {
        double total = -1e300;
        for (std::size_t j = 0; j < kLevels; ++j) {
            if (llr.fade[j] <= 0) {
                continue;
            }
            const double power = FadeLevel(j) * levels.signal(tone);
            total =
                LogSumExp(total, logFade[j] + LogBesselI0(2 * std::sqrt(power) * std::abs(sum)) -
                                     power * weight);
        }
        return total;
    };
    const double broken = std::min(step.steadiness(0), step.steadiness(1)) >= kLeastSteadiness
                              ? kBrokenPhase
                              : kUnsteadyBrokenPhase;
    // Many codes share a run: each run's evidence (first bit, bits after its last, tone) is
    // weighed once.
    std::array<std::array<std::array<double, 2>, kWeighedBits + 1>, kWeighedBits> known{};
    std::array<std::array<std::array<bool, 2>, kWeighedBits + 1>, kWeighedBits> done{};
    const auto run = [&](std::size_t first, std::size_t end, std::size_t tone) {
        if (!done[first][end][tone]) {
            std::complex<double> sum = 0;
            double weight = 0;
            for (std::size_t k = first; k < end; ++k) {
                sum += weighed[k][tone];
                weight += inverseNoise[k][tone];
            }
            known[first][end][tone] = evidence(tone, sum, weight);
            done[first][end][tone] = true;
        }
        return known[first][end][tone];
    };
    const bool steadyAcross = step.jumpSteadiness() >= kLeastSteadiness && broken == kBrokenPhase;
    // Each tone's bits over the whole character as one filter: each turned back by how far the
    // tone's phase moved on through the other tone's bits before it. That step misses by a
    // little at each edge (`jumpSpread`), which at a strong signal costs a run more than its
    // noise does, so each run after a tone's first may be turned a little further.
    const double stepsPrecision = 1 / step.jumpSpread();
    std::array<std::array<std::complex<double>, kWeighedBits>, 2> jumpedBack{};
    for (std::size_t tone = 0; tone < 2; ++tone) {
        for (std::size_t n = 0; n < kWeighedBits; ++n) {
            jumpedBack[tone][n] = std::polar(1.0, -step.jump(tone) * static_cast<double>(n));
        }
    }
    const auto across = [&](int code, bool loosely) {
        std::array<std::array<std::complex<double>, kWeighedBits>, 2> runs{};
        std::array<std::size_t, 2> runCount{};
        std::array<double, 2> weight{};
        std::array<std::size_t, 2> otherBits{};
        for (std::size_t k = 0; k < kWeighedBits; ++k) {
            const std::size_t tone = ToneOf(code, k, markTone);
            if (k == 0 || tone != ToneOf(code, k - 1, markTone)) {
                ++runCount[tone];
            }
            runs[tone][runCount[tone] - 1] += weighed[k][tone] * jumpedBack[tone][otherBits[tone]];
            weight[tone] += inverseNoise[k][tone];
            ++otherBits[1 - tone];
        }
        double total = 0;
        for (std::size_t tone = 0; tone < 2; ++tone) {
            const auto toneRuns = std::span(runs[tone]).first(runCount[tone]);
            if (loosely) {
                total += LooselyAcross(toneRuns, weight[tone], levels.signal(tone), logFade,
                                       stepsPrecision);
            } else {
                std::complex<double> sum = 0;
                for (const auto& toneRun : toneRuns) {
                    sum += toneRun;
                }
                total += evidence(tone, sum, weight[tone]);
            }
        }
        return total;
    };
    std::array<double, kBaudotCodes> result{};
    for (int code = 0; code < kBaudotCodes; ++code) {
        double runs = 0;
        double bits = 0;
        for (std::size_t k = 0; k < kWeighedBits;) {
            const std::size_t tone = ToneOf(code, k, markTone);
            std::size_t end = k;
            for (; end < kWeighedBits && ToneOf(code, end, markTone) == tone; ++end) {
                bits += run(end, end + 1, tone);
            }
            runs += run(k, end, tone);
            k = end;
        }
        result[static_cast<std::size_t>(code)] =
            LogSumExp(std::log(1 - broken) + runs, std::log(broken) + bits);
    }
    if (steadyAcross) {
        // Fitting the turns costs the most: codes far below the best by their runs are read
        // with the step as learnt (whatever turns would add, they stay far below).
        const double best = *std::max_element(result.begin(), result.end());
        for (int code = 0; code < kBaudotCodes; ++code) {
            double& likelihood = result[static_cast<std::size_t>(code)];
            likelihood = LogSumExp(
                std::log(1 - kBrokenAcross) + across(code, likelihood > best - kLooseMargin),
                std::log(kBrokenAcross) + likelihood);
        }
    }
    return result;
}

}  // namespace skellan::modem
