/*
 * Gives a verdict on a file's Authenticode signatures by running an external verifier as a child
 * process and reading what it prints, while OpenSSL reads the same signatures here for names,
 * times and chains. VerifyAuthenticode has the signature extracted into a scratch folder,
 * ReadSignatures turns it into a list, and the verifier then runs once per entry until a run ends
 * without a verdict. The list index is also the verifier's signature index, so the order must not
 * change. One deadline and one stop token cover the whole check.
 */
#include "platform/Authenticode.h"

#include <QFile>
#include <QTemporaryDir>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The child gets this process's environment as it stands, through the last argument of
// posix_spawnp.
extern char** environ;

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// The descriptor number the child reads the file from.
constexpr int kChildFileDescriptor = 3;
// More than the verifier ever says of one file: what is longer is cut.
constexpr qsizetype kMaxOutput = 1 << 20;
// Bounds how late a stop or the deadline is noticed while the child prints nothing.
constexpr int kPollSlice = 100; // milliseconds between looks at the stop token
// A signature larger than this is no signature of ours to read.
constexpr qint64 kMaxSignature = 16 << 20;
// The most signatures of one file looked at: each costs a verifier run over the whole
// file, and no vendor nests more than a few.
constexpr size_t kMaxSignatures = 8;
// Authenticode's attribute holding further signatures (SPC_NESTED_SIGNATURE_OBJID).
constexpr char kNestedSignatureOid[] = "1.3.6.1.4.1.311.2.4.1";
// The signed content of a file's signature (SPC_INDIRECT_DATA_OBJID), and the kind of
// file a CAB's and a PE image's say they are (SPC_CAB_DATA_OBJID, SPC_PE_IMAGE_DATAOBJ).
constexpr char kIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";
constexpr char kCabDataOid[] = "1.3.6.1.4.1.311.2.1.25";
constexpr char kPeImageDataOid[] = "1.3.6.1.4.1.311.2.1.15";

// Owns one descriptor and closes it once; a negative value means it holds none. Copying is deleted
// because two owners would close the same number twice, and the second close could hit a
// descriptor opened in between.
class Descriptor
{
public:
    explicit Descriptor(int value = -1) : m_value(value) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_value; }
    // May be called early and again from the destructor: the value goes back to -1, so the second
    // call does nothing.
    void Reset()
    {
        if (m_value >= 0)
            ::close(m_value);
        m_value = -1;
    }

private:
    int m_value;
};

// Pairs init with destroy, so that the action list is released on each return path of RunVerifier.
class SpawnActions
{
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&m_actions); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
};

// One overload per OpenSSL type, so that a single deleter serves Owned<T> and the compiler picks
// the matching free function.
struct OpenSslFree
{
    void operator()(PKCS7* p) const { PKCS7_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
    void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
    void operator()(X509_ALGOR* p) const { X509_ALGOR_free(p); }
    void operator()(ASN1_OCTET_STRING* p) const { ASN1_OCTET_STRING_free(p); }
};
// For objects this code must free itself. Pointers from OpenSSL's get0 calls, and those reached
// through another object's fields, are borrowed and must not be put in one.
template <typename T> using Owned = std::unique_ptr<T, OpenSslFree>;

// The name the child opens: a link to its descriptor, with the suffix the verifier
// chooses a script's comment style by.
QString ChildInputName(SignedFormat format, const QString& scriptSuffix)
{
    switch (format) {
    case SignedFormat::Pe:
        return u"package.exe"_s;
    case SignedFormat::Cab:
        return u"package.cab"_s;
    case SignedFormat::Msi:
        return u"package.msi"_s;
    case SignedFormat::Cat:
        return u"package.cat"_s;
    case SignedFormat::Appx:
        return u"package.appx"_s;
    case SignedFormat::Script:
        return u"package"_s + scriptSuffix;
    case SignedFormat::None:
        break;
    }
    // Reached for None, which VerifyAuthenticode turns away before it asks for a name.
    return u"package"_s;
}

// How one child run went, to be read in this order: without spawned, only spawnError counts;
// spawned but not ended, cut gives the reason; ended, either exitStatus is 0 or more or signal
// names what killed it. RunFailure tests the fields in that order.
struct VerifierRun
{
    bool spawned = false;
    bool ended = false;                                  // the child ended by itself
    // Stays Failed when the loop leaves because poll itself failed; a stop or the deadline
    // overwrites it.
    AuthenticodeStatus cut = AuthenticodeStatus::Failed; // why it did not
    int exitStatus = -1;                                 // -1: ended by a signal
    int signal = 0;
    int spawnError = 0;
    QByteArray output;
};

// Runs the verifier to its end, a stop or the deadline, gathering standard output and error
// through one pipe. The child is reaped before the return, so no process outlives the call. The
// number in file must lie above 2: the child's 0, 1 and 2 are replaced before file is duplicated.
VerifierRun RunVerifier(const QList<QByteArray>& arguments, int file, std::stop_token stop,
                        std::chrono::steady_clock::time_point deadline)
{
    VerifierRun run;
    int pipeEnds[2] = {-1, -1};
    // Close-on-exec keeps both ends out of children started by other threads; a stray copy of the
    // write end would hold back the end of file the loop below waits for.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        run.spawnError = errno;
        return run;
    }
    Descriptor readEnd(pipeEnds[0]);
    Descriptor writeEnd(pipeEnds[1]);

