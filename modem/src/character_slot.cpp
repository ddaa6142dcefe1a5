#include "character_slot.h"

#include <algorithm>
#include <cmath>

namespace skellan::modem {

void SetCodeLikelihoods(const std::array<double, 5>& bitLlr, CharacterSlot& slot) {
    std::array<double, kBaudotCodes> codeLl{};
    for (int code = 0; code < kBaudotCodes; ++code) {
        for (std::size_t k = 0; k < 5; ++k) {
            codeLl[static_cast<std::size_t>(code)] +=
                ((code >> k) & 1) ? bitLlr[k] / 2 : -bitLlr[k] / 2;
        }
    }
    SetCodeLikelihoods(codeLl, slot);
}

void SetCodeLikelihoods(const std::array<double, kBaudotCodes>& codeLl, CharacterSlot& slot) {
    // Relative to the likeliest, so that large likelihoods keep their precision as floats. The
    // best as it is stored: against the sum's exact best, a clear character's rounded
    // likelihood would count for less than itself and give a posterior above 1.
    const double top = *std::max_element(codeLl.begin(), codeLl.end());
    double best = -1e300;
    for (int code = 0; code < kBaudotCodes; ++code) {
        const auto stored = static_cast<float>(codeLl[static_cast<std::size_t>(code)] - top);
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
