#include "skellan/modem/rtty_receiver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <optional>
#include <stdexcept>
#include <utility>

#include "character_reader.h"
#include "fir.h"
#include "impulse_blanker.h"
#include "line_decider.h"
#include "signal_start.h"
#include "tone_demodulator.h"
#include "tone_finder.h"

namespace skellan::modem {
namespace {

constexpr double kShift = 850;
constexpr double kLowestWorkingRate = 8000;  // the tones reach 3500 Hz
constexpr double kHighestToneHz = 3600;
constexpr double kToneFilterRate = 1600;
constexpr double kSettleSeconds = 4.0;    // a found pair is watched this long before reading
constexpr double kHistorySeconds = 10.0;  // read again once the pair is known
constexpr std::size_t kChunk = 512;
constexpr double kStepHz = 15;
constexpr double kReadAgainSeconds = 3.0;
constexpr double kReadAgainGain = 1.5;
constexpr double kStraddle = 0.1;  // power share of the weaker reading

int FrontFactor(double sampleRate) {
    return std::max(1, static_cast<int>(sampleRate / kLowestWorkingRate));
}

double ReadableRate(double sampleRate) {
    if (const auto problem = SampleRateProblem(sampleRate)) {
        throw std::invalid_argument(*problem);
    }
    return sampleRate;
}

bool Damaged(float sample) {
    return !(std::abs(sample) <= kLoudestSample);  // true for not a number too
}

}  // namespace

std::optional<std::string> SampleRateProblem(double sampleRate) {
    if (sampleRate >= kLowestSampleRate && sampleRate <= kHighestSampleRate) {
        return std::nullopt;
    }
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.10g", sampleRate);
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g kHz or %s",
                  (sampleRate > kHighestSampleRate ? kHighestSampleRate : kLowestSampleRate) / 1000,
                  sampleRate > kHighestSampleRate ? "less" : "more");
    return std::string("sample rate ") + rate + " Hz: Skellan reads recordings of " + limit;
}

struct RttyReceiver::Impl {
    explicit Impl(double sampleRate)
        : blanker(sampleRate),
          frontFactor(FrontFactor(sampleRate)),
          workingRate(sampleRate / frontFactor),
          finder(workingRate, kShift),
          demodulator(workingRate,
                      std::max(1, static_cast<int>(std::lround(workingRate / kToneFilterRate))),
                      kShift),
          reader(demodulator.outputRate()) {
        if (frontFactor > 1) {
            const double stop = workingRate - kHighestToneHz;
            const int count =
                static_cast<int>(std::ceil(5.5 * sampleRate / (stop - kHighestToneHz)));
            front.emplace(frontFactor,
                          LowPassTaps((kHighestToneHz + stop) / 2 / sampleRate, count));
        }
    }

    void Push(std::span<const float> input) { Hear(blanker.Process(Clean(input))); }

    // The input has ended: what the blanker still holds back is heard as it is.
    void Finish() {
        Hear(blanker.Flush());
        decider.Finish();
    }

    void Hear(std::span<const float> samples) {
        working.clear();
        if (front) {
            front->Process(samples, working);
        } else {
            working.assign(samples.begin(), samples.end());
        }
        for (std::size_t at = 0; at < working.size(); at += kChunk) {
            const auto chunk =
                std::span<const float>(working).subspan(at, std::min(kChunk, working.size() - at));
            Take(chunk);
        }
    }

    // The door: samples that are no audio go no further, so that no filter or average is
    // poisoned by them. They are counted.
    std::span<const float> Clean(std::span<const float> input) {
        const std::int64_t start = pushed;
        pushed += static_cast<std::int64_t>(input.size());
        bool damaged = false;
        for (const float sample : input) {
            damaged |= Damaged(sample);
        }
        if (!damaged) {
            return input;
        }
        cleaned.assign(input.begin(), input.end());
        for (std::size_t i = 0; i < cleaned.size(); ++i) {
            float& sample = cleaned[i];
            if (Damaged(sample)) {
                sample = std::isfinite(sample) ? std::copysign(kLoudestSample, sample) : 0.0f;
                const std::int64_t at = start + static_cast<std::int64_t>(i);
                damage.first = damage.samples++ == 0 ? at : damage.first;
                damage.last = at;
            }
        }
        return cleaned;
    }

