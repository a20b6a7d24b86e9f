// The texts of the reader frame can be translated with Qt's own tools: lupdate files them under the reader
// classes that log them, and a .qm made from that file translates them at run time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>

#include <memory>

#include "emulator/md_cartridge.h"
#include "emulator/rig.h"
#include "readers/readers.h"
#include "tests/app/qt_print.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/reader_harness.h"

namespace {

// Context names under which lupdate is expected to file the texts of the six info readers; every
// name here must list every text of kInfoTexts.
const QStringList kInfoContexts = {"mdThreadInfo",  "smsThreadInfo", "msxThreadInfo",
                                   "sfcThreadInfo", "gbcThreadInfo", "gbaThreadInfo"};
const QStringList kDumpContexts = {"mdThreadDump",  "smsThreadDump", "msxThreadDump",
                                   "sfcThreadDump", "gbcThreadDump", "gbaThreadDump"};
// Sources are compared after source_text has decoded them, so "\r\n" here matches the message
// lupdate wrote with its carriage return as a byte element.
const QStringList kInfoTexts = {"Can not open dump device.",
                                "Can not lock the device: ",
                                "Another program is using the device; waiting for it.",
                                "--Device information--",
                                "Driver label: ",
                                "Device firmware: ",
                                "\r\n",
                                "Can not auto detect cartridge information",
                                "Please set ROM SIZE by yourself to dump the ROM",
                                "Device read error at 0x"};
// Texts each dump reader must have listed; the first three and "Device read error at 0x" are
// shared with the info readers but are filed separately under each context.
const QStringList kDumpTexts = {"Can not open dump device.",
                                "Can not lock the device: ",
                                "Another program is using the device; waiting for it.",
                                "Save file success.",
                                "Save file error.",
                                "File CRC: 0x",
                                "Device read error at 0x",
                                "Dump canceled."};

// Takes the tool from the binaries directory that QLibraryInfo reports for the Qt in use, so
// lupdate and lrelease match the linked Qt rather than whatever PATH holds.
QString tool(const char* name) {
    return QLibraryInfo::location(QLibraryInfo::BinariesPath) + "/" + name;
}

// An unreadable file gives an empty array, which callers treat as failure.
QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A message's source; lupdate writes a control character as <byte value="xd"/>.
QString source_text(QXmlStreamReader& xml) {
    QString text;
    // Reads up to the closing </source>: text is appended as it comes, and each byte element adds
    // the character of the hex code after its leading "x", e.g. value "xd" gives mid(1) "d", 13, a
    // carriage return.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == QLatin1String("source"))
            break;
        if (xml.isCharacters())
            text += xml.text();
        else if (xml.isStartElement() && xml.name() == QLatin1String("byte"))
            text += QChar(xml.attributes().value("value").mid(1).toInt(nullptr, 16));
    }
    return text;
}

// The sources of each context of a .ts file.
QMap<QString, QSet<QString>> messages(const QByteArray& ts) {
    // Sources that come before any <name> element would be filed under the empty context.
    QMap<QString, QSet<QString>> out;
    QXmlStreamReader xml(ts);
    QString context;
    // Only start elements matter: a <name> sets the context for every <source> after it, up to the
    // next <name>.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            out[context].insert(source_text(xml));
    }
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
    // returning a value; the map parsed so far is still returned.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return out;
}

// Fills in the translation of source in context; false when lupdate did not list it there.
bool translate(QByteArray& ts, const QString& context, const QByteArray& source, const QByteArray& text) {
    // Plain byte search: the context's block runs from its <name> to the next </context>, and the
    // source must be found inside it, else it belongs to a later context. The source is matched as
    // raw .ts text, so control characters must be passed in lupdate's escaped form.
    const int at = ts.indexOf("<name>" + context.toUtf8() + "</name>");
    const int end = ts.indexOf("</context>", at);
    const int message = ts.indexOf("<source>" + source + "</source>", at);
    if (at < 0 || message < 0 || message > end)
        return false;
    const QByteArray empty = "<translation type=\"unfinished\"></translation>";
    // The first empty unfinished translation after the source is that message's own; one past the
    // context's end would belong to another context.
    const int translation = ts.indexOf(empty, message);
    if (translation < 0 || translation > end)
        return false;
    ts.replace(translation, empty.size(), "<translation>" + text + "</translation>");
    return true;
}