    // The child carries these out in the order they are added. The pipe goes to 1 and 2 before
    // descriptor 3 is overwritten, since the pipe's own write end may be number 3; closing
    // everything from 4 up comes last, once the originals have been duplicated.
    SpawnActions actions;
    ::posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), 1);
    ::posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), 2);
    ::posix_spawn_file_actions_adddup2(actions.Get(), file, kChildFileDescriptor);
    ::posix_spawn_file_actions_addclosefrom_np(actions.Get(), kChildFileDescriptor + 1);

    // The pointers are borrowed from arguments, which outlives the spawn. The casts only satisfy
    // the C signature; the strings are not changed.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kAuthenticodeVerifier));
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    // The list has no count, so a null pointer must end it.
    argv.push_back(nullptr);
    pid_t child = -1;
    // posix_spawnp returns the error number instead of setting errno; 0 means the child was
    // started.
    run.spawnError =
        ::posix_spawnp(&child, kAuthenticodeVerifier, actions.Get(), nullptr, argv.data(), environ);
    // The parent's copy must go before reading starts: while it is open the pipe never reports end
    // of file, and each run would last until its deadline.
    writeEnd.Reset();
    if (run.spawnError != 0)
        return run;
    run.spawned = true;

    while (!run.ended) {
        // Tested before the deadline, so a run that is both stopped and late counts as Stopped.
        if (stop.stop_requested()) {
            run.cut = AuthenticodeStatus::Stopped;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            run.cut = AuthenticodeStatus::TimedOut;
            break;
        }
        // A hang-up is reported even though only POLLIN is asked for, so the child's exit wakes
        // poll at once and the read below returns 0.
        pollfd watched{readEnd.Get(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, kPollSlice);
        if (ready < 0 && errno != EINTR)
            break;
        // Nothing to read yet, or a signal interrupted the wait: go round to look at the stop
        // token and the clock again.
        if (ready <= 0)
            continue;
        char block[4096];
        const ssize_t count = ::read(readEnd.Get(), block, sizeof block);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            run.ended = true;
            break;
        }
        // Output past the limit is still read, just not kept; otherwise the pipe would fill and
        // the child would block on its write. The test comes before the append, so the kept text
        // can pass the limit by up to one block less a byte: 1048575 + 4096 = 1052671 bytes.
        if (run.output.size() < kMaxOutput)
            run.output.append(block, count);
    }
    // Must come before waitpid, which would otherwise wait as long as the child cares to run. The
    // process number cannot have passed to another process, as the child has not been reaped yet.
    if (!run.ended)
        ::kill(child, SIGKILL);
    int status = 0;
    // Reaps the child whichever way the loop ended; a signal to this process only restarts the
    // wait.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    else
        run.signal = WTERMSIG(status);
    return run;
}

// The failure of a run that gave no verdict of its own, or nullopt.
std::optional<std::pair<AuthenticodeStatus, QString>>
RunFailure(const VerifierRun& run, std::chrono::milliseconds timeLimit)
{
    // A nonzero exit status is not a failure in itself here: the verifier exits so for a bad
    // signature too, and ParseVerifierStatus reads those. Each test below relies on the earlier
    // ones having returned, since exitStatus means something only for a child that was started and
    // ended.
    const QString verifier = QString::fromLatin1(kAuthenticodeVerifier);
    if (!run.spawned) {
        return std::pair{run.spawnError == ENOENT ? AuthenticodeStatus::VerifierMissing
                                                  : AuthenticodeStatus::Failed,
                         verifier + u": "_s +
                             QString::fromLocal8Bit(std::strerror(run.spawnError))};
    }
    if (!run.ended) {
        // The limit covers the whole check, so an earlier run may have used up part of it. The
        // cast drops fractions: 1500 ms reads as 1 s. A stopped run, or one whose poll failed,
        // gets an empty text.
        return std::pair{
            run.cut, run.cut == AuthenticodeStatus::TimedOut
                         ? u"the verifier took longer than %1 s"_s.arg(
                               std::chrono::duration_cast<std::chrono::seconds>(timeLimit).count())
                         : QString()};
    }
    if (run.exitStatus < 0)
        return std::pair{AuthenticodeStatus::Failed,
                         u"the verifier ended by signal %1"_s.arg(run.signal)};
    // The shell's "command not found", should the verifier be a broken wrapper.
    if (run.exitStatus == 127 && run.output.isEmpty())
        return std::pair{AuthenticodeStatus::VerifierMissing, verifier + u": cannot be run"_s};
    // A verifier older than 2.6 knows no -ignore-cdp and answers with its usage.
    if (run.output.startsWith("Unknown option: -ignore-cdp"))
        return std::pair{AuthenticodeStatus::Failed,
                         verifier + u" is too old: 2.6 or later is needed (Debian 12: "
                                    u"bookworm-backports)"_s};
    return std::nullopt;
}

