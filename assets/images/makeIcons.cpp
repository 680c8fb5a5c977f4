// Draws the application icon into a hicolor icon theme tree, for the install:
//   makeIcons <output folder>
// writes <folder>/<N>x<N>/apps/quorvane.png for the sizes a panel or menu asks for and
// <folder>/scalable/apps/quorvane.svg. Run it with QT_QPA_PLATFORM=offscreen.

#include "AppIcon.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <QTextStream>

#include <cstdio>

namespace {

bool writePng(const QDir &root, int size)
{
    // The folder is relative to root; for example, size 48 gives "48x48/apps". mkpath creates it
    // only after the image has been drawn.
    const QString folder = QStringLiteral("%1x%1/apps").arg(size);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts uninitialised, and the icon leaves the corners around the bubble and
    // below its tail unpainted, so it is cleared to transparent first.
    image.fill(Qt::transparent);
    {
        // Scoped so the painter ends before the image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Maps the 36-unit design box onto the image: the factor is 16/36 ≈ 0.444 at 16 px and
        // about 7.11 at 256 px.
        painter.scale(double(size) / AppIcon::designSize, double(size) / AppIcon::designSize);
        AppIcon::draw(painter);
    }
    const QString path = root.filePath(folder + QStringLiteral("/quorvane.png"));
    // mkpath also succeeds when the folder already exists. One message covers a failure of either
    // the folder or the file.
    if (root.mkpath(folder) && image.save(path, "PNG"))
        return true;
    QTextStream(stderr) << "cannot write " << path << "\n";
    return false;
}

bool writeSvg(const QDir &root)
{
    const QString folder = QStringLiteral("scalable/apps");
    const QString path = root.filePath(folder + QStringLiteral("/quorvane.svg"));
    if (!root.mkpath(folder))
        return false;
    QSvgGenerator svg;
    svg.setFileName(path);
    // Size and view box are both in design units, so the drawing needs no scaling and the SVG
    // scales as a whole.
    svg.setSize(QSize(AppIcon::designSize, AppIcon::designSize));
    svg.setViewBox(QRect(0, 0, AppIcon::designSize, AppIcon::designSize));
    svg.setTitle(QStringLiteral("Quorvane"));
    QPainter painter;
    if (!painter.begin(&svg)) {
        QTextStream(stderr) << "cannot write " << path << "\n";
        return false;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    AppIcon::draw(painter);
    // end() tells whether the generator finished writing, and its result becomes the function's.
    return painter.end();
}

} // namespace

int main(int argc, char **argv)
{
    // The GUI application object is created before any QPainter is used; the offscreen platform
    // lets it run without a display.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: makeIcons <output folder>\n", stderr);
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    // Each PNG is drawn at its own size. The first one that fails stops the run with exit code 1,
    // before the SVG is written.
    for (const int size : {16, 22, 24, 32, 36, 48, 64, 128, 256}) {
        if (!writePng(root, size))
            return 1;
    }
    return writeSvg(root) ? 0 : 1;
}
