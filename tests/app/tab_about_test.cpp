/*
 * Checks the About page from the outside: its window title, the group box that fills the page, the
 * six labels in the box's layout with a stretch below them, what its three links do when clicked,
 * and which of its strings go through translation. inspect walks the box's layout so each test
 * gets the labels in display order, indexed by the Line enum, and anchor parses a label's rich
 * text to find its one link. UrlCatcher registers itself as the desktop handler for web and mail
 * schemes, so a click records the URL instead of opening a program, and it removes those handlers
 * when destroyed. The translation test writes a .ts file, compiles it with lrelease, installs the
 * result and builds a fresh page while it is in place.
 */
#include "app/tab_about.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLibraryInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTranslator>
#include <QXmlStreamWriter>

#include <utility>
#include <vector>

namespace {

// Indices into Page::labels in top-to-bottom order; kLineCount, 6, is the number of labels the
// page must have.
enum Line { kCredits, kProduct, kMaker, kWeb, kBoard, kEmail, kLineCount };

// What inspect finds. box stays null and labels stays empty when the page has no group box or the
// box has no layout.
struct Page {
    QGroupBox* box = nullptr;
    std::vector<QLabel*> labels;  // top to bottom
    // Each layout item overwrites this, so it ends up true only when the last item is a spacer.
    bool endsWithStretch = false;
};

// The page as the user sees it: the group box's layout, item by item.
Page inspect(TabAbout& page) {
    Page found;
    found.box = page.findChild<QGroupBox*>();
    if (found.box == nullptr || found.box->layout() == nullptr) {
        return found;
    }
    QLayout* layout = found.box->layout();
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (auto* label = qobject_cast<QLabel*>(item->widget())) {
            found.labels.push_back(label);
        }
        // A stretch that is not the last item leaves this false, because a later label item
        // overwrites it.
        found.endsWithStretch = item->spacerItem() != nullptr;
    }
    return found;
}

// The one anchor of a label's rich text: its target and the text it shows.
std::pair<QString, QString> anchor(const QString& html) {
    // Qt's own HTML parser is used, so the check does not depend on how the label spells its
    // markup.
    QTextDocument doc;
    doc.setHtml(html);
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            // Returns at the first anchored fragment. A text with no link gives an empty pair,
            // which fails the comparison in the test.
            if (it.fragment().charFormat().isAnchor()) {
                return {it.fragment().charFormat().anchorHref(), it.fragment().text()};
            }
        }
    }
    return {};
}

// Takes the URLs the page hands to the desktop instead of starting a browser or a mail program.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // Each scheme is routed to the slot named "open" by name, so open must stay a slot that takes
    // a QUrl.
    UrlCatcher() {
        for (const char* scheme : {"http", "https", "mailto"}) {
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
        }
    }
    // Handlers are unregistered by scheme, not by object. For that reason the link test creates a
    // new catcher for each case, inside the loop, and only one exists at a time.
    ~UrlCatcher() override {
        for (const char* scheme : {"http", "https", "mailto"}) {
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        }
    }
    // Each URL received, as a string, in arrival order.
    QStringList opened;

public slots:
    void open(const QUrl& url) { opened << url.toString(); }
};

