#include "icon_file.h"

#include <QBuffer>
#include <QtEndian>
#include <stdexcept>

namespace vorlek {
namespace {

constexpr int kDirectoryBytes = 6;
constexpr int kEntryBytes = 16;
constexpr int kBitmapHeaderBytes = 40;
constexpr int kLargestBitmap = 64;

void Put16(QByteArray& out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void Put32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

QByteArray Png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw std::runtime_error("cannot encode an icon picture");
    return bytes;
}

// A device-independent bitmap as icons hold it: the header gives twice the height (colour rows
// and the transparency mask), rows run bottom-up, and the mask stays clear because the alpha
// channel says what is transparent.
QByteArray Bitmap(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const int size = image.width();
    const int maskRowBytes = ((size + 31) / 32) * 4;
    QByteArray out;
    Put32(out, kBitmapHeaderBytes);
    Put32(out, size);
    Put32(out, size * 2);
    Put16(out, 1);   // planes
    Put16(out, 32);  // bits per pixel
    Put32(out, 0);   // no compression
    Put32(out, size * size * 4 + maskRowBytes * size);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    for (int y = size - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < size; ++x) Put32(out, row[x]);  // B, G, R, A in memory order
    }
    out.append(QByteArray(maskRowBytes * size, '\0'));
    return out;
}

}  // namespace

QByteArray IconFile(const std::vector<QImage>& images) {
    if (images.empty()) throw std::invalid_argument("an icon needs at least one picture");
    std::vector<QByteArray> bodies;
    for (const QImage& image : images) {
        if (image.width() != image.height() || image.width() < 1 || image.width() > 256)
            throw std::invalid_argument("icon pictures are square, 1 to 256 pixels");
        bodies.push_back(image.width() <= kLargestBitmap ? Bitmap(image) : Png(image));
    }
    QByteArray out;
    Put16(out, 0);  // reserved
    Put16(out, 1);  // an icon, not a cursor
    Put16(out, static_cast<quint16>(images.size()));
    quint32 offset = kDirectoryBytes + kEntryBytes * static_cast<quint32>(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const int size = images[i].width();
        out.append(static_cast<char>(size == 256 ? 0 : size));  // 0 stands for 256
        out.append(static_cast<char>(size == 256 ? 0 : size));
        out.append('\0');  // no palette
        out.append('\0');
        Put16(out, 1);
        Put16(out, 32);
        Put32(out, static_cast<quint32>(bodies[i].size()));
        Put32(out, offset);
        offset += static_cast<quint32>(bodies[i].size());
    }
    for (const QByteArray& body : bodies) out.append(body);
    return out;
}

}  // namespace vorlek
