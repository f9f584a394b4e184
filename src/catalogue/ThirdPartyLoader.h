#pragma once

#include "catalogue/OsPatchLoader.h"
#include "catalogue/PatchCatalogue.h"
#include "catalogue/PatchSizeCache.h"
#include "catalogue/RowBatch.h"
#include "platform/Settings.h"
#include "transfer/TransferOptions.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>

namespace patchwell {

class FrontEnd;
class IniDocument;

// The address a third-party URL value stands for: unchanged when it carries a scheme
// ("http://" anywhere, or "https://", in any letter case), else with "http://" in front.
QString ThirdPartyUrl(const QString& value);

// The application name an "Applications" value gives: leading "#" skipped, then the
// text before the next "#". Empty when there is none.
QString ApplicationName(const QString& value);

// The "Third Party" catalogue, from the two MSTP databases, loaded on the calling
// (worker) thread. Like the Windows loader it builds its own catalogue, shows rows while
// it runs and hands the catalogue over at the end through `commit`; once the stop token
// is triggered it makes no further front-end call and hands nothing over.
class ThirdPartyLoader
{
public:
    using Commit = std::function<bool(PatchCatalogue&& loaded, bool bulk)>;

    ThirdPartyLoader(const Settings& settings, FrontEnd& frontEnd, std::stop_token stop,
                     Commit commit, std::atomic<bool>& modeChosen);
    ~ThirdPartyLoader();

    // bulk false: the "Third Party" mode; bulk true: the first step of the "Download
    // Patches" run, which only records the packages already on disk and fills the combos.
    LoadOutcome LoadThirdPartyCatalogue(bool bulk);

    // What the loader built; empty once it was handed over.
    const PatchCatalogue& Catalogue() const { return m_catalogue; }

private:
    LoadOutcome Run(bool bulk);
    bool Stopped() const { return m_stop.stop_requested(); }
    void ProcessUpdate(const QString& application, const QString& value, bool bulk);
    bool HandOver(bool bulk);
    void RestoreControls();
    void ReportDatabaseNotFound();

    const Settings& m_settings;
    FrontEnd& m_frontEnd;
    std::stop_token m_stop;
    Commit m_commit;
    std::atomic<bool>& m_modeChosen;
    TransferOptions m_transfer;

    PatchCatalogue m_catalogue;
    RowBatch m_rows;
    std::unique_ptr<PatchSizeCache> m_sizes;
    std::shared_ptr<const IniDocument> m_urls;
    int m_serial = 0;
    bool m_handedOver = false;
};

} // namespace patchwell
