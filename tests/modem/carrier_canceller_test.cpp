#include <gtest/gtest.h>

#include <complex>
#include <span>
#include <utility>
#include <vector>

#include "pass_generator.h"
#include "tone_demodulator.h"

namespace skellan::modem {
namespace {

constexpr double kRate = 8000;
constexpr int kFactor = 5;
constexpr double kCentre = 1700;

std::vector<float> Signal(std::vector<double> carriersHz) {
    test::FskSettings settings;
    settings.markHz = kCentre + 425;
    settings.spaceHz = kCentre - 425;
    settings.snrDb = 30;
    settings.carriersHz = std::move(carriersHz);
    settings.carrierDb = 30;
    const test::PassText pass = test::MakePassText(200, 2);
    return test::Modulate(test::TeleprinterCodes(pass.text), settings);
}

// What is left of the carriers, as a share of the band's power without them, over the
// output samples from `from` to `to`.
double Left(const std::vector<ToneProducts>& heard, const std::vector<ToneProducts>& clean,
            std::size_t from, std::size_t to) {
    double difference = 0;
    double power = 0;
    for (std::size_t n = from; n < to && n < heard.size() && n < clean.size(); ++n) {
        difference += std::norm(heard[n].tone[0] - clean[n].tone[0]);
        power += std::norm(clean[n].tone[0]);
    }
    return difference / power;
}

// Carriers 30 dB above the signal, 20 Hz inside the lower tone and 60 Hz outside the upper
// one, given as the tone finder's spectrum puts them (a couple of hertz off): within a few
// seconds they are out of the band, and the keyed signal is left as it was. Heard again
// from seconds before (the receiver reads what it kept once it knows the pair), they stay
// out.
TEST(CarrierCanceller, TakesSteadyCarriersOutAndLeavesTheSignal) {
    const double nearLower = kCentre - 425 + 20;
    const double outsideUpper = kCentre + 425 + 60;
    const std::vector<float> clean = Signal({});
    const std::vector<float> heard = Signal({nearLower, outsideUpper});
    const auto Hear = [&](const std::vector<float>& audio, bool cancel, std::int64_t from) {
        ToneDemodulator demodulator(kRate, kFactor, 850);
        demodulator.Tune(kCentre);
        if (cancel) {
            const std::vector<double> seen = {nearLower + 1.8, outsideUpper - 2.1};
            demodulator.FollowCarriers(seen, kCentre);
        }
        std::vector<ToneProducts> products;
        // Ten seconds on, then back: as the receiver reads what it kept.
        demodulator.Process(
            std::span<const float>(audio).first(static_cast<std::size_t>(from + 10 * kRate)),
            products);
        demodulator.Restart(from);
        products.resize(static_cast<std::size_t>(from / kFactor));
        demodulator.Process(std::span<const float>(audio).subspan(static_cast<std::size_t>(from)),
                            products);
        return products;
    };
    const auto twentySeconds = static_cast<std::int64_t>(20 * kRate);
    const std::vector<ToneProducts> reference = Hear(clean, false, twentySeconds);
    const auto second = static_cast<std::size_t>(kRate / kFactor);
    const std::vector<ToneProducts> uncancelled = Hear(heard, false, twentySeconds);
    EXPECT_GT(Left(uncancelled, reference, 5 * second, 20 * second), 100);
    const std::vector<ToneProducts> cancelled = Hear(heard, true, twentySeconds);
    EXPECT_LT(Left(cancelled, reference, 2 * second, 20 * second), 0.02);
    // Heard again: from just after the filter has filled.
    EXPECT_LT(Left(cancelled, reference, 20 * second + 50, cancelled.size()), 0.02);
}

}  // namespace
}  // namespace skellan::modem
