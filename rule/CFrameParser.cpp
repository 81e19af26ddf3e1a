#include "rule/CFrameParser.h"

#include "catalog/CDataSetManager.h"
#include "rule/CDataTypeFactory.h"
#include "rule/DescFormat.h"
#include "rule/ZelProtocol.h"

#include <algorithm>
#include <climits>

namespace {

// ---- Texts of the description, declared once. ----

constexpr const wchar_t* kTextInvalid = L"无效";
constexpr const wchar_t* kTextUnknown = L"未知";
constexpr const wchar_t* kTextUndefined = L"未定义";

// Link fields.
constexpr const wchar_t* kDescTitle = L"<h3>报文解析详情</h3><br><hr color=blue><br>";
constexpr const wchar_t* kDescLength = L"数据长度:<font color=blue>【%d】</font>";
constexpr const wchar_t* kDescCtrl =
    L"功能码:<font color=blue>【%d(%ls)】</font> 方向:<font color=blue>【%d】</font> 启动:<font "
    L"color=blue>【%d】</font> "
    L"计数有效位:<font color=blue>【%d】</font> 【%ls】:<font color=blue>【%d】</font><br>";
constexpr const wchar_t* kLabelAcd = L"请求访问";
constexpr const wchar_t* kLabelFcb = L"帧计数";
constexpr const wchar_t* kDescAddr =
    L"区域码:<font color=blue>【%ls】</font> 终端地址:<font color=blue>【%ls(%06X)】</font> "
    L"主站地址:<font color=blue>【%d】</font><br>";
constexpr const wchar_t* kDescAfn = L"AFN:<font color=blue>【%d(%ls)】</font><br>";
constexpr const wchar_t* kDescSeq =
    L"时标:<font color=blue>【%d】</font> 首位:<font color=blue>【%d】</font> 末位:<font color=blue>【%d】</font> "
    L"请求确认(Con):<font color=blue>【%d】</font> 帧序号:<font color=blue>【%d】</font><br><hr color=blue><br>";
constexpr const wchar_t* kDescPassword = L"密码:<font color=blue>【%ls】</font><br>";
constexpr const wchar_t* kDescTimeLabel = L"启动帧发送时标:<font color=blue>【%ls(%ls)】</font><br>";
constexpr const wchar_t* kDescDelay = L"允许发送传输延时时间:<font color=blue>【%d】</font>分<br>";
constexpr const wchar_t* kDescChecksum = L"<br>校验和:<font color=blue>【%02X】</font><br><hr color=blue>";

// Data units.
constexpr const wchar_t* kSeparator = L"<hr color=blue>";
constexpr const wchar_t* kPoint = L"信息点:<font color=blue>【%ls(%ls)】</font><br>";
constexpr const wchar_t* kDiUnbound = L"数据标识:<font color=blue>【%08X(未绑定配置)】</font><br>";
constexpr const wchar_t* kDiNotConfigured = L"数据标识:<font color=blue>【%08X(未配置)】</font><br>";
constexpr const wchar_t* kDiNamed = L"数据标识:<font color=blue>【%08X(%ls)】</font><br>";
constexpr const wchar_t* kDataByte = L"数据:<font color=blue>【%02X(%ls)】</font><br>";
constexpr const wchar_t* kDataMissing = L"数据:<font color=blue>【无效数据】</font><br>";
constexpr const wchar_t* kDataNotReadable = L"数据:<font color=blue>【%ls(无效数据)】</font><br>";
constexpr const wchar_t* kAllConfirmed = L"全部肯定";
constexpr const wchar_t* kAllDenied = L"全部否定";
constexpr const wchar_t* kEmptyNamed =
    L"数据标识:<font color=blue>【%08X(%ls)】</font> 数据:<font color=blue>没有数据</font><br>";
constexpr const wchar_t* kEmptyNotConfigured =
    L"数据标识:<font color=blue>【%08X(未配置)】</font> 数据:<font color=blue>没有数据</font><br>";
constexpr const wchar_t* kStartTime = L"起始时间:<font color=blue>【%ls(%ls)】</font><br>";
constexpr const wchar_t* kEndTime = L"结束时间:<font color=blue>【%ls(%ls)】</font><br>";
constexpr const wchar_t* kDensity = L"时间密度:<font color=blue>【%ls(%ls)】</font><br>";
constexpr const wchar_t* kHistoryPoint = L"数据【%d】<br>：";
constexpr const wchar_t* kLabelDataTime = L"数据时间";
constexpr const wchar_t* kLabelOccurTime = L"发生时间";
constexpr const wchar_t* kParamChangeDi = L"数据标识:<font color=blue>【%08X(参数变更事件)】</font><br>";
constexpr const wchar_t* kChangedNamed = L"%ls:<font color=blue>【%ls(%ls)】</font><br>";
constexpr const wchar_t* kChangedDi = L"数据标识DI:<font color=blue>【%ls(%ls)】</font><br>";
constexpr const wchar_t* kChangedDiBad = L"数据标识DI:<font color=blue>【%ls(无效解析)】</font><br>";

// Catalogue items.
constexpr const wchar_t* kLabel = L"%ls:";
constexpr const wchar_t* kIndexedName = L"%ls%d";
constexpr const wchar_t* kValue = L"<font color=blue>【%ls(%ls)】</font><br>";
constexpr const wchar_t* kValueUnreadable = L"<font color=blue>【%ls(无效解析)】</font><br>";
constexpr const wchar_t* kLengthShort = L"<font color=blue>【%ls(数据长度不匹配(长度要求:%d)】</font><br>";
constexpr const wchar_t* kCount = L"<font color=blue>【%02X(%d)】</font><br>";
constexpr const wchar_t* kNamedValue = L"%ls:<font color=blue>【%ls(%ls)】</font><br>";
constexpr const wchar_t* kNamedUnreadable = L"%ls:<font color=blue>【%ls(无效解析)】</font><br>";
constexpr const wchar_t* kBitGroup = L"%ls<font color=blue>【%ls】</font><br>";
constexpr const wchar_t* kBitValue = L"%ls<font color=blue>【%ls(%ls)】</font><br>";
constexpr const wchar_t* kBitUnreadable = L"%ls<font color=blue>【%ls(无效解析)】</font><br>";
constexpr const wchar_t* kNoItems = L" <font color=blue>没有数据体</font><br>";
constexpr const wchar_t* kNoItemsBytesLeft = L" <font color=blue>【%ls(没有找到对应配置项)】</font><br>";
constexpr const wchar_t* kTime = L"%ls:<font color=blue>【%ls(%ls)】</font><br>";
constexpr const wchar_t* kTimeWrong = L"%ls:<font color=blue>【%ls(时间错误)】</font><br>";

// Task data.
constexpr const wchar_t* kTaskDi = L"数据标识:<font color=blue>【%08X(普通任务%d)】</font><br>";
constexpr const wchar_t* kRecordHead = L"任务数据【%d】：<br>数据结构方式:<font color=blue>【%02X(%ls)】</font><br>";
constexpr const wchar_t* kModeSelfDescribing = L"自描述方式";
constexpr const wchar_t* kModeTaskDefined = L"任务定义方式";
constexpr const wchar_t* kGroupCount = L"数据组数（n×m）:<font color=blue>【%ls(%d)】</font><br>";
constexpr const wchar_t* kGroupCountBad = L"数据组数（n×m）:<font color=blue>【%ls(无效解析)】</font><br>";
constexpr const wchar_t* kMeasuringPoint = L"测量点:<font color=blue>【%ls(%ls)】</font><br>";
constexpr const wchar_t* kParamsMissing = L"任务数据与任务参数不匹配:<font color=blue>【%ls(无效解析)】</font><br>";
constexpr const wchar_t* kNoDataItems = L"数据:<font color=blue>【%08X(未配置数据项)】</font><br>";

constexpr const wchar_t* kErrorNames[] = {
    L"正确",       L"中继命令没有返回", L"设置内容非法",   L"密码权限不足",
    L"无此数据项", L"命令时间失效",     L"目标地址不存在", L"校验失败",
};
constexpr const wchar_t* kErrorUnknown = L"未知错误";

constexpr const wchar_t* kDensityNames[] = {
    L"实际数据间隔", L"1分钟", L"5分钟", L"15分钟", L"30分钟", L"60分钟", L"1日", L"1月",
};
constexpr const wchar_t* kDensitySpare = L"备用";

// Reader kinds by direction and AFN, searched in row order.
struct SAfnKind {
    int dir;
    std::uint8_t afn;
    int kind;
};
constexpr SAfnKind kAfnKinds[] = {
    {1, ZelFrame::kAfnAuthenticate, 1}, {1, ZelFrame::kAfnWriteParam, 2}, {0, ZelFrame::kAfnReadParam, 3},
    {0, ZelFrame::kAfnReadCurrent, 3},   {0, ZelFrame::kAfnReadHistory, 5}, {0, ZelFrame::kAfnReadEvent, 4},
    {0, ZelFrame::kAfnReadTask, 5},      {0, ZelFrame::kAfnReadAlarm, 4},
};

using ZelFrame::kDiFirstTask;
using ZelFrame::kDiLastTask;
using ZelFrame::kDiParamChangeEvent;
using ZelFrame::kDiTaskBase;

// Frame offsets of the fixed user data.
constexpr std::size_t kOffCtrl = 6;
constexpr std::size_t kOffAddr = 7;
constexpr std::size_t kOffMsa = 13;
constexpr std::size_t kOffAfn = 14;
constexpr std::size_t kOffSeq = 15;
constexpr std::size_t kOffDa = 16;
constexpr std::size_t kOffDi = 18;
constexpr std::size_t kOffData = 22;
constexpr std::size_t kMinFrame = 22;

// ---- Consuming the rest of a data unit from the front. ----

bstring TakeFront(bstring& rest, std::size_t count) {
    if (count > rest.size()) count = rest.size();
    bstring taken(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(count));
    rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(count));
    return taken;
}

