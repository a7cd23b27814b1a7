/*
 * Encrypts and decrypts short values with AES-256-GCM under a 32-byte key kept in a private file
 * in the user's config folder. protect_for_user creates that key on first use, and
 * unprotect_for_user never does. A protected value is the base64 of a version byte, a 12-byte
 * nonce, the ciphertext and a 16-byte tag, always sealed with the same associated data. Before a
 * key is used, its file must be a regular file owned by the real user, with no group or other
 * bits, and exactly 32 bytes long. Creation links a finished temporary file into place, so
 * processes racing to create the key end up sharing one.
 */
#include "platform/data_protection.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "host/app.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system_error.h"

namespace tarnwick::platform {

namespace {

// The first byte of every blob; unprotect_for_user refuses any blob that starts with another
// value.
constexpr unsigned char VERSION = 1;
constexpr std::size_t KEY_SIZE = 32;
// A fresh random nonce goes into each blob, so protecting the same value twice gives different
// text.
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;
// Binds a blob to this purpose, so a key used elsewhere one day cannot open it by accident.
constexpr std::string_view AAD = "tarnwick data protection v1";

using Key = std::array<unsigned char, KEY_SIZE>;

std::filesystem::path key_path() {
    return user_config_dir() / APP_IDENTIFIER / "data-protection.key";
}

// The key as stored; an error when the file is missing, not ours, readable by others or of the
// wrong size. `missing` tells the first case apart.
std::expected<Key, std::string> read_key(const std::filesystem::path& path, bool& missing) {
    // Reset first, so that a true left over from the caller cannot survive a failure for some
    // other reason.
    missing = false;
    auto file = FileHandle::open_for_reading_no_link(path);
    if (!file) {
        // Only ENOENT counts as missing; any other open failure, such as a permission error, is
        // reported and never leads to a new key.
        missing = file.error() == ENOENT;
        return std::unexpected(system_error_text(file.error()));
    }
    // The mask 077 fails the check on any group or other permission bit; the owner is compared
    // with the real user id.
    if (!file->is_regular() || file->owner() != ::getuid() || (file->mode() & 077) != 0 ||
        file->size() != KEY_SIZE) {
        return std::unexpected(
            fmt::format("The key file {} is not a private key file of this user", path.string()));
    }
    Key key{};
    std::size_t got = 0;
    // Short reads continue from where they stopped; a read of zero before 32 bytes means the file
    // ended early.
    while (got < KEY_SIZE) {
        auto n = file->read(std::span(key).subspan(got));
        if (!n && n.error() == EINTR) continue;
        if (!n || *n == 0)
            return std::unexpected(std::string("The key file is shorter than a key"));
        got += *n;
    }
    return key;
}

// Creates the key file all at once: written under a temporary name, then linked to its name,
// which fails when another process got there first (whose key then wins).
std::expected<Key, std::string> create_key(const std::filesystem::path& path) {
    if (auto made = create_private_folders(path.parent_path()); !made)
        return std::unexpected(
            fmt::format("Cannot create {}: {}", path.parent_path().string(), made.error()));
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        return std::unexpected(std::string("The system's random source failed"));
    }
    std::string temp = path.string() + ".XXXXXX";
    // mkstemp replaces the XXXXXX and returns -1 with errno set on failure, which adopt passes on.
    auto file = FileHandle::adopt(::mkstemp(temp.data()));  // mode 0600
    if (!file) return std::unexpected(system_error_text(file.error()));
    std::expected<void, int> done =
        ::fchmod(file->native(), 0600) == 0 ? file->write_all(key) : std::unexpected(errno);
    // Synced before linking, so the key's name never points at a key that was only partly written.
    if (done) done = file->sync_and_close();
    bool written = done.has_value();
    auto text = written ? std::string() : system_error_text(done.error());
    // Unlike rename, link fails with EEXIST when the name already exists, so a key that is already
    // there is never replaced.
    int linked = written ? ::link(temp.c_str(), path.c_str()) : -1;
    int link_errno = errno;
    ::unlink(temp.c_str());
    if (!written) return std::unexpected(text);
    // EEXIST means another process linked its key first; that key is then read and used instead.
    if (linked != 0 && link_errno != EEXIST) return std::unexpected(system_error_text(link_errno));
    bool missing = false;
    // The key is read back through the same checks, so the result is whatever the file now holds,
    // ours or the winner's.
    return read_key(path, missing);
}

std::expected<Key, std::string> user_key(bool create) {
    auto path = key_path();
    bool missing = false;
    auto key = read_key(path, missing);
    // A key file that exists but fails the checks is returned as an error and never overwritten.
    if (key || !missing || !create) return key;
    return create_key(path);
}

std::string base64_encode(const std::vector<unsigned char>& bytes) {
    // Four characters for every three bytes, rounded up: a 16-byte value gives a 45-byte blob and
    // 60 characters.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// Strict RFC 4648 (standard alphabet, padded): anything else is not one of our blobs.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    // Base64 with padding always has a length that is a multiple of four.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '+' || c == '/';
        // A '=' is accepted only in the last two positions and at most twice; a plain character
        // after one is refused by the check below.
        if (c == '=' && i + 2 >= text.size() && padding < 2) {
            ++padding;
            continue;
        }
        if (!plain || padding > 0) return std::nullopt;
    }
    // EVP_DecodeBlock also counts the padding as zero bytes, so n is the full multiple of three
    // and the padding count is taken off: "QQ==" decodes to 3 bytes, minus 2, leaving 1.
    std::vector<unsigned char> bytes(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(n) - padding);
    return bytes;
}

