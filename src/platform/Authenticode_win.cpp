#include "platform/Authenticode.h"
#include "platform/Sha256.h"
#include "platform/win/WinFiles.h"

#include <QFile>

#include <windows.h>

#include <io.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <future>
#include <memory>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

// The system checks the signature and the file's digest (WinVerifyTrust). With roots
// given, the chain is judged again by a chain engine that trusts those roots alone, so
// that a root the system trusts counts for nothing.

namespace patchwell {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// A roots file larger than this is no bundle of roots.
constexpr qint64 kMaxRootsFile = 16 << 20;
// The most signatures of one file looked at, as on every system.
constexpr DWORD kMaxSignatures = 8;
// How often a wait for the check looks at the stop token.
constexpr std::chrono::milliseconds kPollSlice{100};
// A name no volume has: should a provider open the file by name rather than by the
// handle given, it finds nothing rather than some other file.
constexpr wchar_t kNoVolume[] = L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\";

// Windows 8's choice of one signature of several. MinGW's headers predate it.
struct SignatureSettings
{
    DWORD cbStruct;
    DWORD dwIndex;
    DWORD dwFlags;
    DWORD cSecondarySigs;
    DWORD dwVerifiedSigIndex;
    void* pCryptoPolicy;
};
constexpr DWORD kVerifySpecific = 0x1;
constexpr DWORD kGetSecondaryCount = 0x2;
struct TrustData
{
    WINTRUST_DATA data;
    SignatureSettings* settings;
};

struct StoreClose
{
    void operator()(HCERTSTORE store) const { ::CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreClose>;
struct ChainFree
{
    void operator()(PCCERT_CHAIN_CONTEXT chain) const { ::CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;
struct EngineFree
{
    void operator()(HCERTCHAINENGINE engine) const { ::CertFreeCertificateChainEngine(engine); }
};
using Engine = std::unique_ptr<void, EngineFree>;
struct CertificateFree
{
    void operator()(PCCERT_CONTEXT certificate) const { ::CertFreeCertificateContext(certificate); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;
struct LocalFree
{
    void operator()(void* memory) const { ::LocalFree(memory); }
};

QString SystemText(DWORD code)
{
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFree> held(text);
    const QString words = text ? QString::fromWCharArray(text).trimmed() : QString();
    const QString number = u"0x"_s + QString::number(code, 16).toUpper().rightJustified(8, u'0');
    return words.isEmpty() ? number : words + u" ("_s + number + u')';
}

// The certificates of a PEM bundle, or the one certificate of a DER file.
Store LoadRoots(const QString& path, QString* why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxRootsFile) {
        *why = u"cannot read the publisher roots file "_s + path;
        return {};
    }
    const QByteArray bytes = file.readAll();
    Store store(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!store) {
        *why = SystemText(::GetLastError());
        return {};
    }
    static const QByteArray kBegin = "-----BEGIN CERTIFICATE-----";
    static const QByteArray kEnd = "-----END CERTIFICATE-----";
    QList<QByteArray> certificates;
    for (qsizetype at = bytes.indexOf(kBegin); at >= 0; at = bytes.indexOf(kBegin, at)) {
        const qsizetype end = bytes.indexOf(kEnd, at);
        if (end < 0)
            break;
        certificates.append(QByteArray::fromBase64(
            bytes.mid(at + kBegin.size(), end - at - kBegin.size()).simplified().replace(' ', "")));
        at = end + kEnd.size();
    }
    if (certificates.isEmpty())
        certificates.append(bytes);
    int added = 0;
    for (const QByteArray& der : certificates) {
        if (::CertAddEncodedCertificateToStore(
                store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()),
                static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr))
            ++added;
    }
    if (added == 0) {
        *why = u"the publisher roots file "_s + path + u" holds no certificate"_s;
        return {};
    }
    return store;
}

// Short names as OpenSSL prints them in RFC 4514 form, so that both systems record the
// same names.
QString AttributeType(const char* oid)
{
    static const std::pair<const char*, const char*> kShort[] = {
        {"2.5.4.3", "CN"},
        {"2.5.4.6", "C"},
        {"2.5.4.7", "L"},
        {"2.5.4.8", "ST"},
        {"2.5.4.9", "street"},
        {"2.5.4.10", "O"},
        {"2.5.4.11", "OU"},
        {"2.5.4.5", "serialNumber"},
        {"2.5.4.4", "SN"},
        {"2.5.4.42", "GN"},
        {"2.5.4.12", "title"},
        {"0.9.2342.19200300.100.1.25", "DC"},
        {"0.9.2342.19200300.100.1.1", "UID"},
        {"1.2.840.113549.1.9.1", "emailAddress"},
    };
    for (const auto& [dotted, name] : kShort) {
        if (std::strcmp(oid, dotted) == 0)
            return QString::fromLatin1(name);
    }
    return QString::fromLatin1(oid);
}

QString EscapedValue(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        const bool edge =
            (i == 0 && (c == u'#' || c == u' ')) || (i == value.size() - 1 && c == u' ');
        if (edge || QStringView(u",+\"\\<>;").contains(c))
            out += u'\\';
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += u"\\%1"_s.arg(c.unicode(), 2, 16, QChar(u'0')).toUpper();
        else
            out += c;
    }
    return out;
}

struct NameParts
{
    QString text;       // RFC 4514: the most significant part last
    QStringList values; // organisation values, then common name values
};

NameParts NameOf(const CERT_NAME_BLOB& blob)
{
    NameParts parts;
    CERT_NAME_INFO* info = nullptr;
    DWORD size = 0;
    if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_UNICODE_NAME, blob.pbData, blob.cbData,
                               CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size))
        return parts;
    const std::unique_ptr<CERT_NAME_INFO, LocalFree> held(info);
    QStringList relative;
    QStringList organisations;
    QStringList common;
    for (DWORD r = info->cRDN; r-- > 0;) {
        const CERT_RDN& rdn = info->rgRDN[r];
        QStringList attributes;
        for (DWORD a = 0; a < rdn.cRDNAttr; ++a) {
            const CERT_RDN_ATTR& attribute = rdn.rgRDNAttr[a];
            QString value;
            if (attribute.dwValueType == CERT_RDN_ENCODED_BLOB ||
                attribute.dwValueType == CERT_RDN_OCTET_STRING)
                value = u'#' + QString::fromLatin1(
                                   QByteArray(reinterpret_cast<const char*>(attribute.Value.pbData),
                                              static_cast<qsizetype>(attribute.Value.cbData))
                                       .toHex());
            else
                value = QString::fromWCharArray(
                    reinterpret_cast<const wchar_t*>(attribute.Value.pbData),
                    static_cast<qsizetype>(
                        ::wcsnlen(reinterpret_cast<const wchar_t*>(attribute.Value.pbData),
                                  attribute.Value.cbData / sizeof(wchar_t))));
            const QString type = AttributeType(attribute.pszObjId);
            attributes.append(type + u'=' + EscapedValue(value));
            if (type == u"O"_s)
                organisations.prepend(value);
            else if (type == u"CN"_s)
                common.prepend(value);
        }
        relative.append(attributes.join(u'+'));
    }
    parts.text = relative.join(u',');
    parts.values = organisations + common;
    return parts;
}

CertificateName CertificateOf(PCCERT_CONTEXT certificate)
{
    Sha256 digest;
    digest.Add(reinterpret_cast<const char*>(certificate->pbCertEncoded),
               certificate->cbCertEncoded);
    return {NameOf(certificate->pCertInfo->Subject).text,
            NameOf(certificate->pCertInfo->Issuer).text,
            QString::fromLatin1(QByteArray::fromHex(digest.HexDigest()).toHex(':').toUpper())};
}

QString IsoTime(const FILETIME& time)
{
    SYSTEMTIME parts{};
    if (!::FileTimeToSystemTime(&time, &parts))
        return {};
    return u"%1-%2-%3T%4:%5:%6Z"_s.arg(parts.wYear, 4, 10, QChar(u'0'))
        .arg(parts.wMonth, 2, 10, QChar(u'0'))
        .arg(parts.wDay, 2, 10, QChar(u'0'))
        .arg(parts.wHour, 2, 10, QChar(u'0'))
        .arg(parts.wMinute, 2, 10, QChar(u'0'))
        .arg(parts.wSecond, 2, 10, QChar(u'0'));
}

QString SigningTime(const CMSG_SIGNER_INFO& signer)
{
    for (DWORD i = 0; i < signer.AuthAttrs.cAttr; ++i) {
        const CRYPT_ATTRIBUTE& attribute = signer.AuthAttrs.rgAttr[i];
        if (std::strcmp(attribute.pszObjId, szOID_RSA_signingTime) != 0 || attribute.cValue == 0)
            continue;
        FILETIME time{};
        DWORD size = sizeof time;
        if (::CryptDecodeObject(kEncoding, szOID_RSA_signingTime, attribute.rgValue[0].pbData,
                                attribute.rgValue[0].cbData, 0, &time, &size))
            return IsoTime(time);
    }
    return {};
}

AuthenticodeStatus StatusOfTrust(LONG code)
{
    switch (static_cast<HRESULT>(code)) {
    case ERROR_SUCCESS:
        return AuthenticodeStatus::Verified;
    case TRUST_E_NOSIGNATURE:
        return AuthenticodeStatus::NotSigned;
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
        return AuthenticodeStatus::UnknownFormat;
    case TRUST_E_BAD_DIGEST:
    case CRYPT_E_HASH_VALUE:
        return AuthenticodeStatus::DigestMismatch;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_UNTRUSTEDTESTROOT:
    case CERT_E_CHAINING:
    case TRUST_E_EXPLICIT_DISTRUST:
        return AuthenticodeStatus::UntrustedRoot;
    case CERT_E_WRONG_USAGE:
        return AuthenticodeStatus::NotCodeSigning;
    case CERT_E_EXPIRED:
        return AuthenticodeStatus::Expired;
    default:
        return AuthenticodeStatus::Failed;
    }
}

// What the system may say when only the chain displeases it: with roots of our own the
// chain is judged again, against those.
bool ChainOnly(AuthenticodeStatus status)
{
    return status == AuthenticodeStatus::Verified || status == AuthenticodeStatus::UntrustedRoot ||
           status == AuthenticodeStatus::NotCodeSigning || status == AuthenticodeStatus::Expired;
}

struct ChainJudged
{
    AuthenticodeStatus status = AuthenticodeStatus::Failed;
    QString detail;
    std::vector<CertificateName> chain;
    bool chainsToRoot = false;
};

bool InStore(HCERTSTORE store, PCCERT_CONTEXT certificate)
{
    const Certificate found(::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                         CERT_FIND_EXISTING, certificate, nullptr));
    return found != nullptr;
}

// The chain from certificate up, built from the signature's certificates and the roots,
// trusted only where it ends at one of the roots; at the time given (null: now), for the
// usage given.
ChainJudged JudgeChain(HCERTCHAINENGINE engine, HCERTSTORE roots, HCERTSTORE extra,
                       PCCERT_CONTEXT certificate, const FILETIME* at, const char* usage)
{
    ChainJudged judged;
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    LPSTR usages[] = {const_cast<LPSTR>(usage)};
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    FILETIME time = {};
    if (at)
        time = *at;
    PCCERT_CHAIN_CONTEXT built = nullptr;
    if (!::CertGetCertificateChain(engine, certificate, at ? &time : nullptr, extra, &parameters, 0,
                                   nullptr, &built)) {
        judged.detail = u"CertGetCertificateChain: "_s + SystemText(::GetLastError());
        judged.chain.push_back(CertificateOf(certificate));
        return judged;
    }
    const Chain chain(built);
    if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
        judged.chain.push_back(CertificateOf(certificate));
        judged.status = AuthenticodeStatus::UntrustedRoot;
        return judged;
    }
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement; ++i)
        judged.chain.push_back(CertificateOf(simple->rgpElement[i]->pCertContext));
    const PCCERT_CONTEXT top = simple->rgpElement[simple->cElement - 1]->pCertContext;
    DWORD errors = chain->TrustStatus.dwErrorStatus &
                   ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                       CERT_TRUST_IS_OFFLINE_REVOCATION);
    // Without roots of our own, the system's roots.
    const bool ours = roots ? InStore(roots, top) : (errors & CERT_TRUST_IS_UNTRUSTED_ROOT) == 0;
    if (ours)
        errors &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
    judged.chainsToRoot = ours && (errors & CERT_TRUST_IS_PARTIAL_CHAIN) == 0;
    if (!judged.chainsToRoot)
        judged.status = AuthenticodeStatus::UntrustedRoot;
    else if (errors & CERT_TRUST_IS_NOT_TIME_VALID)
        judged.status = AuthenticodeStatus::Expired;
    else if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        judged.status = AuthenticodeStatus::NotCodeSigning;
    else if (errors != 0)
        judged.detail =
            u"the certificate chain is not valid (trust status 0x%1)"_s.arg(errors, 0, 16);
    else
        judged.status = AuthenticodeStatus::Verified;
    return judged;
}