    void Take(std::span<const float> chunk) {
        history.insert(history.end(), chunk.begin(), chunk.end());
        const auto historyLimit = static_cast<std::size_t>(kHistorySeconds * workingRate);
        if (history.size() > historyLimit) {
            std::size_t drop = history.size() - historyLimit;
            history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(drop));
            while (drop > 0) {
                const std::size_t part = std::min(drop, keptCentres.front().samples);
                keptCentres.front().samples -= part;
                drop -= part;
                if (keptCentres.front().samples == 0) {
                    keptCentres.pop_front();
                }
            }
        }
        index += static_cast<std::int64_t>(chunk.size());
        if (finder.Process(chunk) && finder.found()) {
            demodulator.FollowCarriers(finder.carriers(), finder.centre());
        }
        keptCentres.push_back({chunk.size(), finder.found() ? finder.centre() : kNotFound});
        if (!reading) {
            if (finder.found() && !foundAt) {
                foundAt = index;
            }
            if (foundAt && index - *foundAt >= kSettleSeconds * workingRate) {
                ReadHistory();
            }
            return;
        }
        demodulator.Tune(finder.centre());
        Demodulate(chunk, true);
        // A step, not the slow drift of Doppler.
        if (std::abs(finder.centre() - centre) > kStepHz) {
            ReadAgainAfterMove();
        }
        centre = finder.centre();
    }

    // The tones moved some time before the pair finder could be sure of it: the characters
    // since then were read at the old tones. Those not yet in a line that came out are read
    // again at the new ones, and taken where the tones are clearly stronger there.
    void ReadAgainAfterMove() {
        const auto count =
            std::min(history.size(), static_cast<std::size_t>(kReadAgainSeconds * workingRate));
        const std::vector<float> kept(history.end() - static_cast<std::ptrdiff_t>(count),
                                      history.end());
        ToneDemodulator again = demodulator;
        again.Restart(index - static_cast<std::int64_t>(count));
        again.Tune(finder.centre());
        const std::int64_t first = again.outputIndex();
        products.clear();
        again.Process(kept, products);
        // Filters need a while to fill before their output counts.
        const std::int64_t settled = first + again.settlingSamples();
        for (CharacterSlot& slot : decider.pending()) {
            if (slot.start - static_cast<std::int64_t>(reader.timing().bitLength()) < settled) {
                continue;
            }
            const CharacterSlot again = reader.ReadAgain(slot.start, products, first);
            if (std::min(again.power, slot.power) > kStraddle * std::max(again.power, slot.power)) {
                // Tones at both places: the step came within this character, whose bits are
                // part one reading, part the other. It is read as unknown.
                slot = CharacterSlot{.start = slot.start, .blank = true};
            } else if (!again.blank && again.power > kReadAgainGain * slot.power) {
                slot = again;
            }
        }
    }

    // The pair is known now: learn the character phase from what is kept, then read it.
    // What is kept is heard where the finder had the pair at the time, so that a Doppler
    // shift while it was watched is followed. Going back from now, the pair is followed as
    // far as it moved smoothly; before that (not found yet, or another pair) it is heard
    // where it was then.
    void ReadHistory() {
        const std::vector<float> kept(history.begin(), history.end());
        const std::int64_t start = index - static_cast<std::int64_t>(kept.size());
        std::vector<double> centres(keptCentres.size());
        double followed = finder.centre();
        for (std::size_t i = keptCentres.size(); i-- > 0;) {
            const double heard = keptCentres[i].centre;
            if (heard != kNotFound && std::abs(heard - followed) <= kStepHz) {
                followed = heard;
            }
            centres[i] = followed;
        }
        // A pair found in a long recording may have begun within what is kept: the noise
        // before it is not read, so that nothing is learnt from it.
        std::vector<ToneProducts> look;
        demodulator.Restart(start);
        for (std::size_t i = 0, at = 0; i < keptCentres.size(); at += keptCentres[i++].samples) {
            demodulator.Tune(centres[i]);
            demodulator.Process(std::span<const float>(kept).subspan(at, keptCentres[i].samples),
                                look);
        }
        const auto begin = static_cast<std::size_t>(
            SignalStartSeconds(look, demodulator.outputRate()) * workingRate);
        std::size_t firstChunk = 0, firstSample = 0;
        while (firstChunk + 1 < keptCentres.size() &&
               firstSample + keptCentres[firstChunk].samples <= begin) {
            firstSample += keptCentres[firstChunk++].samples;
        }
        const auto demodulateKept = [&](bool read) {
            demodulator.Restart(start + static_cast<std::int64_t>(firstSample));
            for (std::size_t i = firstChunk, at = firstSample; i < keptCentres.size();
                 at += keptCentres[i++].samples) {
                demodulator.Tune(centres[i]);
                Demodulate(std::span<const float>(kept).subspan(at, keptCentres[i].samples), read);
            }
        };
        demodulateKept(false);
        reader.Restart();
        reading = true;
        demodulateKept(true);
        centre = finder.centre();
    }

    // Reads the tones of `input`; the characters go to the lines when `read`, else only
    // teach the timing and the levels.
    void Demodulate(std::span<const float> input, bool read) {
        products.clear();
        std::int64_t n = demodulator.outputIndex();
        demodulator.Process(input, products);
        for (const ToneProducts& p : products) {
            const auto slot = reader.Process(n, p);
            if (slot && read) {
                decider.Add(*slot);
            }
            ++n;
        }
    }

    ImpulseBlanker blanker;
    int frontFactor;
    double workingRate;
    std::optional<RealDecimator> front;
    ToneFinder finder;
    ToneDemodulator demodulator;
    CharacterReader reader;
    LineDecider decider{demodulator.outputRate()};
    std::vector<float> cleaned;
    std::int64_t pushed = 0;  // input samples
    InputDamage damage;
    std::vector<float> working;
    std::vector<ToneProducts> products;
    std::deque<float> history;
    struct KeptCentre {
        std::size_t samples;
        double centre;  // where the finder had the pair after them
    };
    static constexpr double kNotFound = -1;
    std::deque<KeptCentre> keptCentres;  // of history, in the order heard
    std::int64_t index = 0;              // working samples taken
    std::optional<std::int64_t> foundAt;
    bool reading = false;
    double centre = 0;
};

