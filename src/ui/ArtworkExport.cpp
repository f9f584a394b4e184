// patchwell-artwork OUTPUT_FOLDER: writes the program's pictures as PNG files, the
// application icon in the freedesktop icon-theme layout.
#include "ui/Artwork.h"
#include "ui/ResourceIds.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace patchwell;

// The exit status is 2 for a wrong argument count, 1 when at least one picture could not be
// written, and 0 otherwise. A failed save is reported and the remaining pictures are still tried.
int main(int argc, char** argv)
{
    // The platform plugin is chosen while QGuiApplication is constructed, so the variable must be
    // set before that. The offscreen plugin needs no display; a value the caller has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: patchwell-artwork OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = true;
    const auto save = [&](const QPixmap& pixmap, const QString& name) {
        const QString path = out.filePath(name);
        // QPixmap::save does not create folders, so the file's parent path is made first.
        QDir().mkpath(QFileInfo(path).path());
        if (!pixmap.save(path, "PNG")) {
            std::fprintf(stderr, "patchwell-artwork: cannot write %s\n", qPrintable(path));
            ok = false;
        }
    };
    // Both %1 marks take the same number: size 48 gives icons/hicolor/48x48/apps/patchwell.png.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        save(Artwork::ApplicationIconPixmap(size),
             u"icons/hicolor/%1x%1/apps/patchwell.png"_s.arg(size));

    const std::pair<int, const char16_t*> bitmaps[] = {
        {kBitmapBanner, u"banner"},     {kBitmapDownload, u"download"}, {kBitmapClose, u"close"},
        {kBitmapMinimize, u"minimize"}, {kBitmapCancel, u"cancel"},     {kBitmapResume, u"resume"},
        {kBitmapPause, u"pause"},       {kBitmapHelp, u"help"},
    };
    for (const auto& [id, name] : bitmaps) {
        save(Artwork::Bitmap(id, 1.0), u"artwork/%1.png"_s.arg(QString::fromUtf16(name)));
        // "@2x" is the suffix by which Qt finds the double-density version of a picture.
        save(Artwork::Bitmap(id, 2.0), u"artwork/%1@2x.png"_s.arg(QString::fromUtf16(name)));
    }
    save(Artwork::RowMarkPixmap(kIconRowDownloaded, 2.0), u"artwork/row-downloaded@2x.png"_s);
    save(Artwork::RowMarkPixmap(kIconRowFailed, 2.0), u"artwork/row-failed@2x.png"_s);
    return ok ? 0 : 1;
}