std::uint32_t ReadU32(const bstring& bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// A DA read from the front of the rest, shown as the point line.
void AppendPointLine(bstring& rest, tstring& out, const wchar_t* format) {
    CDA da;
    da.SetData(TakeFront(rest, 2), 0);
    AppendFormat(out, format, {da.GetDataStream(), da.GetString()});
}

// The value of a data-reference item: its text read as up to 8 hex digits (rightmost least
// significant; each character counts as code - 48 up to '@', else code - 55, low 4 bits kept).
std::uint32_t HexTextToDi(const tstring& text) {
    if (text.empty() || text.size() > 8) return 0;
    std::uint32_t value = 0;
    for (wchar_t c : text) {
        const std::uint32_t digit = static_cast<std::uint32_t>(c <= 64 ? c - 48 : c - 55) & 0x0F;
        value = (value << 4) | digit;
    }
    return value;
}

int ItemSize(const DataSetItem& item) {
    return item.GetSize();
}

// Decodes A1 and A2 (frame bytes 7 to 12) into `addr`; false when the codec refuses them. The
// address decode runs the BCD codec, by far the costliest step of a link-field decode, while the
// frames of a link all carry the same address: the last address decoded on this thread is kept and
// copied when the same six bytes come again (the decode depends on the bytes alone).
bool DecodeAddress(const bstring& frame, CAddrType& addr) {
    struct SLastAddress {
        bool bFilled = false;
        std::uint8_t bytes[6] = {};
        CAddrType addr;
    };
    thread_local SLastAddress last;
    const std::uint8_t* bytes = frame.data() + kOffAddr;
    if (last.bFilled && std::equal(bytes, bytes + 6, last.bytes)) {
        addr = last.addr;
        return true;
    }
    addr.SetData(bstring(bytes, 6), 0);
    if (!addr.IsValid()) return false;
    std::copy(bytes, bytes + 6, last.bytes);
    last.addr = addr;
    last.bFilled = true;
    return true;
}

}  // namespace

