/*
 * Runs the verifier as a child process on a duplicate of the caller's descriptor and turns what it
 * prints into a result. Its output and errors share one pipe, which a loop drains until end of
 * file, a stop request, the deadline or a poll error; the last three kill the child. Once spawned,
 * the child is reaped before a result is chosen. A normal exit hands the text and the exit status
 * to ParseAuthenticodeOutput, unless they show that the verifier could not run or is too old.
 */
#include "platform/Authenticode.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

// The descriptor number the child reads the file from.
constexpr int kChildFileDescriptor = 3;
// More than the verifier ever says of one file: what is longer is cut.
constexpr qsizetype kMaxOutput = 1 << 20;
constexpr int kPollSlice = 100; // milliseconds between looks at the stop token

// Owns one descriptor and closes it once; -1 means none. Copying is deleted because a second owner
// would close the same number again, perhaps after it was reused.
class Descriptor
{
public:
    explicit Descriptor(int value = -1) : m_value(value) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_value; }
    void Reset()
    {
        if (m_value >= 0)
            ::close(m_value);
        m_value = -1;
    }

private:
    int m_value;
};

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

} // namespace

AuthenticodeResult VerifyAuthenticode(int descriptor, const QString& rootsFile,
                                      std::stop_token stop, std::chrono::milliseconds timeLimit)
{
    AuthenticodeResult result;
    // Above the numbers the child uses, so that the dup2 below always clears close-on-exec.
    const Descriptor file(::fcntl(descriptor, F_DUPFD_CLOEXEC, 10));
    int pipeEnds[2] = {-1, -1};
    // The pipe is only tried when the duplicate succeeded, so errno still belongs to the call that
    // failed.
    if (file.Get() < 0 || ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        result.detail = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    Descriptor readEnd(pipeEnds[0]);
    Descriptor writeEnd(pipeEnds[1]);

    // The child performs these in the order added. The pipe's write end may itself be number 3, so
    // it is copied to 1 and 2 before the file takes that number.
    SpawnActions actions;
    ::posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), 1);
    ::posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), 2);
    ::posix_spawn_file_actions_adddup2(actions.Get(), file.Get(), kChildFileDescriptor);
    ::posix_spawn_file_actions_addclosefrom_np(actions.Get(), kChildFileDescriptor + 1);

    // The argument array keeps bare pointers into roots and input, so both must outlive the spawn.
    const QByteArray roots = QFile::encodeName(rootsFile);
    const QByteArray input = "/dev/fd/" + QByteArray::number(kChildFileDescriptor);
    const char* arguments[] = {
        kAuthenticodeVerifier, "verify",      "-CAfile", roots.constData(), "-TSA-CAfile",
        roots.constData(),     "-ignore-cdp", "-in",     input.constData(), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, kAuthenticodeVerifier, actions.Get(), nullptr,
                                       const_cast<char* const*>(arguments), environ);
    // The parent's copy has to go before reading: while it is open the pipe never reports end of
    // file, and the loop would run on to the deadline.
    writeEnd.Reset();
    // posix_spawnp returns its error number instead of setting errno. No child exists on this
    // path, so there is nothing to reap.
    if (spawned != 0) {
        result.status =
            spawned == ENOENT ? AuthenticodeStatus::VerifierMissing : AuthenticodeStatus::Failed;
        result.detail = QString::fromLatin1(kAuthenticodeVerifier) + u": "_s +
                        QString::fromLocal8Bit(std::strerror(spawned));
        return result;
    }

    QByteArray output;
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    bool ended = false;
    // Why the loop gave up, read only when ended is false; a poll error leaves it at Failed.
    AuthenticodeStatus cut = AuthenticodeStatus::Failed;
    while (!ended) {
        if (stop.stop_requested()) {
            cut = AuthenticodeStatus::Stopped;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            cut = AuthenticodeStatus::TimedOut;
            break;
        }
        pollfd watched{readEnd.Get(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, kPollSlice);
        if (ready < 0 && errno != EINTR)
            break;
        // Either the slice passed without data or a signal interrupted the wait; both go round to
        // look at the token and the clock again.
        if (ready <= 0)
            continue;
        char block[4096];
        const ssize_t count = ::read(readEnd.Get(), block, sizeof block);
        if (count < 0 && errno == EINTR)
            continue;
        // Zero means the last writer has closed the pipe; a read error is treated as the end too.
        if (count <= 0) {
            ended = true;
            break;
        }
        // Past the limit the pipe is still drained but the bytes are dropped, so the child does
        // not block on a full pipe. The size is tested before appending, so the text can exceed
        // the limit by up to 4095 bytes.
        if (output.size() < kMaxOutput)
            output.append(block, count);
    }
    if (!ended)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended) {
        result.status = cut;
        // The seconds are truncated: a limit of 1500 ms reads as 1 s.
        result.detail =
            cut == AuthenticodeStatus::TimedOut
                ? u"the verifier took longer than %1 s"_s.arg(
                      std::chrono::duration_cast<std::chrono::seconds>(timeLimit).count())
                : QString();
        return result;
    }
    // The exit status has a meaning only after a normal exit, so death by a signal is answered
    // first.
    if (!WIFEXITED(status)) {
        result.detail = u"the verifier ended by signal %1"_s.arg(WTERMSIG(status));
        return result;
    }
    // The shell's "command not found", should the verifier be a broken wrapper.
    if (WEXITSTATUS(status) == 127 && output.isEmpty()) {
        result.status = AuthenticodeStatus::VerifierMissing;
        result.detail = QString::fromLatin1(kAuthenticodeVerifier) + u": cannot be run"_s;
        return result;
    }
    // A verifier older than 2.6 knows no -ignore-cdp and answers with its usage.
    if (output.startsWith("Unknown option: -ignore-cdp")) {
        result.detail = QString::fromLatin1(kAuthenticodeVerifier) +
                        u" is too old: 2.6 or later is needed (Debian 12: bookworm-backports)"_s;
        return result;
    }
    return ParseAuthenticodeOutput(output, WEXITSTATUS(status));
}

} // namespace patchwell
