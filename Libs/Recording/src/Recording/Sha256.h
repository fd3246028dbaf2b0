// SHA-256 through OpenSSL's libcrypto (EVP), fed piece by piece: the recorder hashes each
// datagram as it writes it, so that the manifest's digest costs no second read of the file.
#pragma once

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace recording {

// Responsibility: the running digest of the bytes given to Update, in order. One thread at a
// time. Hex() does not end the digest: Update may go on after it.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, std::size_t length);
    // 64 lower-case hex digits of the digest of everything so far.
    std::string Hex() const;

  private:
    evp_md_ctx_st* context_;
};

// The digest of a whole file; 0, or the errno when it cannot be read.
int Sha256OfFile(const std::string& path, std::string& hex);

}  // namespace recording
