#pragma once

#include "platform/Error.h"
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace patchwell {

// history.jsonl in the program folder: one compact JSON object a line for each download,
// sync, prune and verify run (its start and end, command, catalogues, counts, bytes, what
// was added, repaired and pruned, each failure with its reason), oldest first. Past
// kHistoryFoldBytes the oldest runs are folded into one line a month
// ({"command":"summary","month":"YYYY-MM","runs":N,...}), so that the file stays small
// however long the tree is kept, and the recent runs stay whole.
inline constexpr auto kHistoryFileName = "history.jsonl";
inline constexpr std::int64_t kHistoryFoldBytes = 1024 * 1024;

// Appends the run's line with one write to this user's regular file (never through a
// link), folding the oldest lines first when the file has grown past foldBytes (the new
// file written beside it, flushed and renamed over it).
Error AppendToHistory(const QString& programFolder, const QJsonObject& run,
                      std::int64_t foldBytes = kHistoryFoldBytes);

// The lines of the history, oldest first; an empty list when there is none, a failure
// when it cannot be read as this user's regular file.
Result<std::vector<QJsonObject>> ReadHistory(const QString& programFolder);

} // namespace patchwell