// A chain engine that trusts the roots and nothing else. Where the system has none
// (before Windows 7 and in Wine 8, which refuse the configuration's size), the user's
// engine builds the chain and JudgeChain still takes only a chain whose top is one of
// the roots; null then.
Engine ExclusiveEngine(HCERTSTORE roots)
{
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    config.hExclusiveRoot = roots;
    HCERTCHAINENGINE engine = nullptr;
    if (!::CertCreateCertificateChainEngine(&config, &engine))
        return {};
    return Engine(engine);
}

// An engine of the system's roots as they are now, not as the process's first chain
// found them.
Engine SystemEngine()
{
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot);
    HCERTCHAINENGINE engine = nullptr;
    if (!::CertCreateCertificateChainEngine(&config, &engine))
        return {};
    return Engine(engine);
}

// The wording of the file a provider is chosen by, for the format the bytes are of.
std::wstring ProviderName(SignedFormat format, const QString& scriptSuffix)
{
    QString name = u"package"_s;
    switch (format) {
    case SignedFormat::Pe:
        name += u".exe"_s;
        break;
    case SignedFormat::Cab:
        name += u".cab"_s;
        break;
    case SignedFormat::Msi:
        name += u".msi"_s;
        break;
    case SignedFormat::Cat:
        name += u".cat"_s;
        break;
    case SignedFormat::Appx:
        name += u".appx"_s;
        break;
    case SignedFormat::Script:
        name += scriptSuffix;
        break;
    case SignedFormat::None:
        break;
    }
    return std::wstring(kNoVolume) + name.toStdWString();
}

