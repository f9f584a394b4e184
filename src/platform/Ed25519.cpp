/*
 * Signs and verifies through OpenSSL's one-shot EVP calls, with the key read afresh from its PEM
 * file on each call. ReadKey is the shared first step: it turns an unreadable file, a missing key
 * or a key of another kind into an Error, which the public functions pass on unchanged. OpenSSL
 * objects sit in unique_ptrs, so every early return frees them.
 */
#include "platform/Ed25519.h"

#include <QFile>

#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// A key file is a few hundred bytes; a larger one is no key of ours.
constexpr qint64 kMaxKeyFileBytes = 64 * 1024;

struct KeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Result<Key> ReadKey(const QString& file, bool privateKey)
{
    QFile pem(file);
    if (!pem.open(QIODevice::ReadOnly))
        return Error::Failed(u"cannot read the key file "_s + file + u": "_s + pem.errorString());
    // The cap also keeps the size within the int that BIO_new_mem_buf takes. The BIO reads these
    // bytes in place without copying them, so text must be declared before it and outlive it.
    const QByteArray text = pem.read(kMaxKeyFileBytes);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(text.constData(), static_cast<int>(text.size())), &BIO_free);
    Key key(bio ? (privateKey ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                              : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr))
                : nullptr);
    if (!key)
        return Error::Failed(
            file + (privateKey ? u" holds no PEM private key"_s : u" holds no PEM public key"_s) +
            u" (openssl genpkey -algorithm ed25519 makes one)"_s);
    // The PEM readers accept other kinds too, such as RSA, and the null digest passed further down
    // is right only for a key that does its own hashing.
    if (EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return Error::Failed(file + u" holds a key of another kind than Ed25519"_s);
    return key;
}

} // namespace

Error SigningKeyProblem(const QString& privateKeyFile)
{
    // A Result that holds a key carries a default Error, so a usable key comes back as no failure.
    return ReadKey(privateKeyFile, true).Failure();
}

Result<QByteArray> SignEd25519(const QString& privateKeyFile, QByteArrayView data)
{
    const auto read = ReadKey(privateKeyFile, true);
    if (!read)
        return read.Failure();
    const Key& key = *read;
    const Context context(EVP_MD_CTX_new());
    std::size_t length = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // Ed25519 hashes the message itself, hence the null digest and a single call over all the
    // data. With a null output buffer EVP_DigestSign signs nothing and only sets length, 64 here,
    // to size the buffer.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, bytes,
                       static_cast<std::size_t>(data.size())) != 1)
        return Error::Failed(privateKeyFile + u": the key cannot sign"_s);
    QByteArray signature(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       bytes, static_cast<std::size_t>(data.size())) != 1)
        return Error::Failed(privateKeyFile + u": the key cannot sign"_s);
    signature.truncate(static_cast<qsizetype>(length));
    return signature;
}

Error VerifyEd25519(const QString& publicKeyFile, QByteArrayView data, QByteArrayView signature)
{
    const auto read = ReadKey(publicKeyFile, false);
    if (!read)
        return read.Failure();
    const Key& key = *read;
    const Context context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return Error::Failed(publicKeyFile + u": the key cannot verify"_s);
    // Only 1 means a match: 0 and negative results, a signature of the wrong length among them,
    // all count as a mismatch.
    const bool good =
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         static_cast<std::size_t>(signature.size()),
                         reinterpret_cast<const unsigned char*>(data.data()),
                         static_cast<std::size_t>(data.size())) == 1;
    if (!good)
        return Error::Failed(u"the signature does not match the key "_s + publicKeyFile);
    return {};
}

} // namespace patchwell
