// Fresh Ed25519 keys for tests, made with OpenSSL as `openssl genpkey -algorithm ed25519`
// makes them. Link with OpenSSL's crypto library (updater_core brings it).
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>

namespace vos_test {

// A new private key in PEM form ("-----BEGIN PRIVATE KEY-----"), or "" on failure.
inline std::string NewEd25519PrivatePem() {
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (key == nullptr) return "";
    std::string pem;
    if (BIO *bio = BIO_new(BIO_s_mem())) {
        if (PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
            char *data = nullptr;
            const long n = BIO_get_mem_data(bio, &data);
            if (n > 0) pem.assign(data, static_cast<size_t>(n));
        }
        BIO_free(bio);
    }
    EVP_PKEY_free(key);
    return pem;
}

}  // namespace vos_test
