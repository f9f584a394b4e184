#pragma once

#include "catalogue/LoadObserver.h"
#include "model/PatchId.h"
#include "transfer/RunObserver.h"

#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

namespace patchwell {

// What moving listed packages to the trash did: the patches whose package is no longer
// in the tree (their rows leave the listing), what went and where to, and why it stopped
// short when it did.
struct TrashOutcome
{
    std::vector<PatchId> removed;
    int moved = 0;
    std::int64_t bytes = 0;
    QString trashFolder; // empty when nothing went
    QString problem;     // empty when the move and its records went well
    // The chosen packages still in the tree, by their paths there, and why each stayed.
    std::vector<std::pair<QString, QString>> stayed;
};

// What the engine tells whoever shows its work (the window, the command line, a test):
// facts about catalogues, packages and runs, never a control or a question.
//
// Threads: every event arrives on the thread that made the engine, in the order it
// happened. An event caused by a verb is delivered before that verb returns; an event of
// a worker is queued and delivered by that thread's event loop, or by the engine's Wait
// verbs while they wait. No worker ever waits for an observer. Events of a worker that
// was stopped, and that were not delivered when the stop returned, are dropped. An
// observer that opens a nested event loop (a modal box) holds the events after it until
// it returns: they are never delivered inside one another.
class EngineObserver : public LoadObserver, public RunObserver
{
public:
    // Moving packages to the trash (PatchEngine::Trash) has ended.
    virtual void PackagesTrashed(const TrashOutcome&) {}
};

} // namespace patchwell