// Frees the cipher context on every return from the functions below.
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

}  // namespace

std::expected<std::string, std::string> protect_for_user(std::string_view plain) {
    auto key = user_key(true);
    if (!key) return std::unexpected(fmt::format("Cannot protect the value: {}", key.error()));

    // The layout is the version byte, then the nonce, the ciphertext (as long as the plaintext)
    // and the tag, so the size is 29 bytes plus the value's length.
    std::vector<unsigned char> blob(1 + NONCE_SIZE + plain.size() + TAG_SIZE);
    blob[0] = VERSION;
    unsigned char* nonce = blob.data() + 1;
    unsigned char* body = nonce + NONCE_SIZE;
    if (RAND_bytes(nonce, static_cast<int>(NONCE_SIZE)) != 1) {
        return std::unexpected(
            std::string("Cannot protect the value: the system's random source failed"));
    }
    Cipher ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    // The && chain stops at the first call that fails. The associated data goes in with no output
    // buffer, the final call for GCM writes no bytes, and the tag is stored right after the
    // ciphertext.
    bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &n,
                          reinterpret_cast<const unsigned char*>(AAD.data()),
                          static_cast<int>(AAD.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), body, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), body + n, &n) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_SIZE),
                            body + plain.size()) == 1;
    if (!ok) return std::unexpected(std::string("Cannot protect the value: the cipher failed"));
    return base64_encode(blob);
}

std::expected<std::string, std::string> unprotect_for_user(std::string_view stored) {
    auto blob = base64_decode(stored);
    // The smallest valid blob is 29 bytes, which is an empty value.
    if (!blob || blob->size() < 1 + NONCE_SIZE + TAG_SIZE || (*blob)[0] != VERSION) {
        return std::unexpected(std::string("The value is not a protected value"));
    }
    // Without a key nothing was ever protected here; do not make one just to fail.
    auto key = user_key(false);
    if (!key) return std::unexpected(fmt::format("Cannot unprotect the value: {}", key.error()));

    const unsigned char* nonce = blob->data() + 1;
    const unsigned char* body = nonce + NONCE_SIZE;
    std::size_t body_size = blob->size() - 1 - NONCE_SIZE - TAG_SIZE;
    std::vector<unsigned char> tag(body + body_size, body + body_size + TAG_SIZE);
    // GCM gives output exactly as long as its input, so the plaintext is sized to the ciphertext.
    std::string plain(body_size, '\0');
    Cipher ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    // The tag has to be set before DecryptFinal_ex, which is the call that checks it against the
    // key, nonce, associated data and ciphertext.
    bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &n,
                          reinterpret_cast<const unsigned char*>(AAD.data()),
                          static_cast<int>(AAD.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n, body,
                          static_cast<int>(body_size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_SIZE),
                            tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &n) == 1;
    // A wrong key, a changed blob and a different purpose string all fail the same tag check and
    // all give this message.
    if (!ok) return std::unexpected(std::string("The value was not protected for this user"));
    return plain;
}

}  // namespace tarnwick::platform
