#pragma once

#include <array>
#include <cstdint>

#include "skellan/modem/baudot.h"

namespace skellan::modem {

// One character's time on the air: how likely each code is (natural log, up to a common
// constant), from the soft value of each data bit.
struct CharacterSlot {
    std::int64_t start = 0;  // tone sample where its start bit began
    std::array<float, kBaudotCodes> logLikelihood{};
    int code = 0;          // the blank code where no character was sent
    float confidence = 0;  // posterior of the likeliest code
    float power = 0;       // strongest tone over noise, mean of the data bits
    bool blank = false;    // no character was sent: every code is as likely
};

// The likelihood of each of the 32 codes from the log-likelihood ratios (mark over space) of
// its five data bits, first bit first; the likeliest code and its posterior.
void SetCodeLikelihoods(const std::array<double, 5>& bitLlr, CharacterSlot& slot);
// The same from each code's log-likelihood.
void SetCodeLikelihoods(const std::array<double, kBaudotCodes>& codeLl, CharacterSlot& slot);

}  // namespace skellan::modem
