#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace patchwell::test {

// Polls condition until it holds; false when it still does not after twenty seconds.
template <typename Condition> bool WaitFor(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The same for a condition on what an engine reports: its workers' events are delivered
// to this thread while it waits.
template <typename Engine, typename Condition> bool WaitFor(Engine& engine, Condition condition)
{
    return WaitFor([&] {
        engine.DeliverEvents();
        return condition();
    });
}

// Every file below root, hidden ones too, relative to it, sorted.
inline QStringList FilesUnder(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    files.sort();
    return files;
}

inline void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Puts another file with bytes under path, where a file held open by the code under test
// is. It is moved aside, not removed: on Windows a removed file that is still open keeps
// its name until it is closed, and Wine then opens that same file under the name again.
inline void SwapIn(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".aside"))) << path.toStdString();
    WriteBytes(path, bytes);
}

inline QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Why a test that needs FileSizeLimit does not run where Set() is false.
inline constexpr auto kNoFileSizeLimit =
    "no file-size limit (RLIMIT_FSIZE) on this system to make the disk full with";
// Why the planted-object tables do not run on Windows under Wine.
inline constexpr auto kNoPlantedObjects =
    "no planted objects to test with: Wine's CreateSymbolicLinkW answers TRUE and makes "
    "nothing, Windows has no FIFOs in its file system, and the tests cannot give a file to "
    "another account";
// Why a test of a folder it cannot read does not run where kCanDenyReading is false.
inline constexpr auto kNoUnreadableFolders =
    "no folder to make unreadable: on Windows QFile::setPermissions sets the read-only "
    "attribute alone, which leaves a folder readable";
// Why a test of a folder it cannot write to does not run on Windows.
inline constexpr auto kNoUnwritableFolders =
    "no folder to make unwritable: on Windows QFile::setPermissions sets the read-only "
    "attribute alone, which leaves a folder writable";
// Why an interrupt test does not run where kCanInterrupt is false.
inline constexpr auto kNoInterrupt = "the tests cannot send Ctrl-C to a child process here";

} // namespace patchwell::test

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace patchwell::test {

// A file-size limit makes the disk "full" from `bytes` on, for as long as it stands.
class FileSizeLimit
{
public:
    static constexpr bool kSupported = true;
    explicit FileSizeLimit(std::int64_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        limited.rlim_cur = static_cast<rlim_t>(bytes);
        m_set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_set)
            ::setrlimit(RLIMIT_FSIZE, &m_old);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Set() const { return m_set; }

private:
    rlimit m_old{};
    bool m_set = false;
};

// Runs what as a user without the power to override file permissions: as is when the
// tests do not run as root, otherwise in a child process that has become "nobody".
inline bool AsUnprivilegedUser(const std::function<bool()>& what)
{
    if (::geteuid() != 0)
        return what();
    const pid_t child = ::fork();
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(3);
        ::_exit(what() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether QFile::setPermissions can take a folder's read right from AsUnprivilegedUser.
inline constexpr bool kCanDenyReading = true;

// Makes a FIFO at path, as one that planted it would; false when it cannot.
inline constexpr bool kHasFifos = true;
inline bool MakeFifo(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0666) == 0;
}

// Sends Ctrl-C (SIGINT) to a process the test started.
inline constexpr bool kCanInterrupt = true;
inline bool Interrupt(qint64 process)
{
    return ::kill(static_cast<pid_t>(process), SIGINT) == 0;
}

// Whether the tests may plant another account's files (root may give one away).
inline bool CanPlantForeignFiles()
{
    return ::geteuid() == 0;
}
// Gives the file or folder at path to another account ("nobody"), as one that planted
// it would leave it; false when that cannot be done.
inline bool GiveToAnotherAccount(const QString& path, bool openToAll = false)
{
    const QByteArray name = QFile::encodeName(path);
    return ::chown(name.constData(), 65534, 65534) == 0 &&
           (!openToAll || ::chmod(name.constData(), 0777) == 0);
}

// Runs a program (looked up in PATH) in workingFolder, or here when it is empty, and
// waits for it: its exit status, or -1 when it could not run or was killed. A plain fork
// and exec, not QProcess: QProcess's child shares the test's memory until its exec,
// which ThreadSanitizer cannot follow (it then reports races under held locks).
inline int RunProgram(const std::vector<std::string>& command,
                      const std::string& workingFolder = {})
{
    if (command.empty())
        return -1;
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0)
            ::_exit(127);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace patchwell::test

#else

#include <QProcess>

#include <functional>
#include <string>
#include <vector>

namespace patchwell::test {

// Windows has no per-process file-size limit: the disk cannot be made full this way.
class FileSizeLimit
{
public:
    static constexpr bool kSupported = false;
    explicit FileSizeLimit(std::int64_t) {}
    bool Set() const { return false; }
};

// Windows has no root that overrides an access list the way Linux's does: the tests run
// as they are.
inline bool AsUnprivilegedUser(const std::function<bool()>& what)
{
    return what();
}

inline constexpr bool kCanDenyReading = false;

// Windows keeps FIFOs out of the file system (named pipes live under \\.\pipe).
inline constexpr bool kHasFifos = false;
inline bool MakeFifo(const QString&)
{
    return false;
}

// A console's Ctrl-C reaches only the processes that share it
// (GenerateConsoleCtrlEvent), which a test's child started through QProcess does not.
inline constexpr bool kCanInterrupt = false;
inline bool Interrupt(qint64)
{
    return false;
}

// The tests cannot make another account's files there.
inline bool CanPlantForeignFiles()
{
    return false;
}
inline bool GiveToAnotherAccount(const QString&, bool = false)
{
    return false;
}

// Runs a program (looked up in PATH) in workingFolder, or here when it is empty, and
// waits for it: its exit status, or -1 when it could not run or crashed.
inline int RunProgram(const std::vector<std::string>& command,
                      const std::string& workingFolder = {})
{
    if (command.empty())
        return -1;
    QStringList arguments;
    for (std::size_t i = 1; i < command.size(); ++i)
        arguments.append(QString::fromStdString(command[i]));
    QProcess process;
    if (!workingFolder.empty())
        process.setWorkingDirectory(QString::fromStdString(workingFolder));
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QString::fromStdString(command[0]), arguments);
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace patchwell::test

#endif
