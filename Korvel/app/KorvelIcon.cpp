#include "Korvel/app/KorvelIcon.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

namespace korvel {

QIcon korvelIcon() {
    const auto text = korvelIconSVG();
    QByteArray data(text.data(), static_cast<qsizetype>(text.size()));
    QIcon icon;
    // Each size drawn from the vector art, not scaled from another size.
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QBuffer buffer(&data);
        QImageReader reader(&buffer, "svg");
        reader.setScaledSize(QSize(size, size));
        const QImage image = reader.read();
        if (image.isNull()) return {};
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace korvel
