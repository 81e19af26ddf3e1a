/*
 * Builds a settings grid of three groups from the stored settings and turns each edit into a call
 * on the rule engine plus a stored setting. The engine comes from SetRule, or else from the
 * nearest CMainFrame among the pane's ancestors, and is looked up again on every edit. The link
 * type goes to that frame instead of the engine. Yes/no rows and confirmation rows go through one
 * table of member-function setters; every other row goes through a switch on its id. A failed
 * write raises a warning, but the engine has already taken the value by then.
 */
#include "app/CPropertiesWnd.h"

#include <QVBoxLayout>

#include "app/AppUtil.h"
#include "app/CMainFrame.h"
#include "app/widgets/CSAPropertyGridCtrl.h"
#include "codec/CBaseDataType.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "rule/CZelRule.h"

namespace {

using Row = CPropertyGridProperty;

// Index 0 is the default when a confirmation key is missing, and the list offers all three in this
// order. The settings keep the text itself, not its index.
const char* const kConfirmTexts[] = {"确认", "否认", "不响应"};

// Rows whose value goes unchecked to a setter of the rule engine as a number: yes/no rows (stored
// as 0 or 1) and confirmation policies (stored as their text).
struct SNumberSetting {
    // Flag rows give the engine 1 or 0 from the row's yes/no state and store "1" or "0". Confirm
    // rows give it CZelRule::ConfirmTypeFromText of the row text and store that text unchanged.
    enum Form { Flag, Confirm };
    int id;
    const char* key;
    void (CZelRule::*set)(int);
    Form form;
};

// A row id listed here is handled wholly by the table loop in OnPropertyChanged and never reaches
// its switch. Only the first matching entry runs, because the loop returns after it.
const SNumberSetting kNumberSettings[] = {
    {CPropertiesWnd::IdTpv, "Tpv", &CZelRule::SetTPV, SNumberSetting::Flag},
    {CPropertiesWnd::IdTpType, "TpType", &CZelRule::SetTpType, SNumberSetting::Flag},
    {CPropertiesWnd::IdFcv, "Fcv", &CZelRule::SetFCV, SNumberSetting::Flag},
    {CPropertiesWnd::IdClientLogin, "ClientLogin", &CZelRule::SetTCPClientLogin, SNumberSetting::Flag},
    {CPropertiesWnd::IdLoginType, "LoginType", &CZelRule::SetLoginConfirmType, SNumberSetting::Confirm},
    {CPropertiesWnd::IdAlarmType, "AlarmType", &CZelRule::SetAlarmConfirmType, SNumberSetting::Confirm},
    {CPropertiesWnd::IdTaskType, "TaskType", &CZelRule::SetTaskConfirmType, SNumberSetting::Confirm},
    {CPropertiesWnd::IdHeartBeatType, "HeartBeatType", &CZelRule::SetHeartBeatConfirmType, SNumberSetting::Confirm},
};

// The names, descriptions and options in this file are UTF-8 literals, so each one passes through
// here before it reaches the grid.
QString Utf8(const char* text) {
    return QString::fromUtf8(text);
}

// The id becomes the row's item data, which FindRow searches by and OnPropertyChanged dispatches
// on.
Row* TextRow(const char* name, const QString& value, const char* description, int id) {
    return new Row(Utf8(name), value, Utf8(description), static_cast<Row::ItemData>(id));
}

Row* YesNoRow(const char* name, bool value, const char* description, int id) {
    return new Row(Utf8(name), Row::YesNo(value), Utf8(description), static_cast<Row::ItemData>(id));
}

// A pick list: the options are added in the order given and free editing is turned off. The
// starting value is whatever was stored, even if it matches no option.
Row* ListRow(const char* name, const QString& value, const char* description, int id,
             std::initializer_list<const char*> options) {
    Row* row = TextRow(name, value, description, id);
    for (const char* option : options) row->AddOption(Utf8(option));
    row->AllowEdit(false);
    return row;
}

// A fresh settings file therefore starts every confirmation row at the first confirmation text.
Row* ConfirmRow(const char* name, const char* key, const char* description, int id) {
    const QString value = App::ReadSettingString(Utf8(key), Utf8(kConfirmTexts[0]));
    return ListRow(name, value, description, id, {kConfirmTexts[0], kConfirmTexts[1], kConfirmTexts[2]});
}

}  // namespace

