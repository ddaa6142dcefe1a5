#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "skellan/live/spectrum.h"
#include "skellan/modem/rtty_receiver.h"
#include "skellan/telemetry/channel_table.h"

namespace skellan::web {

// The receiver as the page's worker drives it: blocks of mono samples in; decided lines,
// the characters as they come, the lock and the waterfall's rows out.
class WebReceiver {
  public:
    WebReceiver(double sampleRate, bool withSpectrum);

    // `count` samples at `samples`, in the module's memory.
    void Push(std::uintptr_t samples, int count);
    void Finish();

    // When the first sample was heard (kNoTime: not known), for the time each line carries.
    void SetStart(UtcSeconds start) { start_ = start; }
    // The decided lines since the last call, each after the time it ended on the air and
    // ended by "\n".
    std::string TakeLines();
    // The characters since the last call, without CR.
    std::string TakeCharacters();
    std::vector<std::vector<float>> TakeSpectrumRows();
    double spectrumTopHz() const { return spectrum_ ? spectrum_->topHz() : 0; }

    modem::ReceiverLock lock() const { return receiver_.lock(); }
    double telemetryLines() const { return static_cast<double>(receiver_.telemetryLines()); }
    double withheldLines() const { return static_cast<double>(receiver_.withheldLines()); }

  private:
    modem::RttyReceiver receiver_;
    std::unique_ptr<live::Spectrum> spectrum_;
    std::vector<std::vector<float>> rows_;
    UtcSeconds start_ = kNoTime;
};

}  // namespace skellan::web