// ======================================================================================
// Decode of the link fields
// ======================================================================================

// An empty address built once: the default constructor encodes area 0 through the BCD codec, which
// costs more than the whole decode of the other link fields; copying the result is cheap.
const CAddrType& EmptyAddress() {
    static const CAddrType empty;
    return empty;
}

CFrameParser::CFrameParser(const bstring& frame, CDataSetManager* manager)
    : m_frame(frame), m_pDataSetManager(manager), m_addr(EmptyAddress()), m_di(32, CBin::BIN_HEX) {
    SetFrame(frame);
}

void CFrameParser::SetFrame(const bstring& frame) {
    // A description never outlives the frame it was built from.
    m_desc.clear();
    m_valid = ParseFrame(frame);
    if (m_valid == 1 && m_pDataSetManager != nullptr) ParseFrameDesc();
    m_frame = frame;
}

int CFrameParser::ParseFrame(const bstring& frame) {
    if (frame.size() < kMinFrame) return 0;
    m_head = frame[0];
    m_len = static_cast<std::uint16_t>(frame[1] + frame[2] * 256);
    if (m_len <= 10 || static_cast<std::size_t>(m_len) > frame.size() - ZelFrame::kHeadLen - ZelFrame::kTrailerLen)
        return 0;
    m_ctrl = SCtrlField::FromByte(frame[kOffCtrl]);

    if (!DecodeAddress(frame, m_addr)) return 0;
    m_msa = frame[kOffMsa];
    m_afn = frame[kOffAfn];
    m_seq = SSeqField::FromByte(frame[kOffSeq]);

    m_da.SetData(frame.substr(kOffDa, 2), 0);
    if (!m_da.IsValid()) return 0;
    m_di.SetData(frame.substr(kOffDi, 4), 0);
    if (!m_di.IsValid()) return 0;

    // Only downlink writes and authentications carry PW (and Tp when TpV is set) before CS.
    const std::size_t len = m_len;
    std::size_t appLen = 0;
    bstring pw;
    bstring tp;
    const bool hasTrailer =
        m_ctrl.dir == 0 && (m_afn == ZelFrame::kAfnWriteParam || m_afn == ZelFrame::kAfnAuthenticate);
    const std::size_t trailer = m_seq.tpv ? ZelFrame::kPasswordLen + ZelFrame::kTimeLabelLen : ZelFrame::kPasswordLen;
    if (len < ZelFrame::kFixedUserLen) return 0;
    if (hasTrailer && len - ZelFrame::kFixedUserLen > trailer) {
        appLen = len - ZelFrame::kFixedUserLen - trailer;
        pw = frame.substr(kOffData + appLen, ZelFrame::kPasswordLen);
        if (m_seq.tpv) tp = frame.substr(kOffData + appLen + ZelFrame::kPasswordLen, ZelFrame::kTimeLabelLen);
    } else {
        appLen = len - ZelFrame::kFixedUserLen;
    }
    m_appData.SetData(bstring(frame.data() + kOffData, appLen), 0);
    m_pw = CCommDataType();
    if (!pw.empty()) m_pw.SetData(pw, 0);
    m_tp = CCommDataType();
    if (!tp.empty()) m_tp.SetData(tp, 0);

    m_cs = frame[frame.size() - 2];
    m_tail = frame[frame.size() - 1];
    return 1;
}

tstring CFrameParser::GetFrameFun() const {
    if (m_valid == 0) return kTextInvalid;
    const wchar_t* name = ZelFrame::GetFunName(m_ctrl.prm, m_ctrl.fun);
    return name ? name : kTextUnknown;
}

tstring CFrameParser::GetFrameAfn() const {
    if (m_valid == 0) return kTextInvalid;
    const wchar_t* name = ZelFrame::GetAfnName(m_afn);
    return name ? name : kTextUnknown;
}

void CFrameParser::SetDataSetManager(CDataSetManager* manager) {
    m_pDataSetManager = manager;
    m_desc.clear();
    if (manager != nullptr && m_valid == 1) ParseFrameDesc();
}

tstring CFrameParser::GetDIName(std::uint32_t di) const {
    if (m_pDataSetManager == nullptr) return kTextUnknown;
    const CDataSetItemVector* set = m_pDataSetManager->m_mapDataSet.FindDataSetData(static_cast<int>(di));
    return set ? set->m_strName : tstring(kTextUndefined);
}

tstring CFrameParser::GetErrorName(int code) {
    if (code >= 0 && code < static_cast<int>(std::size(kErrorNames))) return kErrorNames[code];
    return kErrorUnknown;
}

tstring CFrameParser::GetDataMName(int code) {
    if (code >= 0 && code < static_cast<int>(std::size(kDensityNames))) return kDensityNames[code];
    return kDensitySpare;
}

int CFrameParser::GetAfnDiDataType(int dir, std::uint8_t afn) {
    for (const auto& row : kAfnKinds)
        if (row.dir == dir && row.afn == afn) return row.kind;
    return 0;
}

// ======================================================================================
// The description
// ======================================================================================

