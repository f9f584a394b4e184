#pragma once

#include "catalogue/LoadObserver.h"
#include "transfer/RunObserver.h"

namespace patchwell {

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
};

} // namespace patchwell