TEST(TabAboutTest, ShowsItsLinesInOrderAtTheTopOfAPageFillingBox) {
    TabAbout page;
    page.resize(640, 560);
    page.show();
    // Layout geometry only settles once the window is shown and exposed, and the geometry checks
    // at the end depend on it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    EXPECT_EQ(page.windowTitle(), "About");
    Page found = inspect(page);
    ASSERT_NE(found.box, nullptr);
    EXPECT_EQ(found.box->title(), "Orvane Cartridge Driver/Zeravi");
    ASSERT_EQ(found.labels.size(), size_t{kLineCount});
    EXPECT_TRUE(found.endsWithStretch);

    const QString credits = found.labels[kCredits]->text();
    EXPECT_TRUE(credits.startsWith("* ")) << credits.toStdString();
    // The Qt entry must come after a blank line, so the credits hold at least two entries, each
    // starting with an asterisk.
    EXPECT_TRUE(credits.contains("\n\n* Qt 5.12.10 ")) << credits.toStdString();
    EXPECT_EQ(found.labels[kProduct]->text(), "Orvane Cartridge Zeravi");
    EXPECT_FALSE(found.labels[kMaker]->text().isEmpty());
    EXPECT_TRUE(found.labels[kWeb]->text().startsWith("Web site: <a href="));
    EXPECT_TRUE(found.labels[kBoard]->text().startsWith("Support BBS : <a href="));
    EXPECT_TRUE(found.labels[kEmail]->text().startsWith("Email: <a href="));

    // Plain lines keep their line breaks; only the three links are rich text.
    for (int line = 0; line < kLineCount; ++line) {
        QLabel* label = found.labels[line];
        // With AutoText, Qt decides per label whether the text is rich. With word wrap off,
        // newlines in the plain lines stay as line breaks.
        EXPECT_EQ(label->textFormat(), Qt::AutoText) << line;
        // Only the labels from kWeb onward (web, board and email) may look like rich text and open
        // their links externally.
        EXPECT_EQ(Qt::mightBeRichText(label->text()), line >= kWeb) << line;
        EXPECT_EQ(label->openExternalLinks(), line >= kWeb) << line;
        EXPECT_FALSE(label->wordWrap()) << line;
    }

    // The box takes the whole page; when the page grows, the room falls below the e-mail line.
    const QMargins margins = page.layout()->contentsMargins();
    // The page layout's margins are the only space allowed between the box and the page edge.
    EXPECT_EQ(found.box->geometry(), page.rect().marginsRemoved(margins));
    const QRect email = found.labels[kEmail]->geometry();
    // Growing the height from 560 to 900 must leave the e-mail label where it was. All 340 extra
    // pixels go to the stretch after it, not between the lines.
    page.resize(640, 900);
    // Recomputes the layout at once instead of waiting for a posted layout request, so the
    // geometries below reflect the new size.
    page.layout()->activate();
    EXPECT_EQ(found.box->geometry(), page.rect().marginsRemoved(margins));
    EXPECT_EQ(found.labels[kEmail]->geometry(), email);
}

TEST(TabAboutTest, LinksOpenOutsideTheProgram) {
    struct Case {
        Line line;
        const char* href;
        const char* shown;
    };
    // The mail link shows the bare address without the mailto: prefix, while each web link shows
    // its own target.
    const Case cases[] = {
        {kWeb, "https://www.orvane.example/", "https://www.orvane.example/"},
        {kBoard, "https://bbs.orvane.example/", "https://bbs.orvane.example/"},
        {kEmail, "mailto:support@orvane.example", "support@orvane.example"},
    };

    TabAbout page;
    page.resize(640, 480);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    Page found = inspect(page);
    ASSERT_EQ(found.labels.size(), size_t{kLineCount});

    for (const Case& c : cases) {
        QLabel* label = found.labels[c.line];
        EXPECT_EQ(anchor(label->text()), std::make_pair(QString(c.href), QString(c.shown))) << c.href;

        // One catcher per case, so opened starts empty and the handlers are dropped after each
        // click.
        UrlCatcher catcher;
        // The link ends the line and the text is left-aligned: its last characters sit just left of the
        // text's width.
        const QPoint onLink(label->sizeHint().width() - label->margin() - 4, label->height() / 2);
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, onLink);
        // Each click must hand exactly one URL, the href, to the handler.
        EXPECT_EQ(catcher.opened, QStringList{c.href});
    }
}

// Tries the Qt installation's binaries folder, then PATH, then a fixed Qt 5 tools path. Returns an
// empty string when none of them exists.
QString findLrelease() {
    const QString candidates[] = {
        QLibraryInfo::location(QLibraryInfo::BinariesPath) + "/lrelease",
        QStandardPaths::findExecutable("lrelease"),
        "/usr/lib/qt5/bin/lrelease",
    };
    for (const QString& path : candidates) {
        if (!path.isEmpty() && QFile::exists(path)) {
            return path;
        }
    }
    return {};
}

