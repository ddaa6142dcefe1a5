#include "carrier_canceller.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace skellan::modem {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kLearnSeconds = 0.5;  // the amplitude's memory: a notch of 1 / (2 pi this)
// How often the amplitude's turning is looked at: often enough that a carrier a few hertz
// from where the finder put it turns less than half a turn in between.
constexpr double kCheckSeconds = 0.1;
// Of the frequency error measured, taken at each look: the amplitude learnt follows a change
// of the carrier's turning only over its memory, so the loop must be slower than that.
constexpr double kFrequencyGain = 0.1;
constexpr double kAcquireSeconds = 1;
constexpr double kSearchHz = 3;  // either side of where the carrier was seen
constexpr double kSearchStepHz = 0.1;
constexpr double kSameCarrierHz = 6;  // a line this near a followed carrier is that one
constexpr int kForgetLooks = 24;      // lists without a followed carrier before it is let go
constexpr double kNearToneHz = 12;
constexpr double kPassHz = 700;  // either side of the middle: what the tones' filters can see

}  // namespace

CarrierCanceller::CarrierCanceller(double inputRate, int factor)
    : inputRate_(inputRate), outputRate_(inputRate / factor) {}

double CarrierCanceller::Phase(const Carrier& c, std::int64_t index) const {
    const double turns = c.anchorPhase + c.hz * static_cast<double>(index - c.anchor) / inputRate_;
    return kTwoPi * (turns - std::floor(turns));
}

void CarrierCanceller::Retune(Carrier& c, double hz, std::int64_t index) {
    c.anchorPhase = Phase(c, index) / kTwoPi;
    c.anchor = index;
    c.hz = hz;
}

// The frequency whose filter over the band heard stands highest, between the steps by the
// parabola through the highest and its neighbours; and the amplitude and phase there.
void CarrierCanceller::Acquire(Carrier& c) const {
    const std::int64_t first = c.heardAt.front();
    const auto filter = [&](double hz) {
        std::complex<double> sum = 0;
        for (std::size_t n = 0; n < c.heard.size(); ++n) {
            sum += c.heard[n] *
                   std::polar(
                       1.0, -kTwoPi * hz * static_cast<double>(c.heardAt[n] - first) / inputRate_);
        }
        return sum / static_cast<double>(c.heard.size());
    };
    const auto steps = static_cast<int>(std::lround(kSearchHz / kSearchStepHz));
    std::vector<double> power(static_cast<std::size_t>(2 * steps + 1));
    std::size_t best = 0;
    for (std::size_t s = 0; s < power.size(); ++s) {
        power[s] = std::norm(filter(c.hz + (static_cast<double>(s) - steps) * kSearchStepHz));
        best = power[s] > power[best] ? s : best;
    }
    double offset = 0;
    if (best > 0 && best + 1 < power.size()) {
        const double curve = power[best - 1] - 2 * power[best] + power[best + 1];
        offset = curve < 0 ? 0.5 * (power[best - 1] - power[best + 1]) / curve : 0;
    }
    const double hz = c.hz + (static_cast<double>(best) - steps + offset) * kSearchStepHz;
    c.hz = hz;
    c.anchor = first;
    c.anchorPhase = 0;
    c.amplitude = filter(hz);
    c.checked = c.amplitude;
    c.known = true;
    c.heard = {};
    c.heardAt = {};
}

void CarrierCanceller::Follow(std::span<const double> carriersHz, double centre, double shift) {
    const auto wanted = [&](double hz) {
        return std::abs(hz - centre) < kPassHz &&
               std::abs(std::abs(hz - centre) - shift / 2) >= kNearToneHz;
    };
    for (Carrier& c : carriers_) {
        ++c.unseen;
    }
    for (const double hz : carriersHz) {
        if (!wanted(hz)) {
            continue;
        }
        const auto same = std::find_if(carriers_.begin(), carriers_.end(), [&](const Carrier& c) {
            return std::abs(c.hz - hz) <= kSameCarrierHz;
        });
        if (same != carriers_.end()) {
            same->unseen = 0;
        } else {
            Carrier seen;
            seen.hz = hz;
            carriers_.push_back(std::move(seen));
        }
    }
    std::erase_if(carriers_,
                  [&](const Carrier& c) { return c.unseen > kForgetLooks || !wanted(c.hz); });
}

std::complex<float> CarrierCanceller::Cancel(std::complex<float> mixed, double mixerPhase,
                                             std::int64_t index) {
    const bool settling = settling_ > 0;
    if (settling) {
        --settling_;
    }
    if (carriers_.empty()) {
        return mixed;
    }
    references_.resize(carriers_.size());
    std::complex<double> rest = mixed;
    for (std::size_t i = 0; i < carriers_.size(); ++i) {
        Carrier& c = carriers_[i];
        if (!c.known) {
            if (!settling) {
                c.heard.push_back(std::complex<double>(mixed) * std::polar(1.0, mixerPhase));
                c.heardAt.push_back(index);
            }
            if (static_cast<double>(c.heard.size()) >= kAcquireSeconds * outputRate_) {
                Acquire(c);
            }
            continue;
        }
        references_[i] = std::polar(1.0, Phase(c, index) - mixerPhase);
        rest -= c.amplitude * references_[i];
    }
    if (settling) {
        return {static_cast<float>(rest.real()), static_cast<float>(rest.imag())};
    }
    const double learning = 1 / (kLearnSeconds * outputRate_);
    const auto checkEvery = static_cast<int>(std::lround(kCheckSeconds * outputRate_));
    for (std::size_t i = 0; i < carriers_.size(); ++i) {
        Carrier& c = carriers_[i];
        if (!c.known) {
            continue;
        }
        c.amplitude += learning * rest * std::conj(references_[i]);
        if (++c.sinceCheck < checkEvery) {
            continue;
        }
        // Off by a little, the carrier turns against its reference, and the amplitude learnt
        // turns with it at just that rate.
        const std::complex<double> turned = c.amplitude * std::conj(c.checked);
        if (std::abs(c.checked) > 0 && std::abs(turned) > 0) {
            const double offHz = std::arg(turned) / kTwoPi / (c.sinceCheck / outputRate_);
            Retune(c, c.hz + kFrequencyGain * offHz, index);
        }
        c.checked = c.amplitude;
        c.sinceCheck = 0;
    }
    return {static_cast<float>(rest.real()), static_cast<float>(rest.imag())};
}

}  // namespace skellan::modem
