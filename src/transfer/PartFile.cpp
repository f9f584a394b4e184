#include "transfer/PartFile.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;

namespace patchwell {
namespace {

constexpr int kNameAttempts = 16;

} // namespace

PartFile::PartFile(QString targetPath) : m_targetPath(std::move(targetPath)) {}

PartFile::~PartFile()
{
    Discard();
}

bool PartFile::Open()
{
    const QFileInfo target(m_targetPath);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QString name =
            u".%1.%2.part"_s.arg(target.fileName())
                .arg(qulonglong(QRandomGenerator::global()->generate64()), 16, 16, QChar(u'0'));
        m_file.setFileName(target.absolutePath() + u'/' + name);
        // Unbuffered, so that a failed write shows at once, not at the rename.
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            m_created = true;
            return true;
        }
        // Another file by that name: try another name; anything else is final.
        if (!QFileInfo::exists(m_file.fileName()))
            return false;
    }
    return false;
}

bool PartFile::Write(const char* data, qint64 size)
{
    return m_file.write(data, size) == size;
}

bool PartFile::Truncate()
{
    return m_file.seek(0) && m_file.resize(0);
}

bool PartFile::Commit()
{
    if (!m_created)
        return false;
    m_file.close();
    // Replaces an existing target in one step on every platform we build for.
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(m_file.fileName().toStdU16String()),
                            std::filesystem::path(m_targetPath.toStdU16String()), error);
    if (error) {
        Discard();
        return false;
    }
    m_created = false;
    return true;
}

void PartFile::Discard()
{
    if (!m_created)
        return;
    m_file.close();
    QFile::remove(m_file.fileName());
    m_created = false;
}

} // namespace patchwell
