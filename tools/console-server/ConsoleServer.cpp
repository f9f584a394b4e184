#include "ConsoleServer.h"

#include "PackageBody.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

namespace patchwell {
namespace {

constexpr auto kDatabaseFolder = "/uploaded/AppPolFile/";
constexpr auto kSizeListName = "Patchsize";
constexpr auto kPackageFolder = "/packages/";
// Each name needs an .ini file in the catalogue folder, or Start fails. The list also decides
// which database requests are answered instead of getting a 404.
constexpr const char* kDatabaseNames[] = {"WIN10_1234", "WIN10_5678", "MSTP_1234",
                                          "MSTP_5678",  "1234",       "5678"};
// The URL databases whose packages the size list announces. The OS-versions packages
// are left out on purpose, so their sizes are asked for one by one, as for packages
// newer than the size list.
constexpr const char* kSizedUrlDatabases[] = {"WIN10_1234", "MSTP_1234"};
// The most that one call of the body provider sends; throttled bodies use smaller blocks.
constexpr std::size_t kSendBlock = 256 * 1024;
constexpr auto kServerPlaceholder = "{server}";
constexpr time_t kKeepAliveSeconds = 2;
// A client held at its pause point stops reading; the server waits this long for it.
constexpr time_t kWriteTimeoutSeconds = 60;
// Each connection holds a thread while it is kept alive, and a client asks many sizes
// side by side: room for a few such clients at once.
constexpr std::size_t kServerThreads = 64;

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would match everywhere and the loop
// would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Carriage returns count as blanks, so lines of files with Windows line ends come out the same. A
// line of blanks only gives an empty text.
std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Runs a tool with its arguments, no shell between; true when it exits 0.
bool RunTool(const std::vector<std::string>& arguments, std::string& error)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
#ifdef _WIN32
    const intptr_t exited = _spawnvp(_P_WAIT, argv[0], argv.data());
    if (exited != 0) {
        error = arguments[0] + (exited < 0 ? ": cannot be run (scripts/setup installs it)"
                                           : " failed: " + arguments[1]);
        return false;
    }
    return true;
#else
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned == 0)
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = arguments[0] + (spawned != 0 ? ": cannot be run (scripts/setup installs it)"
                                             : " failed: " + arguments[1]);
        return false;
    }
    return true;
#endif
}

// Binary mode keeps the line ends as they are in the file. If the file cannot be opened, the
// content is left untouched.
bool ReadFile(const std::string& path, std::string& content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    content = buffer.str();
    return true;
}

// Splits at the first equals sign, so later ones stay in the value, and a name without one gets an
// empty value. "fault=drop&size=10" gives two pairs. Nothing is percent-decoded here.
std::multimap<std::string, std::string> ParseQuery(const std::string& text)
{
    std::multimap<std::string, std::string> values;
    std::istringstream in(text);
    std::string pair;
    while (std::getline(in, pair, '&')) {
        const auto equals = pair.find('=');
        if (equals == std::string::npos)
            values.emplace(pair, std::string());
        else
            values.emplace(pair.substr(0, equals), pair.substr(equals + 1));
    }
    return values;
}

// Accepts only a whole, non-negative number: "12" gives 12, while "12x" and "-1" give the
// fallback. Empty text and numbers beyond 64 bits make stoll throw, which ends in the fallback
// too.
std::int64_t ToNumber(const std::string& text, std::int64_t fallback)
{
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used);
        return used == text.size() && value >= 0 ? value : fallback;
    } catch (...) {
        return fallback;
    }
}

// Request paths arrive percent-decoded; the catalogue's URLs are written encoded.
std::string PercentDecode(const std::string& text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The length check makes sure that two characters follow the percent sign. Anything that
        // is not a full escape is copied as it stands. Decoded text is not looked at again, so
        // "%2541" becomes "%41".
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

const char* ErrorPage(int status)
{
    return status == 404 ? "<html><body><h1>404 Not Found</h1></body></html>\n"
                         : "<html><body><h1>500 Internal Server Error</h1></body></html>\n";
}

} // namespace

