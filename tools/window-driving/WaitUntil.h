#pragma once

#include <QElapsedTimer>
#include <QTest>

#include <functional>

namespace patchwell::tools {

// How long the window tools wait for the window to get somewhere before giving up.
inline constexpr int kPatienceMs = 60'000;

// Serves the event loop until the condition holds; false when the patience runs out.
inline bool WaitUntil(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > kPatienceMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

} // namespace patchwell::tools
