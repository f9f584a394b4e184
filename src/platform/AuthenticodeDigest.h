#pragma once

#include "platform/Sha256.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace patchwell {

// The Authenticode digest of a signed CAB or PE image (SHA-256 over the bytes its
// signature covers), computed from the file's bytes as they arrive, first to last, so
// that the check after a download need not read the file again. Bytes of any other
// layout are not hashed: the digest is then empty and the check reads the file itself.
class AuthenticodeDigest
{
public:
    AuthenticodeDigest() = default;
    AuthenticodeDigest(const AuthenticodeDigest&) = delete;
    AuthenticodeDigest& operator=(const AuthenticodeDigest&) = delete;

    void Reset();
    // The next bytes of the file.
    void Add(const char* data, std::size_t size);
    // The digest as lower-case hex when every byte of a file of fileSize bytes was added
    // and its headers are ones whose covered ranges are beyond doubt; else empty.
    QByteArray HexDigest(std::int64_t fileSize) const;

private:
    enum class State { Head, Hashing, Declined };
    // Headers end well within this; ones claiming more are left to the verifier.
    static constexpr std::int64_t kMaxHead = 1 << 20;
    struct Range
    {
        std::int64_t from = 0;
        std::int64_t to = 0;
    };
    // Reads the headers once enough of them arrived; false while more are needed.
    bool Decide();
    bool DecideCab();
    bool DecidePe();
    void HashFrom(std::int64_t offset, const char* data, std::size_t size);

    State m_state = State::Head;
    bool m_cab = false;
    QByteArray m_head;              // the first bytes, up to the end of the headers
    std::int64_t m_keep = kMaxHead; // how many of them are kept
    std::int64_t m_added = 0;
    std::int64_t m_signatureAt = 0;
    std::int64_t m_signatureSize = 0;
    std::int64_t m_headEnd = 0; // a CAB's: where its folder entries end (coffFiles)
    Range m_ranges[3];
    Sha256 m_hash;
};

} // namespace patchwell