// What one request is to suffer. For the cut point and the size, -1 means not set, because 0 has a
// meaning of its own: a cut before the first byte, or an empty package.
struct ConsoleServer::Behaviour
{
    std::string fault;
    std::int64_t latencyMs = 0;
    std::int64_t throttle = 0; // bytes per second, 0 unlimited
    std::int64_t dropAt = -1;
    std::int64_t size = -1;
    std::int64_t version = 0;
    std::string validators;
    std::string ranges;

    // Only the names present change a field, so calls can be layered and the later one wins. A
    // number that does not parse keeps the value from the layer before, and unknown names are
    // passed over.
    void Apply(const std::multimap<std::string, std::string>& values)
    {
        for (const auto& [name, value] : values) {
            if (name == "fault")
                fault = value;
            else if (name == "latency")
                latencyMs = ToNumber(value, latencyMs);
            else if (name == "throttle")
                throttle = ToNumber(value, throttle);
            else if (name == "drop-at")
                dropAt = ToNumber(value, dropAt);
            else if (name == "size")
                size = ToNumber(value, size);
            else if (name == "version")
                version = ToNumber(value, version);
            else if (name == "validators")
                validators = value;
            else if (name == "ranges")
                ranges = value;
        }
    }
};

// The rules are copied from the member, as the parameter has already been moved from. This needs
// m_options to be declared before m_rules in the class.
ConsoleServer::ConsoleServer(ConsoleServerOptions options)
    : m_options(std::move(options)), m_rules(m_options.misbehaviour)
{
    if (m_options.catalogueFolder.empty())
        m_options.catalogueFolder = PATCHWELL_CONSOLE_CATALOGUE;
}

// The listening thread has to be joined before its members go, and destroying a std::thread that
// is still joinable would end the process.
ConsoleServer::~ConsoleServer()
{
    Stop();
}

// Stops at the first file it cannot read and names it in the error. This runs before the listening
// thread exists, and the handlers only read the texts afterwards, so they need no lock.
bool ConsoleServer::LoadCatalogue()
{
    for (const char* name : kDatabaseNames) {
        std::string text;
        const std::string path = m_options.catalogueFolder + "/" + name + ".ini";
        if (!ReadFile(path, text)) {
            m_error = "cannot read " + path;
            return false;
        }
        m_plainDatabases[name] = std::move(text);
    }
    return true;
}

