#include "shell/same_secret.h"

#include <openssl/crypto.h>

namespace tarnwick::shell {

bool same_secret(std::string_view given, std::string_view secret) {
    // Only the length may show: both secrets here have a fixed length that is no secret.
    if (secret.empty() || given.size() != secret.size()) return false;
    return CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

}  // namespace tarnwick::shell
