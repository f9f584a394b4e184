#pragma once

#include "transfer/DownloadWalk.h"
#include "transfer/NumberedRows.h"

#include <QStringList>
#include <mutex>
#include <thread>
#include <vector>

namespace patchwell {

// What the list shows, as the engine handed it out: the rows in the order they were
// added (not as a view sorts them). A download run finds its packages here by serial,
// never in a widget. Shares the texts it is given; safe to use from any thread.
class ShownRows
{
public:
    void Clear();
    void Append(const std::vector<QStringList>& rows);
    void Append(const NumberedRows& rows);

    // The packages of the rows with these serials, in the order asked; a serial that no
    // row has is left out.
    std::vector<ListedPackage> Packages(const std::vector<int>& serials) const;

    ShownRows() = default;
    ~ShownRows();
    ShownRows(const ShownRows&) = delete;
    ShownRows& operator=(const ShownRows&) = delete;

private:
    mutable std::mutex m_mutex;
    std::vector<std::vector<QStringList>> m_lists;
    // Frees the rows a Clear let go of: after a large load that takes as long as a
    // keystroke may, and the first keystroke after the load clears them.
    std::mutex m_releaseMutex;
    std::jthread m_release;
    std::vector<NumberedRows> m_numbered;
};

} // namespace patchwell
