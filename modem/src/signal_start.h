#pragma once

#include <span>

#include "tone_demodulator.h"

namespace skellan::modem {

// Where in a stretch of tone products the signal begins: the seconds from the first product
// at which reading should start. Each second is weighed by the energy at the two tones (the
// median over its bit-long windows, so that a burst does not count); the last two seconds
// are the signal's, the quietest second the noise's. Where they differ clearly, the signal
// began in the last second before the end that is nearer the noise than the signal. 0 where
// they do not (the signal throughout, or fading, or not yet clearly there).
double SignalStartSeconds(std::span<const ToneProducts> products, double outputRate);

}  // namespace skellan::modem
