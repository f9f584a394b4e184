/*
 * Asks WinVerifyTrust for a verdict, copies the signer's names and time out of the state that call
 * keeps, and calls it again to release that state. With a roots file, CheckWithRoots may replace
 * the verdict in between. Both checks answer with a LONG code, which StatusOf turns into a status
 * and, on failure, WindowsText into the detail.
 */
#include "platform/Authenticode.h"

#include <QFile>
#include <QStringList>

#include <windows.h>

#include <io.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <vector>

using namespace Qt::StringLiterals;

// The system's own Authenticode check (WinVerifyTrust) on the very handle that was
// opened: the signature, the digest of the file and, without roots, the system's trust.
// With roots, the signer's chain is built again with those roots alone (an exclusive root
// store) under the Authenticode policy, so the system's roots count for nothing. Offline:
// no revocation lists and no certificates are fetched.

namespace patchwell {
namespace {

// The system allocates the message and stores its address in text, which is why the pointer's own
// address is passed and LocalFree follows. If there is no message, text stays null and the code is
// shown in hex; the cast to unsigned keeps a negative code from printing with a minus sign.
QString WindowsText(LONG code)
{
    wchar_t* text = nullptr;
    ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    const QString message =
        text ? QString::fromWCharArray(text).trimmed()
             : u"error 0x%1"_s.arg(static_cast<uint>(code), 8, 16, QLatin1Char('0'));
    ::LocalFree(text);
    return message;
}

QString ShortName(const char* oid)
{
    const QByteArray id(oid);
    if (id == szOID_COMMON_NAME)
        return u"CN"_s;
    if (id == szOID_ORGANIZATION_NAME)
        return u"O"_s;
    if (id == szOID_ORGANIZATIONAL_UNIT_NAME)
        return u"OU"_s;
    if (id == szOID_COUNTRY_NAME)
        return u"C"_s;
    if (id == szOID_LOCALITY_NAME)
        return u"L"_s;
    if (id == szOID_STATE_OR_PROVINCE_NAME)
        return u"ST"_s;
    if (id == szOID_RSA_emailAddr)
        return u"emailAddress"_s;
    // An attribute without a short name here keeps its dotted identifier as the key.
    return QString::fromLatin1(id);
}

// A name as the Linux verifier prints it: "/KEY=VALUE" parts, "/" and "\" escaped.
QString OneLineName(const CERT_NAME_BLOB& blob)
{
    DWORD size = 0;
    if (!::CryptDecodeObject(X509_ASN_ENCODING, X509_UNICODE_NAME, blob.pbData, blob.cbData, 0,
                             nullptr, &size))
        return {};
    // The first call only measured. The decoded structure points into this same buffer, so bytes
    // must live as long as name is used.
    std::vector<BYTE> bytes(size);
    if (!::CryptDecodeObject(X509_ASN_ENCODING, X509_UNICODE_NAME, blob.pbData, blob.cbData, 0,
                             bytes.data(), &size))
        return {};
    const auto* name = reinterpret_cast<const CERT_NAME_INFO*>(bytes.data());
    QString text;
    // Attributes sharing one RDN are written like separate parts, in encoded order.
    for (DWORD i = 0; i < name->cRDN; ++i) {
        for (DWORD j = 0; j < name->rgRDN[i].cRDNAttr; ++j) {
            const CERT_RDN_ATTR& attribute = name->rgRDN[i].rgRDNAttr[j];
            // cbData counts bytes, and a wchar_t is two of them here: 10 bytes make 5 characters.
            QString value = QString::fromWCharArray(
                reinterpret_cast<const wchar_t*>(attribute.Value.pbData),
                static_cast<qsizetype>(attribute.Value.cbData / sizeof(wchar_t)));
            // Backslashes go first; the other way round, the ones added for slashes would be
            // doubled as well. A/B becomes A\/B.
            value.replace(u"\\"_s, u"\\\\"_s).replace(u"/"_s, u"\\/"_s);
            text += u'/' + ShortName(attribute.pszObjId) + u'=' + value;
        }
    }
    return text;
}

// No time zone is applied, so the text is in UTC, as a FILETIME is. A time that cannot be
// converted gives an empty string.
QString TimeText(const FILETIME& time)
{
    SYSTEMTIME at{};
    if (!::FileTimeToSystemTime(&time, &at))
        return {};
    const auto two = [](WORD value) { return u"%1"_s.arg(int(value), 2, 10, QLatin1Char('0')); };
    return u"%1-%2-%3 %4:%5:%6"_s.arg(int(at.wYear))
        .arg(two(at.wMonth), two(at.wDay), two(at.wHour), two(at.wMinute), two(at.wSecond));
}

// The PEM certificates of a file, in a store of their own.
HCERTSTORE RootStore(const QString& rootsFile)
{
    QFile file(rootsFile);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray text = file.readAll();
    // The caller must close the returned store. Null means that the file could not be opened or
    // the store not created; a file without certificates gives an empty store instead.
    HCERTSTORE store =
        ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (!store)
        return nullptr;
    constexpr QByteArrayView kBegin = "-----BEGIN CERTIFICATE-----";
    constexpr QByteArrayView kEnd = "-----END CERTIFICATE-----";
    qsizetype from = 0;
    while ((from = text.indexOf(kBegin, from)) >= 0) {
        const qsizetype to = text.indexOf(kEnd, from);
        // A block without its end marker ends the reading; the certificates before it stay in the
        // store.
        if (to < 0)
            break;
        // The decoder skips the line breaks inside the block. A block that does not decode to a
        // certificate is not added, and the loop goes on to the next.
        const QByteArray body =
            QByteArray::fromBase64(text.mid(from + kBegin.size(), to - from - kBegin.size()));
        ::CertAddEncodedCertificateToStore(
            store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(body.constData()),
            static_cast<DWORD>(body.size()), CERT_STORE_ADD_USE_EXISTING, nullptr);
        from = to + kEnd.size();
    }
    return store;
}

// The signer's chain, built with only the given roots, under the Authenticode policy.
LONG CheckWithRoots(PCCERT_CONTEXT signer, HCERTSTORE messageStore, const QString& rootsFile)
{
    HCERTSTORE roots = RootStore(rootsFile);
    // Roots that cannot be read count as no trust at all, not as a reason to fall back on the
    // system's.
    if (!roots)
        return CERT_E_UNTRUSTEDROOT;
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    config.hExclusiveRoot = roots;
    // Nothing is fetched to complete a chain, so an intermediate certificate has to be in the
    // message's store or another local one.
    config.dwFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AIA;
    HCERTCHAINENGINE engine = nullptr;
    // Starts as a refusal, so a failure to create the engine, build the chain or apply the policy
    // ends as an untrusted root. Only a policy verdict replaces it.
    LONG answer = CERT_E_UNTRUSTEDROOT;
    if (::CertCreateCertificateChainEngine(&config, &engine)) {
        LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_CODE_SIGNING)};
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
        para.RequestedUsage.Usage.cUsageIdentifier = 1;
        para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        if (::CertGetCertificateChain(engine, signer, nullptr, messageStore, &para,
                                      CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &chain)) {
            CERT_CHAIN_POLICY_PARA policy{};
            policy.cbSize = sizeof policy;
            CERT_CHAIN_POLICY_STATUS status{};
            status.cbSize = sizeof status;
            // The return value says merely whether the policy could be applied; the verdict itself
            // is in dwError.
            if (::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain, &policy,
                                                   &status))
                answer = static_cast<LONG>(status.dwError);
            // A verdict of 0 is still refused when the chain itself is marked as ending at an
            // untrusted root.
            if (answer == 0 && (chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT))
                answer = CERT_E_UNTRUSTEDROOT;
            ::CertFreeCertificateChain(chain);
        }
        ::CertFreeCertificateChainEngine(engine);
    }
    ::CertCloseStore(roots, 0);
    return answer;
}

