#include "character_slot.h"

#include <cmath>

namespace skellan::modem {

void SetCodeLikelihoods(const std::array<double, 5>& bitLlr, CharacterSlot& slot) {
    // The best as it is stored: against the sum's exact best, a clear character's rounded
    // likelihood would count for less than itself and give a posterior above 1.
    double best = -1e300;
    for (int code = 0; code < kBaudotCodes; ++code) {
        double ll = 0;
        for (std::size_t k = 0; k < 5; ++k) {
            ll += ((code >> k) & 1) ? bitLlr[k] / 2 : -bitLlr[k] / 2;
        }
        const auto stored = static_cast<float>(ll);
        slot.logLikelihood[static_cast<std::size_t>(code)] = stored;
        if (stored > best) {
            best = stored;
            slot.code = code;
        }
    }
    double total = 0;
    for (const float ll : slot.logLikelihood) {
        total += std::exp(ll - best);
    }
    slot.confidence = static_cast<float>(1 / total);
}

}  // namespace skellan::modem