bool ConsoleServer::SignPackages()
{
    namespace fs = std::filesystem;
    const fs::path folder = m_options.signFolder;
    std::error_code failed;
    fs::create_directories(folder / "work", failed);
    fs::permissions(folder, fs::perms::owner_all, failed);
    const std::string root = (folder / kSampleRootFile).string();
    const std::string rootKey = (folder / "sample-root.key").string();
    const std::string signer = (folder / "sample-signer.crt").string();
    const std::string signerKey = (folder / "sample-signer.key").string();
    if (!fs::exists(signer)) {
        const std::string request = (folder / "work/signer.csr").string();
        const std::string extensions = (folder / "work/signer.ext").string();
        std::ofstream(extensions) << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                     "extendedKeyUsage=codeSigning\n";
        const bool made =
            RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
                     "-sha256", "-subj", "/CN=Patchwell Sample Root/O=Patchwell Sample", "-addext",
                     "basicConstraints=critical,CA:TRUE", "-addext",
                     "keyUsage=critical,keyCertSign,cRLSign", "-keyout", rootKey, "-out", root},
                    m_error) &&
            RunTool({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-sha256", "-subj",
                     std::string("/CN=Patchwell Sample Code Signing/O=") + kSamplePublisher,
                     "-keyout", signerKey, "-out", request},
                    m_error) &&
            RunTool({"openssl", "x509", "-req", "-in", request, "-CA", root, "-CAkey", rootKey,
                     "-CAcreateserial", "-days", "3650", "-sha256", "-extfile", extensions, "-out",
                     signer + ".part"},
                    m_error);
        if (!made)
            return false;
        fs::rename(signer + ".part", signer, failed);
    }
    for (const auto& [name, text] : m_plainDatabases) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            const auto placeholder = line.find(kServerPlaceholder);
            if (placeholder == std::string::npos)
                continue;
            std::string path =
                Trim(line.substr(placeholder + std::string(kServerPlaceholder).size()));
            path = PercentDecode(path.substr(0, path.find('?')));
            if (path.rfind(kPackageFolder, 0) != 0 || m_signedBodies.count(path))
                continue;
            // Made once; a second start serves what the first one signed.
            const fs::path signedFile = folder / path.substr(1);
            if (!fs::exists(signedFile)) {
                fs::create_directories(signedFile.parent_path(), failed);
                const std::string payload = (folder / "work/payload.bin").string();
                const std::string cab = (folder / "work/unsigned.cab").string();
                {
                    std::vector<char> bytes(64 * 1024);
                    FillPackageBytes(path, 0, bytes.data(), bytes.size());
                    std::ofstream(payload, std::ios::binary)
                        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                }
                fs::remove(cab, failed);
                const std::string part = signedFile.string() + ".part";
                fs::remove(part, failed);
                if (!RunTool({"gcab", "-c", "-n", cab, payload}, m_error) ||
                    !RunTool({"osslsigncode", "sign", "-certs", signer, "-key", signerKey, "-h",
                              "sha256", "-n", fs::path(path).filename().string(), "-in", cab,
                              "-out", part},
                             m_error))
                    return false;
                fs::rename(part, signedFile, failed);
            }
            std::string body;
            if (!ReadFile(signedFile.string(), body)) {
                m_error = "cannot read " + signedFile.string();
                return false;
            }
            m_signedBodies[path] = std::make_shared<const std::string>(std::move(body));
        }
    }
    return true;
}

std::int64_t ConsoleServer::PackageSize(const std::string& path) const
{
    const auto found = m_signedBodies.find(path);
    return found != m_signedBodies.end() ? static_cast<std::int64_t>(found->second->size())
                                         : DefaultPackageSize(path);
}