RttyReceiver::RttyReceiver(double sampleRate)
    : impl_(std::make_unique<Impl>(ReadableRate(sampleRate))) {}

RttyReceiver::~RttyReceiver() = default;

void RttyReceiver::Push(std::span<const float> samples) {
    impl_->Push(samples);
}

void RttyReceiver::Finish() {
    impl_->Finish();
}

std::vector<DecodedLine> RttyReceiver::TakeLines() {
    return std::exchange(impl_->decider.lines(), {});
}

std::vector<DecodedCharacter> RttyReceiver::TakeCharacters() {
    return std::exchange(impl_->decider.characters(), {});
}

ReceiverLock RttyReceiver::lock() const {
    ReceiverLock lock;
    if (!impl_->reading) {
        return lock;
    }
    const CharacterTiming& timing = impl_->reader.timing();
    lock.locked = impl_->finder.present();
    const double upper = impl_->finder.centre() + kShift / 2;
    const double lower = impl_->finder.centre() - kShift / 2;
    lock.markHz = timing.markAbove() ? upper : lower;
    lock.spaceHz = timing.markAbove() ? lower : upper;
    lock.baud = timing.baud();
    lock.quality = timing.quality();
    return lock;
}

std::int64_t RttyReceiver::telemetryLines() const {
    return impl_->decider.telemetryLines();
}

std::int64_t RttyReceiver::withheldLines() const {
    return impl_->decider.withheldLines();
}

InputDamage RttyReceiver::damage() const {
    return impl_->damage;
}

}  // namespace skellan::modem
