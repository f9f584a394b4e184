#pragma once

#include <QByteArray>
#include <cstddef>
#include <memory>

namespace patchwell {

// SHA-256 on OpenSSL's EVP interface, which uses the processor's SHA instructions where
// there are any (several times faster than a portable implementation).
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Reset();
    void Add(const char* data, std::size_t size);
    // The digest of everything added since the last Reset, as lower-case hex; the state
    // is kept, so more may be added after.
    QByteArray HexDigest() const;

    // The digest of a file's bytes read from its descriptor's current offset to its
    // end; empty when a read fails.
    static QByteArray HexOfFile(int descriptor);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

} // namespace patchwell
