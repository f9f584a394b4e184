/*
 * Streams bytes through a CNG hash object and returns the digest as hex. One algorithm provider is
 * shared by the whole process, while each Sha256 owns a hash handle that Reset replaces and the
 * Context destroys.
 */
#include "platform/Sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <cerrno>
#include <io.h>
#include <stdexcept>
#include <vector>

// CNG's SHA-256, which uses the processor's SHA instructions where there are any.

namespace patchwell {
namespace {

BCRYPT_ALG_HANDLE Algorithm()
{
    // Initialised once, even when threads race here, and kept open until the process ends. A
    // failed open stays null, which the constructor turns into an exception.
    static const BCRYPT_ALG_HANDLE algorithm = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
            return BCRYPT_ALG_HANDLE(nullptr);
        return opened;
    }();
    return algorithm;
}

constexpr ULONG kDigestSize = 32;

} // namespace

struct Sha256::Context
{
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~Context() { Drop(); }
    void Drop()
    {
        if (hash)
            ::BCryptDestroyHash(hash);
        // Cleared so that Drop can run again, from Reset or the destructor, without destroying a
        // handle twice.
        hash = nullptr;
    }
};

Sha256::Sha256() : m_context(std::make_unique<Context>())
{
    if (!Algorithm())
        throw std::runtime_error("SHA-256 is not available");
    Reset();
}

Sha256::~Sha256() = default;

void Sha256::Reset()
{
    m_context->Drop();
    // With a null buffer of size 0, CNG allocates the hash object's memory itself.
    if (::BCryptCreateHash(Algorithm(), &m_context->hash, nullptr, 0, nullptr, 0, 0) != 0)
        throw std::bad_alloc();
}

void Sha256::Add(const char* data, std::size_t size)
{
    // BCryptHashData takes at most a ULONG's worth at a time.
    while (size > 0) {
        // Pieces are at most 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5.
        const ULONG chunk = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        ::BCryptHashData(m_context->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), chunk,
                         0);
        data += chunk;
        size -= chunk;
    }
}

QByteArray Sha256::HexDigest() const
{
    // Finishing ends a hash, so a copy is finished.
    BCRYPT_HASH_HANDLE copy = nullptr;
    if (::BCryptDuplicateHash(m_context->hash, &copy, nullptr, 0, 0) != 0)
        return {};
    unsigned char digest[kDigestSize];
    const bool ok = ::BCryptFinishHash(copy, digest, kDigestSize, 0) == 0;
    ::BCryptDestroyHash(copy);
    if (!ok)
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), kDigestSize).toHex();
}

QByteArray Sha256::HexOfFile(int descriptor)
{
    constexpr unsigned int kBlock = 1 << 20;
    std::vector<char> block(kBlock);
    Sha256 hash;
    for (;;) {
        // The descriptor must be in binary mode, as text mode would turn CR LF into LF before
        // hashing.
        const int count = ::_read(descriptor, block.data(), kBlock);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return {};
        // An empty file still gets a digest of 64 characters, so an empty result means failure.
        if (count == 0)
            break;
        hash.Add(block.data(), static_cast<std::size_t>(count));
    }
    return hash.HexDigest();
}

} // namespace patchwell