// The verifier's most telling error line, for a failure it gives no known words for.
QString LastErrorLine(const QList<QByteArray>& lines)
{
    // Goes backwards, so the last matching line wins. The match is case-sensitive, and without a
    // match the result is empty, which ParseVerifierStatus replaces by the exit status.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QByteArray line = lines[i].trimmed();
        if (line.startsWith("Error:") || line.contains("error"))
            return QString::fromUtf8(line).simplified();
    }
    return {};
}

// Gives a name as one line of text, or an empty string for a null name or a failed print. The RFC
// 2253 flags put the most specific part first, so a common name usually leads and the country ends
// the line.
QString NameText(const X509_NAME* name)
{
    // RFC 4514 with UTF-8 kept as UTF-8 (not escaped to \C5\BF).
    const Owned<BIO> out(BIO_new(BIO_s_mem()));
    if (!name || !out ||
        X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return {};
    char* data = nullptr;
    // The bytes belong to the BIO and have no terminating zero, so they are copied by size before
    // it is freed.
    const long size = BIO_get_mem_data(out.get(), &data);
    return QString::fromUtf8(data, size);
}

// Collects the values of one attribute in the order the name holds them, since a name may carry
// the same attribute several times.
QStringList NameValues(const X509_NAME* name, int nid)
{
    QStringList values;
    // The search starts after the index given, so -1 takes in entry 0. With matches at entries 0
    // and 2, at runs 0, 2, then negative, which ends the loop.
    for (int at = X509_NAME_get_index_by_NID(name, nid, -1); at >= 0;
         at = X509_NAME_get_index_by_NID(name, nid, at)) {
        unsigned char* text = nullptr;
        // Converts from whichever ASN.1 string type the entry uses into a buffer OpenSSL
        // allocates. A negative size means it could not be converted, and that value is left out.
        const int size =
            ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
        if (size >= 0)
            values.append(QString::fromUtf8(reinterpret_cast<const char*>(text), size));
        OPENSSL_free(text);
    }
    return values;
}

// SHA-256 over the certificate's DER, written as upper-case pairs with colons: 32 bytes give 64
// digits and 31 colons, 95 characters. Empty when the digest fails.
QString Fingerprint(const X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &size) != 1)
        return {};
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(size))
            .toHex(':')
            .toUpper());
}

// Filled by position, so the order here must follow the order of CertificateName's fields.
CertificateName CertificateOf(const X509* certificate)
{
    return {NameText(X509_get_subject_name(certificate)),
            NameText(X509_get_issuer_name(certificate)), Fingerprint(certificate)};
}

QString IsoTime(const ASN1_TIME* time)
{
    std::tm parts{};
    // The null test matters: ASN1_TIME_to_tm takes a null time to mean the present moment, which
    // would pass for a signing time.
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    // The text takes 20 characters for a four-digit year, plus the terminator. strftime returns 0
    // when it does not fit, which gives an empty string.
    char text[32];
    return std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) > 0
               ? QString::fromLatin1(text)
               : QString();
}