CPropertiesWnd::CPropertiesWnd(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CPropertiesWnd"));
    m_pGrid = new CSAPropertyGridCtrl(this);
    m_pGrid->EnableHeaderCtrl(false);
    m_pGrid->EnableDescriptionArea(true);
    m_pGrid->MarkModifiedProperties(true);
    m_pGrid->SetAccessibleNames(QStringLiteral("参数属性"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pGrid);
    InitPropList();
    connect(m_pGrid, &CSAPropertyGridCtrl::PropertyChanged, this,
            [this](CPropertyGridProperty* row) { OnPropertyChanged(row); });
}

CPropertiesWnd::~CPropertiesWnd() = default;

CPropertyGridProperty* CPropertiesWnd::FindRow(int id) const {
    return m_pGrid->FindItemByData(static_cast<Row::ItemData>(id));
}

// Flag rows read their key as an integer and show yes for any non-zero value. Their defaults
// differ: Tpv starts at no, while TpType, Fcv and ClientLogin start at yes.
void CPropertiesWnd::InitPropList() {
    auto* service = new Row(QStringLiteral("服务参数"));
    service->AddSubItem(ListRow("链路方式", App::ReadSettingString(QStringLiteral("LinkType"), QStringLiteral("TCP")),
                                "链路方式：TCP或UDP，改变需重启服务器", IdLinkType, {"TCP", "UDP"}));
    m_pGrid->AddProperty(service);

    auto* protocol = new Row(QStringLiteral("规约参数"));
    QString stationAddr = App::ReadSettingString(QStringLiteral("StationAddr"), QStringLiteral("1"));
    // A key that is present but empty also falls back to address 1.
    if (stationAddr.isEmpty()) stationAddr = QStringLiteral("1");
    protocol->AddSubItem(TextRow("主站地址A3", stationAddr,
                                 "设置主站地址A3 1~250个主站地址MSA，251~255地址保留给主站使用", IdStationAddr));
    // The default code is the text of a freshly made 16-byte CCommDataType, the same codec that
    // checks a typed code later.
    const QString zeroPwd = App::FromTString(CCommDataType(16).GetString());
    protocol->AddSubItem(TextRow("消息验证码PW", App::ReadSettingString(QStringLiteral("Pwd"), zeroPwd),
                                 "消息认证码字段PW用于重要下行报文中，由16字节组成", IdPwd));
    protocol->AddSubItem(TextRow("区域码", App::ReadSettingString(QStringLiteral("AreaCode"), QStringLiteral("440100")),
                                 "默认区域码，用于UDP等，仅在连接时设置为默认区域码", IdAreaCode));

    auto* timeLabel = new Row(QStringLiteral("启动帧发送时标获取方式"));
    timeLabel->AddSubItem(
        YesNoRow("时间标签TPV", App::ReadSettingInt(QStringLiteral("Tpv"), 0) != 0, "报文是否带时间标签", IdTpv));
    timeLabel->AddSubItem(YesNoRow("自动取发送时间", App::ReadSettingInt(QStringLiteral("TpType"), 1) != 0,
                                   "取报文发送当前时标", IdTpType));
    // The default time is the text that a CLTime of kind TIME_DHMS gives when the grid is built.
    const QString nowLabel = App::FromTString(CLTime(CLTime::TIME_DHMS, 1).GetString());
    timeLabel->AddSubItem(TextRow("输入发送时标", App::ReadSettingString(QStringLiteral("TPTime"), nowLabel),
                                  "日时分秒，格式：16 10:23:23", IdTpTime));
    timeLabel->AddSubItem(TextRow("传输延时时间(分)",
                                  App::ReadSettingString(QStringLiteral("TPDelay"), QStringLiteral("0")),
                                  "允许传输延时时间为“0”，则从动站不进行上述两项的判断", IdTpDelay));
    protocol->AddSubItem(timeLabel);

    protocol->AddSubItem(
        YesNoRow("FCV是否有效", App::ReadSettingInt(QStringLiteral("Fcv"), 1) != 0, "帧计数位FCV是否有效", IdFcv));
    protocol->AddSubItem(YesNoRow("TCP连接是否要登录", App::ReadSettingInt(QStringLiteral("ClientLogin"), 1) != 0,
                                  "TCP连接方式是否需要登录", IdClientLogin));
    m_pGrid->AddProperty(protocol);

    auto* test = new Row(QStringLiteral("规约测试参数"));
    test->AddSubItem(ConfirmRow("终端登录确认", "LoginType", "终端登录是否确认", IdLoginType));
    test->AddSubItem(ConfirmRow("终端心跳确认", "HeartBeatType", "终端心跳是否确认", IdHeartBeatType));
    test->AddSubItem(ConfirmRow("终端告警确认", "AlarmType", "终端主动上送告警是否确认", IdAlarmType));
    test->AddSubItem(ConfirmRow("终端任务确认", "TaskType", "终端主动上送任务是否确认", IdTaskType));
    m_pGrid->AddProperty(test);

    m_pGrid->ExpandAll(true);
}

// Returns null when neither SetRule nor an ancestor frame supplies an engine. OnPropertyChanged
// then ignores the edit entirely and stores nothing.
CZelRule* CPropertiesWnd::Rule() const {
    if (m_pRule != nullptr) return m_pRule;
    CMainFrame* frame = MainFrame();
    return frame != nullptr ? frame->GetRule() : nullptr;
}

// The pane is made with the frame as parent and moves into a docking pane of the frame later.
CMainFrame* CPropertiesWnd::MainFrame() const {
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget())
        if (auto* frame = qobject_cast<CMainFrame*>(w)) return frame;
    return nullptr;
}