// The grouping also steers VerifyAuthenticode: a code mapped to UntrustedRoot is judged again when
// a roots file is given, while one mapped to Expired or NotCodeSigning stands. Moving a code
// between groups therefore changes which failures the given roots can overrule.
AuthenticodeStatus StatusOf(LONG code)
{
    switch (code) {
    case 0:
        return AuthenticodeStatus::Verified;
    case TRUST_E_NOSIGNATURE:
        return AuthenticodeStatus::NotSigned;
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
        return AuthenticodeStatus::UnknownFormat;
    case TRUST_E_BAD_DIGEST:
        return AuthenticodeStatus::DigestMismatch;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case CERT_E_UNTRUSTEDTESTROOT:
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

} // namespace

AuthenticodeResult VerifyAuthenticode(int descriptor, const QString& rootsFile,
                                      std::stop_token stop, std::chrono::milliseconds)
{
    AuthenticodeResult result;
    // The token is looked at once, before the work starts; the WinVerifyTrust call below runs to
    // its end.
    if (stop.stop_requested()) {
        result.status = AuthenticodeStatus::Stopped;
        return result;
    }
    // The handle still belongs to the descriptor, so it must not be closed here.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = L"";
    file.hFile = handle;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    // Keeps the provider's state in hWVTStateData after the call, for the lookups below; it must
    // be released by a closing call with the same data.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_REVOCATION_CHECK_NONE;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG code = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    const CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer =
        provider ? ::WTHelperGetProvSignerFromChain(const_cast<CRYPT_PROVIDER_DATA*>(provider), 0,
                                                    FALSE, 0)
                 : nullptr;
    CRYPT_PROVIDER_CERT* signerCert = signer ? ::WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    // Each lookup above can yield null, for instance on a file without a signature; the names and
    // the time then stay empty.
    if (signerCert && signerCert->pCert) {
        result.subject = OneLineName(signerCert->pCert->pCertInfo->Subject);
        result.issuer = OneLineName(signerCert->pCert->pCertInfo->Issuer);
        result.signingTime = TimeText(signer->sftVerifyAsOf);
        result.timestamped = signer->csCounterSigners > 0;
    }
    if (!rootsFile.isEmpty()) {
        // The system's roots are not asked; failures before the chain stand as they are.
        const bool chainOnly = code == 0 || StatusOf(code) == AuthenticodeStatus::UntrustedRoot;
        // TRUST_E_BAD_DIGEST keeps its code, so a changed file stays a digest mismatch whatever
        // the roots. Both 0 and CERT_E_UNTRUSTEDROOT are replaced by the answer for the given
        // roots, so the system's approval alone does not pass. Without a signer certificate the
        // first code stands.
        if (chainOnly && signerCert && signerCert->pCert)
            code =
                CheckWithRoots(signerCert->pCert,
                               provider->pahStores ? provider->pahStores[0] : nullptr, rootsFile);
    }
    // Frees the state that provider, signer and signerCert point into, so it has to follow their
    // last use. The result of this call is ignored, leaving code with the verdict.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    result.status = StatusOf(code);
    if (result.status != AuthenticodeStatus::Verified)
        result.detail = WindowsText(code);
    return result;
}

} // namespace patchwell