// The signatures nested in the primary one's unauthenticated attributes, in order, each
// with its DER when ders is given.
std::vector<Owned<PKCS7>> NestedSignatures(PKCS7_SIGNER_INFO* signer,
                                           std::vector<QByteArray>* ders = nullptr)
{
    std::vector<Owned<PKCS7>> nested;
    const STACK_OF(X509_ATTRIBUTE)* attributes = signer->unauth_attr;
    // For a signer without such attributes the stack is null and its count is -1, so the loop does
    // not run.
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        char oid[64];
        // The last argument asks for the dotted number even where OpenSSL knows a name for the
        // object, so the comparison does not depend on its name table.
        OBJ_obj2txt(oid, sizeof oid, X509_ATTRIBUTE_get0_object(attribute), 1);
        if (std::strcmp(oid, kNestedSignatureOid) != 0)
            continue;
        for (int v = 0; v < X509_ATTRIBUTE_count(attribute); ++v) {
            const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, v);
            if (!value || value->type != V_ASN1_SEQUENCE)
                continue;
            // d2i_PKCS7 moves this pointer past what it read, so the bytes kept below are taken
            // from the value itself. For a SEQUENCE those bytes include its own tag and length and
            // can be parsed again by themselves.
            const unsigned char* der = value->value.sequence->data;
            if (PKCS7* one = d2i_PKCS7(nullptr, &der, value->value.sequence->length)) {
                // A value that does not parse is left out of both lists, so ders[i] still belongs
                // to nested[i].
                nested.emplace_back(one);
                if (ders)
                    ders->emplace_back(reinterpret_cast<const char*>(value->value.sequence->data),
                                       value->value.sequence->length);
            }
        }
    }
    return nested;
}

// The first signer, or null for a null signature, another PKCS#7 type or an empty signer list. It
// is borrowed from the signature and must not be freed or outlive it. A non-null result also tells
// callers that d.sign may be read.
PKCS7_SIGNER_INFO* FirstSigner(PKCS7* signature)
{
    if (!signature || !PKCS7_type_is_signed(signature))
        return nullptr;
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(signature);
    return sk_PKCS7_SIGNER_INFO_num(signers) > 0 ? sk_PKCS7_SIGNER_INFO_value(signers, 0) : nullptr;
}

// The names, time and chain of one signature, from its own certificates.
SignatureFound Describe(PKCS7* signature, X509_STORE* roots)
{
    // Filled step by step, and returned as far as it got when something is absent. The status is
    // not set here; VerifyAuthenticode adds it from the verifier's run.
    SignatureFound found;
    PKCS7_SIGNER_INFO* signer = FirstSigner(signature);
    if (!signer)
        return found;
    // Borrowed from the signature, as is the signer's certificate found in it by issuer and serial
    // number.
    STACK_OF(X509)* certificates = signature->d.sign->cert;
    X509* certificate = X509_find_by_issuer_and_serial(
        certificates, signer->issuer_and_serial->issuer, signer->issuer_and_serial->serial);
    if (const ASN1_TYPE* time = PKCS7_get_signed_attribute(signer, NID_pkcs9_signingTime)) {
        // The type must be checked before the union is read. Both time types are held as the same
        // string structure, so utctime serves for either, and the conversion goes by the type
        // stored in it.
        if (time->type == V_ASN1_UTCTIME || time->type == V_ASN1_GENERALIZEDTIME)
            found.signingTime = IsoTime(time->value.utctime);
    }
    // The signing time found above is kept even when the signature does not carry its signer's
    // certificate.
    if (!certificate)
        return found;
    const X509_NAME* subject = X509_get_subject_name(certificate);
    found.subject = NameText(subject);
    found.issuer = NameText(X509_get_issuer_name(certificate));
    // Organization names come before common names.
    found.names = NameValues(subject, NID_organizationName) + NameValues(subject, NID_commonName);
    if (!roots)
        return found;
    // The chain as far as it goes; the verifier judges it, this only explains it.
    const Owned<X509_STORE_CTX> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), roots, certificate, certificates) != 1)
        return found;
    // Validity dates are left out, so an expired certificate still shows its full chain; expiry is
    // for the verifier to judge.
    X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_NO_CHECK_TIME);
    const bool chained = X509_verify_cert(context.get()) == 1;
    // Borrowed from the context and copied into text while that lives. After a failed check it
    // holds the part that could be built, with the signer's certificate first.
    const STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
    for (int i = 0; i < sk_X509_num(chain); ++i)
        found.chain.push_back(CertificateOf(sk_X509_value(chain, i)));
    // With no chain built at all, the signer's certificate stands alone, so the list is not empty
    // once roots were loaded and the context was set up.
    if (found.chain.empty())
        found.chain.push_back(CertificateOf(certificate));
    found.chainsToRoot = chained;
    return found;
}

// Null when the store cannot be made or the file cannot be loaded. Describe then still gives names
// and time, but no chain.
Owned<X509_STORE> LoadRoots(const QString& rootsFile)
{
    Owned<X509_STORE> store(X509_STORE_new());
    if (store && X509_STORE_load_file(store.get(), QFile::encodeName(rootsFile).constData()) != 1)
        store.reset();
    return store;
}

// Empty for a file that is absent, unreadable or over the limit; the caller treats these alike, as
// no signature to read. The size is checked before anything is read into memory.
QByteArray ReadSignatureFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSignature)
        return {};
    return file.readAll();
}

