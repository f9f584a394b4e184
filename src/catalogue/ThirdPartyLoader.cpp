#include "catalogue/ThirdPartyLoader.h"

#include "catalogue/DatabaseText.h"
#include "catalogue/FieldTokenizer.h"
#include "catalogue/LoadObserver.h"
#include "model/PackageTree.h"
#include "platform/PrivateProfile.h"
#include "transfer/DatabaseFetch.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr auto kApplications = u"Applications";
constexpr auto kCount = u"cnt";

// A missing count, or one without a leading number, is 0.
int CountOf(const IniDocument& document, QStringView section)
{
    return PrivateProfile::LeadingNumber(document.Value(section, kCount).value_or(QString()))
        .value_or(0);
}

} // namespace

QString ThirdPartyUrl(const QString& value)
{
    if (value.contains(u"http://"_s, Qt::CaseInsensitive) ||
        value.startsWith(u"https://"_s, Qt::CaseInsensitive))
        return value;
    return u"http://"_s + value;
}

QString ApplicationName(const QString& value)
{
    qsizetype start = 0;
    while (start < value.size() && value[start] == u'#')
        ++start;
    // For "##Tool#9" start is 2 and end is 6, which gives "Tool". Without a closing "#" the length
    // -1 takes the rest, and a value of "#" signs alone gives an empty name.
    const qsizetype end = value.indexOf(u'#', start);
    return value.mid(start, end < 0 ? -1 : end - start);
}

ThirdPartyLoader::ThirdPartyLoader(const Settings& settings, LoadObserver& observer,
                                   std::stop_token stop, Commit commit,
                                   std::atomic<bool>& modeChosen, PauseGate* pauseGate)
    : LoaderBase(CatalogueKind::ThirdParty, settings, observer, stop, &modeChosen, pauseGate),
      m_commit(std::move(commit))
{}

ThirdPartyLoader::~ThirdPartyLoader() = default;

LoadOutcome ThirdPartyLoader::LoadThirdPartyCatalogue(LoadPurpose purpose)
{
    m_purpose = purpose;
    return Guarded([&] { return Run(); },
                   [&] {
                       Attempt([&] { HandOver(m_commit, m_purpose); });
                       if (Listing()) {
                           Attempt([&] { ReportEnded(LoadOutcome::Failed); });
                           if (!Stopped())
                               ReleaseMode();
                       }
                   });
}

LoadOutcome ThirdPartyLoader::Run()
{
    if (!BeginLoad())
        return LoadOutcome::Stopped;
    if (!ReportStarted())
        return LoadOutcome::Stopped;
    if (!DecryptDatabases({DatabaseFile::ThirdPartyApps, DatabaseFile::ThirdPartyUrls}))
        return LoadOutcome::Stopped;

    const QString appsPath = PlainCopyPath(m_settings, DatabaseFile::ThirdPartyApps);
    const auto apps = PrivateProfile::Load(appsPath).ValueOr(nullptr);
    const auto appsText = DatabaseText::Read(appsPath);
    const int applicationCount = apps ? CountOf(*apps, kApplications) : 0;
    if (Stopped())
        return LoadOutcome::Stopped;
    if (applicationCount <= 0 || !appsText) {
        ReportDatabaseNotFound();
        return Stopped() ? LoadOutcome::Stopped : LoadOutcome::DatabaseNotFound;
    }

    for (const int i : PresentNumberedKeys(*apps, kApplications, {}, applicationCount)) {
        if (Stopped())
            return LoadOutcome::Stopped;
        const QString name =
            ApplicationName(apps->Value(kApplications, QString::number(i)).value_or(QString()));
        if (!name.isEmpty())
            m_catalogue.AddVersionName(name);
    }

    m_urls = PrivateProfile::Load(PlainCopyPath(m_settings, DatabaseFile::ThirdPartyUrls))
                 .ValueOr(nullptr);
    m_sizes = std::make_unique<PatchSizeCache>(SizeCachePath(m_settings));
    // A copy: the walk reads names while the catalogue it came from is being filled.
    const auto applications = m_catalogue.m_osVersionNames;
    for (const auto& [application, unused] : applications) {
        for (const int j :
             PresentNumberedKeys(*apps, application, u"UPD", CountOf(*apps, application))) {
            if (Stopped())
                return LoadOutcome::Stopped;
            const auto value = apps->Value(application, u"UPD"_s + QString::number(j));
            if (value && !value->isEmpty())
                ProcessUpdate(application, *value);
        }
    }
    if (Stopped() || !SettleSizes())
        return LoadOutcome::Stopped;

    if (!HandOverAndFillCombos([&] { return HandOver(m_commit, m_purpose); }))
        return LoadOutcome::Stopped;
    if (!Listing())
        return Stopped() ? LoadOutcome::Stopped : LoadOutcome::Completed;
    ReportEnded(LoadOutcome::Completed);
    if (Stopped())
        return LoadOutcome::Stopped;
    ReleaseMode();
    return LoadOutcome::Completed;
}

void ThirdPartyLoader::ProcessUpdate(const QString& application, const QString& value)
{
    FieldTokenizer tokens(value);
    const auto identifier = tokens.Next(u',');
    const auto severity = tokens.Next(u',');
    const auto bulletin = tokens.Next(u',');
    if (!identifier || !severity || !bulletin)
        return;
    const auto description = tokens.Next(u',');

    const QString urlValue = UrlValue(*identifier, application).value_or(QString());
    if (urlValue.size() < 2)
        return;

    PatchEntry entry;
    entry.osVersion = application;
    entry.source = PackageSource::ThirdParty;
    entry.kbArticle = identifier->toString();
    entry.severity = severity->toString();
    entry.msBulletin = bulletin->toString();
    entry.description = description ? description->toString() : QString();
    entry.url = ThirdPartyUrl(urlValue);

    const QString section = entry.kbArticle;
    SizeQuery addresses{entry.url};
    WithSizeOf(section, application, std::move(addresses),
               [this, entry = std::move(entry), application](std::int64_t size,
                                                             const QString& sizeText) mutable {
                   entry.fileSizeText = sizeText;
                   entry.fileSizeBytes = size;
                   entry.fileSizeBytesText = SizeBytesText(size);
                   if (const auto file = m_tree.WholeFile(PackageOf(entry))) {
                       m_catalogue.RecordDownloadedPatch(entry, *file);
                   } else if (Listing()) {
                       ListPatch(entry);
                   }
               });
}

} // namespace patchwell
