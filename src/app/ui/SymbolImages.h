#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

namespace vocalith {

// The monochrome symbols the windows and the tray draw ("waveform", "mic.fill", ...), kept as
// SVG files in the resources and painted in whatever colour the caller needs.
namespace SymbolImages {

// True when a symbol of that name is shipped.
bool exists(const QString& name);

// The symbol painted in `color`, fitted into `size` with its aspect ratio kept and centred.
// An unknown name gives a transparent image.
QImage render(const QString& name, QSize size, const QColor& color);

// The symbol at the usual icon sizes, for the tray.
QIcon icon(const QString& name, const QColor& color);

}  // namespace SymbolImages

// Serves "image://symbol/<name>/<rrggbb>" to QML.
class SymbolImageProvider : public QQuickImageProvider {
public:
    SymbolImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace vocalith
