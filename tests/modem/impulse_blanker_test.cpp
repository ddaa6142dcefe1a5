#include "impulse_blanker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace skellan::modem {
namespace {

constexpr double kRate = 8000;

// A 1 kHz tone of amplitude 1 in Gaussian noise of RMS 0.5, `seconds` long.
std::vector<float> ToneInNoise(double seconds, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0, 0.5f);
    std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] =
            static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / kRate)) + noise(random);
    }
    return samples;
}

// All of `input` through the blanker in pieces of `piece` samples, and a second of quiet
// after it so that whatever was held back comes out.
std::vector<float> Blank(ImpulseBlanker& blanker, const std::vector<float>& input,
                         std::size_t piece) {
    std::vector<float> out;
    std::vector<float> all = input;
    all.insert(all.end(), static_cast<std::size_t>(kRate), 0.0f);
    for (std::size_t at = 0; at < all.size(); at += piece) {
        const auto got = blanker.Process(
            std::span<const float>(all).subspan(at, std::min(piece, all.size() - at)));
        out.insert(out.end(), got.begin(), got.end());
    }
    out.resize(input.size());
    return out;
}

TEST(ImpulseBlanker, LeavesATonInNoiseAsItIs) {
    const std::vector<float> input = ToneInNoise(60, 1);
    ImpulseBlanker blanker(kRate);
    EXPECT_EQ(Blank(blanker, input, 1000), input);
    EXPECT_EQ(blanker.blanked(), 0);
}

// Clicks of a single sample and of a few, pieces that cut an event anywhere: each click and
// the millisecond after it are silenced, every other sample comes out as it went in, in
// its place.
TEST(ImpulseBlanker, SilencesClicksAndNothingElseWhereverThePiecesEnd) {
    struct Click {
        std::size_t at;
        int length;
        float height;
    };
    const Click clicks[] = {{4000, 1, 20}, {9000, 1, -30}, {15000, 3, 12}, {22000, 16, 25}};
    for (const std::size_t piece : {1, 7, 512, 100000}) {
        std::vector<float> input = ToneInNoise(4, 2);
        std::vector<bool> silenced(input.size(), false);
        for (const Click& click : clicks) {
            for (int k = 0; k < click.length; ++k) {
                input[click.at + static_cast<std::size_t>(k)] = click.height;
            }
            const auto last = click.at + static_cast<std::size_t>(click.length) - 1;
            for (std::size_t i = click.at; i <= last + kRate / 1000; ++i) {
                silenced[i] = true;
            }
        }
        ImpulseBlanker blanker(kRate);
        const std::vector<float> out = Blank(blanker, input, piece);
        for (std::size_t i = 0; i < input.size(); ++i) {
            ASSERT_EQ(out[i], silenced[i] ? 0.0f : input[i])
                << "sample " << i << ", pieces of " << piece;
        }
    }
}

// Noise far louder than the tone for 15 ms, decaying: the bits under it must look noisy,
// so none of it is touched.
TEST(ImpulseBlanker, LetsABurstOfNoiseThroughWhole) {
    std::vector<float> input = ToneInNoise(2, 3);
    std::mt19937 random(4);
    std::normal_distribution<float> crash(0, 10);
    const std::size_t start = 8000;
    for (std::size_t i = 0; i < 240; ++i) {
        input[start + i] += crash(random) * static_cast<float>(std::exp(-(i / 40.0)));
    }
    ImpulseBlanker blanker(kRate);
    const std::vector<float> out = Blank(blanker, input, 333);
    for (std::size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(out[i], input[i]) << i;
}

// A recording that starts in digital silence, or a sound that starts twenty times louder:
// only its first few milliseconds may be taken for a click.
TEST(ImpulseBlanker, FollowsASoundThatStartsAfterSilenceOrMuchLouder) {
    std::vector<float> input(static_cast<std::size_t>(kRate), 0.0f);
    const std::vector<float> tone = ToneInNoise(2, 5);
    input.insert(input.end(), tone.begin(), tone.end());
    std::vector<float> louder = ToneInNoise(2, 6);
    for (float& sample : louder) {
        sample *= 20;
    }
    input.insert(input.end(), louder.begin(), louder.end());
    ImpulseBlanker blanker(kRate);
    Blank(blanker, input, 4096);
    EXPECT_LE(blanker.blanked(), static_cast<long long>(2 * 0.005 * kRate));
}

// Input that ends within an event: what was held back comes out at the end, untouched.
TEST(ImpulseBlanker, GivesBackWhatItHoldsWhenTheInputEnds) {
    std::vector<float> input = ToneInNoise(1, 7);
    input[input.size() - 3] = 25;
    ImpulseBlanker blanker(kRate);
    const auto heard = blanker.Process(input);
    std::vector<float> out(heard.begin(), heard.end());
    EXPECT_LT(out.size(), input.size());
    const auto rest = blanker.Flush();
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, input);
}

}  // namespace
}  // namespace skellan::modem