// The object as a dotted number. OBJ_obj2txt returns the length the full text needs, so 80 or more
// means it was cut, and the result is empty rather than a shortened number that might be compared.
QString ObjectText(const ASN1_OBJECT* object)
{
    char text[80];
    const int size = object ? OBJ_obj2txt(text, sizeof text, object, 1) : -1;
    return size > 0 && size < static_cast<int>(sizeof text) ? QString::fromLatin1(text) : QString();
}

// Takes the DER element of the tag `tag` (of the class `kind`) at cursor, of definite
// length and within the left bytes: its content, the cursor moved past it. False for
// anything else.
bool TakeElement(const unsigned char*& cursor, long& left, int tag, const unsigned char** content,
                 long* size, int kind = V_ASN1_UNIVERSAL)
{
    const unsigned char* at = cursor;
    long length = 0;
    int found = 0;
    int foundKind = 0;
    // Moves at past the header and sets length to the content's size. In the result, bit 0x80
    // reports an error, and 0x21 is a constructed element of indefinite length, which DER does not
    // allow.
    const int flags = ASN1_get_object(&at, &length, &found, &foundKind, left);
    if ((flags & 0x80) != 0 || flags == 0x21 || foundKind != kind || found != tag)
        return false;
    // For the five bytes 30 03 02 01 05 the header is 2 and the length 3: the content starts at
    // cursor + 2 and left drops from 5 to 0.
    const long header = static_cast<long>(at - cursor);
    if (length < 0 || header + length > left)
        return false;
    *content = at;
    *size = length;
    // Cursor and left change together, and only on success, so a failed call leaves the caller's
    // position as it was.
    cursor = at + length;
    left -= header + length;
    return true;
}

// A PE image's SpcPeImageData naming its file by an SpcString, the form signers write:
// one that holds page hashes (a serialized object), or no file at all, is left to the
// verifier reading the whole file.
bool PlainPeImageData(const unsigned char* value, long left)
{
    const unsigned char* content = nullptr;
    long size = 0;
    // The outer SEQUENCE must fill the whole value; bytes after it make left nonzero and are
    // refused.
    if (!TakeElement(value, left, V_ASN1_SEQUENCE, &content, &size) || left != 0)
        return false;
    const unsigned char* part = nullptr;
    long partSize = 0;
    if (!TakeElement(content, size, V_ASN1_BIT_STRING, &part, &partSize))
        return false;
    // The BIT STRING holds flags and is only stepped over. Next must come the wrapper with context
    // tag 0, as the last part of the SEQUENCE.
    const unsigned char* link = nullptr;
    long linkSize = 0;
    if (!TakeElement(content, size, 0, &link, &linkSize, V_ASN1_CONTEXT_SPECIFIC) || size != 0)
        return false;
    // Tag 2 is the file-name choice inside the wrapper, and it must fill it; another choice has
    // another tag and fails here.
    return TakeElement(link, linkSize, 2, &part, &partSize, V_ASN1_CONTEXT_SPECIFIC) &&
           linkSize == 0;
}

