#include "engine/EngineTexts.h"

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr int kStatusChars = 99; // the status line's buffer of 100 characters

} // namespace

QString ProblemMessage(const LoadProblem& problem)
{
    switch (problem.kind) {
    case LoadProblem::Kind::PlainCopyNotWritten:
        return u"Cannot write the plain copy \"%1\": %2"_s.arg(problem.path, problem.detail);
    case LoadProblem::Kind::SizesNotSaved:
        return u"Cannot save the package sizes in \"%1\": %2"_s.arg(problem.path, problem.detail);
    case LoadProblem::Kind::NothingToImport:
        return u"There is no patch list to import yet: choose a file with \"...\", or load "
               u"\"Load From DB\" first."_s;
    case LoadProblem::Kind::ImportUnreadable:
        return u"Cannot read the file \"%1\"."_s.arg(problem.path);
    case LoadProblem::Kind::PackageFoldersUnreadable:
        return problem.detail;
    }
    return problem.detail;
}

QString PackageLabel(const PackageRow& row)
{
    return u"%1 %2 %3"_s.arg(row.kbArticle, row.osVersion, row.osBit);
}

QString DownloadingStatus(const QStringList& labels)
{
    const QString text = labels.size() == 1
                             ? u"Downloading %1 package..."_s.arg(labels.front())
                             : u"Downloading %1 packages..."_s.arg(labels.join(u", "_s));
    return text.left(kStatusChars);
}

} // namespace patchwell
