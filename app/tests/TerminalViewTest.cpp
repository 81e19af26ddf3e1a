// The terminal list: the row search with MarkIP 1 and 0 (records fed to the pane, then simulated
// terminals against the workbench), the colours of the ways a link ends, the selection the
// workbench commands go to, and the terminal address typed into a row.

#include <QLineEdit>
#include <QtTest>

#include <mutex>

#include "app/CMainFrame.h"
#include "app/CTerminalListModel.h"
#include "app/CTerminalView.h"
#include "app/tests/GuiTestSupport.h"
#include "app/widgets/CReportListView.h"
#include "link/CClientContext.h"

namespace {

// Link identities: compared by the pane, never dereferenced.
char g_links[4];
// Tests drive a CTerminalView in two ways: Event and Feed build SLinkEvent batches for the
// terminal-list role and pass them to HandleMessages, while the last two tests run a whole
// CMainFrame against a simulated terminal process. Every test first creates a GuiTest::CTempHome,
// and settings such as MarkIP are written to it before the view or frame is built. Checks read the
// model through Row and through the CellText and CellColour helpers. The four char addresses only
// give four distinct link pointers.
const void* const kLinkA = &g_links[0];
const void* const kLinkB = &g_links[1];
const void* const kLinkC = &g_links[2];
const void* const kLinkD = &g_links[3];

// The param is the disconnect reason: the tests pass 0 for a link closed by the user and -1 for a
// lost link.
SLinkEvent Event(UINT message, const void* link, const QString& key, const QString& name, LPARAM param = 0) {
    return GuiTest::LinkEvent(EWindowRole::TerminalList, message, link, key, name, param);
}

// Each call is one HandleMessages batch, so events grouped in one Feed are handled together in the
// order given.
void Feed(CTerminalView& view, std::vector<SLinkEvent> batch) {
    view.HandleMessages(batch);
}

using GuiTest::CellColour;
using GuiTest::CellText;

// Returns the first row with both that name and that online state, or -1. Tests compare the result
// with 0 to check which row a terminal landed in.
int RowNamed(CTerminalListModel* model, const QString& name, bool online) {
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->Row(row).strName == name && model->Row(row).bOnline == online) return row;
    return -1;
}

// The vector is seeded with one entry, so GetLoginTerminals must append rather than clear, and its
// count must equal the final size. For example, one picked key gives two entries and a count of 2.
// Any mismatch yields the single string "wrong count", which fails every comparison.
QStringList Keys(CTerminalView& view, int mode) {
    std::vector<tstring> keys{L"earlier"};
    const int count = view.GetLoginTerminals(keys, mode);
    QStringList out;
    for (std::size_t i = 1; i < keys.size(); ++i) out << App::FromTString(keys[i]);
    return count == int(keys.size()) ? out : QStringList{QStringLiteral("wrong count")};
}

}  // namespace

class TerminalViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The status texts compared below are Chinese, so the list needs a font that can draw them.
    void CjkFontIsInstalled() {
        QVERIFY2(GuiTest::HaveCjkFont(), "no font for simplified Chinese: rows would be boxes");
    }

    // Each case builds a fresh home and view, so the MarkIP value written for that case is the
    // only one in effect.
    void AnOfflineRowIsTakenAsMarkIpSays() {
        // An offline row: 440100000001 came from 10.0.0.5:4001, logged in and was lost.
        const QString oldKey = QStringLiteral("10.0.0.5:4001");
        const QString id = QStringLiteral("440100000001");
        // message is the event that brings link B, key is its address, linkName is the name it
        // carries, and reused says whether B takes over the old offline row.
        const struct {
            const char* name;
            int markIp;
            UINT message;
            const char* key;
            const char* linkName;
            bool reused;
        } cases[] = {
            {"same IP, new port, MarkIP 1", 1, WM_CLIENT_CONNECT, "10.0.0.5:4002", "10.0.0.5:4002", true},
            // The name ("ip:port" before the login) differs: a new row, not the old one by IP alone.
            {"same IP, new port, MarkIP 0", 0, WM_CLIENT_CONNECT, "10.0.0.5:4002", "10.0.0.5:4002", false},
            {"same IP and name, MarkIP 0", 0, WM_CLIENT_LOGIN, "10.0.0.5:4002", "440100000001", true},
            {"same name from elsewhere, MarkIP 1", 1, WM_CLIENT_LOGIN, "10.0.0.7:4002", "440100000001", true},
            {"same name from elsewhere, MarkIP 0", 0, WM_CLIENT_LOGIN, "10.0.0.7:4002", "440100000001", false},
            {"nothing in common, MarkIP 1", 1, WM_CLIENT_CONNECT, "10.0.0.8:4002", "10.0.0.8:4002", false},
        };
        for (const auto& c : cases) {
            GuiTest::CTempHome home;
            home.SetSetting(QStringLiteral("MarkIP"), QString::number(c.markIp));
            CTerminalView view;
            CTerminalListModel* model = view.GetModel();
            // This builds the offline row: a connect under the address, a login that renames the
            // row to the id, and a disconnect with -1 (lost).
            Feed(view, {Event(WM_CLIENT_CONNECT, kLinkA, oldKey, oldKey), Event(WM_CLIENT_LOGIN, kLinkA, oldKey, id),
                        Event(WM_CLIENT_DISCONNECT, kLinkA, oldKey, oldKey, -1)});
            QVERIFY2(model->rowCount() == 1 && !model->Row(0).bOnline, c.name);
            Feed(view, {Event(c.message, kLinkB, QString::fromLatin1(c.key), QString::fromLatin1(c.linkName))});
            // Either way the row to check is the last one: row 0 when the old row was reused,
            // otherwise the new row 1. For example, case 2 ends with two rows and checks row 1.
            QVERIFY2(model->rowCount() == (c.reused ? 1 : 2), c.name);
            const int row = model->rowCount() - 1;
            QVERIFY2(model->Row(row).pLink == kLinkB && model->Row(row).bOnline, c.name);
            QVERIFY2(CellText(model, row, 0) == QString::fromLatin1(c.linkName), c.name);
            // Column 0 shows the link's name, and its tooltip holds the key the link was seen
            // under.
            QVERIFY2(CellText(model, row, 0, Qt::ToolTipRole) == QString::fromLatin1(c.key), c.name);
            QVERIFY2(CellText(model, row, 1) == QStringLiteral("在线"), c.name);
            QVERIFY2(CellColour(model, row) == qRgb(0, 255, 0), c.name);
        }
    }

    void RowsFollowTheirLinkByKeyAndIdentity() {
        GuiTest::CTempHome home;
        CTerminalView view;
        CTerminalListModel* model = view.GetModel();
        // The empty list shows this placeholder; the accessible name applies whether rows exist or
        // not.
        QCOMPARE(view.GetListView()->PlaceholderText(), QStringLiteral("请等待终端连接后操作"));
        QCOMPARE(view.GetListView()->accessibleName(), QStringLiteral("终端"));
        // A picture is saved only when the environment variable names a folder.
        const QString pictures = qEnvironmentVariable("VARDEKO_SCREENSHOT_DIR");
        if (!pictures.isEmpty()) {
            view.resize(240, 200);
            QVERIFY(GuiTest::SaveWidgetPicture(&view, pictures + QStringLiteral("/terminal-list-empty.png")));
        }
        const QString a = QStringLiteral("10.0.0.5:4001");
        const QString b = QStringLiteral("10.0.0.6:4001");
        // An outgoing TCP link that must log in shows up with its login only.
        SLinkEvent connect = Event(WM_CLIENT_CONNECT, kLinkA, a, a);
        connect.bNeedsLogin = true;
        SLinkEvent traffic = Event(WM_CLIENT_RECV, kLinkA, a, a);
        traffic.bNeedsLogin = true;
        Feed(view, {connect, traffic});
        // Neither the connect nor the traffic of a link that needs a login adds a row.
        QCOMPARE(model->rowCount(), 0);
        SLinkEvent login = Event(WM_CLIENT_LOGIN, kLinkA, a, QStringLiteral("440100000001"));
        login.bNeedsLogin = true;
        // B was not flagged as needing a login, so it gets a row at once, next to A's row named by
        // its login. New rows start unticked.
        Feed(view, {login, Event(WM_CLIENT_CONNECT, kLinkB, b, b)});
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->data(model->index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));

        // The counts of a link's rows follow its sends and heartbeats.
        SLinkEvent sent = Event(WM_CLIENT_SEND_PART, kLinkA, a, QStringLiteral("440100000001"));
        // The counts string is shown in the tooltip of column 1 of the sending link's row only;
        // B's row keeps 0|0.
        sent.strCounts = L"26|25";
        Feed(view, {sent});
        QCOMPARE(CellText(model, 0, 1, Qt::ToolTipRole), QStringLiteral("26|25"));
        QCOMPARE(CellText(model, 1, 1, Qt::ToolTipRole), QStringLiteral("0|0"));

        // A context handed to another link under another key takes a row of its own, never the
        // row of the key it had.
        Feed(view,
             {Event(WM_CLIENT_CONNECT, kLinkA, QStringLiteral("10.0.0.9:5000"), QStringLiteral("10.0.0.9:5000"))});
        // Same link pointer, new key: a third row appears, and row 0 keeps its login name.
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(CellText(model, 0, 0), QStringLiteral("440100000001"));

        // Closed by the user: pink; lost: red; the stop of the server: every row red.
        Feed(view, {Event(WM_CLIENT_DISCONNECT, kLinkB, b, b, 0)});
        QCOMPARE(CellText(model, 1, 1), QStringLiteral("掉线"));
        QCOMPARE(CellColour(model, 1), qRgb(255, 100, 122));
        QCOMPARE(CellColour(model, 0), qRgb(0, 255, 0));
        Feed(view, {Event(WM_CLIENT_DISCONNECT, kLinkA, QStringLiteral("10.0.0.9:5000"),
                          QStringLiteral("10.0.0.9:5000"), -1)});
        // Reason -1 colours only the row of that key red, although row 0 has the same link
        // pointer.
        QCOMPARE(CellColour(model, 2), qRgb(255, 0, 0));
        QCOMPARE(CellText(model, 0, 1), QStringLiteral("在线"));  // the other key's row stays
        // A null link with DISCONNECT_ALL clears every row's link and marks every row offline and
        // red.
        Feed(view, {Event(WM_CLIENT_DISCONNECT_ALL, nullptr, QString(), QString())});
        for (int row = 0; row < model->rowCount(); ++row) {
            QCOMPARE(CellText(model, row, 1), QStringLiteral("掉线"));
            QCOMPARE(CellColour(model, row), qRgb(255, 0, 0));
            QCOMPARE(model->Row(row).pLink, nullptr);
        }
    }

    void GetLoginTerminalsPicksOnlineRowsByTheirBox() {
        GuiTest::CTempHome home;
        CTerminalView view;
        CTerminalListModel* model = view.GetModel();
        const QString keys[] = {QStringLiteral("10.0.0.1:1"), QStringLiteral("10.0.0.2:1"),
                                QStringLiteral("10.0.0.3:1"), QStringLiteral("10.0.0.4:1")};
        const void* links[] = {kLinkA, kLinkB, kLinkC, kLinkD};
        // Rows 0 to 3 follow the order of the connects.
        for (int i = 0; i < 4; ++i) Feed(view, {Event(WM_CLIENT_CONNECT, links[i], keys[i], keys[i])});
        // A ticked online, B unticked online, C ticked offline, D unticked offline.
        QVERIFY(model->flags(model->index(0, 0)).testFlag(Qt::ItemIsUserCheckable));
        QVERIFY(model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(model->setData(model->index(2, 0), Qt::Checked, Qt::CheckStateRole));
        Feed(view, {Event(WM_CLIENT_DISCONNECT, kLinkC, keys[2], keys[2], -1),
                    Event(WM_CLIENT_DISCONNECT, kLinkD, keys[3], keys[3], -1)});
        // Mode 1 returns ticked online rows, mode 0 unticked online rows, and modes 2 and -1 every
        // online row. Offline C and D never appear, ticked or not.
        QCOMPARE(Keys(view, 1), QStringList{keys[0]});
        QCOMPARE(Keys(view, 0), QStringList{keys[1]});
        QCOMPARE(Keys(view, 2), (QStringList{keys[0], keys[1]}));
        QCOMPARE(Keys(view, -1), (QStringList{keys[0], keys[1]}));

        // SetCheckClient ticks a row by its key, but only when the row has a live link.
        view.SetCheckClient(App::ToTString(keys[1]));
        view.SetCheckClient(App::ToTString(keys[3]));  // no live link: stays unticked
        QCOMPARE(Keys(view, 1), (QStringList{keys[0], keys[1]}));
        QCOMPARE(model->data(model->index(3, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        // Unticking through the model drops the row from mode 1 at once.
        QVERIFY(model->setData(model->index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(Keys(view, 1), QStringList{keys[1]});
    }

    // Simulated terminals that come back from the same address: with MarkIP 1 the old row, with
    // MarkIP 0 a new one.
    void ATerminalBackFromTheSameAddress() {
        // MarkIP 1 runs first, then 0, each with its own home, port and frame.
        for (int markIp : {1, 0}) {
            GuiTest::CTempHome home;
            // The simulated terminal connects to this port on 127.0.0.1.
            const int port = home.ListenOnFreePort();
            home.SetSetting(QStringLiteral("MarkIP"), QString::number(markIp));
            GuiTest::CMessageBoxCapture boxes;
            CMainFrame frame;
            QVERIFY(frame.Create());
            CTerminalListModel* model = frame.GetTerminalView()->GetModel();
            // A heartbeat of 0 means no heartbeats. Both runs use the same source base and first
            // address, so the second process comes back as the same terminal from the same
            // address.
            const QStringList args{QStringLiteral("--connect"),       QStringLiteral("127.0.0.1:%1").arg(port),
                                   QStringLiteral("--source-base"),   QStringLiteral("127.0.0.4"),
                                   QStringLiteral("--first-address"), QStringLiteral("7"),
                                   QStringLiteral("--heartbeat"),     QStringLiteral("0")};
            const QString id = QStringLiteral("440100000007");
            {
                GuiTest::CSimProcess first(args);
                // The 20-second limits leave time for the process to start and log in.
                QTRY_VERIFY_WITH_TIMEOUT(RowNamed(model, id, true) == 0, 20000);
                first.Stop();
                QTRY_VERIFY_WITH_TIMEOUT(RowNamed(model, id, false) == 0, 20000);
            }
            GuiTest::CSimProcess second(args);
            QTRY_VERIFY_WITH_TIMEOUT(RowNamed(model, id, true) >= 0, 20000);
            // With MarkIP 1 the old offline row is taken back; with 0 a second row is added.
            QCOMPARE(model->rowCount(), markIp == 1 ? 1 : 2);
            QVERIFY(CellText(model, RowNamed(model, id, true), 0, Qt::ToolTipRole)
                        .startsWith(QStringLiteral("127.0.0.4:")));
            // A message box during either run would mean the frame reported an error.
            QVERIFY(boxes.Texts().isEmpty());
        }
    }

    void TheTerminalAddressTypedForALink() {
        GuiTest::CTempHome home;
        const int port = home.ListenOnFreePort();
        GuiTest::CMessageBoxCapture boxes;
        CMainFrame frame;
        QVERIFY(frame.Create());
        // The frame is shown before the list's in-place editor is opened.
        frame.show();
        CTerminalView* view = frame.GetTerminalView();
        CTerminalListModel* model = view->GetModel();
        // No heartbeats: a frame from the terminal would give the link its address back.
        GuiTest::CSimProcess sim({QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(port),
                                  QStringLiteral("--source-base"), QStringLiteral("127.0.0.5"),
                                  QStringLiteral("--heartbeat"), QStringLiteral("0")});
        QTRY_VERIFY_WITH_TIMEOUT(RowNamed(model, QStringLiteral("440100000001"), true) == 0, 20000);
        const QModelIndex cell = model->index(0, 0);
        // The key is read from the cell's tooltip and is used to look the link up in the server.
        const tstring key = App::ToTString(CellText(model, 0, 0, Qt::ToolTipRole));
        // The lookup holds the server's lock and returns "gone" once no context exists for the
        // key.
        auto identity = [&] {
            std::lock_guard<std::recursive_mutex> guard(frame.GetServer().GetLock());
            CClientContext* ctx = frame.GetServer().IsClientExsit(key);
            return ctx != nullptr ? App::FromTString(ctx->GetClientID()) : QStringLiteral("gone");
        };

        // The in-place editor takes upper case only.
        CReportListView* list = view->GetListView();
        list->setCurrentIndex(cell);
        list->edit(cell);
        auto* editor = list->findChild<QLineEdit*>();
        QVERIFY(editor != nullptr);
        editor->clear();
        QTest::keyClicks(editor, QStringLiteral("44a1"));
        // The lower-case a was turned into A as it was typed.
        QCOMPARE(editor->text(), QStringLiteral("44A1"));
        // Escape closes the editor without committing; the following steps set the address through
        // setData.
        QTest::keyClick(editor, Qt::Key_Escape);

        // A valid address becomes the live link's identity.
        QVERIFY(model->setData(cell, QStringLiteral("440100000099"), Qt::EditRole));
        // The new identity reaches the link after setData returns, so the check waits for it.
        QTRY_COMPARE(identity(), QStringLiteral("440100000099"));
        QCOMPARE(CellText(model, 0, 0), QStringLiteral("440100000099"));
        QVERIFY(boxes.Texts().isEmpty());

        // Anything else is refused, and the cell shows the link's name again.
        QVERIFY(model->setData(cell, QStringLiteral("12ab"), Qt::EditRole));
        QTRY_COMPARE(boxes.Texts(), QStringList{QStringLiteral("设置无效")});
        QCOMPARE(CellText(model, 0, 0), QStringLiteral("440100000099"));
        QCOMPARE(identity(), QStringLiteral("440100000099"));

        // A row whose link is gone keeps what was typed: the name of the terminal it waits for.
        sim.Stop();
        QTRY_VERIFY_WITH_TIMEOUT(!model->Row(0).bOnline, 20000);
        // Earlier boxes are cleared so the final check sees only what this edit produces.
        boxes.Clear();
        QVERIFY(model->setData(cell, QStringLiteral("440100000042"), Qt::EditRole));
        // The short wait lets any queued handling of the edit run before the checks.
        QTest::qWait(50);
        QCOMPARE(CellText(model, 0, 0), QStringLiteral("440100000042"));
        QVERIFY(boxes.Texts().isEmpty());
    }
};

// The macro supplies main() for this test class.
VARDEKO_GUI_TEST_MAIN(TerminalViewTest)
#include "TerminalViewTest.moc"