// The digest a signature signed, as lower-case hex, when its signed content is the
// SpcIndirectDataContent of a file of `format` (CAB or PE) whose DigestInfo is SHA-256;
// else empty.
QByteArray SignedDigest(PKCS7* signature, SignedFormat format)
{
    // Makes sure this is signed data before d.sign is read below.
    if (!FirstSigner(signature))
        return {};
    const PKCS7* contents = signature->d.sign->contents;
    // The object is compared first because contents->d is a union: for a type that PKCS#7 itself
    // does not define, OpenSSL keeps the value in d.other.
    if (!contents || ObjectText(contents->type) != QLatin1StringView(kIndirectDataOid) ||
        !contents->d.other || contents->d.other->type != V_ASN1_SEQUENCE ||
        !contents->d.other->value.sequence)
        return {};
    const ASN1_STRING* sequence = contents->d.other->value.sequence;
    const unsigned char* cursor = sequence->data;
    long left = sequence->length;
    const unsigned char* body = nullptr;
    long bodySize = 0;
    if (!TakeElement(cursor, left, V_ASN1_SEQUENCE, &body, &bodySize) || left != 0)
        return {};
    // SpcAttributeTypeAndOptionalValue: the kind of file first.
    const unsigned char* data = nullptr;
    long dataSize = 0;
    // On success body and bodySize move on to the DigestInfo, which the later call takes from
    // there.
    if (!TakeElement(body, bodySize, V_ASN1_SEQUENCE, &data, &dataSize))
        return {};
    const unsigned char* const dataEnd = data + dataSize;
    // Moves data past the object, so what is left up to dataEnd is the value that goes with this
    // kind of file.
    const Owned<ASN1_OBJECT> kind(d2i_ASN1_OBJECT(nullptr, &data, dataSize));
    if (!kind || data > dataEnd)
        return {};
    const QString kindText = ObjectText(kind.get());
    // A CAB needs only the right kind, a PE image the right kind and the plain form of its data.
    // Any other format gives an empty result.
    if (format == SignedFormat::Cab
            ? kindText != QLatin1StringView(kCabDataOid)
            : format != SignedFormat::Pe || kindText != QLatin1StringView(kPeImageDataOid) ||
                  !PlainPeImageData(data, static_cast<long>(dataEnd - data)))
        return {};
    // DigestInfo: the algorithm, then the digest, and nothing after.
    const unsigned char* info = nullptr;
    long infoSize = 0;
    // The second and last part of the content: bytes remaining after it leave bodySize nonzero and
    // are refused.
    if (!TakeElement(body, bodySize, V_ASN1_SEQUENCE, &info, &infoSize) || bodySize != 0)
        return {};
    const unsigned char* const infoEnd = info + infoSize;
    const Owned<X509_ALGOR> algorithm(d2i_X509_ALGOR(nullptr, &info, infoSize));
    if (!algorithm || info > infoEnd)
        return {};
    const ASN1_OBJECT* algorithmObject = nullptr;
    X509_ALGOR_get0(&algorithmObject, nullptr, nullptr, algorithm.get());
    // A signature made with another digest algorithm gives an empty result, so VerifyAuthenticode
    // has the verifier read the whole file for it.
    if (OBJ_obj2nid(algorithmObject) != NID_sha256)
        return {};
    const Owned<ASN1_OCTET_STRING> digest(
        d2i_ASN1_OCTET_STRING(nullptr, &info, static_cast<long>(infoEnd - info)));
    // The digest must end exactly where the DigestInfo ends and have SHA-256's 32 bytes. It is
    // returned as 64 hex characters.
    if (!digest || info != infoEnd || ASN1_STRING_length(digest.get()) != 32)
        return {};
    return QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(digest.get())), 32)
        .toHex();
}

// Each signature of a DER PKCS#7 as ReadSignatures orders them: its own DER and the
// digest it signed of a file of `format` (empty when none).
std::vector<std::pair<QByteArray, QByteArray>> SignedDigests(const QByteArray& der,
                                                             SignedFormat format)
{
    // Stays empty when the DER cannot be read. VerifyAuthenticode then finds a different count
    // from its own list and goes back to whole-file runs.
    std::vector<std::pair<QByteArray, QByteArray>> found;
    if (der.isEmpty() || der.size() > kMaxSignature)
        return found;
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    const Owned<PKCS7> primary(d2i_PKCS7(nullptr, &cursor, der.size()));
    if (!FirstSigner(primary.get()))
        return found;
    unsigned char* encoded = nullptr;
    // Encoded again from the parsed form, so bytes that followed the signature in the input are
    // not carried along. OpenSSL allocates the buffer because encoded starts as null.
    const int size = i2d_PKCS7(primary.get(), &encoded);
    if (size <= 0)
        return found;
    found.emplace_back(QByteArray(reinterpret_cast<const char*>(encoded), size),
                       SignedDigest(primary.get(), format));
    OPENSSL_free(encoded);
    std::vector<QByteArray> ders;
    const std::vector<Owned<PKCS7>> nested = NestedSignatures(FirstSigner(primary.get()), &ders);
    // The same cap and order as in ReadSignatures: the primary and at most 7 nested ones, so entry
    // i describes the same signature in both lists.
    for (size_t i = 0; i < nested.size() && found.size() < kMaxSignatures; ++i)
        found.emplace_back(ders[i], SignedDigest(nested[i].get(), format));
    return found;
}

} // namespace

// osslsigncode trusts only the roots it is given.
bool SystemTrustAvailable()
{
    return false;
}

// Tells a caller that a digest computed while streaming the file is worth passing on:
// VerifyAuthenticode compares it for CAB and PE files.
bool StreamedDigestUsed()
{
    return true;
}