// Puts the file's position back as it was: on Linux the check reads through a descriptor
// of its own, so callers never see the position move.
class PositionKept
{
public:
    explicit PositionKept(HANDLE file) : m_file(file)
    {
        m_kept = ::SetFilePointerEx(file, LARGE_INTEGER{}, &m_position, FILE_CURRENT) != 0;
    }
    ~PositionKept()
    {
        if (m_kept)
            ::SetFilePointerEx(m_file, m_position, nullptr, FILE_BEGIN);
    }
    PositionKept(const PositionKept&) = delete;
    PositionKept& operator=(const PositionKept&) = delete;

private:
    HANDLE m_file;
    LARGE_INTEGER m_position{};
    bool m_kept = false;
};

struct Roots
{
    Store store;
    Engine engine;
};

// One signature of the file: the system's verdict, then (with roots) the chain's.
class SignatureCheck
{
public:
    SignatureCheck(HANDLE file, const std::wstring& name, DWORD index)
    {
        m_file.cbStruct = sizeof m_file;
        m_file.pcwszFilePath = name.c_str();
        m_file.hFile = file;
        m_settings.cbStruct = sizeof m_settings;
        m_settings.dwIndex = index;
        m_settings.dwFlags = kVerifySpecific | (index == 0 ? kGetSecondaryCount : 0);
        m_trust.data.cbStruct = sizeof m_trust;
        m_trust.data.dwUIChoice = WTD_UI_NONE;
        m_trust.data.fdwRevocationChecks = WTD_REVOKE_NONE;
        m_trust.data.dwUnionChoice = WTD_CHOICE_FILE;
        m_trust.data.pFile = &m_file;
        m_trust.data.dwStateAction = WTD_STATEACTION_VERIFY;
        // Offline: no revocation list or certificate is fetched.
        m_trust.data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
        m_trust.settings = &m_settings;
        LARGE_INTEGER start{};
        ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        m_code = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &m_trust);
        m_verified = true;
    }
    ~SignatureCheck()
    {
        if (!m_verified)
            return;
        m_trust.data.dwStateAction = WTD_STATEACTION_CLOSE;
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &m_trust);
    }
    SignatureCheck(const SignatureCheck&) = delete;
    SignatureCheck& operator=(const SignatureCheck&) = delete;

    LONG Code() const { return m_code; }
    DWORD SecondaryCount() const { return m_settings.cSecondarySigs; }
    CRYPT_PROVIDER_DATA* Provider() const
    {
        return m_trust.data.hWVTStateData
                   ? ::WTHelperProvDataFromStateData(m_trust.data.hWVTStateData)
                   : nullptr;
    }

