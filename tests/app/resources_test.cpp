// The images built into the program and the Windows resource files beside it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QResource>
#include <QXmlStreamReader>
#include <QtEndian>

#include <map>
#include <set>

namespace {

// Found relative to the directory of this source file as __FILE__ names it, two levels up from
// tests/app, and not relative to the working directory.
QDir windowsDir() {
    return QFileInfo(QStringLiteral(__FILE__)).absoluteDir().absoluteFilePath("../../app/windows");
}

// QFile reads ":/" resource paths as well as files on disk; either one gives an empty array when
// it cannot be opened.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// No bounds checks in these readers: callers assert the size before reading at an offset.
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
        // 33 bytes cover the 8-byte signature and the whole IHDR chunk (4 length, 4 type, 13 data,
        // 4 CRC): width at 16, height at 20, colour type at 25.
        ASSERT_GE(data.size(), 33) << path;
        EXPECT_TRUE(data.startsWith("\x89PNG\r\n\x1a\n")) << path;
        EXPECT_EQ(data.mid(12, 4), "IHDR") << path;
        EXPECT_EQ(be32(data, 16), 256u) << path;
        EXPECT_EQ(be32(data, 20), 256u) << path;
        EXPECT_EQ(data[25], 3) << path;

        // Decoding must agree with the header: an 8-bit indexed image with more than two palette
        // colours.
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
    // ICONDIR header: a reserved zero, the type, and the image count, with 16-byte directory
    // entries from offset 6.
    EXPECT_EQ(le16(ico, 0), 0);
    EXPECT_EQ(le16(ico, 2), 1);  // icon, not cursor
    const int count = le16(ico, 4);
    ASSERT_EQ(count, 6);
    ASSERT_GE(ico.size(), 6 + 16 * count);

    std::set<int> sizes;
    for (int i = 0; i < count; ++i) {
        const int entry = 6 + 16 * i;
        // A width byte of 0 stands for 256, the one size that does not fit in a byte.
        const int size = quint8(ico[entry]) == 0 ? 256 : quint8(ico[entry]);
        sizes.insert(size);
        EXPECT_EQ(quint8(ico[entry + 1]), quint8(ico[entry])) << "square, entry " << i;
        EXPECT_EQ(le16(ico, entry + 4), 1) << "planes, entry " << i;
        EXPECT_EQ(le16(ico, entry + 6), 32) << "bits, entry " << i;
        const quint32 length = le32(ico, entry + 8);
        const quint32 offset = le32(ico, entry + 12);
        // Summed in 64 bits so a large offset and length cannot wrap around and pass the bound.
        ASSERT_LE(quint64(offset) + length, quint64(ico.size())) << "entry " << i;

        // The image itself: a bitmap header of the same size and depth (height counts the mask too).
        ASSERT_GE(length, 40u);
        // Each image is a 40-byte BITMAPINFOHEADER image, whose height is doubled to count the AND
        // mask under the colour rows.
        EXPECT_EQ(le32(ico, offset), 40u) << "entry " << i;
        EXPECT_EQ(qint32(le32(ico, offset + 4)), size) << "entry " << i;
        EXPECT_EQ(qint32(le32(ico, offset + 8)), 2 * size) << "entry " << i;
        EXPECT_EQ(le16(ico, offset + 14), 32) << "entry " << i;
        // Mask rows are one bit per pixel padded to 32 bits: for 48, (48 + 31) / 32 * 4 = 8 bytes
        // a row, 384 in all, so length = 40 + 9216 + 384 = 9640.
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

TEST(ResourcesTest, ResourceScriptNamesTheIconAndTheManifestBesideIt) {
    const QDir dir = windowsDir();
    const QString script = QString::fromUtf8(readAll(dir.absoluteFilePath("app.rc")));
    ASSERT_FALSE(script.isEmpty());

    // Resource name and type of each line of the script, and the file it pulls in.
    const QRegularExpression line(R"re(^\s*(\w+)\s+(\w+)\s+"([^"]+)"\s*$)re",
                                  QRegularExpression::MultilineOption);
    std::map<QString, QString> files;
    for (auto it = line.globalMatch(script); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        files[match.captured(1) + " " + match.captured(2)] = match.captured(3);
    }
    const std::map<QString, QString> expected = {{"IDI_ICON1 ICON", "app.ico"},
                                                 {"1 RT_MANIFEST", "app.manifest"}};
    EXPECT_EQ(files, expected);
    for (const auto& entry : files) {
        // Each named file must exist beside the script, as the resource compiler looks for it
        // there.
        EXPECT_TRUE(dir.exists(entry.second)) << entry.second.toStdString();
    }
    // RT_MANIFEST comes from the Windows headers.
    EXPECT_TRUE(script.contains(
        QRegularExpression(R"(^\s*#include\s*<windows.h>)", QRegularExpression::MultilineOption)));
}

TEST(ResourcesTest, ManifestRunsAsInvokerWithCommonControls6) {
    const QByteArray manifest = readAll(windowsDir().absoluteFilePath("app.manifest"));
    ASSERT_FALSE(manifest.isEmpty());

    const QString asmV1 = "urn:schemas-microsoft-com:asm.v1";
    const QString asmV3 = "urn:schemas-microsoft-com:asm.v3";
    QXmlStreamReader xml(manifest);
    QString root, executionLevel, controlsVersion, controlsToken;
    bool inDependency = false;
    // inDependency is true only between a dependentAssembly's start and end, so only an
    // assemblyIdentity inside a dependency can supply the controls version.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == QLatin1String("dependentAssembly")) {
            inDependency = false;
        }
        if (!xml.isStartElement()) {
            continue;
        }
        const QXmlStreamAttributes attributes = xml.attributes();
        // The first start element is the root; its namespace and name are kept together for one
        // comparison.
        if (root.isEmpty()) {
            root = xml.namespaceUri() + " " + xml.name();
        } else if (xml.name() == QLatin1String("requestedExecutionLevel") && xml.namespaceUri() == asmV3) {
            executionLevel = attributes.value("level").toString();
        } else if (xml.name() == QLatin1String("dependentAssembly")) {
            inDependency = true;
        } else if (inDependency && xml.name() == QLatin1String("assemblyIdentity") &&
                   attributes.value("name") == QLatin1String("Microsoft.Windows.Common-Controls")) {
            controlsVersion = attributes.value("version").toString();
            controlsToken = attributes.value("publicKeyToken").toString();
        }
    }
    // A parse error ends the loop early, so it is checked before the values found.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString() << " at line " << xml.lineNumber();
    EXPECT_EQ(root, asmV1 + " assembly");
    EXPECT_EQ(executionLevel, "asInvoker");
    EXPECT_EQ(controlsVersion, "6.0.0.0");
    EXPECT_EQ(controlsToken, "6595b64144ccf1df");
}

}  // namespace
