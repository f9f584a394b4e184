// A download in a process of its own, for the tests that kill or signal it:
//   download_child URL TARGET CA_FILE EXPECTED_SIZE [TREE]
// Exit status: 0 in place, 1 failed, 3 stopped (SIGINT or SIGTERM), 2 usage.
#include "engine/EngineObserver.h"
#include "platform/StopSignals.h"
#include "transfer/Committer.h"
#include "transfer/DownloadFile.h"
#include "transfer/TransferStop.h"

#include <QString>

using namespace patchwell;

int main(int argc, char** argv)
{
    if (argc < 5 || argc > 6)
        return 2;
    const StopSignals stopOnSignals([] { ProcessTransferStop().request_stop(); });
    EngineObserver observer;
    TransferOptions options;
    options.caFile = QString::fromLocal8Bit(argv[3]);
    options.connectTimeout = std::chrono::milliseconds(5000);
    options.stallTimeout = std::chrono::milliseconds(5000);
    DownloadContext context(observer, options);
    if (argc == 6)
        context.packageTree = QString::fromLocal8Bit(argv[5]);
    // As a download run puts bodies in place: through a committer.
    DownloadOutcome committed;
    DownloadOutcome outcome;
    {
        Committer committer;
        context.committer = &committer;
        context.committed = [&committed](const DownloadOutcome& end) { committed = end; };
        outcome =
            DownloadFile(context, QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                         QString::fromLocal8Bit(argv[4]).toLongLong());
    }
    if (outcome.result == DownloadResult::Committing)
        outcome = committed;
    switch (outcome.result) {
    case DownloadResult::Downloaded:
    case DownloadResult::AlreadyPresent:
        return 0;
    case DownloadResult::Stopped:
        return 3;
    case DownloadResult::Failed:
    case DownloadResult::Committing:
        break;
    }
    return 1;
}