void CFrameParser::ParseFrameDesc() {
    if (m_valid != 1 || m_pDataSetManager == nullptr) {
        m_desc.clear();
        return;
    }
    try {
        tstring desc;
        // One allocation for the usual description: the link fields take some 700 characters and
        // every data byte rarely more than a dozen.
        desc.reserve(1024 + 16 * static_cast<std::size_t>(m_appData.GetSize()));
        desc += kDescTitle;
        AppendFormat(desc, kDescLength, {m_len});
        AppendFormat(desc, kDescCtrl,
                     {m_ctrl.fun, GetFrameFun(), m_ctrl.dir, m_ctrl.prm, m_ctrl.fcv, m_ctrl.dir ? kLabelAcd : kLabelFcb,
                      m_ctrl.fcb});
        AppendFormat(desc, kDescAddr,
                     {m_addr.GetAreaCodeString(), m_addr.GetTermAddrString(),
                      static_cast<unsigned long>(m_addr.GetDWAddr()), m_msa});
        AppendFormat(desc, kDescAfn, {m_afn, GetFrameAfn()});
        AppendFormat(desc, kDescSeq, {m_seq.tpv, m_seq.fir, m_seq.fin, m_seq.con, m_seq.seq});
        AppendFormat(desc, kPoint, {m_da.GetDataStream(), m_da.GetString()});

        // The readers only ever append, so they write straight into the description.
        switch (GetAfnDiDataType(m_ctrl.dir, m_afn)) {
            case 1:
                ParseConfirmAppData(desc);
                break;
            case 2:
                ParseConfirmErrorAppData(desc);
                break;
            case 3:
                ParseNoDataAppData(desc);
                break;
            case 4:
                ParseNoDataButTimeAppData(desc);
                break;
            case 5:
                ParseNoDataButTimeAndMAppData(desc);
                break;
            default:
                ParseConfigureAppData(desc);
                break;
        }

        const bstring pw = m_pw.GetData();
        if (pw.size() == ZelFrame::kPasswordLen) AppendFormat(desc, kDescPassword, {m_pw.GetString()});
        const bstring tp = m_tp.GetData();
        if (tp.size() == ZelFrame::kTimeLabelLen) {
            CLTime sendTime(tp.substr(0, 4), CLTime::TIME_DHMS, 1);
            AppendFormat(desc, kDescTimeLabel, {sendTime.GetDataStream(), sendTime.GetString()});
            AppendFormat(desc, kDescDelay, {tp[4]});
        }
        AppendFormat(desc, kDescChecksum, {m_cs});
        m_desc.swap(desc);
    } catch (...) {
        m_desc.clear();
    }
}

void CFrameParser::ParseConfigureAppData(tstring& out) {
    switch (m_afn) {
        case ZelFrame::kAfnReadHistory:
            ParseHistoryDataAppData(out);
            break;
        case ZelFrame::kAfnReadEvent:
        case ZelFrame::kAfnReadAlarm:
            ParseEventDataAppData(out);
            break;
        case ZelFrame::kAfnReadTask:
            ParseTaskDataAppData(out);
            break;
        case ZelFrame::kAfnRelay:
            if (m_ctrl.dir == 1) {
                ParseZhongjiDataAppData(out);
                break;
            }
            [[fallthrough]];
        default:
            ParseReadDataAppData(out);
            break;
    }
}

void CFrameParser::WalkUnits(bstring& rest, UnitFunction unit, const wchar_t* separator, tstring& out) {
    m_iRefDepth = 0;
    (this->*unit)(rest, static_cast<int>(m_di.GetDWordValue()), out);
    // Every further unit takes DA and DI (6 bytes) before its data, so the walk always ends.
    while (rest.size() >= 6) {
        if (separator) out += separator;
        AppendPointLine(rest, out, kPoint);
        const std::uint32_t di = ReadU32(TakeFront(rest, 4));
        m_iRefDepth = 0;
        (this->*unit)(rest, static_cast<int>(di), out);
    }
}

void CFrameParser::ParseReadDataAppData(tstring& out) {
    bstring rest = m_appData.GetData();
    WalkUnits(rest, &CFrameParser::ParseItemByConfig, kSeparator, out);
}

void CFrameParser::ParseConfirmAppData(tstring& out) {
    bstring rest = m_appData.GetData();
    WalkUnits(rest, &CFrameParser::ParseItemByConfirm, nullptr, out);
}

void CFrameParser::ParseConfirmErrorAppData(tstring& out) {
    bstring rest = m_appData.GetData();
    WalkUnits(rest, &CFrameParser::ParseItemByErrorCode, nullptr, out);
}

void CFrameParser::ParseNoDataAppData(tstring& out) {
    bstring rest = m_appData.GetData();
    WalkUnits(rest, &CFrameParser::ParseItemByEmpty, nullptr, out);
}

void CFrameParser::ParseNoDataButTimeAppData(tstring& out) {
    bstring rest = m_appData.GetData();
    WalkUnits(rest, &CFrameParser::ParseItemByEmptyTime, nullptr, out);
}

void CFrameParser::ParseNoDataButTimeAndMAppData(tstring& out) {
    bstring rest = m_appData.GetData();
    WalkUnits(rest, &CFrameParser::ParseItemByEmptyTimeM, nullptr, out);
}

void CFrameParser::ParseHistoryDataAppData(tstring& out) {
    if (m_pDataSetManager == nullptr) return;
    bstring rest = m_appData.GetData();
    WalkUnits(rest, &CFrameParser::ParseHistoryByConfig, kSeparator, out);
}

