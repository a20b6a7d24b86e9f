// The images built into the program and the icon of the program file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QResource>
#include <QtEndian>

#include <set>

namespace {

QDir windowsDir() {
    return QFileInfo(QStringLiteral(__FILE__)).absoluteDir().absoluteFilePath("../../app/windows");
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint32 be32(const QByteArray& data, int at) {
    return qFromBigEndian<quint32>(data.constData() + at);
}
quint32 le32(const QByteArray& data, int at) {
    return qFromLittleEndian<quint32>(data.constData() + at);
}
quint16 le16(const QByteArray& data, int at) {
    return qFromLittleEndian<quint16>(data.constData() + at);
}

TEST(ResourcesTest, ConsoleImagesAreStoredPalettePngsOf256Pixels) {
    const char* const paths[] = {":/images/md.png",  ":/images/sms.png", ":/images/msx.png",
                                 ":/images/sfc.png", ":/images/gb.png",  ":/images/gba.png",
                                 ":/images/gg.png",  ":/images/n64.png", ":/images/nes.png"};
    for (const char* path : paths) {
        QResource resource(path);
        ASSERT_TRUE(resource.isValid()) << path;
#if QT_VERSION >= QT_VERSION_CHECK(5, 13, 0)
        EXPECT_EQ(resource.compressionAlgorithm(), QResource::NoCompression) << path;
#else
        EXPECT_FALSE(resource.isCompressed()) << path;
#endif

        // The header as written: 256 x 256, colour type 3 (palette).
        const QByteArray data = readAll(path);
        ASSERT_GE(data.size(), 33) << path;
        EXPECT_TRUE(data.startsWith("\x89PNG\r\n\x1a\n")) << path;
        EXPECT_EQ(data.mid(12, 4), "IHDR") << path;
        EXPECT_EQ(be32(data, 16), 256u) << path;
        EXPECT_EQ(be32(data, 20), 256u) << path;
        EXPECT_EQ(data[25], 3) << path;

        const QImage image(path);
        EXPECT_EQ(image.size(), QSize(256, 256)) << path;
        EXPECT_EQ(image.format(), QImage::Format_Indexed8) << path;
        EXPECT_GT(image.colorCount(), 2) << path;
    }
}

TEST(ResourcesTest, WindowIconImageIsBuiltIn) {
    const QImage icon(":/images/karvex.png");
    EXPECT_EQ(icon.size(), QSize(256, 256));
    EXPECT_TRUE(icon.hasAlphaChannel());
}

TEST(ResourcesTest, IconFileHoldsSixSizesAt32BitsPerPixel) {
    const QString path = windowsDir().absoluteFilePath("app.ico");
    const QByteArray ico = readAll(path);
    ASSERT_GE(ico.size(), 6);
    EXPECT_EQ(le16(ico, 0), 0);
    EXPECT_EQ(le16(ico, 2), 1);  // icon, not cursor
    const int count = le16(ico, 4);
    ASSERT_EQ(count, 6);
    ASSERT_GE(ico.size(), 6 + 16 * count);

    std::set<int> sizes;
    for (int i = 0; i < count; ++i) {
        const int entry = 6 + 16 * i;
        const int size = quint8(ico[entry]) == 0 ? 256 : quint8(ico[entry]);
        sizes.insert(size);
        EXPECT_EQ(quint8(ico[entry + 1]), quint8(ico[entry])) << "square, entry " << i;
        EXPECT_EQ(le16(ico, entry + 4), 1) << "planes, entry " << i;
        EXPECT_EQ(le16(ico, entry + 6), 32) << "bits, entry " << i;
        const quint32 length = le32(ico, entry + 8);
        const quint32 offset = le32(ico, entry + 12);
        ASSERT_LE(quint64(offset) + length, quint64(ico.size())) << "entry " << i;

        // The image itself: a bitmap header of the same size and depth (height counts the mask too).
        ASSERT_GE(length, 40u);
        EXPECT_EQ(le32(ico, offset), 40u) << "entry " << i;
        EXPECT_EQ(qint32(le32(ico, offset + 4)), size) << "entry " << i;
        EXPECT_EQ(qint32(le32(ico, offset + 8)), 2 * size) << "entry " << i;
        EXPECT_EQ(le16(ico, offset + 14), 32) << "entry " << i;
        const quint32 mask = quint32((size + 31) / 32 * 4 * size);
        EXPECT_EQ(length, 40 + quint32(size * size * 4) + mask) << "entry " << i;
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 64, 128, 256}));

    // Every image decodes.
    QImageReader reader(path, "ico");
    ASSERT_EQ(reader.imageCount(), count) << reader.errorString().toStdString();
    std::set<int> decoded;
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << i << reader.errorString().toStdString();
        EXPECT_EQ(image.width(), image.height());
        EXPECT_TRUE(image.hasAlphaChannel());
        decoded.insert(image.width());
    }
    EXPECT_EQ(decoded, sizes);
}

}  // namespace
