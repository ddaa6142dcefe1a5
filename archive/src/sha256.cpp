/*
 * Computes SHA-256 through OpenSSL's EVP interface, either in pieces through a Sha256 object or in
 * one call with Sha256Of, and writes digests as lower-case hexadecimal. A Sha256 object is
 * constructed, given Update any number of times, then Finish once. Both paths share one algorithm
 * object fetched on first use. Sha256Of keeps one context per thread and re-initialises it on
 * every call.
 */
#include "sha256.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>
#include <new>

namespace skellan::archive {

namespace {

// Fetched once: looking the algorithm up again for every line takes locks.
const EVP_MD* Sha256Algorithm() {
    // A function-local static is initialised once, even with several threads; if the fetch yields
    // null, the initialisation that uses it fails and a bad_alloc is thrown.
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return algorithm;
}

}  // namespace

struct Sha256::Context {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    if (context_->context == nullptr ||
        EVP_DigestInit_ex2(context_->context, Sha256Algorithm(), nullptr) != 1) {
        // Any failure to set up the context is reported as bad_alloc.
        throw std::bad_alloc();
    }
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
    EVP_DigestUpdate(context_->context, bytes.data(), bytes.size());
}

Digest Sha256::Finish() {
    Digest digest{};
    unsigned int size = 0;
    // Digest holds 32 bytes, exactly SHA-256's output, so the whole array is filled.
    EVP_DigestFinal_ex(context_->context, digest.data(), &size);
    return digest;
}

Digest Sha256Of(std::string_view bytes) {
    // Because it is thread_local, calls on different threads never share a context; each thread's
    // context lives until that thread ends.
    thread_local const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                                  EVP_MD_CTX_free);
    Digest digest{};
    unsigned int size = 0;
    if (context == nullptr || EVP_DigestInit_ex2(context.get(), Sha256Algorithm(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1) {
        throw std::bad_alloc();
    }
    return digest;
}

std::string Hex(const Digest& digest, std::size_t bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // The count is clamped to the digest's 32 bytes; Hex(d, 4) gives 8 characters.
    for (std::size_t i = 0; i < bytes && i < digest.size(); ++i) {
        // High nibble first, so the byte 0xA3 becomes "a3".
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 15];
    }
    return text;
}

}  // namespace skellan::archive