void CFrameParser::ParseEventDataAppData(tstring& out) {
    if (m_pDataSetManager == nullptr) return;
    bstring rest = m_appData.GetData();
    const std::uint32_t di = m_di.GetDWordValue();
    if (di == kDiParamChangeEvent && m_pDataSetManager->m_mapDataSet.FindDataSetData(static_cast<int>(di)) == nullptr) {
        ParseParamChangeEvent(static_cast<int>(di), rest, out);
        return;
    }
    WalkUnits(rest, &CFrameParser::ParseItemByConfig, kSeparator, out);
}

void CFrameParser::ParseZhongjiDataAppData(tstring& out) {
    bstring rest = m_appData.GetData();
    WalkUnits(rest, &CFrameParser::ParseZhongjiItemByConfig, kSeparator, out);
}

// ---- Per-unit functions ----

int CFrameParser::ParseItemByConfirm(bstring& rest, int di, tstring& out) {
    if (m_pDataSetManager == nullptr) {
        AppendFormat(out, kDiUnbound, {di});
        rest.clear();
        return 0;
    }
    const CDataSetItemVector* set = m_pDataSetManager->m_mapDataSet.FindDataSetData(di);
    if (set == nullptr) {
        AppendFormat(out, kDiNotConfigured, {di});
        rest.clear();
        return 0;
    }
    AppendFormat(out, kDiNamed, {di, set->m_strName});
    if (rest.empty()) {
        out += kDataMissing;
    } else {
        const std::uint8_t result = TakeFront(rest, 1)[0];
        AppendFormat(out, kDataByte, {result, result == 0 ? kAllConfirmed : kAllDenied});
    }
    return 1;
}

int CFrameParser::ParseItemByErrorCode(bstring& rest, int di, tstring& out) {
    const CDataSetItemVector* set = m_pDataSetManager ? m_pDataSetManager->m_mapDataSet.FindDataSetData(di) : nullptr;
    if (set == nullptr) {
        AppendFormat(out, kDiUnbound, {di});
        rest.clear();
        return 0;
    }
    AppendFormat(out, kDiNamed, {di, set->m_strName});
    if (rest.empty()) {
        out += kDataMissing;
    } else {
        const std::uint8_t code = TakeFront(rest, 1)[0];
        AppendFormat(out, kDataByte, {code, GetErrorName(code)});
    }
    return 1;
}

int CFrameParser::ParseItemByEmpty(bstring&, int di, tstring& out) {
    const CDataSetItemVector* set = m_pDataSetManager ? m_pDataSetManager->m_mapDataSet.FindDataSetData(di) : nullptr;
    if (set)
        AppendFormat(out, kEmptyNamed, {di, set->m_strName});
    else
        AppendFormat(out, kEmptyNotConfigured, {di});
    return 1;
}

int CFrameParser::ParseItemByEmptyTime(bstring& rest, int di, tstring& out) {
    const CDataSetItemVector* set = m_pDataSetManager ? m_pDataSetManager->m_mapDataSet.FindDataSetData(di) : nullptr;
    if (set == nullptr) {
        AppendFormat(out, kDiUnbound, {di});
        rest.clear();
        return 0;
    }
    AppendFormat(out, kDiNamed, {di, set->m_strName});
    if (rest.size() < 12) {
        AppendFormat(out, kDataNotReadable, {BytesToHex(rest)});
        rest.clear();
        return 1;
    }
    for (const wchar_t* format : {kStartTime, kEndTime}) {
        const bstring bytes = TakeFront(rest, 6);
        CLTime time(bytes, CLTime::TIME_CYMDHM, 1);
        AppendFormat(out, format, {BytesToHex(bytes), time.GetString()});
    }
    return 1;
}

int CFrameParser::ParseItemByEmptyTimeM(bstring& rest, int di, tstring& out) {
    const CDataSetItemVector* set = m_pDataSetManager ? m_pDataSetManager->m_mapDataSet.FindDataSetData(di) : nullptr;
    if (set == nullptr) {
        AppendFormat(out, kDiUnbound, {di});
        rest.clear();
        return 0;
    }
    AppendFormat(out, kDiNamed, {di, set->m_strName});
    if (rest.size() < 13) {
        AppendFormat(out, kDataNotReadable, {BytesToHex(rest)});
        rest.clear();
        return 1;
    }
    for (const wchar_t* format : {kStartTime, kEndTime}) {
        const bstring bytes = TakeFront(rest, 6);
        CLTime time(bytes, CLTime::TIME_CYMDHM, 1);
        AppendFormat(out, format, {BytesToHex(bytes), time.GetString()});
    }
    const bstring density = TakeFront(rest, 1);
    CBin densityCodec(density, 8, CBin::BIN_HEX);
    AppendFormat(out, kDensity, {densityCodec.GetString(), GetDataMName(density[0])});
    return 1;
}

int CFrameParser::ParseHistoryByConfig(bstring& rest, int di, tstring& out) {
    if (m_pDataSetManager == nullptr) {
        AppendFormat(out, kDiUnbound, {di});
        rest.clear();
        return 0;
    }
    const CDataSetItemVector* set = m_pDataSetManager->m_mapDataSet.FindDataSetData(di);
    if (set == nullptr) {
        AppendFormat(out, kDiNotConfigured, {di});
        rest.clear();
        return 0;
    }
    AppendFormat(out, kDiNamed, {di, set->m_strName});
    if (set->m_vecItems.empty()) {
        if (rest.empty())
            out += kNoItems;
        else
            AppendFormat(out, kNoItemsBytesLeft, {BytesToHex(rest)});
        rest.clear();
        return 1;
    }
    const int points = m_pDataSetManager->m_iDataPoints;
    for (int i = 0; points >= 1 ? i < points : rest.size() > 4; ++i) {
        // A point that starts with nothing left still writes its (empty) lines, as the expected
        // count asks; the points after it would only repeat them, so the series ends there.
        const bool startedEmpty = rest.empty();
        AppendFormat(out, kHistoryPoint, {i});
        for (const DataSetItem& item : set->m_vecItems) ParseDataSetItem(rest, item, out, -1);
        ParseTimeData(rest, kLabelDataTime, out, CLTime::TIME_CYMDHM);
        out += L"<br>";
        if (startedEmpty) break;
    }
    return 1;
}