bool ConsoleServer::Start()
{
    if (m_server)
        return true;
    if (!LoadCatalogue())
        return false;
    if (!m_options.signFolder.empty() && !SignPackages())
        return false;
#ifndef _WIN32
    // A client that goes away mid-body must not take the process with it.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    if (!m_options.certFile.empty() || !m_options.keyFile.empty()) {
        m_server = std::make_unique<httplib::SSLServer>(m_options.certFile.c_str(),
                                                        m_options.keyFile.c_str());
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
    if (!m_server->is_valid()) {
        m_error = "cannot load the certificate or key";
        m_server.reset();
        return false;
    }
    m_server->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    m_server->set_keep_alive_timeout(kKeepAliveSeconds);
    m_server->set_keep_alive_max_count(1000);
    m_server->set_write_timeout(kWriteTimeoutSeconds, 0);
    m_server->set_tcp_nodelay(true);
    InstallRoutes();
    // The library listens with a backlog of 5: a client that opens many connections at
    // once (size queries side by side) would lose connection requests and wait a second
    // or more for each retry. The listening socket's backlog is raised once it is bound.
    auto listening = std::make_shared<socket_t>(INVALID_SOCKET);
    m_server->set_socket_options([listening](socket_t sock) {
        httplib::default_socket_options(sock);
        *listening = sock;
    });

    if (m_options.port == 0) {
        m_port = m_server->bind_to_any_port(m_options.host);
    } else {
        m_port = m_server->bind_to_port(m_options.host, m_options.port) ? m_options.port : -1;
    }
    if (m_port <= 0) {
        m_error = "cannot listen on " + m_options.host + ":" + std::to_string(m_options.port);
        m_server.reset();
        m_port = 0;
        return false;
    }
    if (*listening != INVALID_SOCKET)
        ::listen(*listening, SOMAXCONN);
    {
        std::lock_guard lock(m_mutex);
        m_stopped = false;
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    m_thread = std::thread([this, ended] {
        m_server->listen_after_bind();
        *ended = true;
    });
    // The library's stop does nothing until its loop runs: a Stop right after Start
    // would otherwise leave the loop waiting for ever.
    while (!m_server->is_running() && !*ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// The order matters. Handlers may sleep for hours, and the listening thread cannot finish while
// the pool still waits for them, so they are woken before the join. The server object goes last,
// because the thread uses it until it ends. Calling this on a stopped server does nothing.
void ConsoleServer::Stop()
{
    if (!m_server)
        return;
    {
        // Setting the flag under the lock keeps a handler from missing the wake-up between testing
        // the flag and starting to wait.
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_stopping.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
    m_server.reset();
}

// Holds the real port only after a successful Start. The same text replaces the server placeholder
// in the databases.
std::string ConsoleServer::Authority() const
{
    return m_options.host + ":" + std::to_string(m_port);
}

std::string ConsoleServer::BaseUrl() const
{
    const bool secure = !m_options.certFile.empty();
    return std::string(secure ? "https://" : "http://") + Authority();
}

// Replaces the whole set of rules. A request that has already worked out its behaviour keeps it,
// since that is a copy.
void ConsoleServer::SetMisbehaviour(std::vector<std::pair<std::string, std::string>> rules)
{
    std::lock_guard lock(m_mutex);
    m_rules = std::move(rules);
}

// Looks the path up with find, so asking about a path that was not requested gives 0 and adds no
// entry.
int ConsoleServer::RequestCount(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_requestCounts.find(path);
    return found == m_requestCounts.end() ? 0 : found->second;
}

std::string ConsoleServer::LastUserAgent(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_userAgents.find(path);
    return found == m_userAgents.end() ? std::string() : found->second;
}

// Requests that come in over one kept-alive connection show the same port, so comparing two values
// tells whether a connection was reused.
int ConsoleServer::LastClientPort(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_clientPorts.find(path);
    return found == m_clientPorts.end() ? 0 : found->second;
}

// Returns a copy taken under the lock, so the caller can walk through it while further requests
// arrive.
std::vector<std::string> ConsoleServer::RequestLog() const
{
    std::lock_guard lock(m_mutex);
    return m_requestLog;
}

// Counts the bytes handed over for sending, which is not the same as what the client received: a
// block is added before it is written.
std::int64_t ConsoleServer::BytesSent(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_bytesSent.find(path);
    return found == m_bytesSent.end() ? 0 : found->second;
}

// Counts requests that were left with a range to answer, once each, however many ranges they asked
// for.
int ConsoleServer::RangesServed(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_rangesServed.find(path);
    return found == m_rangesServed.end() ? 0 : found->second;
}

// Tells whether this was the first request for the path. Counting and testing happen under one
// lock, so of two requests arriving together exactly one is the first.
bool ConsoleServer::Record(const std::string& path, const std::string& userAgent, int clientPort)
{
    std::lock_guard lock(m_mutex);
    m_userAgents[path] = userAgent;
    m_clientPorts[path] = clientPort;
    m_requestLog.push_back(path);
    return ++m_requestCounts[path] == 1;
}

// Returns true after the full time and false if the server was stopped, at once if that happened
// before the call. The mutex is released while waiting, so other requests go on meanwhile.
bool ConsoleServer::Sleep(std::int64_t milliseconds) const
{
    std::unique_lock lock(m_mutex);
    return !m_stopping.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                [this] { return m_stopped; });
}

// Rules whose prefix fits the path are applied in their order, and the request's own query comes
// last. With the rule "latency=100" for /packages/, a request there with ?latency=0 is answered
// without delay. An empty prefix fits all paths.
ConsoleServer::Behaviour
ConsoleServer::BehaviourFor(const std::string& path,
                            const std::multimap<std::string, std::string>& query) const
{
    Behaviour behaviour;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [prefix, rule] : m_rules) {
            if (path.compare(0, prefix.size(), prefix) == 0)
                behaviour.Apply(ParseQuery(rule));
        }
    }
    behaviour.Apply(query);
    return behaviour;
}

std::string ConsoleServer::DatabaseBody(const std::string& name) const
{
    if (name == kSizeListName) {
        // [section] key=size for every package the URL databases name on this server.
        std::string list;
        for (const char* database : kSizedUrlDatabases) {
            const auto found = m_plainDatabases.find(database);
            if (found == m_plainDatabases.end())
                continue;
            std::istringstream in(found->second);
            std::string line;
            std::string section;
            while (std::getline(in, line)) {
                line = Trim(line);
                if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
                    section = line;
                    list += "\n" + section + "\n";
                    continue;
                }
                const auto equals = line.find('=');
                const auto placeholder = line.find(kServerPlaceholder);
                if (section.empty() || equals == std::string::npos ||
                    placeholder == std::string::npos)
                    continue;
                std::string path =
                    line.substr(placeholder + std::string(kServerPlaceholder).size());
                path = PercentDecode(path.substr(0, path.find('?')));
                // A "size=" rule gives the size the package is served with.
                const std::int64_t ruled = BehaviourFor(path, {}).size;
                list += Trim(line.substr(0, equals)) + "=" +
                        std::to_string(ruled >= 0 ? ruled : PackageSize(path)) + "\n";
            }
        }
        return list;
    }
    const auto found = m_plainDatabases.find(name);
    if (found == m_plainDatabases.end())
        return {};
    std::string body = ReplaceAll(found->second, kServerPlaceholder, Authority());
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] =
            static_cast<char>(static_cast<std::uint8_t>(body[i]) ^ m_options.scrambleKey[i % 8]);
    return body;
}