class FrameTranslation : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a fresh temporary directory and a fresh lupdate run, so the edits of one
        // test never reach another.
        ts_path = dir.filePath("frame.ts");
        const QString sources = QStringLiteral(KARVEX_SOURCE_DIR);
        // The source root is only an include path; the readers directory is what gets scanned. A
        // nonzero code also covers a tool that could not be started at all.
        const int rc = QProcess::execute(tool("lupdate"), {"-silent", "-no-obsolete", "-I", sources,
                                                           sources + "/readers", "-ts", ts_path});
        ASSERT_EQ(rc, 0) << "lupdate (qttools5-dev-tools) must run";
        ts = read_all(ts_path);
        ASSERT_FALSE(ts.isEmpty());
    }
    // Removes the translator before it is destroyed, so no lookup reaches it afterwards; for the
    // first test, which never installs it, the call simply finds nothing to remove.
    void TearDown() override { QCoreApplication::removeTranslator(&translator); }

    QTemporaryDir dir;
    QString ts_path;
    QByteArray ts;
    QTranslator translator;
};

TEST_F(FrameTranslation, LupdateListsEachTextUnderTheReadersThatLogIt) {
    const QMap<QString, QSet<QString>> found = messages(ts);
    // Spot checks at both ends of the family lists before the full sweep below.
    EXPECT_TRUE(found.value("mdThreadInfo").contains("Can not open dump device."));
    EXPECT_TRUE(found.value("gbaThreadDump").contains("Can not open dump device."));
    for (const QString& context : kInfoContexts) {
        for (const QString& text : kInfoTexts)
            EXPECT_TRUE(found.value(context).contains(text))
                << context.toStdString() << ": " << text.toStdString();
    }
    for (const QString& context : kDumpContexts) {
        for (const QString& text : kDumpTexts)
            EXPECT_TRUE(found.value(context).contains(text))
                << context.toStdString() << ": " << text.toStdString();
    }
    EXPECT_FALSE(found.contains("frame_text")) << "no context that nothing looks up";
}

TEST_F(FrameTranslation, AQmMadeFromItTranslatesTheFrameLines) {
    ASSERT_TRUE(translate(ts, "mdThreadInfo", "Can not open dump device.", "MD: no device"));
    ASSERT_TRUE(translate(ts, "gbaThreadDump", "Can not open dump device.", "GBA: no device"));
    ASSERT_TRUE(translate(ts, "mdThreadInfo", "--Device information--", "MD: device"));
    // The "\r\n" message as lupdate wrote it in the .ts: the escaped carriage return followed by a
    // real newline.
    ASSERT_TRUE(translate(ts, "mdThreadInfo", "<byte value=\"xd\"/>\n", "MD: new line"));
    // The edited text replaces the file wholly, and lrelease then compiles it to frame.qm in the
    // same directory.
    QFile file(ts_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(ts);
    file.close();
    const QString qm = dir.filePath("frame.qm");
    ASSERT_EQ(QProcess::execute(tool("lrelease"), {"-silent", ts_path, "-qm", qm}), 0);
    ASSERT_TRUE(translator.load(qm));
    // From here on every tr() lookup in the readers goes through this translator, until TearDown
    // removes it.
    QCoreApplication::installTranslator(&translator);

    {
        // With no device, each reader logs only its translated open failure, a single line; the
        // braces end this rig before the next one is built.
        emu::Rig nothing_plugged;
        nothing_plugged.device().unplug_after(0);
        mdThreadInfo info;
        EXPECT_EQ(test::run_reader(info).lines(), QStringList{"MD: no device"});
        gbaThreadDump dump;
        dump.romSize = 32768;
        EXPECT_EQ(test::run_reader(dump).lines(), QStringList{"GBA: no device"});
    }

    // An MD cartridge with a 64 << 10 = 65536-byte pattern ROM, so the info reader gets past the
    // open and logs its full report.
    emu::Rig rig(std::make_unique<emu::MdCartridge>(emu::pattern_rom(64 << 10)));
    mdThreadInfo info;
    const QStringList lines = test::run_reader(info).lines();
    // Seven lines in all: the translated header first, and the prologue's and ending's "\r\n"
    // lines at 3 and 6 both come out as the one translation.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], "MD: device");
    EXPECT_EQ(lines[3], "MD: new line") << "the prologue's blank line";
    EXPECT_EQ(lines[6], "MD: new line") << "the not-recognised ending's blank line";
}

}  // namespace