// Lists the primary signature first, then those nested directly in it, up to kMaxSignatures. Empty
// input, input over the size limit or DER without a signer gives an empty list. With no roots file
// the entries carry names and times but no chain.
std::vector<SignatureFound> ReadSignatures(const QByteArray& der, const QString& rootsFile)
{
    if (der.isEmpty() || der.size() > kMaxSignature)
        return {};
    // An APPX's signature part opens with its own tag before the DER.
    const qsizetype skip = der.startsWith("PKCX") ? 4 : 0;
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.constData()) + skip;
    const Owned<PKCS7> primary(d2i_PKCS7(nullptr, &cursor, der.size() - skip));
    if (!FirstSigner(primary.get()))
        return {};
    // These pointers are borrowed from primary and nested, which must both live until the last
    // Describe.
    std::vector<PKCS7*> signatures{primary.get()};
    const std::vector<Owned<PKCS7>> nested = NestedSignatures(FirstSigner(primary.get()));
    for (const Owned<PKCS7>& each : nested) {
        if (signatures.size() < kMaxSignatures)
            signatures.push_back(each.get());
    }
    // Loaded once and shared by the signatures, instead of reading the roots file for each.
    const Owned<X509_STORE> store = rootsFile.isEmpty() ? nullptr : LoadRoots(rootsFile);
    std::vector<SignatureFound> found;
    for (PKCS7* signature : signatures)
        found.push_back(Describe(signature, store.get()));
    return found;
}

// Turns the verifier's output into a status. Verified takes three things together: exit status 0,
// the line for the signature and the final "Succeeded". The detail is written only for other
// results, and timestamped is only ever set to true, so the caller must start it as false.
AuthenticodeStatus ParseVerifierStatus(const QByteArray& output, int exitStatus, QString* detail,
                                       bool* timestamped)
{
    const QList<QByteArray> lines = output.split('\n');
    bool signatureOk = false;
    bool succeeded = false;
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("Timestamp Server Signature verification: ok") && timestamped)
            *timestamped = true;
        else if (line == "Signature verification: ok")
            signatureOk = true;
        else if (line == "Succeeded")
            succeeded = true;
    }
    if (exitStatus == 0 && signatureOk && succeeded)
        return AuthenticodeStatus::Verified;
    // From the most telling to the least: a tampered file may fail its chain as well.
    const auto says = [&](const char* words) { return output.contains(words); };
    // The first match wins: output with both "MISMATCH!!!" and "certificate has expired" gives
    // DigestMismatch. Output that matches none of the phrases stays Failed, with the last error
    // line as its detail.
    AuthenticodeStatus status = AuthenticodeStatus::Failed;
    if (says("MISMATCH!!!"))
        status = AuthenticodeStatus::DigestMismatch;
    else if (says("No signature found"))
        status = AuthenticodeStatus::NotSigned;
    else if (says("Unsupported Signer's certificate purpose"))
        status = AuthenticodeStatus::NotCodeSigning;
    else if (says("certificate has expired"))
        status = AuthenticodeStatus::Expired;
    else if (says("unable to get local issuer certificate") ||
             says("unable to get issuer certificate") || says("self-signed certificate") ||
             says("self signed certificate"))
        status = AuthenticodeStatus::UntrustedRoot;
    else if (says("Unrecognized file type") || says("Initialization error") ||
             says("Unsupported file"))
        status = AuthenticodeStatus::UnknownFormat;
    if (detail) {
        *detail = LastErrorLine(lines);
        if (detail->isEmpty())
            *detail = u"the verifier exited with status %1"_s.arg(exitStatus);
    }
    return status;
}