void ConsoleServer::InstallRoutes()
{
    m_server->Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
        const std::string& path = request.path;
        const bool first =
            Record(path, request.get_header_value("User-Agent"), request.remote_port);
        Behaviour behaviour = BehaviourFor(path, request.params);
        if (behaviour.fault == "drop-once")
            behaviour.fault = first ? "drop" : std::string();

        if (behaviour.fault == "hang") {
            Sleep(24LL * 3600 * 1000);
            response.status = 503;
            return;
        }
        if (behaviour.latencyMs > 0 && !Sleep(behaviour.latencyMs)) {
            response.status = 503;
            return;
        }
        if (behaviour.fault == "204" || behaviour.fault == "205") {
            response.status = behaviour.fault == "204" ? 204 : 205;
            return;
        }
        if (behaviour.fault == "404" || behaviour.fault == "500") {
            response.status = behaviour.fault == "404" ? 404 : 500;
            response.set_content(ErrorPage(response.status), "text/html");
            return;
        }
        if (path == "/redirect-loop") {
            response.set_redirect("/redirect-loop");
            return;
        }
        if (path == "/redirect") {
            response.set_redirect(request.get_param_value("to"));
            return;
        }

        std::shared_ptr<const std::string> stored;
        std::int64_t total = 0;
        // Another version of a package is another body under the same path.
        std::string bodyPath = path;
        if (path.rfind(kDatabaseFolder, 0) == 0 && path.size() > 4 &&
            path.compare(path.size() - 4, 4, ".BIN") == 0) {
            const std::string name =
                path.substr(std::string(kDatabaseFolder).size(),
                            path.size() - std::string(kDatabaseFolder).size() - 4);
            const bool known =
                name == kSizeListName ||
                std::find_if(std::begin(kDatabaseNames), std::end(kDatabaseNames),
                             [&](const char* n) { return name == n; }) != std::end(kDatabaseNames);
            if (!known) {
                response.status = 404;
                response.set_content(ErrorPage(404), "text/html");
                return;
            }
            stored = std::make_shared<const std::string>(DatabaseBody(name));
            total = static_cast<std::int64_t>(stored->size());
            // As a web server sends for any static file, so that a cut fetch can resume.
            if (behaviour.validators != "none")
                response.set_header(
                    "ETag", "\"" + std::to_string(std::hash<std::string>{}(*stored)) + "\"");
        } else if (path.rfind(kPackageFolder, 0) == 0 &&
                   path.size() > std::string(kPackageFolder).size()) {
            total = behaviour.size >= 0 ? behaviour.size : PackageSize(path);
            if (const auto found = m_signedBodies.find(path);
                found != m_signedBodies.end() && behaviour.size < 0 && behaviour.version == 0)
                stored = found->second;
            if (behaviour.version > 0)
                bodyPath += "#" + std::to_string(behaviour.version);
            const std::string etag =
                "\"" +
                std::to_string(std::hash<std::string>{}(bodyPath + ":" + std::to_string(total))) +
                "\"";
            const std::string lastModified = behaviour.version > 0
                                                 ? "Tue, 07 Nov 2023 10:00:00 GMT"
                                                 : "Mon, 06 Nov 2023 10:00:00 GMT";
            if (behaviour.validators != "none") {
                response.set_header("ETag", etag);
                response.set_header("Last-Modified", lastModified);
            }
            const bool hasIfRange = request.has_header("If-Range");
            const std::string ifRange = request.get_header_value("If-Range");
            const bool sameBody = !hasIfRange || (behaviour.validators != "none" &&
                                                  (ifRange == etag || ifRange == lastModified));
            // The library answers Range by itself; a changed body or an ignored Range
            // is sent whole instead.
            if (behaviour.ranges == "ignore" || !sameBody)
                const_cast<httplib::Request&>(request).ranges.clear();
            if (!request.ranges.empty()) {
                std::lock_guard lock(m_mutex);
                ++m_rangesServed[path];
            }
        } else {
            response.status = 404;
            response.set_content(ErrorPage(404), "text/html");
            return;
        }

        const std::int64_t dropAt =
            behaviour.dropAt >= 0 ? behaviour.dropAt : (behaviour.fault == "drop" ? total / 2 : -1);
        struct Pace
        {
            std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
            std::int64_t sent = 0;
        };
        auto pace = std::make_shared<Pace>();
        const std::int64_t throttle = behaviour.throttle;
        const std::size_t block =
            throttle > 0
                ? std::clamp<std::size_t>(static_cast<std::size_t>(throttle / 20), 1, kSendBlock)
                : kSendBlock;

        auto send = [this, path, bodyPath, stored, total, dropAt, throttle, block,
                     pace](std::int64_t offset, httplib::DataSink& sink) {
            if (offset >= total) {
                return false;
            }
            if (dropAt >= 0 && offset >= dropAt)
                return false;
            std::int64_t end =
                std::min<std::int64_t>(total, offset + static_cast<std::int64_t>(block));
            if (dropAt >= 0)
                end = std::min(end, dropAt);
            const auto count = static_cast<std::size_t>(end - offset);
            if (throttle > 0) {
                const auto due =
                    pace->start + std::chrono::milliseconds(pace->sent * 1000 / throttle);
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                    due - std::chrono::steady_clock::now());
                if (wait.count() > 0 && !Sleep(wait.count()))
                    return false;
                pace->sent += static_cast<std::int64_t>(count);
            }
            {
                std::lock_guard lock(m_mutex);
                m_bytesSent[path] += static_cast<std::int64_t>(count);
            }
            if (stored)
                return sink.write(stored->data() + offset, count);
            thread_local std::vector<char> buffer;
            buffer.resize(count);
            FillPackageBytes(bodyPath, offset, buffer.data(), count);
            return sink.write(buffer.data(), count);
        };

        const char* contentType = "application/octet-stream";
        if (behaviour.fault == "no-length") {
            response.set_chunked_content_provider(
                contentType, [send, total](std::size_t offset, httplib::DataSink& sink) {
                    if (static_cast<std::int64_t>(offset) >= total) {
                        sink.done();
                        return true;
                    }
                    return send(static_cast<std::int64_t>(offset), sink);
                });
        } else {
            response.set_header("Accept-Ranges", "bytes");
            response.set_content_provider(
                static_cast<std::size_t>(total), contentType,
                [send](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    return send(static_cast<std::int64_t>(offset), sink);
                });
        }
    });
}

} // namespace patchwell