int CFrameParser::ParseZhongjiItemByConfig(bstring& rest, int di, tstring& out) {
    if (m_pDataSetManager == nullptr) {
        AppendFormat(out, kDiUnbound, {di});
        rest.clear();
        return 0;
    }
    return ParseItemsOfDataSet(rest, di, m_pDataSetManager->m_mapSpecialDataSet.FindDataSetData(di), out);
}

int CFrameParser::ParseItemByConfig(bstring& rest, int di, tstring& out) {
    if (m_pDataSetManager == nullptr) {
        AppendFormat(out, kDiUnbound, {di});
        rest.clear();
        return 0;
    }
    return ParseItemsOfDataSet(rest, di, m_pDataSetManager->m_mapDataSet.FindDataSetData(di), out);
}

int CFrameParser::ParseItemsOfDataSet(bstring& rest, int di, const CDataSetItemVector* set, tstring& out) {
    if (set == nullptr) {
        AppendFormat(out, kDiNotConfigured, {di});
        rest.clear();
        return 0;
    }
    AppendFormat(out, kDiNamed, {di, set->m_strName});
    if (set->m_vecItems.empty()) {
        if (rest.empty())
            out += kNoItems;
        else
            AppendFormat(out, kNoItemsBytesLeft, {BytesToHex(rest)});
        rest.clear();
        return 1;
    }
    for (const DataSetItem& item : set->m_vecItems) ParseDataSetItem(rest, item, out, -1);
    return 1;
}

void CFrameParser::ParseParamChangeEvent(int di, bstring& rest, tstring& out) {
    AppendFormat(out, kParamChangeDi, {di});
    ParseTimeData(rest, kLabelOccurTime, out, CLTime::TIME_YMDHMS);
    while (rest.size() >= 4) {
        CBin changed(TakeFront(rest, 4), 32, CBin::BIN_HEX);
        if (!changed.IsValid()) {
            AppendFormat(out, kChangedDiBad, {changed.GetDataStream()});
            continue;
        }
        const CDataSetItemVector* set =
            m_pDataSetManager->m_mapDataSet.FindDataSetData(static_cast<int>(changed.GetDWordValue()));
        if (set)
            AppendFormat(out, kChangedNamed, {set->m_strName, changed.GetDataStream(), changed.GetString()});
        else
            AppendFormat(out, kChangedDi, {changed.GetDataStream(), changed.GetString()});
    }
}

// ======================================================================================
// Catalogue items over bytes
// ======================================================================================

int CFrameParser::ParseDataSetItem(bstring& rest, const DataSetItem& item, tstring& out, int index) {
    if (rest.empty()) return -1;
    if (!item.m_vecSubItems.empty()) {
        if (item.m_iBitSize < 1) {
            // A transparent group: only its sub-items show.
            for (const DataSetItem& sub : item.m_vecSubItems) ParseDataSetItem(rest, sub, out, index);
            return 0;
        }
        if (IsBitSubItems(item)) return ParseDataBitSubItems(rest, item, out);
        return ParseDataSubItems(rest, item, out);
    }

    CDataTypeFactory factory(item);
    tstring name = item.GetItemName();
    if (index != -1) name = FormatDesc(kIndexedName, {name, index});
    AppendFormat(out, kLabel, {name});

    const int size = ItemSize(item);
    if (rest.size() < static_cast<std::size_t>(size)) {
        AppendFormat(out, kLengthShort, {BytesToHex(rest), size});
        rest.clear();
        return 1;
    }
    const bstring bytes = TakeFront(rest, static_cast<std::size_t>(size));
    factory.SetData(bytes, 0);
    const bool valid = factory.GetDataType() != nullptr && factory.IsValid();
    if (valid) {
        tstring text = factory.GetString();
        if (item.m_iListId != -1) text = m_pDataSetManager->GetListItemName(item.m_iListId, text);
        AppendFormat(out, kValue, {BytesToHex(bytes), text});
    } else {
        AppendFormat(out, kValueUnreadable, {BytesToHex(bytes)});
    }

    if (item.m_bDataRef == 1) {
        // The value names the DI whose data follows. References may chain (and loop), so only a
        // bounded number are followed; deeper data is shown as unreadable bytes.
        if (!valid || m_iRefDepth >= kMaxDataRefDepth) {
            AppendFormat(out, kValueUnreadable, {BytesToHex(rest)});
            rest.clear();
        } else {
            ++m_iRefDepth;
            ParseItemByConfig(rest, static_cast<int>(HexTextToDi(factory.GetString())), out);
            --m_iRefDepth;
        }
    }
    return 0;
}

int CFrameParser::IsBitSubItems(const DataSetItem& item) {
    if (item.m_vecSubItems.empty()) return 0;
    for (const DataSetItem& sub : item.m_vecSubItems)
        if (sub.m_bIsBit != 1) return 0;
    return 1;
}