private:
    WINTRUST_FILE_INFO m_file{};
    SignatureSettings m_settings{};
    TrustData m_trust{};
    LONG m_code = 0;
    bool m_verified = false;
};

// The signer of the message and what it signed with, from the message itself.
struct SignerFound
{
    std::vector<BYTE> info; // CMSG_SIGNER_INFO
    Certificate certificate;
    Store messageStore;
    const CMSG_SIGNER_INFO* Info() const
    {
        return info.empty() ? nullptr : reinterpret_cast<const CMSG_SIGNER_INFO*>(info.data());
    }
};

SignerFound SignerOf(HCRYPTMSG message)
{
    SignerFound signer;
    if (!message)
        return signer;
    DWORD size = 0;
    if (!::CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) || size == 0)
        return signer;
    signer.info.resize(size);
    if (!::CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, signer.info.data(), &size)) {
        signer.info.clear();
        return signer;
    }
    signer.messageStore.reset(::CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message));
    if (!signer.messageStore)
        return signer;
    CERT_INFO wanted{};
    wanted.Issuer = signer.Info()->Issuer;
    wanted.SerialNumber = signer.Info()->SerialNumber;
    signer.certificate.reset(::CertFindCertificateInStore(
        signer.messageStore.get(), kEncoding, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr));
    return signer;
}

