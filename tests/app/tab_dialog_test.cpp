/*
 * Tests the main dialog: its title, its two tabs, the row of console buttons, its minimum size,
 * its response to Escape, and how a console button hands the chosen console to the dump page in
 * tab 0. The button tests read the page's console code, its settings box and its log. Console
 * buttons must be ignored while the About tab is current. The KnownCartridge fixture supplies a
 * 256 KB device whose Info result selects a ROM size on the page. The last test deletes the dialog
 * while that Info is held in a read.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "app/consoles.h"
#include "app/tab_dialog.h"
#include "app/tab_gui.h"
#include "device/console_code.h"
#include "readers/readers.h"
#include "tests/app/page_fixture.h"
#include "tests/app/qt_print.h"

namespace {

using apptest::log_lines;

// Icons are compared by their rendered pixels at the 36x36 size the buttons use, because QIcon has
// no value equality.
QImage image_of(const QIcon& icon) {
    return icon.pixmap(36, 36).toImage();
}

QImage image_at(const char* path) {
    return image_of(QIcon(QString::fromLatin1(path)));
}

// Null when tab 0 is not a TabGui.
TabGui* page_of(const TabDialog& dialog) {
    return qobject_cast<TabGui*>(dialog.tabs->widget(0));
}

TEST(TabDialog, TitleCarriesTheBuildDate) {
    TabDialog dialog;
    // __DATE__ is this test's compile date, so the check passes when the test and the dialog are
    // compiled on the same day.
    EXPECT_EQ(dialog.windowTitle(),
              QStringLiteral("Orvane Karvex client build - ") + QStringLiteral(__DATE__));
    // __DATE__ pads a one-digit day with a space, which the [ 1-3] position allows.
    EXPECT_TRUE(QRegularExpression("^Orvane Karvex client build - [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}$")
                    .match(dialog.windowTitle())
                    .hasMatch());
}

TEST(TabDialog, StartsOnTheMdPageWithSixImageButtons) {
    TabDialog dialog;
    ASSERT_EQ(dialog.tabs->count(), 2);
    EXPECT_EQ(dialog.tabs->tabText(0), "MD/GEN");
    EXPECT_EQ(image_of(dialog.tabs->tabIcon(0)), image_at(":/images/md.png"));
    EXPECT_EQ(dialog.tabs->tabText(1), "About");
    EXPECT_TRUE(dialog.tabs->tabIcon(1).isNull());
    EXPECT_NE(page_of(dialog), nullptr);
    EXPECT_EQ(dialog.tabs->currentIndex(), 0);

    for (int i = 0; i < kConsoleCount; ++i) {
        SCOPED_TRACE(consoles[i].label);
        const QToolButton* button = dialog.buttons[i];
        EXPECT_EQ(button->toolTip(), consoles[i].label);
        EXPECT_TRUE(button->text().isEmpty());
        EXPECT_FALSE(button->isCheckable());
        EXPECT_EQ(button->iconSize(), QSize(36, 36));
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_EQ(image_of(button->icon()), image_at(consoles[i].icon));
    }
}

TEST(TabDialog, CannotShrinkBelowItsMinimum) {
    TabDialog dialog;
    dialog.show();
    // Asked to shrink below its minimum, the shown window must stay at least 400 by 300.
    dialog.resize(100, 80);
    EXPECT_EQ(dialog.minimumSize(), QSize(400, 300));
    EXPECT_GE(dialog.width(), 400);
    EXPECT_GE(dialog.height(), 300);
}

TEST(TabDialog, AConsoleButtonSelectsItsConsoleOnTheDumpPage) {
    TabDialog dialog;
    TabGui* page = page_of(dialog);
    // Button 1 must select SMS; further down, button 5 selects GBA.
    dialog.buttons[1]->click();
    EXPECT_EQ(dialog.tabs->tabText(0), "SMS");
    EXPECT_EQ(image_of(dialog.tabs->tabIcon(0)), image_at(":/images/sms.png"));
    EXPECT_EQ(page->consoleCode, code_value(ConsoleCode::Sms));
    EXPECT_EQ(page->settings->consoleCode, code_value(ConsoleCode::Sms));
    EXPECT_EQ(log_lines(*page->console).last(), "Select : SMS");

    // The console already chosen: selected again, the box keeps its choice.
    page->settings->select_rom_size(49152);
    dialog.buttons[1]->click();
    EXPECT_EQ(dialog.tabs->tabText(0), "SMS");
    EXPECT_EQ(page->settings->romSize, 49152);
    // The repeated click logs the selection again, although nothing else changes.
    EXPECT_EQ(log_lines(*page->console).mid(log_lines(*page->console).size() - 2),
              (QStringList{"Select : SMS", "Select : SMS"}));

    dialog.buttons[5]->click();
    EXPECT_EQ(dialog.tabs->tabText(0), "GBA");
    EXPECT_EQ(page->consoleCode, code_value(ConsoleCode::Gba));
}

TEST(TabDialog, ConsoleButtonsAreIgnoredWhileTheAboutPageShows) {
    TabDialog dialog;
    TabGui* page = page_of(dialog);
    const QStringList before = log_lines(*page->console);
    // With About current, every console button is clicked; back on tab 0, the tab, icon, code and
    // log must be exactly as before.
    dialog.tabs->setCurrentIndex(1);
    for (QToolButton* button : dialog.buttons)
        button->click();
    dialog.tabs->setCurrentIndex(0);
    EXPECT_EQ(dialog.tabs->tabText(0), "MD/GEN");
    EXPECT_EQ(image_of(dialog.tabs->tabIcon(0)), image_at(":/images/md.png"));
    EXPECT_EQ(page->consoleCode, code_value(ConsoleCode::Md));
    EXPECT_EQ(log_lines(*page->console), before);
}

TEST(TabDialog, EscapeClosesTheWindow) {
    TabDialog dialog;
    // Makes the dialog a plain top-level window, so that it is shown and the Escape key goes to
    // the dialog itself.
    dialog.setWindowFlags(Qt::Window);
    dialog.show();
    ASSERT_TRUE(dialog.isVisible());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
}

// A cartridge the MD table knows: "16 Ton (Jpn, SegaNet)", 256 KB.
class KnownCartridge : public apptest::DeviceTest {
protected:
    KnownCartridge() : DeviceTest(262144, "ORVANE", 0x5BE684F3) {}
};

TEST_F(KnownCartridge, TheInfoSelectsOnItsPage) {
    TabDialog dialog;
    TabGui* page = page_of(dialog);
    page->infoButton->click();
    // Waits for the Info thread to end, then delivers its queued signals before the log and box
    // are checked.
    page->mdInfo->wait();
    apptest::deliver();
    EXPECT_TRUE(log_lines(*page->console).contains("Title: 16 Ton (Jpn, SegaNet)"));
    EXPECT_EQ(page->settings->romSize, 262144);
    // The box must both hold 262144 and show it as 256 Kbytes.
    EXPECT_EQ(page->settings->romSizeCombo->currentText(), "256 Kbytes");
}

// The window closes while the Info runs: the reader ends and its selection is dropped, touching neither the
// page nor its box.
TEST_F(KnownCartridge, TheWindowMayCloseDuringAnInfo) {
    auto* dialog = new TabDialog;
    mdThreadInfo* info = page_of(*dialog)->mdInfo;
    // Holding the device data keeps the Info inside its read until the dialog is gone.
    data->hold();
    page_of(*dialog)->infoButton->click();
    ASSERT_TRUE(data->wait_held());
    delete dialog;
    // Released only after the delete, so the Info finishes with no page to report to.
    data->release();
    info->wait();
    apptest::deliver();
    // The Info's gui reference must read as null once the page it pointed to has been deleted.
    EXPECT_TRUE(info->gui.isNull());
}

}  // namespace