int CFrameParser::ParseDataBitSubItems(bstring& rest, const DataSetItem& item, tstring& out) {
    const tstring& label = item.m_strGroupName.empty() ? item.m_strName : item.m_strGroupName;
    const std::size_t size = static_cast<std::size_t>(ItemSize(item));
    if (rest.size() < size) {
        AppendFormat(out, kBitUnreadable, {label, BytesToHex(rest)});
        return -1;
    }
    bstring group = TakeFront(rest, size);
    AppendFormat(out, kBitGroup, {label, BytesToHex(group)});
    int position = 0;
    const auto visit = [&](const DataSetItem& sub) {
        ParseBitsItemData(group, position, sub, out);
        // Sizes come from the catalogue file: the position saturates instead of overflowing.
        position =
            static_cast<int>(std::clamp<long long>(static_cast<long long>(position) + sub.m_iBitSize, 0, INT_MAX));
    };
    if (item.m_bEndian != 0) {
        for (const DataSetItem& sub : item.m_vecSubItems) visit(sub);
    } else {
        for (auto it = item.m_vecSubItems.rbegin(); it != item.m_vecSubItems.rend(); ++it) visit(*it);
    }
    return 0;
}

int CFrameParser::ParseBitsItemData(bstring& bytes, const int& bitPos, const DataSetItem& item, tstring& out) {
    if (static_cast<long long>(bytes.size()) * 8 < item.m_iBitSize) {
        AppendFormat(out, kBitUnreadable, {item.m_strName, BytesToHex(bytes)});
        bytes.clear();
        return 0;
    }
    CDataTypeFactory factory(item);
    factory.SetData(bytes, bitPos);
    if (factory.GetDataType() != nullptr && factory.IsValid()) {
        if (item.m_iListId == -1) {
            AppendFormat(out, kBitValue, {item.m_strName, factory.GetDataStream(), factory.GetString()});
        } else {
            const tstring text = factory.GetString();
            AppendFormat(out, kBitValue,
                         {item.m_strName, text, m_pDataSetManager->GetListItemName(item.m_iListId, text)});
        }
    } else {
        AppendFormat(out, kBitUnreadable, {item.m_strName, factory.GetDataStream()});
    }
    return 0;
}

int CFrameParser::ParseDataSubItems(bstring& rest, const DataSetItem& item, tstring& out) {
    AppendFormat(out, kLabel, {item.GetItemName()});
    const std::size_t size = static_cast<std::size_t>(ItemSize(item));
    if (rest.size() < size) {
        // Not even the count is there.
        AppendFormat(out, kLengthShort, {BytesToHex(rest), static_cast<int>(size)});
        rest.clear();
        return -1;
    }
    const bstring countBytes = TakeFront(rest, size);
    CBin countCodec(countBytes, item.m_iBitSize, CBin::BIN_DEC);
    if (!countCodec.IsValid()) {
        // A count wider than 32 bits cannot be read, and nothing after it can be placed.
        AppendFormat(out, kValueUnreadable, {BytesToHex(countBytes + rest)});
        rest.clear();
        return -1;
    }
    const std::uint32_t count = countCodec.GetDWordValue();
    AppendFormat(out, kCount, {count, count});

    if (item.m_vecSubItems.size() == 1 && item.m_vecSubItems[0].m_iBitSize == 0) {
        // Block form: the count is the byte length of one value.
        const DataSetItem& sub = item.m_vecSubItems[0];
        if (rest.size() < count) {
            AppendFormat(out, kValueUnreadable, {BytesToHex(rest)});
            rest.clear();
            return -1;
        }
        const bstring block = TakeFront(rest, count);
        // The block's codec is sized to the block: a sub-item of no size would otherwise make a
        // codec of no size, which shows nothing of a text or number block.
        DataSetItem sized = sub;
        sized.m_iBitSize = static_cast<int>(std::min<std::uint32_t>(count, 0x0FFFFFFF)) * 8;
        CDataTypeFactory factory(sized);
        factory.SetData(block, 0);
        if (factory.GetDataType() != nullptr && factory.IsValid()) {
            tstring text = factory.GetString();
            if (item.m_iListId != -1) text = m_pDataSetManager->GetListItemName(item.m_iListId, text);
            AppendFormat(out, kNamedValue, {sub.m_strName, BytesToHex(block), text});
        } else {
            AppendFormat(out, kNamedUnreadable, {sub.m_strName, BytesToHex(block)});
        }
        return 0;
    }

    // Repetition form. The count comes from the frame (up to 2^32 - 1), so the walk also ends when
    // the data runs out or when a whole pass consumed nothing (sub-items of no size).
    for (std::uint32_t i = 0; i < count && !rest.empty(); ++i) {
        const std::size_t before = rest.size();
        for (const DataSetItem& sub : item.m_vecSubItems) ParseDataSetItem(rest, sub, out, static_cast<int>(i));
        if (rest.size() == before) break;
    }
    return 0;
}

void CFrameParser::ParseTimeData(bstring& rest, const tstring& label, tstring& out, CLTime::TimeType type) {
    const std::size_t n = static_cast<std::size_t>(CLTime::GetTimeTypeLen(type));
    if (rest.size() < n) {
        AppendFormat(out, kTimeWrong, {label, BytesToHex(rest)});
        rest.clear();
        return;
    }
    CLTime time(TakeFront(rest, n), type, 1);
    // Group times of task records are sent most significant field first.
    if (type == CLTime::TIME_YMDHM) time.SetEndian(0);
    if (time.IsValid())
        AppendFormat(out, kTime, {label, time.GetDataStream(), time.GetString()});
    else
        AppendFormat(out, kTimeWrong, {label, time.GetDataStream()});
}

// ======================================================================================
// Task data
// ======================================================================================

void CFrameParser::ParseTaskDataAppData(tstring& out) {
    bstring rest = m_appData.GetData();
    const std::uint32_t di = m_di.GetDWordValue();
    if (m_pDataSetManager == nullptr || rest.size() < 6) return;
    m_iRefDepth = 0;
    if (di < kDiFirstTask || di > kDiLastTask)
        ParseZhongJiTaskAppData(di, rest, out);
    else if (rest[0] != 0)
        ParseTaskDefinedAppData(di, rest, out);
    else
        ParseTaskExplainSelfAppData(di, rest, out);
}