// The time a countersignature vouches for, when it is valid and its signer chains to the
// roots for time stamping.
bool TimestampVouches(const CRYPT_PROVIDER_SGNR* signer, const Roots& roots, HCERTSTORE extra,
                      FILETIME* time)
{
    if (!signer || signer->csCounterSigners == 0)
        return false;
    const CRYPT_PROVIDER_SGNR& counter = signer->pasCounterSigners[0];
    if (counter.dwError != 0 || counter.csCertChain == 0 || !counter.pasCertChain[0].pCert)
        return false;
    if (roots.store) {
        const ChainJudged judged =
            JudgeChain(roots.engine.get(), roots.store.get(), extra, counter.pasCertChain[0].pCert,
                       &counter.sftVerifyAsOf, szOID_PKIX_KP_TIMESTAMP_SIGNING);
        if (judged.status != AuthenticodeStatus::Verified)
            return false;
    }
    *time = counter.sftVerifyAsOf;
    return true;
}

// The signature the check looked at; *read false when there was none to read.
SignatureFound Describe(const SignatureCheck& check, const Roots& roots, bool* read)
{
    SignatureFound found;
    *read = false;
    found.status = StatusOfTrust(check.Code());
    if (found.status != AuthenticodeStatus::Verified)
        found.detail = u"WinVerifyTrust: "_s + SystemText(static_cast<DWORD>(check.Code()));
    const CRYPT_PROVIDER_DATA* provider = check.Provider();
    const SignerFound signer = SignerOf(provider ? provider->hMsg : nullptr);
    if (!signer.Info())
        return found;
    *read = true;
    found.signingTime = SigningTime(*signer.Info());
    if (!signer.certificate)
        return found;
    const PCCERT_CONTEXT certificate = signer.certificate.get();
    const NameParts subject = NameOf(certificate->pCertInfo->Subject);
    found.subject = subject.text;
    found.names = subject.values;
    found.issuer = NameOf(certificate->pCertInfo->Issuer).text;

    CRYPT_PROVIDER_SGNR* provided =
        provider ? ::WTHelperGetProvSignerFromChain(const_cast<CRYPT_PROVIDER_DATA*>(provider), 0,
                                                    FALSE, 0)
                 : nullptr;
    Store extra(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (extra) {
        ::CertAddStoreToCollection(extra.get(), signer.messageStore.get(), 0, 0);
        if (roots.store)
            ::CertAddStoreToCollection(extra.get(), roots.store.get(), 0, 0);
    }
    FILETIME stamped{};
    found.timestamped = TimestampVouches(provided, roots, extra.get(), &stamped);
    const ChainJudged judged =
        JudgeChain(roots.engine.get(), roots.store.get(), extra.get(), certificate,
                   found.timestamped ? &stamped : nullptr, szOID_PKIX_KP_CODE_SIGNING);
    found.chain = judged.chain;
    found.chainsToRoot = judged.chainsToRoot;
    // With roots of our own the chain decides what the system said of it. With the
    // system's trust the chain can only take a verdict back: Wine 8's WinVerifyTrust
    // passes a chain to a root the system does not hold.
    if (roots.store ? ChainOnly(found.status) : found.status == AuthenticodeStatus::Verified) {
        found.status = judged.status;
        found.detail = judged.detail;
    }
    return found;
}

// What one signature's check needs, owned by the thread that makes it: a handle of its
// own on the same open file (not its name), with a position of its own, and the roots.
struct CheckJob
{
    win::Handle file;
    std::wstring name;
    Roots roots;
};

struct SignatureRun
{
    SignatureFound found;
    bool read = false;
    DWORD secondary = 0;
};

// WinVerifyTrust cannot be interrupted: it runs on a thread of its own, and a stop or the
// time limit ends the wait for it; the thread then finishes the call and drops what it
// found. Nullopt, and *cut, when the wait was ended.
std::optional<SignatureRun> CheckOne(const std::shared_ptr<const CheckJob>& job, DWORD index,
                                     const std::stop_token& stop,
                                     std::chrono::steady_clock::time_point deadline,
                                     AuthenticodeStatus* cut)
{
    auto promise = std::make_shared<std::promise<SignatureRun>>();
    std::future<SignatureRun> done = promise->get_future();
    std::thread([job, promise, index] {
        const SignatureCheck check(job->file.Get(), job->name, index);
        SignatureRun run;
        run.secondary = check.SecondaryCount();
        run.found = Describe(check, job->roots, &run.read);
        promise->set_value(std::move(run));
    }).detach();
    while (done.wait_for(kPollSlice) != std::future_status::ready) {
        if (stop.stop_requested()) {
            *cut = AuthenticodeStatus::Stopped;
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            *cut = AuthenticodeStatus::TimedOut;
            return std::nullopt;
        }
    }
    return done.get();
}

bool SameFile(HANDLE one, HANDLE other)
{
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    return ::GetFileInformationByHandle(one, &a) && ::GetFileInformationByHandle(other, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// A handle of its own on the open file; a duplicate (sharing the position) where the
// system cannot reopen it, or reopens what the name holds now (Wine 8's ReOpenFile opens
// the path again, which may be another file since).
win::Handle OwnHandle(HANDLE file)
{
    win::Handle own(::ReOpenFile(file, GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
    if (own.Valid() && SameFile(own.Get(), file))
        return own;
    HANDLE duplicate = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), file, ::GetCurrentProcess(), &duplicate, 0, FALSE,
                          DUPLICATE_SAME_ACCESS))
        return win::Handle(duplicate);
    return {};
}

} // namespace

bool SystemTrustAvailable()
{
    return true;
}

bool StreamedDigestUsed()
{
    return false;
}

AuthenticodeResult VerifyAuthenticode(int descriptor, const QString& rootsFile,
                                      const QString& fileName, std::stop_token stop,
                                      std::chrono::milliseconds timeLimit, const QByteArray&)
{
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    AuthenticodeResult result;
    const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    if (file == INVALID_HANDLE_VALUE) {
        result.detail = u"the file is not open"_s;
        return result;
    }
    const PositionKept position(file);
    result.format = SignedFormatOf(descriptor, fileName);
    if (result.format == SignedFormat::None) {
        result.status = AuthenticodeStatus::UnknownFormat;
        return result;
    }
    auto job = std::make_shared<CheckJob>();
    Roots& roots = job->roots;
    if (rootsFile != QLatin1StringView(kSystemTrust)) {
        roots.store = LoadRoots(rootsFile, &result.detail);
        if (!roots.store)
            return result;
        roots.engine = ExclusiveEngine(roots.store.get());
    } else {
        roots.engine = SystemEngine();
    }
    job->name = ProviderName(result.format, result.format == SignedFormat::Script
                                                ? ScriptSuffixOf(descriptor, fileName)
                                                : QString());
    job->file = OwnHandle(file);
    if (!job->file.Valid()) {
        result.detail = u"the file cannot be read again: "_s + SystemText(::GetLastError());
        return result;
    }
    const std::shared_ptr<const CheckJob> shared = std::move(job);
    DWORD count = 1;
    for (DWORD index = 0; index < count && index < kMaxSignatures; ++index) {
        AuthenticodeStatus cut = AuthenticodeStatus::Failed;
        std::optional<SignatureRun> run =
            stop.stop_requested() ? std::nullopt : CheckOne(shared, index, stop, deadline, &cut);
        if (!run) {
            result.status = stop.stop_requested() ? AuthenticodeStatus::Stopped : cut;
            result.detail =
                result.status == AuthenticodeStatus::TimedOut
                    ? u"the check took longer than %1 s"_s.arg(
                          std::chrono::duration_cast<std::chrono::seconds>(timeLimit).count())
                    : QString();
            result.signatures.clear();
            return result;
        }
        if (index == 0)
            count = 1 + run->secondary;
        const bool read = run->read;
        SignatureFound found = std::move(run->found);
        if (index == 0 && !read) {
            // No signature to describe: the file's own verdict.
            result.status = found.status == AuthenticodeStatus::Verified
                                ? AuthenticodeStatus::Failed
                                : found.status;
            result.detail = found.status == AuthenticodeStatus::Verified
                                ? u"the signature cannot be read"_s
                                : found.detail;
            return result;
        }
        result.signatures.push_back(std::move(found));
    }
    result.SettleFromSignatures();
    return result;
}

} // namespace patchwell
