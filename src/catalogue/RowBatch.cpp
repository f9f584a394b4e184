#include "catalogue/RowBatch.h"

#include "catalogue/LoadObserver.h"

namespace patchwell {

RowBatch::RowBatch(LoadObserver& observer, std::stop_token stop)
    : m_observer(observer), m_stop(std::move(stop))
{
    m_sinceFlush.start();
}

void RowBatch::Add(int serial, const RowTable& table, qsizetype tableRow, PackageSource source)
{
    // A batch numbers its rows on from its first one.
    if (m_queued && serial != m_firstSerial + static_cast<int>(m_queued))
        Flush();
    if (!m_queued)
        m_firstSerial = serial;
    if (m_parts.empty() || m_parts.back().table != &table || m_parts.back().source != source)
        m_parts.push_back({&table, source, {}});
    m_parts.back().rows.push_back(tableRow);
    ++m_queued;
    if (m_queued >= kMaxRows || m_sinceFlush.elapsed() >= kMaxDelay.count())
        Flush();
}

void RowBatch::Flush()
{
    m_sinceFlush.restart();
    if (!m_queued)
        return;
    NumberedRows rows(m_firstSerial);
    rows.Reserve(static_cast<qsizetype>(m_queued));
    for (const Part& part : m_parts) {
        // Copied now: the copy holds every row queued from the table so far.
        rows.PickFrom(*part.table, part.source);
        for (qsizetype row : part.rows)
            rows.Pick(row);
    }
    m_parts.clear();
    m_queued = 0;
    if (!m_stop.stop_requested())
        m_observer.RowsAdded(rows);
}

} // namespace patchwell
