/*
 * Checks IconFile, which packs a list of square pictures into one .ico byte array, by reading that
 * array back two ways: field by field at fixed little-endian offsets, and through Qt's own icon
 * reader when the Qt build has one. The first test walks the 6-byte header and the 16-byte
 * directory entries, following each entry's length and offset to its body, a 40-byte-header bitmap
 * for sizes up to 64 and PNG for 256. The last test lists inputs IconFile must refuse.
 */
#include "icon_file.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>

#include "program_icon.h"

using namespace vorlek;

namespace {

// These read at any offset, so the tests assert the array is long enough before reading.
quint16 U16(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }
quint32 U32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }

// A picture whose every pixel differs from its neighbours, so a flipped row, swapped channels
// or a lost alpha show.
QImage Pattern(int size) {
    // ARGB32 makes pixel() return 0xAARRGGBB, the value a little-endian read of B G R A bytes
    // gives.
    QImage image(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.setPixel(x, y, qRgba(x * 7 % 256, y * 13 % 256, (x + y) % 256, 255 - y % 200));
    return image;
}

}  // namespace

TEST(IconFile, DirectoryEntriesPointAtBitmapsAndPngThatHoldThePictures) {
    const std::vector<int> sizes{16, 48, 64, 256};
    std::vector<QImage> pictures;
    for (int s : sizes) pictures.push_back(Pattern(s));
    const QByteArray ico = IconFile(pictures);

    // The header plus one 16-byte entry for each of the four pictures must exist before any field
    // is read.
    ASSERT_GE(ico.size(), 6 + 16 * 4);
    EXPECT_EQ(U16(ico, 0), 0);
    EXPECT_EQ(U16(ico, 2), 1);  // an icon
    ASSERT_EQ(U16(ico, 4), sizes.size());
    // The first body starts right after the directory: 6 + 16 × 4 = 70.
    quint32 expectedOffset = 6 + 16 * sizes.size();
    for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        const int e = 6 + 16 * static_cast<int>(i);
        // A width of 256 does not fit the byte, so it is stored as 0.
        EXPECT_EQ(static_cast<quint8>(ico[e]), sizes[i] == 256 ? 0 : sizes[i]);
        EXPECT_EQ(static_cast<quint8>(ico[e + 1]), sizes[i] == 256 ? 0 : sizes[i]);
        EXPECT_EQ(U16(ico, e + 6), 32);
        const quint32 length = U32(ico, e + 8), offset = U32(ico, e + 12);
        EXPECT_EQ(offset, expectedOffset);  // packed in order, nothing overlaps
        expectedOffset += length;
        ASSERT_LE(offset + length, static_cast<quint32>(ico.size()));
        const QByteArray body = ico.mid(offset, length);
        if (sizes[i] <= 64) {
            ASSERT_EQ(U32(body, 0), 40u);
            EXPECT_EQ(U32(body, 4), static_cast<quint32>(sizes[i]));
            // The height counts the colour rows and the mask rows, so 16 is stored as 32.
            EXPECT_EQ(U32(body, 8), static_cast<quint32>(sizes[i] * 2));  // colours and mask
            EXPECT_EQ(U16(body, 14), 32);
            // The mask has one bit per pixel with rows padded to 4 bytes: 4 bytes for 16, 8 for 48
            // and 64.
            const int maskRow = ((sizes[i] + 31) / 32) * 4;
            // For 16 this is 40 + 1024 + 64 = 1128 bytes.
            ASSERT_EQ(body.size(), 40 + sizes[i] * sizes[i] * 4 + maskRow * sizes[i]);
            // The first stored row is the picture's bottom row, each pixel B G R A.
            for (int x : {0, sizes[i] / 2, sizes[i] - 1}) {
                const QRgb want = pictures[i].pixel(x, sizes[i] - 1);
                // Reading the B G R A bytes of row size−1 as one little-endian value compares
                // channel order, alpha and row order at once.
                EXPECT_EQ(U32(body, 40 + 4 * x), static_cast<quint32>(want)) << "x " << x;
            }
        } else {
            QImage png;
            ASSERT_TRUE(png.loadFromData(body, "PNG"));
            EXPECT_EQ(png.convertToFormat(QImage::Format_ARGB32), pictures[i]);
        }
    }
    // The last body ends exactly at the array's end, with no bytes after it.
    EXPECT_EQ(expectedOffset, static_cast<quint32>(ico.size()));
}

TEST(IconFile, AnotherReaderOfIconsFindsEveryPictureOfTheProgramIcon) {
    std::vector<QImage> pictures;
    for (int s : ProgramIconSizes()) pictures.push_back(ProgramPicture(ProgramKind::Updater, s));
    QByteArray ico = IconFile(pictures);
    // Qt reads .ico only through a plugin, so a build without one skips instead of failing.
    if (!QImageReader::supportedImageFormats().contains("ico"))
        GTEST_SKIP() << "this Qt reads no icon files";
    QBuffer buffer(&ico);
    QImageReader reader(&buffer, "ico");
    ASSERT_EQ(reader.imageCount(), static_cast<int>(pictures.size()));
    for (const QImage& want : pictures) {
        SCOPED_TRACE(want.width());
        QImage got = reader.read();
        ASSERT_FALSE(got.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(got.convertToFormat(QImage::Format_ARGB32), want);
        // Pictures are expected back in the order they were given to IconFile.
        reader.jumpToNextImage();
    }
}

TEST(IconFile, RefusesWhatNoIconCanHold) {
    // In turn: an empty list, a picture that is not square, one larger than the 256 a directory
    // byte can name, and a null image.
    EXPECT_THROW(IconFile({}), std::invalid_argument);
    EXPECT_THROW(IconFile({QImage(32, 16, QImage::Format_ARGB32)}), std::invalid_argument);
    EXPECT_THROW(IconFile({QImage(512, 512, QImage::Format_ARGB32)}), std::invalid_argument);
    EXPECT_THROW(IconFile({QImage()}), std::invalid_argument);
}
