#pragma once

#include "catalogue/LoaderBase.h"

#include <QString>
#include <atomic>
#include <functional>
#include <stop_token>

namespace patchwell {

// The address a third-party URL value stands for: unchanged when it carries a scheme
// ("http://" anywhere, or "https://", in any letter case), else with "http://" in front.
QString ThirdPartyUrl(const QString& value);

// The application name an "Applications" value gives: leading "#" skipped, then the
// text before the next "#". Empty when there is none.
QString ApplicationName(const QString& value);

// The "Third Party" catalogue, from the two MSTP databases, loaded on the calling
// (worker) thread. Like the Windows loader it builds its own catalogue, shows rows while
// it runs and hands the catalogue over at the end through `commit`; once the stop token
// is triggered it reports nothing more and hands nothing over.
class ThirdPartyLoader : public LoaderBase
{
public:
    using Commit = std::function<bool(PatchCatalogue&& loaded, LoadPurpose purpose)>;

    ThirdPartyLoader(const Settings& settings, LoadObserver& observer, std::stop_token stop,
                     Commit commit, std::atomic<bool>& modeChosen, PauseGate* pauseGate = nullptr);
    ~ThirdPartyLoader();

    // The "Third Party" mode, or the first step of the "Download Patches" listing, which
    // only records the packages already on disk and fills the combos.
    LoadOutcome LoadThirdPartyCatalogue(LoadPurpose purpose);

private:
    LoadOutcome Run();
    void ProcessUpdate(const QString& application, const QString& value);

    Commit m_commit;
};

} // namespace patchwell