// Only the link-type case uses the result, to decide on the restart hint. The other rows store and
// move on whether or not the write succeeded.
bool CPropertiesWnd::Store(const QString& key, const QString& text) {
    if (App::WriteSettingString(key, text)) return true;
    App::MessageBox(this,
                    QStringLiteral("参数保存失败，请检查配置文件%1是否可写").arg(App::FromTString(GetSettingsPath())),
                    QString(), QMessageBox::Ok, QMessageBox::Warning);
    return false;
}

// A flag is stored as "1" or "0", the form that InitPropList reads back as an integer.
bool CPropertiesWnd::StoreFlag(const QString& key, bool value) {
    return Store(key, QString::number(value ? 1 : 0));
}

void CPropertiesWnd::Refuse(const QString& message) {
    App::MessageBox(this, message, QString(), QMessageBox::Ok, QMessageBox::Warning);
}

// Checks, effect and stored form by row. A refusal stores nothing and leaves the typed text in the
// row, so the user sees what was refused.
void CPropertiesWnd::OnPropertyChanged(CPropertyGridProperty* row) {
    CZelRule* rule = Rule();
    if (rule == nullptr || row == nullptr) return;
    const QString text = row->GetValue();
    // Ids found neither in the table nor in the switch reach the default case and change nothing.
    const int id = static_cast<int>(row->GetData());
    for (const SNumberSetting& setting : kNumberSettings) {
        if (setting.id != id) continue;
        const QString key = QString::fromUtf8(setting.key);
        if (setting.form == SNumberSetting::Flag) {
            (rule->*setting.set)(row->GetBool() ? 1 : 0);
            StoreFlag(key, row->GetBool());
        } else {
            (rule->*setting.set)(CZelRule::ConfirmTypeFromText(App::ToTString(text)));
            Store(key, text);
        }
        return;
    }
    switch (id) {
        case IdStationAddr: {
            // Negative and non-numeric texts are refused like 251 to 255: a negative number would
            // wrap to an address of the master station's own tasks.
            bool ok = false;
            const QString trimmed = text.trimmed();
            // Example: " 12 " trims to "12" and passes, and "12" is then what the row shows and
            // the file stores. "251", "-3" and "12a" are all refused, with the row left as typed.
            // Every value from 0 to 250 passes this check.
            const int value = trimmed.toInt(&ok, 10);
            if (!ok || value < 0 || value > 250) {
                Refuse(QStringLiteral("主站地址用户设置范围为1-250。251-255地址范围保留给主站任务使用！"));
                return;
            }
            rule->SetStationAddr(static_cast<unsigned char>(value));
            row->SetValue(trimmed);
            Store(QStringLiteral("StationAddr"), trimmed);
            break;
        }
        case IdPwd: {
            // Typed most significant byte first; the rule engine takes the bytes in the order typed.
            CCommDataType codec(16);
            codec.SetString(App::ToTString(text));
            // Only a text the codec accepts is switched to endian 0, and validity is checked again
            // afterwards, so a failure in either step refuses the code.
            if (codec.IsValid()) codec.SetEndian(0);
            if (!codec.IsValid()) {
                Refuse(QStringLiteral("认证码无效"));
                return;
            }
            rule->SetPwd(codec.GetData());
            // Back at endian 1, the codec's own rendering of the code, not the raw typed text, is
            // what the row shows and the file keeps.
            codec.SetEndian(1);
            const QString normalised = App::FromTString(codec.GetString());
            row->SetValue(normalised);
            Store(QStringLiteral("Pwd"), normalised);
            break;
        }
        case IdTpTime: {
            // This follows the same pattern as the code: parse with the TIME_DHMS codec, refuse
            // the text if it is invalid, and otherwise pass the data to the engine and replace the
            // row text with the codec's text.
            CLTime codec(CLTime::TIME_DHMS, 1);
            codec.SetString(App::ToTString(text));
            if (!codec.IsValid()) {
                Refuse(QStringLiteral("时标无效"));
                return;
            }
            rule->SetTPTime(codec.GetData());
            const QString normalised = App::FromTString(codec.GetString());
            row->SetValue(normalised);
            Store(QStringLiteral("TPTime"), normalised);
            break;
        }
        case IdTpDelay:
            // No check is made here: TextToInt's result is cut to a byte for the engine, while the
            // text as typed is stored.
            rule->SetTPTDelay(static_cast<unsigned char>(TextToInt(App::ToTString(text))));
            Store(QStringLiteral("TPDelay"), text);
            break;
        case IdAreaCode:
            // Also unchecked: the 64-bit conversion is narrowed to unsigned long for the engine,
            // and the typed text is stored.
            rule->SetAreaCode(static_cast<unsigned long>(TextToInt64(App::ToTString(text))));
            Store(QStringLiteral("AreaCode"), text);
            break;
        case IdLinkType:
            // Takes effect at the next start of the listen server or of an outgoing link.
            if (CMainFrame* frame = MainFrame())
                frame->SetLinkType(text == QLatin1String("TCP") ? CMainFrame::LinkTcp : CMainFrame::LinkUdp);
            // The restart hint appears only when the write succeeded, since a failed write has
            // already shown its own warning.
            if (Store(QStringLiteral("LinkType"), text)) App::MessageBox(this, QStringLiteral("请重新启动服务"));
            break;
        default:
            break;
    }
}
