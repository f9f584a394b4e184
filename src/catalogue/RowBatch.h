#pragma once

#include "catalogue/RowTable.h"
#include "model/PackageRecord.h"

#include <QElapsedTimer>
#include <chrono>
#include <stop_token>
#include <vector>

namespace patchwell {

class LoadObserver;

// Rows on their way to the list: handed over in batches so that a long load shows its
// rows while it runs without one report per row. A row is a pick from a table the loader
// fills, so that the list shares the texts the catalogue keeps.
class RowBatch
{
public:
    static constexpr std::size_t kMaxRows = 512;
    static constexpr std::chrono::milliseconds kMaxDelay{100};

    RowBatch(LoadObserver& observer, std::stop_token stop);

    // Queues row tableRow of table, numbered serial; sends the batch when it is full or
    // has waited long enough. The table must stay until the batch is sent.
    void Add(int serial, const RowTable& table, qsizetype tableRow,
             PackageSource source = PackageSource::Windows);
    // Sends what is queued, unless a stop was requested.
    void Flush();

private:
    struct Part
    {
        const RowTable* table;
        PackageSource source;
        std::vector<qsizetype> rows;
    };

    LoadObserver& m_observer;
    std::stop_token m_stop;
    std::vector<Part> m_parts;
    int m_firstSerial = 0;
    std::size_t m_queued = 0;
    QElapsedTimer m_sinceFlush;
};

} // namespace patchwell
