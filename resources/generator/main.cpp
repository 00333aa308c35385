// Draws the program's pictures at build time, so no binary file is kept in
// the repository: main writes the application icon and the donation picture
// into the folder given as the only argument.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

#include "AppIcon.h"
#include "DonationPicture.h"
#include "IcoFile.h"

namespace {

QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // Text needs the font database, which needs a GUI application; the
    // offscreen platform keeps the build free of any display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QDir out(QString::fromLocal8Bit(argv[1]));
    IcoFile icon;
    for (int size : {16, 32, 48, 256})
        icon.addPng(size, pngBytes(paintAppIcon(size)));

    const bool ok = writeFile(out.filePath(QStringLiteral("appicon.ico")), icon.bytes())
                    && writeFile(out.filePath(QStringLiteral("donatel.png")), pngBytes(paintDonationPicture()));
    return ok ? 0 : 1;
}
