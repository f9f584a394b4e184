#include "catalogue/RowBatch.h"

#include "transfer/EngineObserver.h"

namespace patchwell {

RowBatch::RowBatch(EngineObserver& observer, std::stop_token stop)
    : m_observer(observer), m_stop(std::move(stop))
{
    m_sinceFlush.start();
}

void RowBatch::Add(QStringList row)
{
    m_rows.push_back(std::move(row));
    ++m_rowsAdded;
    if (m_rows.size() >= kMaxRows || m_sinceFlush.elapsed() >= kMaxDelay.count())
        Flush();
}

void RowBatch::Flush()
{
    m_sinceFlush.restart();
    if (m_rows.empty() || m_stop.stop_requested())
        return;
    m_observer.RowsAppended(m_rows);
    m_rows.clear();
}

} // namespace patchwell
