// The frame parser dialog: typed frames described (spaced, contiguous, over several lines),
// refusals that keep the page, reloading, the edit's selection, and blue rules.

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QtTest>

#include "app/CDataParserDlg.h"
#include "app/tests/GuiTestSupport.h"
#include "catalog/CDataSetManager.h"
#include "platform/Bytes.h"
#include "rule/CFrameParser.h"

namespace {

// A terminal's answer to a parameter write: area 440100, terminal 300, DI E0000130, result 04.
const QString kFrame = QStringLiteral("68 11 00 11 00 68 88 00 01 44 2C 01 00 05 04 60 00 00 30 01 00 E0 04 78 16");

// ReadPage returns the page the dialog writes under the temporary home; the tests compare this
// file before and after a parse to tell whether the dialog wrote it again.
QString ReadPage(const GuiTest::CTempHome& home) {
    return home.ReadFile(QStringLiteral("Logs/ParserTemp.html"));
}

// Pixels of a clear blue in a picture of the widget.
int BluePixels(QWidget* widget) {
    // grab renders the widget as it is painted now, so the count sees what the browser actually
    // drew and not what its HTML asks for.
    const QImage image = widget->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel counts only when blue is high and both red and green are low. For example
            // (0, 0, 255) counts, while grey (128, 128, 128) and white do not.
            if (c.blue() > 180 && c.red() < 90 && c.green() < 90) ++count;
        }
    return count;
}

// SDialog builds a manager with data list 0 loaded and a shown dialog that is given the manager's
// address. The manager is declared first, so it is built before the dialog and destroyed after it.
struct SDialog {
    CDataSetManager manager;
    CDataParserDlg dialog;
    SDialog() {
        manager.LoadDataListSet(0);
        dialog.SetDataSetManager(&manager);
        dialog.show();
        // Waiting for exposure lets the mouse clicks and grabs that follow reach a mapped window.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    }
    void Parse(const QString& text) {
        // Parse sets the edit's text and then clicks the parse button, so each test goes through
        // the same path as a user's click rather than calling the parser itself.
        dialog.GetEdit()->setText(text);
        QTest::mouseClick(dialog.GetParseButton(), Qt::LeftButton);
    }
};

}  // namespace

class ParserDlgTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void DescribesSpacedContiguousAndMultiLineFrames() {
        GuiTest::CTempHome home;
        GuiTest::CMessageBoxCapture boxes;
        SDialog d;
        QVERIFY(!d.dialog.isModal());
        QCOMPARE(d.dialog.windowTitle(), QStringLiteral("报文解析"));

        d.Parse(kFrame);
        QVERIFY(boxes.Texts().isEmpty());
        bstring frame;
        // The expected detail comes from running CFrameParser on the same bytes with the same
        // manager. The check is therefore that the page holds the parser's output under an h3
        // heading of the typed text, not some fixed wording.
        QVERIFY(HexToBytes(App::ToTString(kFrame), frame));
        const CFrameParser parser(frame, &d.manager);
        const QString fragment =
            QStringLiteral("<br><h3>%1</h3>%2").arg(kFrame, App::FromTString(parser.GetParseDetail()));
        const QString page = ReadPage(home);
        QVERIFY(page.contains(QStringLiteral("charset=utf-8")));
        QVERIFY2(page.contains(fragment), qPrintable(page));
        QCOMPARE(d.dialog.GetPagePath(), home.Path() + QStringLiteral("Logs/ParserTemp.html"));
        QVERIFY(d.dialog.GetBrowser()->toPlainText().contains(QStringLiteral("报文解析详情")));
        QVERIFY(d.dialog.GetBrowser()->toPlainText().contains(QStringLiteral("终端时间")));