void CFrameParser::ParseTaskExplainSelfAppData(std::uint32_t di, bstring& rest, tstring& out) {
    if (m_pDataSetManager == nullptr) {
        AppendFormat(out, kDiUnbound, {di});
        rest.clear();
        return;
    }
    const CDataSetItemVector* set = m_pDataSetManager->m_mapDataSet.FindDataSetData(static_cast<int>(di));
    if (set)
        AppendFormat(out, kDiNamed, {di, set->m_strName});
    else
        AppendFormat(out, kTaskDi, {di, di - kDiTaskBase});
    for (int i = 0; rest.size() > 6; ++i) {
        out += kSeparator;
        ParserTaskSelfDescData(rest, out, i);
        ParseTimeData(rest, kLabelDataTime, out, CLTime::TIME_CYMDHM);
    }
}

void CFrameParser::ParserTaskSelfDescData(bstring& rest, tstring& out, int index) {
    if (rest.size() <= 3) return;
    const std::uint8_t mode = TakeFront(rest, 1)[0];
    AppendFormat(out, kRecordHead, {index, mode, mode == 0 ? kModeSelfDescribing : kModeTaskDefined});
    const bstring countBytes = TakeFront(rest, 2);
    CBin countCodec(countBytes, 16, CBin::BIN_DEC);
    std::uint32_t groups = countCodec.IsValid() ? countCodec.GetDWordValue() : 0;
    // Above 256 the two bytes are n and m of an n x m layout.
    if (groups > 256) groups = static_cast<std::uint32_t>(countBytes[0]) * countBytes[1];
    if (countCodec.IsValid())
        AppendFormat(out, kGroupCount, {countCodec.GetDataStream(), groups});
    else
        AppendFormat(out, kGroupCountBad, {countCodec.GetDataStream()});
    for (std::uint32_t g = 0; g < groups && rest.size() > 6; ++g) {
        out += kSeparator;
        AppendPointLine(rest, out, kPoint);
        CBin diCodec(TakeFront(rest, 4), 32, CBin::BIN_HEX);
        tstring unit;
        m_iRefDepth = 0;
        ParseItemByConfig(rest, static_cast<int>(diCodec.GetDWordValue()), unit);
        out += unit;
        ParseTimeData(rest, kLabelDataTime, out, CLTime::TIME_YMDHM);
    }
}

void CFrameParser::ParseTaskDefinedAppData(std::uint32_t di, bstring& rest, tstring& out) {
    if (m_pDataSetManager == nullptr) {
        AppendFormat(out, kDiUnbound, {di});
        rest.clear();
        return;
    }
    const CDataSetItemVector* set = m_pDataSetManager->m_mapDataSet.FindDataSetData(static_cast<int>(di));
    if (set)
        AppendFormat(out, kDiNamed, {di, set->m_strName});
    else
        AppendFormat(out, kTaskDi, {di, di - kDiTaskBase});
    for (int i = 0; rest.size() > 6; ++i) {
        ParseTaskDefinedData(di, rest, out, i);
        ParseTimeData(rest, kLabelDataTime, out, CLTime::TIME_CYMDHM);
    }
}

void CFrameParser::ParseTaskDefinedData(std::uint32_t di, bstring& rest, tstring& out, int index) {
    if (rest.size() <= 4) return;
    const std::uint8_t mode = TakeFront(rest, 1)[0];
    AppendFormat(out, kRecordHead, {index, mode, mode == 0 ? kModeSelfDescribing : kModeTaskDefined});
    const TaskParamDAI* param = m_pDataSetManager->m_taskParam.GetTaskDAIParam(di - kDiTaskBase);
    if (param == nullptr || param->m_iValid == 0 || param->m_vecDA.empty() || param->m_vecDI.empty()) {
        AppendFormat(out, kParamsMissing, {BytesToHex(rest)});
        rest.clear();
        return;
    }
    for (std::size_t block = 0; block < param->m_vecDA.size() && rest.size() > 2; ++block) {
        out += kSeparator;
        AppendPointLine(rest, out, kMeasuringPoint);
        for (const auto itemDi : param->m_vecDI) {
            const int id = static_cast<int>(itemDi);
            const CDataSetItemVector* set = m_pDataSetManager->m_mapDataSet.FindDataSetData(id);
            if (set)
                AppendFormat(out, kDiNamed, {id, set->m_strName});
            else
                AppendFormat(out, kDiNotConfigured, {id});
            if (set && !set->m_vecItems.empty()) {
                m_iRefDepth = 0;
                for (const DataSetItem& item : set->m_vecItems) ParseDataSetItem(rest, item, out, -1);
            } else {
                // The template's eight hex digits show the DI that has no items.
                rest.clear();
                AppendFormat(out, kNoDataItems, {id});
            }
        }
    }
}

void CFrameParser::ParseZhongJiTaskAppData(std::uint32_t di, bstring& rest, tstring& out) {
    if (m_pDataSetManager == nullptr) {
        AppendFormat(out, kDiUnbound, {di});
        rest.clear();
        return;
    }
    const CDataSetItemVector* set = m_pDataSetManager->m_mapSpecialDataSet.FindDataSetData(static_cast<int>(di));
    if (set == nullptr) {
        rest.clear();
        AppendFormat(out, kDiNotConfigured, {di});
        return;
    }
    AppendFormat(out, kDiNamed, {di, set->m_strName});
    while (rest.size() > 6) {
        m_iRefDepth = 0;
        for (const DataSetItem& item : set->m_vecItems) ParseDataSetItem(rest, item, out, -1);
        ParseTimeData(rest, kLabelDataTime, out, CLTime::TIME_CYMDHM);
    }
}
