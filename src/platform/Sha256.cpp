/*
 * Computes SHA-256 digests through an OpenSSL digest context: the constructor allocates and starts
 * it, Add feeds it, and HexDigest reads the result from a copy. HexOfFile runs the same steps over
 * a descriptor, block by block.
 */
#include "platform/Sha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace patchwell {

struct Sha256::Context
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : m_context(std::make_unique<Context>())
{
    // EVP_MD_CTX_new gives null when it cannot allocate; freeing that null in ~Context does
    // nothing.
    if (!m_context->context)
        throw std::bad_alloc();
    Reset();
}

Sha256::~Sha256() = default;

void Sha256::Reset()
{
    EVP_DigestInit_ex(m_context->context, EVP_sha256(), nullptr);
}

void Sha256::Add(const char* data, std::size_t size)
{
    EVP_DigestUpdate(m_context->context, data, size);
}

QByteArray Sha256::HexDigest() const
{
    // Finalising ends a context, so a copy is finalised.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = copy && EVP_MD_CTX_copy_ex(copy, m_context->context) &&
                    EVP_DigestFinal_ex(copy, digest, &length);
    EVP_MD_CTX_free(copy);
    if (!ok)
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length))
        .toHex();
}

QByteArray Sha256::HexOfFile(int descriptor)
{
    constexpr std::size_t kBlock = 1 << 20;
    std::vector<char> block(kBlock);
    Sha256 hash;
    for (;;) {
        const ssize_t count = ::read(descriptor, block.data(), block.size());
        // A signal that interrupts the read before any byte arrived is no failure, so the read is
        // made again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return {};
        // A count of 0 is the end of the file; a shorter read than asked for is not.
        if (count == 0)
            break;
        hash.Add(block.data(), static_cast<std::size_t>(count));
    }
    return hash.HexDigest();
}

} // namespace patchwell