// Writes a translation source of the given messages in one context and compiles it with lrelease.
QString compileTranslation(const QString& dir, const char* context,
                           const std::vector<std::pair<QString, QString>>& messages) {
    // The file names inside dir are fixed, so a second call in the same directory overwrites the
    // first call's files.
    QFile ts(dir + "/about_test.ts");
    if (!ts.open(QIODevice::WriteOnly)) {
        return {};
    }
    QXmlStreamWriter xml(&ts);
    xml.writeStartDocument();
    xml.writeDTD("<!DOCTYPE TS>");
    xml.writeStartElement("TS");
    xml.writeAttribute("version", "2.1");
    xml.writeAttribute("language", "ja_JP");
    xml.writeStartElement("context");
    // Every message goes into this one context. Translations are looked up per context, so the
    // caller passes the page's class name.
    xml.writeTextElement("name", context);
    for (const auto& [source, translation] : messages) {
        xml.writeStartElement("message");
        xml.writeTextElement("source", source);
        xml.writeTextElement("translation", translation);
        xml.writeEndElement();
    }
    // Closes the context element, then the TS element.
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    ts.close();

    const QString qm = dir + "/about_test.qm";
    QProcess lrelease;
    // If findLrelease found nothing, start gets an empty program and fails. waitForFinished then
    // returns false, and that is reported below.
    lrelease.start(findLrelease(), {ts.fileName(), "-qm", qm});
    // Waits up to two minutes. A timeout or a nonzero exit code records a test failure with
    // lrelease's error output and returns an empty path.
    if (!lrelease.waitForFinished(120000) || lrelease.exitCode() != 0) {
        ADD_FAILURE() << lrelease.readAllStandardError().toStdString();
        return {};
    }
    return qm;
}

TEST(TabAboutTest, TranslatesEveryTextButTheVersionAndTheMakersLine) {
    ASSERT_FALSE(findLrelease().isEmpty()) << "lrelease not found (qttools5-dev-tools)";

    // The page's own wording, taken from an untranslated page; the credits split around the version.
    QString sourceCredits, maker, web, board, email;
    {
        // Built with no translator installed, so every label shows its source string. The braces
        // destroy this page before the translator goes in.
        TabAbout plain;
        Page found = inspect(plain);
        ASSERT_EQ(found.labels.size(), size_t{kLineCount});
        sourceCredits = found.labels[kCredits]->text();
        maker = found.labels[kMaker]->text();
        web = found.labels[kWeb]->text();
        board = found.labels[kBoard]->text();
        email = found.labels[kEmail]->text();
    }
    // Splits the credits around the version. For credits "X\n\n* Qt 5.12.10 Y", firstCredit is
    // "X\n\n" and qtCredit is " Y", so the page must translate the parts around the version and
    // leave the version alone.
    const int qt = sourceCredits.indexOf("* Qt 5.12.10");
    // Greater than zero, not just found: the Qt entry must not be the first entry in the credits.
    ASSERT_GT(qt, 0);
    const QString firstCredit = sourceCredits.left(qt);
    const QString qtCredit = sourceCredits.mid(qt + int(qstrlen("* Qt 5.12.10")));

    // Prefixes a marker, so each translation differs from its source and can be traced back to it.
    auto ja = [](const QString& source) { return QString::fromUtf8("【訳】") + source; };
    const QString translated[] = {"About", "Orvane Cartridge Driver/Zeravi", firstCredit, "* Qt ", qtCredit,
                                  "Orvane Cartridge Zeravi", web, board, email,
                                  // Neither may be looked up, though the file offers them.
                                  maker, "5.12.10"};
    std::vector<std::pair<QString, QString>> messages;
    for (const QString& source : translated) {
        messages.emplace_back(source, ja(source));
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString qm = compileTranslation(dir.path(), "TabAbout", messages);
    ASSERT_FALSE(qm.isEmpty());
    QTranslator translator;
    ASSERT_TRUE(translator.load(qm));
    // Installed before the page is constructed, because the page reads its strings while it is
    // being built.
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));

    TabAbout page;
    Page found = inspect(page);
    // Removed before any assertion, so a failing check cannot leave the translator installed for
    // later tests.
    QCoreApplication::removeTranslator(&translator);

    EXPECT_EQ(page.windowTitle(), ja("About"));
    ASSERT_NE(found.box, nullptr);
    EXPECT_EQ(found.box->title(), ja("Orvane Cartridge Driver/Zeravi"));
    ASSERT_EQ(found.labels.size(), size_t{kLineCount});
    // Each part is translated separately, with the raw version spliced between them even though
    // the file offers a translation for it.
    EXPECT_EQ(found.labels[kCredits]->text(), ja(firstCredit) + ja("* Qt ") + "5.12.10" + ja(qtCredit));
    EXPECT_EQ(found.labels[kProduct]->text(), ja("Orvane Cartridge Zeravi"));
    // Must come out exactly as the source, although the file offers a translation for it.
    EXPECT_EQ(found.labels[kMaker]->text(), maker);
    EXPECT_EQ(found.labels[kWeb]->text(), ja(web));
    EXPECT_EQ(found.labels[kBoard]->text(), ja(board));
    EXPECT_EQ(found.labels[kEmail]->text(), ja(email));
}

}  // namespace

#include "tab_about_test.moc"
