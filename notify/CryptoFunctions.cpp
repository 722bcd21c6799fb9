// The two libcrypto functions the robots' signatures need, forwarded to
// libcrypto opened on the first signature (see support/LazyLibrary.h): a
// start that sends no signed notice does not load it. Without libcrypto a
// signature is empty, which its sender reports.

#include "support/LazyLibrary.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#ifndef COLLECTOR_LIBCRYPTO_SONAME
#error "COLLECTOR_LIBCRYPTO_SONAME must name libcrypto's file"
#endif

COLLECTOR_LAZY_LIBRARY(libcrypto, COLLECTOR_LIBCRYPTO_SONAME)

COLLECTOR_LAZY_FORWARD(libcrypto, const EVP_MD*, EVP_sha256, (), (), nullptr)
COLLECTOR_LAZY_FORWARD(libcrypto, unsigned char*, HMAC,
                       (const EVP_MD* digest, const void* key, int keyLength, const unsigned char* data,
                        size_t dataLength, unsigned char* out, unsigned int* outLength),
                       (digest, key, keyLength, data, dataLength, out, outLength), nullptr)
