// SHA-256 over OpenSSL's EVP interface.
#include "Recording/Sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace recording {

// The EVP calls only fail when memory runs out (SHA-256 is always built in): treated as new does.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_);
}

void Sha256::Update(const void* data, std::size_t length) {
    if (EVP_DigestUpdate(context_, data, length) != 1)
        throw std::bad_alloc();
}

std::string Sha256::Hex() const {
    // Finalises a copy, so context_ stays open and Update can go on after Hex.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool done = copy != nullptr && EVP_MD_CTX_copy_ex(copy, context_) == 1 &&
                      EVP_DigestFinal_ex(copy, digest, &length) == 1;
    EVP_MD_CTX_free(copy);
    if (!done)
        throw std::bad_alloc();
    // Two digits per byte, high half first: the byte 0x3a gives "3a", so SHA-256's 32 bytes give
    // 64 digits.
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

// Reads 64 KiB at a time until the end of the file, retrying reads interrupted by a signal; hex is
// written only on success.
int Sha256OfFile(const std::string& path, std::string& hex) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    Sha256 sha;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // errno is saved first because close may change it.
            const int error = errno;
            close(fd);
            return error;
        }
        if (got == 0)
            break;
        sha.Update(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    hex = sha.Hex();
    return 0;
}

}  // namespace recording
