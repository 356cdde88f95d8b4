/*
 * Paints SVG symbols from the resources in one flat colour. icon() and the QML image provider both
 * end in render(), which asks exists() before it opens a file; they differ only in how they arrive
 * at a size and a colour. Nothing is cached here, so each call draws afresh.
 */
#include "app/ui/SymbolImages.h"

#include "core/SystemLog.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace vocalith {

namespace {

QString symbolPath(const QString& name)
{
    return QStringLiteral(":/vocalith/icons/%1.svg").arg(name);
}

}  // namespace

bool SymbolImages::exists(const QString& name)
{
    // A slash would let a name reach outside the icons folder. requestImage() can pass one on, as
    // it cuts the id only at its last slash.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && QFile::exists(symbolPath(name));
}

QImage SymbolImages::render(const QString& name, QSize size, const QColor& color)
{
    // An empty size would give a null image that cannot be painted on, so 16x16 stands in.
    QImage image(size.isValid() && !size.isEmpty() ? size : QSize(16, 16), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!exists(name)) {
        SystemLog(QStringLiteral("UI")).error(u"No symbol named %1", {pub(name)});
        return image;
    }
    QSvgRenderer renderer(symbolPath(name));
    QSizeF fitted = renderer.viewBoxF().size();
    fitted.scale(image.size(), Qt::KeepAspectRatio);
    // A 24x12 view box in a 48x48 image scales to 48x24 and is drawn from (0, 12).
    const QRectF target((image.width() - fitted.width()) / 2.0, (image.height() - fitted.height()) / 2.0,
                        fitted.width(), fitted.height());
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, target);
    // The files are drawn in black; keep their coverage and take the colour asked for.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn multiplies the colour by the alpha already present, so a half-covered edge pixel
    // stays half transparent.
    painter.fillRect(image.rect(), color);
    return image;
}

QIcon SymbolImages::icon(const QString& name, const QColor& color)
{
    QIcon result;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        result.addPixmap(QPixmap::fromImage(render(name, QSize(side, side), color)));
    }
    return result;
}

SymbolImageProvider::SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    // id: "<name>/<rrggbb>"; the colour may be left out (black).
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    // "mic.fill/ff0000" gives the name "mic.fill" and red. If the part after the slash is no
    // colour, it is still cut off and black is used.
    const QString name = slash < 0 ? id : id.left(slash);
    QColor color(Qt::black);
    if (slash >= 0) {
        const QColor parsed(QLatin1Char('#') + id.mid(slash + 1));
        if (parsed.isValid()) {
            color = parsed;
        }
    }
    QSize wanted = requestedSize;
    // A side that is not given follows the other, so 0x32 becomes 32x32; with neither, 24x24 is
    // used.
    if (wanted.width() <= 0 && wanted.height() <= 0) {
        wanted = QSize(24, 24);
    } else if (wanted.width() <= 0) {
        wanted.setWidth(wanted.height());
    } else if (wanted.height() <= 0) {
        wanted.setHeight(wanted.width());
    }
    QImage image = SymbolImages::render(name, wanted, color);
    if (size != nullptr) {
        *size = image.size();
    }
    return image;
}

}  // namespace vocalith
