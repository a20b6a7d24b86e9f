// The Japanese translation: taken from the program's folder only, and applied to the page's texts and the
// readers' texts in their own classes' contexts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>

#include "app/tab_gui.h"
#include "app/translation.h"
#include "readers/readers.h"
#include "tests/app/page_fixture.h"
#include "tests/app/qt_print.h"

namespace {

using apptest::answer_save_dialog;
using apptest::deliver;
using apptest::log_lines;

// A few texts of the page and the MD readers in Japanese, built with lrelease into folder; false when that
// fails.
bool build_qm(const QString& folder) {
    const QString ts = QStringLiteral(KARVEX_SOURCE_DIR "/tests/support/japanese.ts");
    const QString lrelease = QLibraryInfo::location(QLibraryInfo::BinariesPath) + "/lrelease";
    const int rc = QProcess::execute(lrelease, {"-silent", ts, "-qm", folder + "/karvex_jpn.qm"});
    return rc == 0 && QFile::exists(folder + "/karvex_jpn.qm");
}

class Translation : public apptest::DeviceTest {
protected:
    void TearDown() override {
        QCoreApplication::removeTranslator(&translator);
        QFile::remove(program_qm);
        QDir::setCurrent(old_current);
    }

    // What a page shows: its Info button, the first line of an MD Info, the page's line and the reader's
    // line of an MD Dump into name.
    QStringList page_texts(const char* name) {
        TabGui page;
        QStringList texts{page.infoButton->text()};
        int start = log_lines(*page.console).size();
        page.infoButton->click();
        page.mdInfo->wait();
        deliver();
        texts << log_lines(*page.console).value(start);

        start = log_lines(*page.console).size();
        page.settings->select_rom_size(131072);
        answer_save_dialog(out(name));
        page.dumpButton->click();
        page.mdDump->wait();
        deliver();
        const QStringList lines = log_lines(*page.console).mid(start);
        texts << lines.value(0) << QString(lines.value(2)).remove(out(name));
        return texts;
    }

    QTranslator translator;
    const QString program_qm = QCoreApplication::applicationDirPath() + "/karvex_jpn.qm";
    const QString old_current = QDir::currentPath();
};

TEST_F(Translation, ComesFromTheProgramsFolderOnly) {
    QFile::remove(program_qm);
    QTemporaryDir elsewhere;
    ASSERT_TRUE(build_qm(elsewhere.path()));
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));

    install_translation(*QCoreApplication::instance(), translator);
    EXPECT_EQ(page_texts("first.md"), (QStringList{"Info", "--Device information--",
                                                   "Reading data from ROM to file:", "Save file success."}));

    ASSERT_TRUE(QFile::copy(elsewhere.filePath("karvex_jpn.qm"), program_qm));
    install_translation(*QCoreApplication::instance(), translator);
    EXPECT_EQ(
        page_texts("second.md"),
        (QStringList{QString::fromUtf8("情報"), QString::fromUtf8("デバイス情報"),
                     QString::fromUtf8("ROMをファイルへ読み込み中:"), QString::fromUtf8("保存しました。")}));
}

}  // namespace