        // The same bytes typed without spaces, or over lines, give the same page; the edit shows
        // the spaced form.
        const QString contiguous = QString(kFrame).remove(QLatin1Char(' '));
        // left(17) takes the first six bytes, mid(18, 29) the next ten and mid(48) the last nine,
        // skipping the spaces at 17 and 47. The frame is thus split at byte boundaries, with mixed
        // CRLF and LF ends and a trailing line end.
        const QString lines = kFrame.left(17) + QStringLiteral("\r\n") + kFrame.mid(18, 29) + QStringLiteral("\n") +
                              kFrame.mid(48) + QStringLiteral("\r\n");
        for (const QString& typed : {contiguous, lines}) {
            // The page is removed before each parse, so an equal page proves the dialog wrote it
            // again rather than leaving the first run's file.
            QFile::remove(home.Path() + QStringLiteral("Logs/ParserTemp.html"));
            d.Parse(typed);
            QVERIFY(boxes.Texts().isEmpty());
            QCOMPARE(d.dialog.GetEdit()->text(), kFrame);
            QCOMPARE(ReadPage(home), page);
        }
        // Lower-case input stays lower case in the edit: the dialog only spaces the bytes and does
        // not change their case.
        d.Parse(contiguous.toLower());
        QCOMPARE(d.dialog.GetEdit()->text(), kFrame.toLower());
    }

    void RefusalsKeepThePageShown() {
        GuiTest::CTempHome home;
        GuiTest::CMessageBoxCapture boxes;
        SDialog d;
        d.Parse(kFrame);
        const QString page = ReadPage(home);
        // The browser's HTML after the good parse is kept, so each refusal can be shown to leave
        // the displayed page untouched.
        const QString shown = d.dialog.GetBrowser()->toHtml();
        const QString invalid = QStringLiteral("输入报文无效，请输入报文【格式 00 23 e2...】");
        const struct {
            const char* name;
            QString text;
            QString message;
        } refusals[] = {
            {"empty", QString(), QStringLiteral("请输入报文【格式 00 23 e2...】")},
            {"not hex", QStringLiteral("68 zz 16"), invalid},
            {"a group of three digits", QStringLiteral("681 11"), invalid},
            {"only line ends", QStringLiteral("\r\n\n"), invalid},
            {"hex that is no frame", QStringLiteral("00 23 e2"), invalid},
            {"a frame cut short", kFrame.left(30), invalid},
        };
        // Each refusal must raise exactly one message box with its own text, and leave both the
        // page file and the browser as they were after the good parse.
        for (const auto& r : refusals) {
            // Clearing before each parse makes the comparison see only this parse's boxes.
            boxes.Clear();
            d.Parse(r.text);
            QVERIFY2(boxes.Texts() == QStringList{r.message}, r.name);
            QCOMPARE(ReadPage(home), page);
            QCOMPARE(d.dialog.GetBrowser()->toHtml(), shown);
        }
    }

    void RefreshReloadsAndOtherPagesAreShown() {
        GuiTest::CTempHome home;
        GuiTest::CMessageBoxCapture boxes;
        SDialog d;
        d.Parse(kFrame);
        // The page file is overwritten behind the dialog's back, so Refresh can only show the new
        // text by reading the file from disk again.
        QFile page(d.dialog.GetPagePath());
        QVERIFY(page.open(QIODevice::WriteOnly | QIODevice::Truncate));
        page.write(QStringLiteral("<html><body>新的内容</body></html>").toUtf8());
        page.close();
        QTest::mouseClick(d.dialog.GetRefreshButton(), Qt::LeftButton);
        QCOMPARE(d.dialog.GetBrowser()->toPlainText(), QStringLiteral("新的内容"));

        // A page of the traffic log, written by the older program in GB18030.
        d.dialog.hide();
        const QString log = home.Path() + QStringLiteral("Logs/StreamParse-01.html");
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The bytes are written raw rather than through QString, so the file holds text in the
        // older encoding and the comparison proves ShowPage decodes it.
        file.write(QByteArray::fromHex("3c703ebdd3cad53c2f703e"));  // <p>接收</p>
        file.close();
        d.dialog.ShowPage(log);
        QVERIFY(d.dialog.isVisible());
        QCOMPARE(d.dialog.GetBrowser()->toPlainText(), QStringLiteral("接收"));
    }

    void FocusSelectsTheWholeText() {
        GuiTest::CTempHome home;
        SDialog d;
        d.dialog.activateWindow();
        d.dialog.GetEdit()->setText(kFrame);
        // Focus is moved away first, so the click on the edit is a focus-in that has to select the
        // text.
        d.dialog.GetRefreshButton()->setFocus();
        QTest::mouseClick(d.dialog.GetEdit(), Qt::LeftButton, {}, QPoint(5, 5));
        // QTRY_COMPARE retries until its timeout, so a selection that is applied only after the
        // click's events have been processed still passes.
        QTRY_COMPARE(d.dialog.GetEdit()->selectedText(), kFrame);
    }

    void RulesAreBlueAndControlsNamed() {
        QVERIFY(GuiTest::HaveCjkFont());
        GuiTest::CTempHome home;
        GuiTest::CMessageBoxCapture boxes;
        SDialog d;
        QVERIFY(!d.dialog.GetEdit()->accessibleName().isEmpty());
        QVERIFY(!d.dialog.GetBrowser()->accessibleName().isEmpty());
        const QString rules = home.Path() + QStringLiteral("Logs/rules.html");
        QVERIFY(App::WriteLogText(QStringLiteral("<p>上</p><hr color=blue><p>下</p>"), QStringLiteral("rules.html"),
                                  false));
        d.dialog.ShowPage(rules);
        // A threshold of more than 100 pixels, rather than an exact count, allows for font and
        // style differences while still requiring that the rule is drawn in blue.
        QVERIFY2(BluePixels(d.dialog.GetBrowser()->viewport()) > 100, "the rule is not blue");

        d.Parse(kFrame);
        const QString path = GuiTest::PictureFolder(home.Path()) + QStringLiteral("parser-dialog.png");
        QVERIFY(GuiTest::SaveWidgetPicture(&d.dialog, path));
        QVERIFY(!QImage(path).isNull());
    }
};

VARDEKO_GUI_TEST_MAIN(ParserDlgTest)
#include "ParserDlgTest.moc"
