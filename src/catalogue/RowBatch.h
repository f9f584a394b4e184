#pragma once

#include <QElapsedTimer>
#include <QStringList>
#include <chrono>
#include <stop_token>
#include <vector>

namespace patchwell {

class EngineObserver;

// Rows on their way to the list: handed over in batches so that a long load shows its
// rows while it runs without one report per row.
class RowBatch
{
public:
    static constexpr std::size_t kMaxRows = 512;
    static constexpr std::chrono::milliseconds kMaxDelay{100};

    RowBatch(EngineObserver& observer, std::stop_token stop);

    // Queues the row; sends the batch when it is full or has waited long enough.
    void Add(QStringList row);
    // Sends what is queued, unless a stop was requested.
    void Flush();

    int RowsAdded() const { return m_rowsAdded; }

private:
    EngineObserver& m_observer;
    std::stop_token m_stop;
    std::vector<QStringList> m_rows;
    QElapsedTimer m_sinceFlush;
    int m_rowsAdded = 0;
};

} // namespace patchwell
