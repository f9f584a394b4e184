/*
 * Turns the command line into ConsoleServerOptions, runs one ConsoleServer until SIGINT or SIGTERM
 * arrives, then stops it. The arguments are read to the end before anything starts, so a bad
 * command line exits with 2 and binds nothing, while a server that cannot start exits with 1. The
 * two stop signals are blocked before the server has a thread and then collected by the main
 * thread, so shutdown runs as ordinary code and not inside a signal handler.
 */
#include "ConsoleServer.h"

#include "platform/Settings.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

void Usage()
{
    std::cerr << "usage: console-server [--listen HOST:PORT] [--cert FILE --key FILE]\n"
                 "                      [--port-file FILE] [--catalogue DIR] [--scramble-key HEX]\n"
                 "                      [--misbehave PREFIX?SWITCHES]... [--sign DIR]\n"
                 "Serves the sample management console and package files. Without --cert and\n"
                 "--key it speaks plain HTTP. PORT 0 picks a free port; --port-file receives it.\n"
                 "--sign DIR serves every package as a CAB signed by a sample publisher whose CA\n"
                 "it makes in DIR the first time (DIR/sample-root.crt, for --publisher-roots).\n"
                 "SWITCHES (also accepted as a request's own query string):\n"
                 "  fault=drop|drop-once|404|500|204|205|no-length|hang  latency=MS\n"
                 "  throttle=BYTES_PER_SECOND  drop-at=BYTES  size=BYTES (package files)\n"
                 "  version=N (another body, other validators)  validators=none  ranges=ignore\n";
}

} // namespace

int main(int argc, char** argv)
{
    using namespace patchwell;
    ConsoleServerOptions options;
    options.scrambleKey = Settings::DefaultKey();
    std::string portFile;

    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Takes the next word by advancing the loop's own i, so each call consumes one argument
        // and a branch must call it only once. When the option is the last word, i + 1 equals argc
        // and the process exits with 2.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (argument == "--listen") {
            const std::string listen = value();
            // The last colon separates the port, so "::1:8080" gives host "::1" and port 8080.
            const auto colon = listen.rfind(':');
            if (colon == std::string::npos) {
                Usage();
                return 2;
            }
            options.host = listen.substr(0, colon);
            options.port = std::atoi(listen.c_str() + colon + 1);
        } else if (argument == "--cert") {
            options.certFile = value();
        } else if (argument == "--key") {
            options.keyFile = value();
        } else if (argument == "--port-file") {
            portFile = value();
        } else if (argument == "--catalogue") {
            options.catalogueFolder = value();
        } else if (argument == "--scramble-key") {
            const auto key = ParseScrambleKey(QString::fromStdString(value()));
            if (!key) {
                std::cerr << "console-server: the key must be 16 hexadecimal digits\n";
                return 2;
            }
            options.scrambleKey = *key;
        } else if (argument == "--sign") {
            options.signFolder = value();
        } else if (argument == "--misbehave") {
            const std::string rule = value();
            // Split at the first '?': "/packages/?fault=404" gives the prefix "/packages/" and the
            // switches "fault=404". Repeated options append, in command-line order.
            const auto question = rule.find('?');
            if (question == std::string::npos) {
                Usage();
                return 2;
            }
            options.misbehaviour.emplace_back(rule.substr(0, question), rule.substr(question + 1));
        } else if (argument == "--help" || argument == "-h") {
            Usage();
            return 0;
        } else {
            Usage();
            return 2;
        }
    }

    // Signals are taken synchronously below; the server's threads must not see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A new thread inherits its creator's mask, so this must come before Start(). sigwait() below
    // also needs the signals blocked, or their default action would end the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed raises SIGPIPE, which ends a process by
    // default; ignored, it becomes a failed write.
    std::signal(SIGPIPE, SIG_IGN);

    ConsoleServer server(options);
    if (!server.Start()) {
        std::cerr << "console-server: " << server.Error() << "\n";
        return 1;
    }
    if (!portFile.empty()) {
        // Written under another name and then renamed, so that a script waiting for the port file
        // does not find it half written. The inner scope closes the stream, and so flushes it,
        // before the rename.
        const std::string partial = portFile + ".part";
        {
            std::ofstream out(partial);
            out << server.Port() << "\n";
        }
        std::rename(partial.c_str(), portFile.c_str());
    }
    std::cout << "console-server: serving " << server.BaseUrl() << std::endl;
    if (!options.signFolder.empty())
        std::cout << "console-server: packages signed; check them with --publisher-roots "
                  << options.signFolder << "/" << kSampleRootFile << " --publisher \""
                  << kSamplePublisher << "\"" << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    server.Stop();
    return 0;
}
