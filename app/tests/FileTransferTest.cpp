// The file transfer of the workbench against a simulated terminal: the toolbar, the file groups, a
// file sent whole and compared byte for byte with what the terminal kept, a lossy terminal queried
// and completed by resending the failed sections, stopping, and every refusal of the commands.
// The main frame supplies the server, the rule engine, the terminal list and the engine clock; the
// test plays the workbench view's part (toolbar page, grid, the main data view's messages).

#include <QtTest>

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <functional>
#include <memory>

#include "app/AppDesktop.h"
#include "app/AppUtil.h"
#include "app/CAnswerWalk.h"
#include "app/CFilePropertyGridProperty.h"
#include "app/CFileTransfer.h"
#include "app/CMainFrame.h"
#include "app/CTerminalListModel.h"
#include "app/CTerminalView.h"
#include "app/CUiMessageTarget.h"
#include "app/WorkbenchGrid.h"
#include "app/tests/GuiTestSupport.h"
#include "app/widgets/CSAPropertyGridCtrl.h"
#include "link/CClientContext.h"
#include "link/CIocpServer.h"
#include "rule/CTaskList.h"
#include "rule/CZelRule.h"

namespace {

const QString kName = QStringLiteral("440100000001");
const QString kGroup = kName + QStringLiteral("(127.0.0.1)");
// Where the simulated terminal (area 440100, address 1) keeps the files it received whole.
const QString kSimFolder = QStringLiteral("440100-00000001/");

QByteArray RandomBytes(qsizetype size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>(random.bounded(256));
    return bytes;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The workbench view's part: the toolbar page and the grid, the main data view's window messages
// (answers through the answer walk, whose file hook is the panel's; sent task frames to the panel),
// and the status of every file group after each message, in order.
class CBench : public IFileTransferHost, public IAnswerHost {
public:
    explicit CBench(CMainFrame& frame)
        : m_frame(frame),
          transfer(&page, &grid, this),
          walk(this),
          target(&grid, EWindowRole::DataView, [this](std::vector<SLinkEvent>& batch) { Handle(batch); }) {
        grid.resize(720, 600);
        frame.GetRule()->SetDataShowWnd(&target);
    }
    ~CBench() override { m_frame.GetRule()->SetDataShowWnd(nullptr); }

    // IFileTransferHost.
    CIocpServer* GetServer() override { return &m_frame.GetServer(); }
    CZelRule* GetRule() override { return m_frame.GetRule(); }
    std::vector<tstring> GetTargetKeys() override {
        std::vector<tstring> keys;
        m_frame.GetTerminalView()->GetLoginTerminals(keys, 1);
        return keys;
    }
    void ClearAll() override {
        ++clears;
        grid.RemoveAll();
    }

    // IAnswerHost.
    void TraceLog(const char*, int, const QString& text) override { traces << text; }
    void ShowMessage(const QString& text) override { App::MessageBox(&grid, text); }
    bool OnFileAnswer(SAnswerFrame& answer) override { return transfer.OnFileAnswer(answer); }

    CFilePropertyGridProperty* File(const QString& name) const {
        const CPropertyGridProperty* terminal = nullptr;
        for (int i = 0; i < grid.GetPropertyCount(); ++i)
            if (grid.GetProperty(i)->GetName() == kGroup) terminal = grid.GetProperty(i);
        return terminal != nullptr ? dynamic_cast<CFilePropertyGridProperty*>(
                                         terminal->FindSubItemByName(QStringLiteral("文件(%1)").arg(name)))
                                   : nullptr;
    }
    QString Status(const QString& name) const {
        const CFilePropertyGridProperty* group = File(name);
        return group != nullptr ? group->GetStatus() : QString();
    }
    void Press(int id) { transfer.GetButton(id)->click(); }
    void SetText(int id, const QString& text) { transfer.GetEdit(id)->setText(text); }

    CMainFrame& m_frame;
    QWidget page;
    CSAPropertyGridCtrl grid;
    CFileTransfer transfer;
    CAnswerWalk walk;
    CUiMessageTarget target;
    QStringList traces;
    std::map<QString, QStringList> statuses;  // by file group name
    int clears = 0;

private:
    void Handle(std::vector<SLinkEvent>& batch) {
        for (const SLinkEvent& e : batch) {
            if (e.message == WM_CLIENT_RECV) walk.OnClientRecv(&grid, e);
            if (e.message == WM_CLIENT_SEND) transfer.OnClientTaskSend(e);
            for (int i = 0; i < grid.GetPropertyCount(); ++i) {
                const CPropertyGridProperty* terminal = grid.GetProperty(i);
                for (int j = 0; j < terminal->GetSubItemsCount(); ++j) {
                    const auto* file = dynamic_cast<const CFilePropertyGridProperty*>(terminal->GetSubItem(j));
                    if (file == nullptr) continue;
                    QStringList& seen = statuses[file->GetName()];
                    if (!file->GetStatus().isEmpty() && (seen.isEmpty() || seen.last() != file->GetStatus()))
                        seen << file->GetStatus();
                }
            }
        }
    }
};

// A main frame listening on a free port with a simulated terminal logged in and ticked.
struct SStation {
    SStation() {
        port = home.ListenOnFreePort();
        fileDir = home.Path() + QStringLiteral("received/");
    }
    bool Start(const QStringList& simArguments) {
        if (!frame.Create()) return false;
        bench = std::make_unique<CBench>(frame);
        sim = std::make_unique<GuiTest::CSimProcess>(
            QStringList{QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(port),
                        QStringLiteral("--heartbeat"), QStringLiteral("0"), QStringLiteral("--reconnect"),
                        QStringLiteral("600"), QStringLiteral("--file-dir"), fileDir} +
            simArguments);
        CTerminalListModel* terminals = frame.GetTerminalView()->GetModel();
        for (int i = 0; i < 400 && key.isEmpty(); ++i) {
            for (int row = 0; row < terminals->rowCount(); ++row)
                if (terminals->Row(row).strName == kName && terminals->Row(row).pLink != nullptr)
                    key = terminals->Row(row).strKey;
            if (key.isEmpty()) QTest::qWait(50);
        }
        if (key.isEmpty()) return false;
        frame.GetTerminalView()->SetCheckClient(App::ToTString(key));
        return !bench->GetTargetKeys().empty();
    }
    /// The name the link's tasks are filed under.
    tstring TaskName() {
        std::lock_guard<std::recursive_mutex> guard(frame.GetServer().GetLock());
        CClientContext* ctx = frame.GetServer().IsClientExsit(App::ToTString(key));
        return ctx != nullptr ? ctx->GetClientIDIP() : tstring();
    }
    /// Runs `fn` on the task `id` of the link under the server lock (no tick runs meanwhile); false
    /// when there is no such task.
    bool WithTask(int id, const std::function<void(CWorkTask&)>& fn) {
        const tstring name = TaskName();
        std::lock_guard<std::recursive_mutex> guard(frame.GetServer().GetLock());
        CWorkTask* task = frame.GetRule()->GetTaskList()->FindTask(name, id);
        if (task != nullptr) fn(*task);
        return task != nullptr;
    }
    QString Received(const QString& name) const { return fileDir + kSimFolder + name; }

    GuiTest::CTempHome home;
    GuiTest::CMessageBoxCapture boxes;
    GuiTest::CDesktopCapture desktop;
    int port = 0;
    QString fileDir;
    CMainFrame frame;
    std::unique_ptr<CBench> bench;
    std::unique_ptr<GuiTest::CSimProcess> sim;
    QString key;
};

// Chooses `path` with the file dialog for the ticked terminal.
void Choose(SStation& s, const QString& path) {
    s.desktop.AnswerDialog(path);
    s.bench->Press(CFileTransfer::IdChoose);
}

// Waits until the file group's status shows one section transfer unchanged for three seconds (the
// terminal lost that section: the engine waits for its confirmation). The section, or -1.
int WaitForLostSection(CBench& bench, const QString& name, int timeoutMs) {
    static const QRegularExpression section(QStringLiteral("^段传输：(\\d+)段"));
    QString last;
    QElapsedTimer since;
    QElapsedTimer total;
    total.start();
    while (total.elapsed() < timeoutMs) {
        const QString now = bench.Status(name);
        if (now != last) {
            last = now;
            since.start();
        } else if (since.isValid() && since.elapsed() > 3000) {
            const QRegularExpressionMatch m = section.match(now);
            if (m.hasMatch()) return m.captured(1).toInt();
        }
        QTest::qWait(50);
    }
    return -1;
}

QStringList Failed(const CFilePropertyGridProperty* group) {
    QStringList values;
    const CPropertyGridProperty* list = group->FindSubItemByData(CFilePropertyGridProperty::kFailedGroup, true);
    for (int i = 1; list != nullptr && i < list->GetSubItemsCount(); ++i) values << list->GetSubItem(i)->GetValue();
    return values;
}

QString FailedCount(const CFilePropertyGridProperty* group) {
    const CPropertyGridProperty* row = group->FindSubItemByData(CFilePropertyGridProperty::kFailedCountRow, true);
    return row != nullptr ? row->GetValue() : QString();
}

// The progress the group showed: the start, then every section in order, each followed by the
// confirmation with its own SEQ (a confirmation raises no box).
void CheckProgress(CBench& bench, const QString& group, int sections) {
    static const QRegularExpression seq(QStringLiteral("\\(Seq(\\d+)\\)$"));
    const QStringList& seen = bench.statuses[group];
    QStringList sent;
    for (int i = 0; i < seen.size(); ++i) {
        if (seen[i].startsWith(QStringLiteral("成功"))) continue;
        sent << QString(seen[i]).remove(seq);
        QVERIFY2(i + 1 < seen.size(), qPrintable(seen[i]));
        QCOMPARE(seen[i + 1], QStringLiteral("成功，全部肯定确认(Seq%1)").arg(seq.match(seen[i]).captured(1)));
    }
    QStringList expected{QStringLiteral("文件传输启动")};
    for (int i = 0; i < sections; ++i) expected << QStringLiteral("段传输：%1段").arg(i);
    QCOMPARE(sent, expected);
}

}  // namespace

class FileTransferTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(GuiTest::HaveCjkFont()); }

    void ToolbarHasItsControlsInOrder() {
        GuiTest::CTempHome home;
        home.SetSetting(QStringLiteral("SectionLen"), QStringLiteral("512"));
        QWidget page;
        CSAPropertyGridCtrl grid;
        struct SNoHost : IFileTransferHost {
            CIocpServer* GetServer() override { return nullptr; }
            CZelRule* GetRule() override { return nullptr; }
            std::vector<tstring> GetTargetKeys() override { return {}; }
            void ClearAll() override {}
        } host;
        CFileTransfer transfer(&page, &grid, &host);
        QStringList order;
        for (int i = 0; i < page.layout()->count(); ++i) {
            QWidget* w = page.layout()->itemAt(i)->widget();
            if (auto* label = qobject_cast<QLabel*>(w)) order << label->text();
            if (auto* edit = qobject_cast<QLineEdit*>(w)) order << edit->objectName();
            if (auto* button = qobject_cast<QAbstractButton*>(w)) order << button->objectName() + button->text();
        }
        QCOMPARE(order, (QStringList{"段长度", "edit720", "button728选择文件", "button724传输文件", "起始段", "edit721",
                                     "结束段", "edit722", "button727查询", "button725重传", "button726失败重传",
                                     "button729停止", "button730清空文件"}));
        QCOMPARE(transfer.GetEdit(CFileTransfer::IdSectionLength)->text(), QStringLiteral("512"));
        for (int id : {720, 721, 722}) {
            QCOMPARE(transfer.GetEdit(id)->width(), 50);
            QVERIFY(!transfer.GetEdit(id)->accessibleName().isEmpty());
        }

        // Without a ticked terminal every command refuses at once.
        GuiTest::CMessageBoxCapture boxes;
        for (int id : {728, 724, 727, 725, 726, 729, 730}) transfer.GetButton(id)->click();
        QCOMPARE(boxes.Texts(), QStringList(7, QStringLiteral("终端没有连接或未选择！")));
    }

    void ChoosingAFileAndItsRefusals() {
        SStation s;
        QVERIFY(s.Start({}));
        CBench& b = *s.bench;
        const QString limit = s.home.Path() + QStringLiteral("limit.bin");
        const QString over = s.home.Path() + QStringLiteral("over.bin");
        QVERIFY(WriteFile(limit, RandomBytes(CFileTransfer::kMaxFileSize, 1)));
        QVERIFY(WriteFile(over, RandomBytes(CFileTransfer::kMaxFileSize + 1, 2)));

        // A section length of 0 (or none) is refused before any dialog opens; a cancelled dialog
        // and a file one byte over 5 MiB are refused too. Nothing is added.
        const struct {
            QString length;
            QString answer;  // what the dialog answers (empty: cancel)
            QString message;
            int dialogs;
        } refusals[] = {{"0", limit, "请输入段长度", 0},
                        {"", limit, "请输入段长度", 0},
                        {"abc", limit, "请输入段长度", 0},
                        {"1024", "", "请选择文件", 1},
                        {"1024", over, "仅支持5M以内文件", 1}};
        for (const auto& r : refusals) {
            s.boxes.Clear();
            s.desktop.Clear();
            b.SetText(CFileTransfer::IdSectionLength, r.length);
            if (r.dialogs > 0) s.desktop.AnswerDialog(r.answer);
            b.Press(CFileTransfer::IdChoose);
            QCOMPARE(s.boxes.Texts(), QStringList{r.message});
            QCOMPARE(static_cast<int>(s.desktop.Dialogs().size()), r.dialogs);
        }
        s.desktop.Clear();
        QCOMPARE(b.grid.GetPropertyCount(), 0);

        // Exactly 5 MiB is taken. The attributes are computed on a worker thread: the UI thread
        // runs events meanwhile (with the toolbar disabled), the group comes afterwards.
        s.boxes.Clear();
        b.SetText(CFileTransfer::IdSectionLength, QStringLiteral("1000"));
        bool ranWhilePreparing = false;
        // The first event loop to run after the click is the one that waits for the worker.
        QTimer::singleShot(0, &b.page, [&] {
            ranWhilePreparing = !b.page.isEnabled() && b.File(QStringLiteral("limit.bin")) == nullptr;
        });
        Choose(s, limit);
        QVERIFY(ranWhilePreparing);
        QVERIFY(b.page.isEnabled());
        QCOMPARE(s.boxes.Texts(), QStringList());
        QCOMPARE(App::ReadSettingString(QStringLiteral("SectionLen"), QString()), QStringLiteral("1000"));
        CFilePropertyGridProperty* group = b.File(QStringLiteral("limit.bin"));
        QVERIFY(group != nullptr);
        QVERIFY(group->IsFile());
        const CZelFileQuery& file = group->GetFile();
        QCOMPARE(file.sectionCount, std::uint16_t{5243});  // 5,242,880 / 1000, the rest one more
        QCOMPARE(file.sections.back().size(), std::size_t{880 + 6});

        // The rows: names, values, only "文件性质" editable.
        const CPropertyGridProperty* attrs = group->FindSubItemByData(CFilePropertyGridProperty::kAttrGroup);
        QVERIFY(attrs != nullptr);
        QStringList rows;
        for (int i = 0; i < attrs->GetSubItemsCount(); ++i) {
            const CPropertyGridProperty* row = attrs->GetSubItem(i);
            rows << row->GetName() + QLatin1Char('=') + row->GetValue() + (row->IsEnabled() ? "*" : "");
        }
        QCOMPARE(rows, (QStringList{"文件段长度=1000", "文件性质=0*", "文件总段数=5243", "文件大小=5242880",
                                    "文件名称（ASCII）=limit.bin",
                                    QStringLiteral("总校验（CRC16 校验）=%1").arg(file.fileCrc)}));
        const CPropertyGridProperty* status = group->FindSubItemByData(CFilePropertyGridProperty::kStatusRow);
        QCOMPARE(status->GetName(), QStringLiteral("传输状态"));
        QCOMPARE(status->GetDescription(), QStringLiteral("文件传输状态"));
        QVERIFY(!status->IsEnabled());

        // The same file again: "文件已经存在！".
        Choose(s, limit);
        QCOMPARE(s.boxes.Texts(), QStringList{"文件已经存在！"});

        // "文件性质": a number up to 65535 becomes the file's nature; anything else is refused and
        // the row shows the nature again.
        auto* nature = static_cast<CDIPropertyGridProperty*>(
            group->FindSubItemByData(CFilePropertyGridProperty::kNatureRow, true));
        const struct {
            QString typed;
            QString shown;
            bool refused;
        } edits[] = {
            {"7", "7", false}, {"65536", "7", true}, {"-1", "7", true}, {"x", "7", true}, {"65535", "65535", false}};
        for (const auto& e : edits) {
            s.boxes.Clear();
            QObject::connect(
                &b.grid, &CSAPropertyGridCtrl::PropertyChanged, &b.page,
                [&](CPropertyGridProperty* p) {
                    b.transfer.OnFilePropertyChanged(static_cast<CDIPropertyGridProperty*>(p));
                },
                Qt::SingleShotConnection);
            QVERIFY(GuiTest::EditGridValue(b.grid, nature, e.typed));
            QCOMPARE(nature->GetValue(), e.shown);
            QCOMPARE(s.boxes.Texts(), e.refused ? QStringList{"值非法"} : QStringList());
        }
        QCOMPARE(group->GetFile().fileNature, std::uint16_t{65535});
    }

    void AFileReachesTheTerminalByteForByte() {
        SStation s;
        QVERIFY(s.Start({}));
        CBench& b = *s.bench;
        const QByteArray big = RandomBytes(100 * 1024, 3);
        const QByteArray small = RandomBytes(2500, 4);
        QVERIFY(WriteFile(s.home.Path() + QStringLiteral("firmware.bin"), big));
        QVERIFY(WriteFile(s.home.Path() + QStringLiteral("small.cfg"), small));
        b.SetText(CFileTransfer::IdSectionLength, QStringLiteral("1024"));
        Choose(s, s.home.Path() + QStringLiteral("firmware.bin"));
        QCOMPARE(s.boxes.Texts(), QStringList());
        CFilePropertyGridProperty* bigGroup = b.File(QStringLiteral("firmware.bin"));
        QVERIFY(bigGroup != nullptr);

        b.Press(CFileTransfer::IdSend);
        // One task for the file, run once, with an id from the link's own counter.
        QCOMPARE(bigGroup->GetTaskId(), CFileTransfer::kFirstTaskId);
        int commands = 0;
        QVERIFY(s.WithTask(bigGroup->GetTaskId(), [&](CWorkTask& task) {
            QCOMPARE(task.exetimes, 1);
            QCOMPARE(task.enable, 1);
            commands = static_cast<int>(task.m_vecCmds.size());
            const SCmd& cmd = task.m_vecCmds.front();
            QCOMPARE(cmd.afn, std::uint8_t{0x0F});
            QCOMPARE(cmd.confirm, 1);
            QCOMPARE(cmd.sendnotify, 1);
            QVERIFY(cmd.addidata == bigGroup->GetFile().GetFileAttrStream());
        }));
        QCOMPARE(commands, 101);  // the start and 100 sections
        // Sending again while the transfer runs adds nothing.
        b.Press(CFileTransfer::IdSend);
        QCOMPARE(s.boxes.Texts(), QStringList{"文件已经在传送！"});
        QCOMPARE(bigGroup->GetTaskId(), CFileTransfer::kFirstTaskId);

        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(s.Received(QStringLiteral("firmware.bin"))), 120000);
        QVERIFY(ReadFile(s.Received(QStringLiteral("firmware.bin"))) == big);
        // The task ran once and is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!s.WithTask(bigGroup->GetTaskId(), [](CWorkTask&) {}), 20000);
        CheckProgress(b, QStringLiteral("文件(firmware.bin)"), 100);
        QCOMPARE(s.boxes.Texts(), QStringList{"文件已经在传送！"});

        // "重传": both ends included; an end at the section count is refused, as is an end below the
        // start or an empty edit.
        const struct {
            QString first;
            QString last;
            QString message;
        } ranges[] = {{"5", "3", "请输入合法段号范围！"},
                      {"", "3", "请输入合法段号范围！"},
                      {"0", "", "请输入合法段号范围！"},
                      {"-1", "3", "请输入合法段号范围！"},
                      {"0", "100", "文件：firmware.bin 结束段号超出总段数!"}};
        for (const auto& r : ranges) {
            s.boxes.Clear();
            b.SetText(CFileTransfer::IdFirstSection, r.first);
            b.SetText(CFileTransfer::IdLastSection, r.last);
            b.Press(CFileTransfer::IdResend);
            QCOMPARE(s.boxes.Texts(), QStringList{r.message});
        }
        QCOMPARE(bigGroup->GetTaskId(), CFileTransfer::kFirstTaskId);  // no task was added
        // A valid range: the task holds the sections from the start to the end, both included.
        s.boxes.Clear();
        b.statuses.clear();
        b.SetText(CFileTransfer::IdFirstSection, QStringLiteral("97"));
        b.SetText(CFileTransfer::IdLastSection, QStringLiteral("99"));
        b.Press(CFileTransfer::IdResend);
        QCOMPARE(s.boxes.Texts(), QStringList());
        const CPropertyGridProperty* range = bigGroup->FindSubItemByData(CFilePropertyGridProperty::kRangeGroup);
        QVERIFY(range != nullptr);
        QCOMPARE(range->GetName(), QStringLiteral("文件段内容"));
        QCOMPARE(range->GetSubItem(0)->GetName() + range->GetSubItem(0)->GetValue(), QStringLiteral("起始段号97"));
        QCOMPARE(range->GetSubItem(1)->GetName() + range->GetSubItem(1)->GetValue(), QStringLiteral("结束段号99"));
        QCOMPARE(bigGroup->GetTaskId(), CFileTransfer::kFirstTaskId + 1);
        std::vector<int> numbers;
        QVERIFY(s.WithTask(bigGroup->GetTaskId(), [&](CWorkTask& task) {
            for (const SCmd& cmd : task.m_vecCmds) numbers.push_back(cmd.data[6] | (cmd.data[7] << 8));
        }));
        QCOMPARE(numbers, (std::vector<int>{97, 98, 99}));
        QTRY_VERIFY_WITH_TIMEOUT(!s.WithTask(bigGroup->GetTaskId(), [](CWorkTask&) {}), 30000);
        QStringList resent;
        for (const QString& status : b.statuses["文件(firmware.bin)"])
            if (status.startsWith(QStringLiteral("段传输"))) resent << status.section(QLatin1Char('('), 0, 0);
        QCOMPARE(resent, (QStringList{"段传输：97段", "段传输：98段", "段传输：99段"}));
        QVERIFY(b.Status(QStringLiteral("firmware.bin")).startsWith(QStringLiteral("成功，全部肯定确认")));

        // A query over the whole file finds nothing missing, so there is nothing to resend.
        s.boxes.Clear();
        b.SetText(CFileTransfer::IdFirstSection, QStringLiteral("0"));
        b.SetText(CFileTransfer::IdLastSection, QStringLiteral("99"));
        b.Press(CFileTransfer::IdQuery);
        QCOMPARE(b.Status(QStringLiteral("firmware.bin")), QStringLiteral("文件查询"));
        QTRY_COMPARE_WITH_TIMEOUT(s.boxes.Texts(), QStringList{"未查询到未成功段号"}, 20000);
        QCOMPARE(FailedCount(bigGroup), QStringLiteral("0"));
        s.boxes.Clear();
        b.Press(CFileTransfer::IdResendFailed);
        QCOMPARE(s.boxes.Texts(), QStringList{"没找到失败段！"});

        // A second file for the same link: both are sent again, each task with the next id, and
        // each group follows its own frames.
        s.boxes.Clear();
        b.statuses.clear();
        Choose(s, s.home.Path() + QStringLiteral("small.cfg"));
        CFilePropertyGridProperty* smallGroup = b.File(QStringLiteral("small.cfg"));
        QVERIFY(smallGroup != nullptr);
        QFile::remove(s.Received(QStringLiteral("firmware.bin")));
        b.Press(CFileTransfer::IdSend);
        QCOMPARE(s.boxes.Texts(), QStringList());
        QCOMPARE(bigGroup->GetTaskId(), CFileTransfer::kFirstTaskId + 2);
        QCOMPARE(smallGroup->GetTaskId(), CFileTransfer::kFirstTaskId + 3);
        QTRY_VERIFY_WITH_TIMEOUT(!s.WithTask(bigGroup->GetTaskId(), [](CWorkTask&) {}) &&
                                     !s.WithTask(smallGroup->GetTaskId(), [](CWorkTask&) {}),
                                 120000);
        QVERIFY(ReadFile(s.Received(QStringLiteral("firmware.bin"))) == big);
        QVERIFY(ReadFile(s.Received(QStringLiteral("small.cfg"))) == small);
        CheckProgress(b, QStringLiteral("文件(firmware.bin)"), 100);
        CheckProgress(b, QStringLiteral("文件(small.cfg)"), 3);
        QCOMPARE(s.boxes.Texts(), QStringList());

        const QString picture = GuiTest::PictureFolder(s.home.Path()) + QStringLiteral("file-transfer.png");
        QVERIFY(GuiTest::SaveWidgetPicture(&b.grid, picture));
    }

    void LostSectionsAreQueriedAndResent() {
        SStation s;
        QVERIFY(s.Start({QStringLiteral("--lose-sections"), QStringLiteral("0.08"), QStringLiteral("--seed"),
                         QStringLiteral("5")}));
        CBench& b = *s.bench;
        const QByteArray bytes = RandomBytes(100 * 1024, 6);
        const QString name = QStringLiteral("lossy.bin");
        QVERIFY(WriteFile(s.home.Path() + name, bytes));
        b.SetText(CFileTransfer::IdSectionLength, QStringLiteral("1024"));
        Choose(s, s.home.Path() + name);
        CFilePropertyGridProperty* group = b.File(name);
        QVERIFY(group != nullptr);
        b.Press(CFileTransfer::IdSend);

        // The terminal loses a section: the transfer waits for its confirmation. "停止" removes
        // the task.
        const int lost = WaitForLostSection(b, name, 25000);
        QVERIFY(lost >= 0);
        const int task = group->GetTaskId();
        QVERIFY(s.WithTask(task, [](CWorkTask&) {}));
        b.Press(CFileTransfer::IdStop);
        QVERIFY(!s.WithTask(task, [](CWorkTask&) {}));
        QCOMPARE(s.boxes.Texts(), QStringList());

        // The query lists the lost section and the ones never sent, in the group's rows.
        b.SetText(CFileTransfer::IdFirstSection, QStringLiteral("0"));
        b.SetText(CFileTransfer::IdLastSection, QStringLiteral("99"));
        b.Press(CFileTransfer::IdQuery);
        QTRY_VERIFY_WITH_TIMEOUT(!FailedCount(group).isEmpty(), 20000);
        const QStringList failed = Failed(group);
        QVERIFY2(!failed.isEmpty(), qPrintable(FailedCount(group)));
        const int firstMissing = failed.first().toInt();
        // (A confirmation slower than the wait above would mean the section after it is first.)
        QVERIFY2(firstMissing == lost || firstMissing == lost + 1, qPrintable(failed.join(',')));
        QStringList expected;
        for (int i = firstMissing; i < 100; ++i) expected << QString::number(i);
        QCOMPARE(failed, expected);
        QCOMPARE(FailedCount(group), QString::number(expected.size()));
        const CPropertyGridProperty* list = group->FindSubItemByData(CFilePropertyGridProperty::kFailedGroup, true);
        QCOMPARE(list->GetName(), QStringLiteral("未成功接收的段号列表"));
        QCOMPARE(list->GetSubItem(1)->GetName(), QStringLiteral("未成功接收的段号0"));
        QVERIFY(!QFile::exists(s.Received(name)));

        // "失败重传" sends them; sections lost on the way are sent again by the engine once their
        // confirmation is overdue (the test moves the engine clock on instead of waiting).
        b.Press(CFileTransfer::IdResendFailed);
        QCOMPARE(s.boxes.Texts(), QStringList());
        for (int round = 0; round < 40 && !QFile::exists(s.Received(name)); ++round)
            if (WaitForLostSection(b, name, 5000) >= 0) b.GetRule()->GetClock().Advance(31);
        QVERIFY(QFile::exists(s.Received(name)));
        QVERIFY(ReadFile(s.Received(name)) == bytes);

        // A second query reports none.
        QTRY_VERIFY_WITH_TIMEOUT(!s.WithTask(group->GetTaskId(), [](CWorkTask&) {}), 20000);
        b.Press(CFileTransfer::IdQuery);
        QTRY_VERIFY_WITH_TIMEOUT(s.boxes.Texts().contains(QStringLiteral("未查询到未成功段号")), 20000);
        QCOMPARE(FailedCount(group), QStringLiteral("0"));
        QCOMPARE(Failed(group), QStringList());

        // "清空文件" stops what runs and clears the grid through the workbench's clear command.
        b.Press(CFileTransfer::IdSend);
        QVERIFY(s.WithTask(group->GetTaskId(), [](CWorkTask&) {}));
        const int last = group->GetTaskId();
        b.Press(CFileTransfer::IdClearFiles);
        QVERIFY(!s.WithTask(last, [](CWorkTask&) {}));
        QCOMPARE(b.clears, 1);
        QCOMPARE(b.grid.GetPropertyCount(), 0);
        // With no file group left the commands say so.
        s.boxes.Clear();
        for (int id : {727, 725, 726, 729}) b.Press(id);
        QCOMPARE(s.boxes.Texts(), QStringList(4, QStringLiteral("没有找到要传输的文件！")));
        s.boxes.Clear();
        b.Press(CFileTransfer::IdSend);
        QCOMPARE(s.boxes.Texts(), QStringList{"未选择文件！"});
    }
};

VARDEKO_GUI_TEST_MAIN(FileTransferTest)
#include "FileTransferTest.moc"