// Checks the open file behind descriptor, not whatever its name points to by now: the child reads
// a duplicate of it through descriptor 3. The extraction and the verifier runs share timeLimit. A
// run without a verdict ends the check and drops the signatures gathered so far. A streamedDigest
// must be lower-case hex to match.
AuthenticodeResult VerifyAuthenticode(int descriptor, const QString& rootsFile,
                                      const QString& fileName, std::stop_token stop,
                                      std::chrono::milliseconds timeLimit,
                                      const QByteArray& streamedDigest)
{
    AuthenticodeResult result;
    result.format = SignedFormatOf(descriptor, fileName);
    if (result.format == SignedFormat::None) {
        result.status = AuthenticodeStatus::UnknownFormat;
        return result;
    }
    // Above the numbers the child uses, so that the dup2 always clears close-on-exec.
    const Descriptor file(::fcntl(descriptor, F_DUPFD_CLOEXEC, 10));
    // The folder goes, with the link and the signature files in it, when this function returns.
    QTemporaryDir scratch; // 0700: the extracted signature is nobody else's to swap
    const QString input = scratch.filePath(ChildInputName(
        result.format,
        result.format == SignedFormat::Script ? ScriptSuffixOf(descriptor, fileName) : QString()));
    const QString signatureFile = scratch.filePath(u"signature.p7"_s);
    // In the child this path names its own descriptor 3, so the verifier can open an ordinary file
    // name with the right suffix and still read the file already open here.
    if (file.Get() < 0 || !scratch.isValid() ||
        ::symlink("/dev/fd/3", QFile::encodeName(input).constData()) != 0) {
        result.detail = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    const QByteArray in = QFile::encodeName(input);
    const QByteArray roots = QFile::encodeName(rootsFile);
    // Fixed once, before the first run: with a limit of 60 s and an extraction of 20 s, 40 s are
    // left for the runs that follow.
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    // A negative index leaves out -index and lets the verifier choose. The same roots serve the
    // signer's chain and the timestamp's.
    const auto verify = [&](int index) {
        QList<QByteArray> arguments = {"verify",      "-CAfile", roots,
                                       "-TSA-CAfile", roots,     "-ignore-cdp"};
        if (index >= 0)
            arguments += {"-index", QByteArray::number(index)};
        arguments += {"-in", in};
        return RunVerifier(arguments, file.Get(), stop, deadline);
    };
    // A run that ends without a verdict ends the check with its reason.
    const auto ended = [&](const VerifierRun& run) {
        if (const auto failure = RunFailure(run, timeLimit)) {
            result.status = failure->first;
            result.detail = failure->second;
            // Clears what earlier runs added, so a stopped or timed-out check does not look like
            // one with fewer signatures.
            result.signatures.clear();
            return true;
        }
        return false;
    };

    const VerifierRun extracted =
        RunVerifier({"extract-signature", "-in", in, "-out", QFile::encodeName(signatureFile)},
                    file.Get(), stop, deadline);
    if (ended(extracted))
        return result;
    // A failed extraction is not reported here: the empty DER leads to the plain verify below,
    // whose output gives the reason.
    const QByteArray der =
        extracted.exitStatus == 0 ? ReadSignatureFile(signatureFile) : QByteArray();
    std::vector<SignatureFound> signatures = ReadSignatures(der, rootsFile);
    if (signatures.empty()) {
        // No signature to read: the verifier says why (not signed, not a format it knows).
        const VerifierRun run = verify(-1);
        if (ended(run))
            return result;
        result.status = ParseVerifierStatus(run.output, run.exitStatus, &result.detail);
        // The verifier's success is not passed on when no signature could be read here, as the
        // result would name no signer.
        if (result.status == AuthenticodeStatus::Verified) {
            result.status = AuthenticodeStatus::Failed;
            result.detail = u"the signature cannot be read"_s;
        }
        return result;
    }
    // A signature of the digest streamed needs no second pass over the file: the
    // verifier checks it alone, as a catalog (its signer, chain, purpose and timestamp),
    // while the digest it signed is compared here.
    std::vector<std::pair<QByteArray, QByteArray>> digests;
    // For other formats, or without a streamed digest, the list stays empty, its size differs from
    // that of signatures, and verifyAlone declines each one.
    if ((result.format == SignedFormat::Cab || result.format == SignedFormat::Pe) &&
        !streamedDigest.isEmpty())
        digests = SignedDigests(der, result.format);
    const auto verifyAlone = [&](size_t index) -> std::optional<VerifierRun> {
        // Equal sizes make sure that index means the same signature in both lists. A differing
        // digest is not a verdict here: the signature goes through the whole-file run, which gives
        // its own.
        if (digests.size() != signatures.size() || digests[index].second != streamedDigest)
            return std::nullopt;
        QFile alone(scratch.filePath(u"signature-%1.cat"_s.arg(index)));
        // A signature that could not be written out completely is not handed to the verifier; the
        // whole-file run takes its place.
        if (!alone.open(QIODevice::WriteOnly) ||
            alone.write(digests[index].first) != digests[index].first.size() || !alone.flush())
            return std::nullopt;
        alone.close();
        // Index 0 because this file has the wanted signature as its primary one, whatever its
        // place in the original list.
        return RunVerifier({"verify", "-CAfile", roots, "-TSA-CAfile", roots, "-ignore-cdp",
                            "-index", "0", "-in", QFile::encodeName(alone.fileName())},
                           file.Get(), stop, deadline);
    };
    for (size_t index = 0; index < signatures.size(); ++index) {
        // The moved-from entry is not read again; only the size of signatures is used after this.
        SignatureFound found = std::move(signatures[index]);
        std::optional<VerifierRun> alone = verifyAlone(index);
        if (alone)
            ++result.streamedSignatures;
        // The index is passed only when there are several signatures; a single one is verified
        // without it.
        const VerifierRun run = alone
                                    ? std::move(*alone)
                                    : verify(signatures.size() > 1 ? static_cast<int>(index) : -1);
        if (ended(run))
            return result;
        found.status =
            ParseVerifierStatus(run.output, run.exitStatus, &found.detail, &found.timestamped);
        if (found.status == AuthenticodeStatus::Verified)
            found.detail.clear();
        result.signatures.push_back(std::move(found));
    }
    // Comes last because the overall result is drawn from the signatures' own statuses, which are
    // complete only after the loop.
    result.SettleFromSignatures();
    return result;
}

} // namespace patchwell
