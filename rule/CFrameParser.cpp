/*
 * Decodes a frame's link fields and, when a catalogue is present, builds its description. SetFrame
 * runs ParseFrame, which checks the length and fixed fields and splits the application data from
 * the optional PW and Tp. It then runs ParseFrameDesc, which writes the link-field lines, opens
 * the first data unit and picks a reader by direction and AFN. The readers consume the application
 * data from the front of a shared rest buffer and pass each DI's catalogue items to
 * ParseDataSetItem, which recurses through groups, counts, bit fields and data references. The
 * HTML is written while the tree is built, and both are left empty if any exception is thrown.
 */
#include "rule/CFrameParser.h"

#include "catalog/CDataSetManager.h"
#include "rule/CDataTypeFactory.h"
#include "rule/CFrameDesc.h"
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
// Each conversion takes the argument at the same position in the call's list. Reordering a
// template's conversions means reordering every argument list that uses it.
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
// An item's line is its label "%ls:" followed by its value, its unreadable bytes, the bytes that fall
// short of it, or its count: one template each.
constexpr const wchar_t* kIndexedName = L"%ls%d";
constexpr const wchar_t* kValueUnreadable = L"<font color=blue>【%ls(无效解析)】</font><br>";
constexpr const wchar_t* kNamedValue = L"%ls:<font color=blue>【%ls(%ls)】</font><br>";
constexpr const wchar_t* kNamedUnreadable = L"%ls:<font color=blue>【%ls(无效解析)】</font><br>";
constexpr const wchar_t* kNamedLengthShort = L"%ls:<font color=blue>【%ls(数据长度不匹配(长度要求:%d)】</font><br>";
constexpr const wchar_t* kNamedCount = L"%ls:<font color=blue>【%02X(%d)】</font><br>";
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
constexpr const wchar_t* kHistoryPointEnd = L"<br>";

// Names of the fields whose line does not name them by an argument (for the structured forms).
constexpr const wchar_t* kFieldLength = L"数据长度";
constexpr const wchar_t* kFieldCtrl = L"控制域";
constexpr const wchar_t* kFieldFun = L"功能码";
constexpr const wchar_t* kFieldDir = L"方向";
constexpr const wchar_t* kFieldPrm = L"启动";
constexpr const wchar_t* kFieldFcv = L"计数有效位";
constexpr const wchar_t* kFieldAddr = L"地址域";
constexpr const wchar_t* kFieldArea = L"区域码";
constexpr const wchar_t* kFieldTerminal = L"终端地址";
constexpr const wchar_t* kFieldMsa = L"主站地址";
constexpr const wchar_t* kFieldAfn = L"AFN";
constexpr const wchar_t* kFieldSeq = L"帧序列域";
constexpr const wchar_t* kFieldTpv = L"时标";
constexpr const wchar_t* kFieldFir = L"首位";
constexpr const wchar_t* kFieldFin = L"末位";
constexpr const wchar_t* kFieldCon = L"请求确认(Con)";
constexpr const wchar_t* kFieldSeqNo = L"帧序号";
constexpr const wchar_t* kFieldPoint = L"信息点";
constexpr const wchar_t* kFieldMeasuringPoint = L"测量点";
constexpr const wchar_t* kFieldData = L"数据";
constexpr const wchar_t* kFieldStartTime = L"起始时间";
constexpr const wchar_t* kFieldEndTime = L"结束时间";
constexpr const wchar_t* kFieldDensity = L"时间密度";
constexpr const wchar_t* kFieldParamChange = L"参数变更事件";
constexpr const wchar_t* kFieldChangedDi = L"数据标识DI";
constexpr const wchar_t* kFieldGroupCount = L"数据组数（n×m）";
constexpr const wchar_t* kFieldRecord = L"任务数据";
constexpr const wchar_t* kFieldHistoryPoint = L"数据";
constexpr const wchar_t* kFieldPassword = L"密码";
constexpr const wchar_t* kFieldTimeLabel = L"启动帧发送时标";
constexpr const wchar_t* kFieldDelay = L"允许发送传输延时时间";
constexpr const wchar_t* kUnitMinutes = L"分";
constexpr const wchar_t* kFieldChecksum = L"校验和";

// Indexed by the result code. GetErrorName returns kErrorUnknown for codes outside this table.
constexpr const wchar_t* kErrorNames[] = {
    L"正确",       L"中继命令没有返回", L"设置内容非法",   L"密码权限不足",
    L"无此数据项", L"命令时间失效",     L"目标地址不存在", L"校验失败",
};
constexpr const wchar_t* kErrorUnknown = L"未知错误";

// Indexed by the density byte. GetDataMName returns kDensitySpare for values past the table's end.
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
// GetAfnDiDataType returns the kind of the first row matching both direction and AFN. Kinds 1 to 5
// select the readers in ParseFrameDesc's switch; no match returns 0 and falls to the catalogue
// readers.
constexpr SAfnKind kAfnKinds[] = {
    {1, ZelFrame::kAfnAuthenticate, 1}, {1, ZelFrame::kAfnWriteParam, 2},  {0, ZelFrame::kAfnReadParam, 3},
    {0, ZelFrame::kAfnReadCurrent, 3},  {0, ZelFrame::kAfnReadHistory, 5}, {0, ZelFrame::kAfnReadEvent, 4},
    {0, ZelFrame::kAfnReadTask, 5},     {0, ZelFrame::kAfnReadAlarm, 4},
};

using ZelFrame::kDiFirstTask;
using ZelFrame::kDiLastTask;
using ZelFrame::kDiParamChangeEvent;
using ZelFrame::kDiTaskBase;

// Frame offsets of the fixed user data.
constexpr std::size_t kOffCtrl = 6;
// Byte 6 holds C after a six-byte head whose bytes 1 and 2 carry the length. A1 and A2 take bytes
// 7 to 12, and the first unit's DA and DI take bytes 16 to 21. A frame shorter than kMinFrame
// cannot hold them.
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
    // Asking for more than is left takes everything left. Asking 4 bytes of a 3-byte rest returns
    // 3 and empties rest, so no reader goes past the data.
    if (count > rest.size()) count = rest.size();
    bstring taken(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(count));
    rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(count));
    return taken;
}

std::uint32_t ReadU32(const bstring& bytes) {
    // Little-endian: the bytes 78 56 34 12 give 0x12345678. The caller must pass at least four
    // bytes; WalkUnits takes these four only after checking that six remain.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

using namespace DescArg;
using ENode = CFrameDesc::ENode;
using EProblem = CFrameDesc::EProblem;

// A DA read from the front of the rest: opens the unit of its point line.
void OpenPointUnit(bstring& rest, CFrameDesc& out, const wchar_t* format, const wchar_t* name) {
    // The unit stays open, so the DI line and data read next go under it until the caller closes
    // back with CloseTo.
    CDA da;
    da.SetData(TakeFront(rest, 2), 0);
    out.SetName(out.Open(ENode::Unit, format, {Raw(da.GetDataStream()), Value(da.GetString())}), name);
}

// A line that names a field with a constant, under the innermost open node.
std::int32_t AddNamed(CFrameDesc& out, CFrameDesc::ENode kind, const wchar_t* name, const wchar_t* form,
                      std::initializer_list<CFmtArg> args) {
    const std::int32_t index = out.Add(kind, form, args);
    out.SetName(index, name);
    return index;
}

// A data identifier's line with a problem (no catalogue, not configured).
void AddDiProblem(CFrameDesc& out, const wchar_t* form, std::uint32_t di, CFrameDesc::EProblem problem) {
    // The DI is passed with the Di role, so Add also records it as the node's DI.
    out.SetProblem(out.Add(ENode::Data, form, {Di(di)}), problem);
}

// The value of a data-reference item: its text read as up to 8 hex digits (rightmost least
// significant; each character counts as code - 48 up to '@', else code - 55, low 4 bits kept).
std::uint32_t HexTextToDi(const tstring& text) {
    // Empty text, or more than eight characters, gives 0. For "C3": 'C' (67 - 55 = 12) then '3'
    // (51 - 48 = 3) give 0xC3. A lower-case 'c' (99 - 55 = 44) also gives 12 after the mask.
    if (text.empty() || text.size() > 8) return 0;
    std::uint32_t value = 0;
    for (wchar_t c : text) {
        const std::uint32_t digit = static_cast<std::uint32_t>(c <= 64 ? c - 48 : c - 55) & 0x0F;
        value = (value << 4) | digit;
    }
    return value;
}

int ItemSize(const DataSetItem& item) {
    // Used by the readers as a byte count against the remaining data.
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
    // One cached entry per thread, so parsers on different threads never share it. Only addresses
    // the codec accepts are stored; a refused one is decoded again each time it comes.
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
    m_descTree.Clear();
    // The description is built only for a decoded frame with a catalogue. Otherwise m_desc and the
    // tree stay empty after the clear above.
    m_valid = ParseFrame(frame);
    if (m_valid == 1 && m_pDataSetManager != nullptr) ParseFrameDesc();
    m_frame = frame;
}

int CFrameParser::ParseFrame(const bstring& frame) {
    // Returns 1 with every field filled, or 0 with m_decodeFailure naming the check that failed.
    // Fields decoded before that check keep their new values.
    const auto fail = [this](EDecodeFailure why) {
        m_decodeFailure = why;
        return 0;
    };
    m_decodeFailure = EDecodeFailure::None;
    if (frame.size() < kMinFrame) return fail(EDecodeFailure::TooShort);
    m_head = frame[0];
    // The length is little-endian: bytes 0x20 0x00 give 32.
    m_len = static_cast<std::uint16_t>(frame[1] + frame[2] * 256);
    if (m_len <= 10) return fail(EDecodeFailure::LengthTooSmall);
    // The declared length must fit between the head and the trailer of the bytes actually given.
    if (static_cast<std::size_t>(m_len) > frame.size() - ZelFrame::kHeadLen - ZelFrame::kTrailerLen)
        return fail(EDecodeFailure::LengthBeyond);
    m_ctrl = SCtrlField::FromByte(frame[kOffCtrl]);

    if (!DecodeAddress(frame, m_addr)) return fail(EDecodeFailure::BadAddress);
    m_msa = frame[kOffMsa];
    m_afn = frame[kOffAfn];
    m_seq = SSeqField::FromByte(frame[kOffSeq]);

    m_da.SetData(frame.substr(kOffDa, 2), 0);
    // The first unit's DA and DI are decoded here. The readers start from the data after them and
    // take the DI from m_di.
    if (!m_da.IsValid()) return fail(EDecodeFailure::BadPoint);
    m_di.SetData(frame.substr(kOffDi, 4), 0);
    if (!m_di.IsValid()) return fail(EDecodeFailure::BadDi);

    // Only downlink writes and authentications carry PW (and Tp when TpV is set) before CS.
    const std::size_t len = m_len;
    std::size_t appLen = 0;
    bstring pw;
    bstring tp;
    const bool hasTrailer =
        m_ctrl.dir == 0 && (m_afn == ZelFrame::kAfnWriteParam || m_afn == ZelFrame::kAfnAuthenticate);
    const std::size_t trailer = m_seq.tpv ? ZelFrame::kPasswordLen + ZelFrame::kTimeLabelLen : ZelFrame::kPasswordLen;
    if (len < ZelFrame::kFixedUserLen) return fail(EDecodeFailure::LengthTooSmall);
    // The trailer is split off only when the length leaves more than the trailer beyond the fixed
    // user data. With the trailer's size or less, no PW or Tp is read and everything after DI
    // counts as application data.
    if (hasTrailer && len - ZelFrame::kFixedUserLen > trailer) {
        appLen = len - ZelFrame::kFixedUserLen - trailer;
        pw = frame.substr(kOffData + appLen, ZelFrame::kPasswordLen);
        if (m_seq.tpv) tp = frame.substr(kOffData + appLen + ZelFrame::kPasswordLen, ZelFrame::kTimeLabelLen);
    } else {
        appLen = len - ZelFrame::kFixedUserLen;
    }
    m_appData.SetData(bstring(frame.data() + kOffData, appLen), 0);
    // Both are reset before being set, so a frame without PW or Tp never shows those of the frame
    // parsed before.
    m_pw = CCommDataType();
    if (!pw.empty()) m_pw.SetData(pw, 0);
    m_tp = CCommDataType();
    if (!tp.empty()) m_tp.SetData(tp, 0);

    // CS and the end byte are read as the last two bytes of the given frame.
    m_cs = frame[frame.size() - 2];
    m_tail = frame[frame.size() - 1];
    return 1;
}

tstring CFrameParser::GetFrameFun() const {
    // Frames that failed to decode name neither function nor AFN. A decoded frame with an unlisted
    // code gives kTextUnknown.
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
    m_descTree.Clear();
    // The tree and HTML are rebuilt for the new catalogue. Without a catalogue, or for an
    // undecoded frame, they stay empty.
    if (manager != nullptr && m_valid == 1) ParseFrameDesc();
}

tstring CFrameParser::GetDIName(std::uint32_t di) const {
    if (m_pDataSetManager == nullptr) return kTextUnknown;
    // kTextUndefined is returned when the catalogue has no data set for the DI.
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
    m_descTree.Clear();
    m_desc.clear();
    if (m_valid != 1 || m_pDataSetManager == nullptr) return;
    try {
        CFrameDesc& desc = m_descTree;
        // Sizes the tree's vectors from the application data length before any node is added.
        desc.Reserve(static_cast<std::size_t>(m_appData.GetSize()));
        // One allocation for the usual HTML: the link fields take some 700 characters and every
        // data byte rarely more than a dozen.
        tstring html;
        html.reserve(1024 + 16 * static_cast<std::size_t>(m_appData.GetSize()));
        // Every node added from here on also appends its line to the local html. The description
        // is complete once the last node is added.
        desc.WriteHtmlTo(&html);
        // The root is opened with the title line and stays open until the tree is cleared.
        desc.Open(ENode::Frame, kDescTitle, {});
        AddNamed(desc, ENode::Field, kFieldLength, kDescLength, {Value(m_len)});

        const wchar_t* funName = ZelFrame::GetFunName(m_ctrl.prm, m_ctrl.fun);
        const wchar_t* afnName = ZelFrame::GetAfnName(m_afn);
        if (funName == nullptr) funName = kTextUnknown;
        if (afnName == nullptr) afnName = kTextUnknown;
        // The same control bit is labelled ACD for uplink (dir 1) and FCB for downlink (dir 0),
        // and its child node is named by the same label.
        const wchar_t* countLabel = m_ctrl.dir ? kLabelAcd : kLabelFcb;
        // The control line is opened so its single fields go under it. They have no template, so
        // they add nothing to the HTML and exist only for the structured forms.
        desc.SetName(desc.Open(ENode::Field, kDescCtrl,
                               {m_ctrl.fun, funName, m_ctrl.dir, m_ctrl.prm, m_ctrl.fcv, countLabel, m_ctrl.fcb}),
                     kFieldCtrl);
        AddNamed(desc, ENode::Field, kFieldFun, nullptr, {Value(m_ctrl.fun), Meaning(funName)});
        AddNamed(desc, ENode::Field, kFieldDir, nullptr, {Value(m_ctrl.dir)});
        AddNamed(desc, ENode::Field, kFieldPrm, nullptr, {Value(m_ctrl.prm)});
        AddNamed(desc, ENode::Field, kFieldFcv, nullptr, {Value(m_ctrl.fcv)});
        AddNamed(desc, ENode::Field, countLabel, nullptr, {Value(m_ctrl.fcb)});
        desc.Close();

        const tstring area = m_addr.GetAreaCodeString();
        const tstring terminal = m_addr.GetTermAddrString();
        // The same address is also shown as a number through %06X.
        const auto dwAddr = static_cast<unsigned long>(m_addr.GetDWAddr());
        desc.SetName(desc.Open(ENode::Field, kDescAddr, {area, terminal, dwAddr, m_msa}), kFieldAddr);
        AddNamed(desc, ENode::Field, kFieldArea, nullptr, {Value(area)});
        AddNamed(desc, ENode::Field, kFieldTerminal, nullptr, {Value(terminal)});
        AddNamed(desc, ENode::Field, kFieldMsa, nullptr, {Value(m_msa)});
        desc.Close();

        AddNamed(desc, ENode::Field, kFieldAfn, kDescAfn, {Value(m_afn), Meaning(afnName)});

        desc.SetName(desc.Open(ENode::Field, kDescSeq, {m_seq.tpv, m_seq.fir, m_seq.fin, m_seq.con, m_seq.seq}),
                     kFieldSeq);
        AddNamed(desc, ENode::Field, kFieldTpv, nullptr, {Value(m_seq.tpv)});
        AddNamed(desc, ENode::Field, kFieldFir, nullptr, {Value(m_seq.fir)});
        AddNamed(desc, ENode::Field, kFieldFin, nullptr, {Value(m_seq.fin)});
        AddNamed(desc, ENode::Field, kFieldCon, nullptr, {Value(m_seq.con)});
        AddNamed(desc, ENode::Field, kFieldSeqNo, nullptr, {Value(m_seq.seq)});
        desc.Close();

        // The first data unit: its point line comes with the link fields, the reader adds its data.
        desc.SetName(desc.Open(ENode::Unit, kPoint, {Raw(m_da.GetDataStream()), Value(m_da.GetString())}), kFieldPoint);
        // Kind 0 covers every direction and AFN pair that kAfnKinds does not list.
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
        // Closes everything the reader left open, so PW, Tp and the checksum become children of
        // the root.
        desc.CloseTo(1);

        const bstring pw = m_pw.GetData();
        // PW is shown only when it holds its full length. A frame without a trailer leaves m_pw
        // empty.
        if (pw.size() == ZelFrame::kPasswordLen)
            AddNamed(desc, ENode::Field, kFieldPassword, kDescPassword, {Value(m_pw.GetString())});
        const bstring tp = m_tp.GetData();
        if (tp.size() == ZelFrame::kTimeLabelLen) {
            // The first four bytes of Tp are read as a day-hour-minute-second time. The fifth byte
            // is shown as the delay, with minutes as its unit.
            CLTime sendTime(tp.substr(0, 4), CLTime::TIME_DHMS, 1);
            AddNamed(desc, ENode::Field, kFieldTimeLabel, kDescTimeLabel,
                     {Raw(sendTime.GetDataStream()), Value(sendTime.GetString())});
            const std::int32_t delay = AddNamed(desc, ENode::Field, kFieldDelay, kDescDelay, {Value(tp[4])});
            // AddNamed has just named this node, so the entry is found and its name is set again
            // together with the unit.
            desc.SetNameAndUnit(delay, kFieldDelay, kUnitMinutes);
        }
        AddNamed(desc, ENode::Field, kFieldChecksum, kDescChecksum, {Value(m_cs)});
        // The html pointer is detached before the local string is given away. Otherwise the tree
        // would keep a pointer to a string that no longer exists.
        desc.WriteHtmlTo(nullptr);
        m_desc.swap(html);
    } catch (...) {
        m_descTree.WriteHtmlTo(nullptr);
        m_descTree.Clear();
        m_desc.clear();
    }
}

void CFrameParser::ParseConfigureAppData(CFrameDesc& out) {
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
            // Relay data is read through the special data sets only for uplink (dir 1). A downlink
            // relay falls through to the ordinary read.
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

void CFrameParser::WalkUnits(bstring& rest, UnitFunction unit, const wchar_t* separator, CFrameDesc& out) {
    // The first unit is open already (its point line is one of the link fields).
    const std::size_t unitDepth = out.Depth() - 1;
    // Each unit starts with no data references followed, so a chain in one unit does not use up
    // the limit of the next.
    m_iRefDepth = 0;
    (this->*unit)(rest, static_cast<int>(m_di.GetDWordValue()), out);
    // Every further unit takes DA and DI (6 bytes) before its data, so the walk always ends.
    while (rest.size() >= 6) {
        // Closes the previous unit, and whatever its reader left open, before the next unit's
        // lines.
        out.CloseTo(unitDepth);
        if (separator) out.Add(ENode::Layout, separator, {});
        OpenPointUnit(rest, out, kPoint, kFieldPoint);
        const std::uint32_t di = ReadU32(TakeFront(rest, 4));
        // A rest of fewer than six bytes ends the walk, and those bytes are not shown. For
        // example, 10 bytes left read one more unit with a 4-byte data part.
        m_iRefDepth = 0;
        (this->*unit)(rest, static_cast<int>(di), out);
    }
}

void CFrameParser::ParseReadDataAppData(CFrameDesc& out) {
    bstring rest = m_appData.GetData();
    // The read answer, event, history and relay readers draw a separator between units. The
    // confirmation, empty and time-range readers do not.
    WalkUnits(rest, &CFrameParser::ParseItemByConfig, kSeparator, out);
}

void CFrameParser::ParseConfirmAppData(CFrameDesc& out) {
    bstring rest = m_appData.GetData();
    WalkUnits(rest, &CFrameParser::ParseItemByConfirm, nullptr, out);
}

void CFrameParser::ParseConfirmErrorAppData(CFrameDesc& out) {
    bstring rest = m_appData.GetData();
    WalkUnits(rest, &CFrameParser::ParseItemByErrorCode, nullptr, out);
}

void CFrameParser::ParseNoDataAppData(CFrameDesc& out) {
    bstring rest = m_appData.GetData();
    WalkUnits(rest, &CFrameParser::ParseItemByEmpty, nullptr, out);
}

void CFrameParser::ParseNoDataButTimeAppData(CFrameDesc& out) {
    bstring rest = m_appData.GetData();
    WalkUnits(rest, &CFrameParser::ParseItemByEmptyTime, nullptr, out);
}

void CFrameParser::ParseNoDataButTimeAndMAppData(CFrameDesc& out) {
    bstring rest = m_appData.GetData();
    WalkUnits(rest, &CFrameParser::ParseItemByEmptyTimeM, nullptr, out);
}

void CFrameParser::ParseHistoryDataAppData(CFrameDesc& out) {
    if (m_pDataSetManager == nullptr) return;
    bstring rest = m_appData.GetData();
    WalkUnits(rest, &CFrameParser::ParseHistoryByConfig, kSeparator, out);
}

void CFrameParser::ParseEventDataAppData(CFrameDesc& out) {
    if (m_pDataSetManager == nullptr) return;
    bstring rest = m_appData.GetData();
    const std::uint32_t di = m_di.GetDWordValue();
    // The catalogue's own definition of this DI takes precedence. The fixed event layout is used
    // only when the catalogue lacks it.
    if (di == kDiParamChangeEvent && m_pDataSetManager->m_mapDataSet.FindDataSetData(static_cast<int>(di)) == nullptr) {
        ParseParamChangeEvent(static_cast<int>(di), rest, out);
        return;
    }
    WalkUnits(rest, &CFrameParser::ParseItemByConfig, kSeparator, out);
}

void CFrameParser::ParseZhongjiDataAppData(CFrameDesc& out) {
    bstring rest = m_appData.GetData();
    WalkUnits(rest, &CFrameParser::ParseZhongjiItemByConfig, kSeparator, out);
}

// ---- Per-unit functions ----

// The data identifier's line of a unit: its name when the catalogue has the DI. Every per-unit
// function opens the unit's data with it; the data read after it goes under it.
void CFrameParser::OpenNamedDi(CFrameDesc& out, int di, const tstring& name) {
    // The DI line is opened, so the items read next become its children until the caller closes
    // back.
    out.Open(ENode::Data, kDiNamed, {Di(di), Name(name)});
}

int CFrameParser::ParseItemByConfirm(bstring& rest, int di, CFrameDesc& out) {
    if (m_pDataSetManager == nullptr) {
        AddDiProblem(out, kDiUnbound, static_cast<std::uint32_t>(di), EProblem::Unbound);
        // Without knowing this unit's length no further unit boundary can be found. Clearing rest
        // ends WalkUnits' loop.
        rest.clear();
        return 0;
    }
    const CDataSetItemVector* set = m_pDataSetManager->m_mapDataSet.FindDataSetData(di);
    if (set == nullptr) {
        AddDiProblem(out, kDiNotConfigured, static_cast<std::uint32_t>(di), EProblem::NotConfigured);
        rest.clear();
        return 0;
    }
    OpenNamedDi(out, di, set->m_strName);
    AddResultByte(rest, out, false);
    return 1;
}

// The one result byte after a confirmation's or a write answer's DI: "全部肯定"/"全部否定", or the
// write result's error name.
void CFrameParser::AddResultByte(bstring& rest, CFrameDesc& out, bool errorCode) {
    // A missing byte is shown as a Short problem, and rest stays empty.
    if (rest.empty()) {
        out.SetProblem(AddNamed(out, ENode::Item, kFieldData, kDataMissing, {}), EProblem::Short);
        return;
    }
    // Result 0 shows as confirmed and any other value as denied, unless errorCode asks for the
    // error table's name.
    const std::uint8_t result = TakeFront(rest, 1)[0];
    if (errorCode)
        AddNamed(out, ENode::Item, kFieldData, kDataByte, {Raw(result), Value(GetErrorName(result))});
    else
        AddNamed(out, ENode::Item, kFieldData, kDataByte,
                 {Raw(result), Value(result == 0 ? kAllConfirmed : kAllDenied)});
}

int CFrameParser::ParseItemByErrorCode(bstring& rest, int di, CFrameDesc& out) {
    const CDataSetItemVector* set = m_pDataSetManager ? m_pDataSetManager->m_mapDataSet.FindDataSetData(di) : nullptr;
    if (set == nullptr) {
        AddDiProblem(out, kDiUnbound, static_cast<std::uint32_t>(di), EProblem::Unbound);
        rest.clear();
        return 0;
    }
    OpenNamedDi(out, di, set->m_strName);
    AddResultByte(rest, out, true);
    return 1;
}

// Consumes no bytes: a read request's unit is only DA and DI, so the next unit's DA follows at
// once. The DI line is added rather than opened, because nothing goes under it.
int CFrameParser::ParseItemByEmpty(bstring&, int di, CFrameDesc& out) {
    const CDataSetItemVector* set = m_pDataSetManager ? m_pDataSetManager->m_mapDataSet.FindDataSetData(di) : nullptr;
    if (set)
        out.Add(ENode::Data, kEmptyNamed, {Di(di), Name(set->m_strName)});
    else
        AddDiProblem(out, kEmptyNotConfigured, static_cast<std::uint32_t>(di), EProblem::NotConfigured);
    return 1;
}

int CFrameParser::ParseItemByEmptyTime(bstring& rest, int di, CFrameDesc& out) {
    return ParseTimeRange(rest, di, out, false);
}

int CFrameParser::ParseItemByEmptyTimeM(bstring& rest, int di, CFrameDesc& out) {
    return ParseTimeRange(rest, di, out, true);
}

// A read request's time range (start, end, and with `density` the data density byte).
int CFrameParser::ParseTimeRange(bstring& rest, int di, CFrameDesc& out, bool density) {
    const CDataSetItemVector* set = m_pDataSetManager ? m_pDataSetManager->m_mapDataSet.FindDataSetData(di) : nullptr;
    if (set == nullptr) {
        AddDiProblem(out, kDiUnbound, static_cast<std::uint32_t>(di), EProblem::Unbound);
        rest.clear();
        return 0;
    }
    OpenNamedDi(out, di, set->m_strName);
    // Two six-byte times need 12 bytes, and the density byte makes 13. With fewer, the remaining
    // bytes are shown as unreadable and consumed.
    if (rest.size() < (density ? 13u : 12u)) {
        out.SetProblem(AddNamed(out, ENode::Item, kFieldData, kDataNotReadable, {Raw(rest)}), EProblem::Short);
        rest.clear();
        return 1;
    }
    const struct {
        const wchar_t* form;
        const wchar_t* name;
    } times[] = {{kStartTime, kFieldStartTime}, {kEndTime, kFieldEndTime}};
    for (const auto& time : times) {
        const bstring bytes = TakeFront(rest, 6);
        // Each time is six bytes of TIME_CYMDHM. A time the codec refuses is still shown, marked
        // BadTime.
        CLTime codec(bytes, CLTime::TIME_CYMDHM, 1);
        const std::int32_t node =
            AddNamed(out, ENode::Time, time.name, time.form, {Raw(bytes), Value(codec.GetString())});
        if (!codec.IsValid()) out.SetProblem(node, EProblem::BadTime);
    }
    if (density) {
        const bstring byte = TakeFront(rest, 1);
        // The density byte is shown as hex and named through GetDataMName: byte 3 gives the fourth
        // name of kDensityNames.
        CBin densityCodec(byte, 8, CBin::BIN_HEX);
        AddNamed(out, ENode::Item, kFieldDensity, kDensity,
                 {Raw(densityCodec.GetString()), Value(GetDataMName(byte[0]))});
    }
    return 1;
}

int CFrameParser::ParseHistoryByConfig(bstring& rest, int di, CFrameDesc& out) {
    if (m_pDataSetManager == nullptr) {
        AddDiProblem(out, kDiUnbound, static_cast<std::uint32_t>(di), EProblem::Unbound);
        rest.clear();
        return 0;
    }
    const CDataSetItemVector* set = m_pDataSetManager->m_mapDataSet.FindDataSetData(di);
    if (set == nullptr) {
        AddDiProblem(out, kDiNotConfigured, static_cast<std::uint32_t>(di), EProblem::NotConfigured);
        rest.clear();
        return 0;
    }
    OpenNamedDi(out, di, set->m_strName);
    if (set->m_vecItems.empty()) {
        AddNoItems(rest, out);
        return 1;
    }
    // A configured point count of 1 or more fixes the number of points. Otherwise points are read
    // while more than four bytes remain.
    const int points = m_pDataSetManager->m_iDataPoints;
    const std::size_t depth = out.Depth();
    for (int i = 0; points >= 1 ? i < points : rest.size() > 4; ++i) {
        // A point that starts with nothing left still writes its (empty) lines, as the expected
        // count asks; the points after it would only repeat them, so the series ends there.
        const bool startedEmpty = rest.empty();
        const std::int32_t point = out.Open(ENode::Record, kHistoryPoint, {i});
        out.SetName(point, kFieldHistoryPoint);
        out.SetIndex(point, i);
        // Every catalogue item of the set is read once per point, followed by the point's data
        // time.
        for (const DataSetItem& item : set->m_vecItems) ParseDataSetItem(rest, item, out, -1);
        ParseTimeData(rest, kLabelDataTime, out, CLTime::TIME_CYMDHM);
        out.Add(ENode::Layout, kHistoryPointEnd, {});
        // Closes the point record back to the DI line, so the next point becomes the DI's next
        // child.
        out.CloseTo(depth);
        if (startedEmpty) break;
    }
    return 1;
}

int CFrameParser::ParseZhongjiItemByConfig(bstring& rest, int di, CFrameDesc& out) {
    if (m_pDataSetManager == nullptr) {
        AddDiProblem(out, kDiUnbound, static_cast<std::uint32_t>(di), EProblem::Unbound);
        rest.clear();
        return 0;
    }
    // Relay data is looked up in the special data sets, not the ordinary ones.
    return ParseItemsOfDataSet(rest, di, m_pDataSetManager->m_mapSpecialDataSet.FindDataSetData(di), out);
}

int CFrameParser::ParseItemByConfig(bstring& rest, int di, CFrameDesc& out) {
    if (m_pDataSetManager == nullptr) {
        AddDiProblem(out, kDiUnbound, static_cast<std::uint32_t>(di), EProblem::Unbound);
        rest.clear();
        return 0;
    }
    return ParseItemsOfDataSet(rest, di, m_pDataSetManager->m_mapDataSet.FindDataSetData(di), out);
}

int CFrameParser::ParseItemsOfDataSet(bstring& rest, int di, const CDataSetItemVector* set, CFrameDesc& out) {
    if (set == nullptr) {
        AddDiProblem(out, kDiNotConfigured, static_cast<std::uint32_t>(di), EProblem::NotConfigured);
        rest.clear();
        return 0;
    }
    // Depth is taken before the DI line is opened. CloseTo then closes the DI and everything under
    // it, while the unit stays open for WalkUnits.
    const std::size_t depth = out.Depth();
    OpenNamedDi(out, di, set->m_strName);
    if (set->m_vecItems.empty()) {
        AddNoItems(rest, out);
    } else {
        for (const DataSetItem& item : set->m_vecItems) ParseDataSetItem(rest, item, out, -1);
    }
    out.CloseTo(depth);
    return 1;
}

// A data set without items: nothing to show, or the bytes the catalogue does not account for.
void CFrameParser::AddNoItems(bstring& rest, CFrameDesc& out) {
    // With bytes left, the whole rest is shown as bytes the catalogue does not account for, and
    // rest is cleared either way.
    if (rest.empty())
        out.Add(ENode::Note, kNoItems, {});
    else
        out.SetProblem(out.Add(ENode::Note, kNoItemsBytesLeft, {Raw(rest)}), EProblem::Mismatch);
    rest.clear();
}

void CFrameParser::ParseParamChangeEvent(int di, bstring& rest, CFrameDesc& out) {
    out.SetName(out.Open(ENode::Data, kParamChangeDi, {Di(di)}), kFieldParamChange);
    // The event's occurrence time comes first, as TIME_YMDHMS.
    ParseTimeData(rest, kLabelOccurTime, out, CLTime::TIME_YMDHMS);
    // Every changed DI takes four bytes. Fewer than four trailing bytes end the loop and are not
    // shown.
    while (rest.size() >= 4) {
        CBin changed(TakeFront(rest, 4), 32, CBin::BIN_HEX);
        if (!changed.IsValid()) {
            out.SetProblem(AddNamed(out, ENode::Item, kFieldChangedDi, kChangedDiBad, {Raw(changed.GetDataStream())}),
                           EProblem::Unreadable);
            // The four bytes are already taken, so the loop moves on to the next DI.
            continue;
        }
        const CDataSetItemVector* set =
            m_pDataSetManager->m_mapDataSet.FindDataSetData(static_cast<int>(changed.GetDWordValue()));
        std::int32_t node = 0;
        if (set)
            node = out.Add(ENode::Item, kChangedNamed,
                           {Name(set->m_strName), Raw(changed.GetDataStream()), Value(changed.GetString())});
        else
            node = AddNamed(out, ENode::Item, kFieldChangedDi, kChangedDi,
                            {Raw(changed.GetDataStream()), Value(changed.GetString())});
        // The node's DI is set to the changed DI, even when the catalogue does not know it.
        out.SetDi(node, changed.GetDWordValue());
    }
}

// ======================================================================================
// Catalogue items over bytes
// ======================================================================================

int CFrameParser::ParseDataSetItem(bstring& rest, const DataSetItem& item, CFrameDesc& out, int index) {
    // An item that meets an empty rest adds nothing. Items after the data ends are therefore
    // missing from the description rather than shown empty.
    if (rest.empty()) return -1;
    if (!item.m_vecSubItems.empty()) {
        // Sub-items with a bit size below 1 form a transparent group. The group node has no
        // template and only its sub-items add lines, each with the group's repetition index.
        if (item.m_iBitSize < 1) {
            // A transparent group: only its sub-items show.
            const std::size_t depth = out.Depth();
            NameItem(out, out.Open(ENode::Group, nullptr, {}), item, index);
            for (const DataSetItem& sub : item.m_vecSubItems) ParseDataSetItem(rest, sub, out, index);
            out.CloseTo(depth);
            return 0;
        }
        // Only sub-items that are all bits make a bit group. Any other mix is read as a count
        // followed by its sub-items.
        if (IsBitSubItems(item)) return ParseDataBitSubItems(rest, item, out);
        return ParseDataSubItems(rest, item, out);
    }

    CDataTypeFactory factory(item);
    tstring name = item.GetItemName();
    // Repeated items get their index appended to the name: an item named "U" at index 2 shows as
    // "U2".
    if (index != -1) name = FormatDesc(kIndexedName, {name, index});

    const int size = ItemSize(item);
    // Too few bytes: the rest is shown with the size the item needs and then consumed, so the
    // items after it add nothing.
    if (rest.size() < static_cast<std::size_t>(size)) {
        const std::int32_t node = out.Add(ENode::Item, kNamedLengthShort, {Name(name), Raw(rest), size});
        NameItem(out, node, item, index);
        out.SetProblem(node, EProblem::Short);
        rest.clear();
        return 1;
    }
    const bstring bytes = TakeFront(rest, static_cast<std::size_t>(size));
    factory.SetData(bytes, 0);
    const bool valid = factory.GetDataType() != nullptr && factory.IsValid();
    const std::size_t depth = out.Depth();
    std::int32_t node = 0;
    if (valid) {
        tstring text = factory.GetString();
        // With a list id, the value's text is replaced by the list entry's name before it is
        // shown.
        if (item.m_iListId != -1) text = m_pDataSetManager->GetListItemName(item.m_iListId, text);
        // The item line is opened, so data reached through a reference goes under it.
        // CloseTo(depth) below closes it again.
        node = out.Open(ENode::Item, kNamedValue, {Name(name), Raw(bytes), Value(text)});
    } else {
        node = out.Open(ENode::Item, kNamedUnreadable, {Name(name), Raw(bytes)});
        out.SetProblem(node, EProblem::Unreadable);
    }
    NameItem(out, node, item, index);

    if (item.m_bDataRef == 1) {
        // The value names the DI whose data follows. References may chain (and loop), so only a
        // bounded number are followed; deeper data is shown as unreadable bytes.
        if (!valid || m_iRefDepth >= kMaxDataRefDepth) {
            out.SetProblem(out.Add(ENode::Note, kValueUnreadable, {Raw(rest)}), EProblem::Unreadable);
            rest.clear();
        } else {
            // The depth counter is raised only while the referenced data set is read, so sibling
            // references each start at the same depth.
            ++m_iRefDepth;
            // The value text is read as a hex DI, and that DI's items read on from the same rest.
            ParseItemByConfig(rest, static_cast<int>(HexTextToDi(factory.GetString())), out);
            --m_iRefDepth;
        }
    }
    out.CloseTo(depth);
    return 0;
}

// The catalogue item's own name and unit (the line shows "name(unit)" and the repetition index).
void CFrameParser::NameItem(CFrameDesc& out, std::int32_t node, const DataSetItem& item, int index) {
    // Also used for the short and unreadable cases, so every item node carries its catalogue name
    // and unit.
    out.SetNameAndUnit(node, item.m_strName, item.m_strDim);
    if (index != -1) out.SetIndex(node, index);
}

int CFrameParser::IsBitSubItems(const DataSetItem& item) {
    // A list without sub-items gives 0, even though the loop below would find nothing to refuse.
    if (item.m_vecSubItems.empty()) return 0;
    for (const DataSetItem& sub : item.m_vecSubItems)
        if (sub.m_bIsBit != 1) return 0;
    return 1;
}

int CFrameParser::ParseDataBitSubItems(bstring& rest, const DataSetItem& item, CFrameDesc& out) {
    // The group name labels the line when set. Otherwise the item's own name does.
    const tstring& label = item.m_strGroupName.empty() ? item.m_strName : item.m_strGroupName;
    const std::size_t size = static_cast<std::size_t>(ItemSize(item));
    if (rest.size() < size) {
        // A group with too few bytes adds one Short line and leaves rest as it is.
        const std::int32_t node = out.Add(ENode::Group, kBitUnreadable, {Name(label), Raw(rest)});
        out.SetProblem(node, EProblem::Short);
        return -1;
    }
    bstring group = TakeFront(rest, size);
    const std::size_t depth = out.Depth();
    out.Open(ENode::Group, kBitGroup, {Name(label), Raw(group)});
    int position = 0;
    // Each sub-item is read at the current bit position, which then advances by that sub-item's
    // bit size.
    const auto visit = [&](const DataSetItem& sub) {
        ParseBitsItemData(group, position, sub, out);
        // Sizes come from the catalogue file: the position saturates instead of overflowing.
        position =
            static_cast<int>(std::clamp<long long>(static_cast<long long>(position) + sub.m_iBitSize, 0, INT_MAX));
    };
    // A non-zero m_bEndian reads the sub-items in catalogue order from bit 0. Zero reads them in
    // reverse: with A of 3 bits then B of 5, B is read at bit 0 and A at bit 5.
    if (item.m_bEndian != 0) {
        for (const DataSetItem& sub : item.m_vecSubItems) visit(sub);
    } else {
        for (auto it = item.m_vecSubItems.rbegin(); it != item.m_vecSubItems.rend(); ++it) visit(*it);
    }
    out.CloseTo(depth);
    return 0;
}

int CFrameParser::ParseBitsItemData(bstring& bytes, const int& bitPos, const DataSetItem& item, CFrameDesc& out) {
    // The check compares the item's width with the whole group in bits, not with the bits left
    // after bitPos.
    if (static_cast<long long>(bytes.size()) * 8 < item.m_iBitSize) {
        out.SetProblem(out.Add(ENode::Item, kBitUnreadable, {Name(item.m_strName), Raw(bytes)}), EProblem::Short);
        // After a short group the bytes are cleared, so every later sub-item of the group also
        // reports Short.
        bytes.clear();
        return 0;
    }
    CDataTypeFactory factory(item);
    // The bit position is passed as the codec's skip within the group's bytes.
    factory.SetData(bytes, bitPos);
    if (factory.GetDataType() != nullptr && factory.IsValid()) {
        // Without a list, the line shows the codec's raw stream and value. With one, it shows the
        // value and the list entry's name.
        if (item.m_iListId == -1) {
            out.Add(ENode::Item, kBitValue,
                    {Name(item.m_strName), Raw(factory.GetDataStream()), Value(factory.GetString())});
        } else {
            const tstring text = factory.GetString();
            out.Add(
                ENode::Item, kBitValue,
                {Name(item.m_strName), Value(text), Meaning(m_pDataSetManager->GetListItemName(item.m_iListId, text))});
        }
    } else {
        out.SetProblem(out.Add(ENode::Item, kBitUnreadable, {Name(item.m_strName), Raw(factory.GetDataStream())}),
                       EProblem::Unreadable);
    }
    return 0;
}

int CFrameParser::ParseDataSubItems(bstring& rest, const DataSetItem& item, CFrameDesc& out) {
    const tstring name = item.GetItemName();
    const std::size_t size = static_cast<std::size_t>(ItemSize(item));
    if (rest.size() < size) {
        // Not even the count is there.
        const std::int32_t node =
            out.Add(ENode::Group, kNamedLengthShort, {Name(name), Raw(rest), static_cast<int>(size)});
        NameItem(out, node, item, -1);
        out.SetProblem(node, EProblem::Short);
        rest.clear();
        return -1;
    }
    const bstring countBytes = TakeFront(rest, size);
    // The count field is m_iBitSize bits wide and read as a decimal number.
    CBin countCodec(countBytes, item.m_iBitSize, CBin::BIN_DEC);
    if (!countCodec.IsValid()) {
        // A count wider than 32 bits cannot be read, and nothing after it can be placed.
        const std::int32_t node = out.Add(ENode::Group, kNamedUnreadable, {Name(name), Raw(countBytes + rest)});
        NameItem(out, node, item, -1);
        out.SetProblem(node, EProblem::Unreadable);
        rest.clear();
        return -1;
    }
    const std::uint32_t count = countCodec.GetDWordValue();
    const std::size_t depth = out.Depth();
    // The count is shown both as raw hex and as a number: 10 gives "0A(10)".
    NameItem(out, out.Open(ENode::Group, kNamedCount, {Name(name), Raw(count), Value(count)}), item, -1);

    // A single sub-item of bit size 0 means the count is the byte length of one value, not a
    // number of repetitions.
    if (item.m_vecSubItems.size() == 1 && item.m_vecSubItems[0].m_iBitSize == 0) {
        // Block form: the count is the byte length of one value.
        const DataSetItem& sub = item.m_vecSubItems[0];
        if (rest.size() < count) {
            out.SetProblem(out.Add(ENode::Note, kValueUnreadable, {Raw(rest)}), EProblem::Short);
            rest.clear();
            out.CloseTo(depth);
            return -1;
        }
        const bstring block = TakeFront(rest, count);
        // The block's codec is sized to the block: a sub-item of no size would otherwise make a
        // codec of no size, which shows nothing of a text or number block.
        DataSetItem sized = sub;
        // The cap keeps count * 8 within int. A 5-byte block gives the codec 40 bits.
        sized.m_iBitSize = static_cast<int>(std::min<std::uint32_t>(count, 0x0FFFFFFF)) * 8;
        CDataTypeFactory factory(sized);
        factory.SetData(block, 0);
        std::int32_t node = 0;
        if (factory.GetDataType() != nullptr && factory.IsValid()) {
            tstring text = factory.GetString();
            if (item.m_iListId != -1) text = m_pDataSetManager->GetListItemName(item.m_iListId, text);
            node = out.Add(ENode::Item, kNamedValue, {Name(sub.m_strName), Raw(block), Value(text)});
        } else {
            node = out.Add(ENode::Item, kNamedUnreadable, {Name(sub.m_strName), Raw(block)});
            out.SetProblem(node, EProblem::Unreadable);
        }
        out.SetNameAndUnit(node, sub.m_strName, sub.m_strDim);
        out.CloseTo(depth);
        return 0;
    }

    // Repetition form. The count comes from the frame (up to 2^32 - 1), so the walk also ends when
    // the data runs out or when a whole pass consumed nothing (sub-items of no size).
    for (std::uint32_t i = 0; i < count && !rest.empty(); ++i) {
        const std::size_t before = rest.size();
        for (const DataSetItem& sub : item.m_vecSubItems) ParseDataSetItem(rest, sub, out, static_cast<int>(i));
        // A pass that took no bytes would repeat forever, so the repetition stops there.
        if (rest.size() == before) break;
    }
    out.CloseTo(depth);
    return 0;
}

void CFrameParser::ParseTimeData(bstring& rest, const wchar_t* label, CFrameDesc& out, CLTime::TimeType type) {
    const std::size_t n = static_cast<std::size_t>(CLTime::GetTimeTypeLen(type));
    // Too few bytes for the time type: the rest is shown as a wrong time and consumed.
    if (rest.size() < n) {
        out.SetProblem(out.Add(ENode::Time, kTimeWrong, {Name(label), Raw(rest)}), EProblem::BadTime);
        rest.clear();
        return;
    }
    CLTime time(TakeFront(rest, n), type, 1);
    // Group times of task records are sent most significant field first.
    if (type == CLTime::TIME_YMDHM) time.SetEndian(0);
    if (time.IsValid())
        out.Add(ENode::Time, kTime, {Name(label), Raw(time.GetDataStream()), Value(time.GetString())});
    else
        out.SetProblem(out.Add(ENode::Time, kTimeWrong, {Name(label), Raw(time.GetDataStream())}), EProblem::BadTime);
}

// ======================================================================================
// Task data
// ======================================================================================

void CFrameParser::ParseTaskDataAppData(CFrameDesc& out) {
    // Six bytes or fewer of task data add nothing under the unit line.
    bstring rest = m_appData.GetData();
    const std::uint32_t di = m_di.GetDWordValue();
    if (m_pDataSetManager == nullptr || rest.size() < 6) return;
    // The reference counter is reset here because task readers do not go through WalkUnits, which
    // resets it for the other readers.
    m_iRefDepth = 0;
    // A DI outside the normal task range is read as relay task data. Inside the range, the first
    // byte picks the record mode: non-zero means task-defined, zero means self-describing.
    if (di < kDiFirstTask || di > kDiLastTask)
        ParseZhongJiTaskAppData(di, rest, out);
    else if (rest[0] != 0)
        ParseTaskDefinedAppData(di, rest, out);
    else
        ParseTaskExplainSelfAppData(di, rest, out);
}

// The task's DI line: its catalogue name, or the normal task's number.
void CFrameParser::OpenTaskDi(std::uint32_t di, CFrameDesc& out) {
    const CDataSetItemVector* set = m_pDataSetManager->m_mapDataSet.FindDataSetData(static_cast<int>(di));
    if (set)
        OpenNamedDi(out, static_cast<int>(di), set->m_strName);
    else
        out.Open(ENode::Data, kTaskDi, {Di(di), Value(di - kDiTaskBase)});
}

void CFrameParser::ParseTaskExplainSelfAppData(std::uint32_t di, bstring& rest, CFrameDesc& out) {
    if (m_pDataSetManager == nullptr) {
        AddDiProblem(out, kDiUnbound, di, EProblem::Unbound);
        rest.clear();
        return;
    }
    OpenTaskDi(di, out);
    const std::size_t depth = out.Depth();
    // Records are read while more than six bytes remain. Each ends with its data time, and the
    // record is closed back to the task's DI line.
    for (int i = 0; rest.size() > 6; ++i) {
        out.Add(ENode::Layout, kSeparator, {});
        ParserTaskSelfDescData(rest, out, i);
        ParseTimeData(rest, kLabelDataTime, out, CLTime::TIME_CYMDHM);
        out.CloseTo(depth);
    }
}

// The head of a task record: opens the record, whose groups or blocks and time go under it.
void CFrameParser::OpenTaskRecord(std::uint8_t mode, int index, CFrameDesc& out) {
    const std::int32_t record = out.Open(ENode::Record, kRecordHead,
                                         {index, Raw(mode), Value(mode == 0 ? kModeSelfDescribing : kModeTaskDefined)});
    out.SetName(record, kFieldRecord);
    out.SetIndex(record, index);
}

void CFrameParser::ParserTaskSelfDescData(bstring& rest, CFrameDesc& out, int index) {
    // Three bytes or fewer cannot hold the mode and the group count, so nothing is read.
    if (rest.size() <= 3) return;
    const std::uint8_t mode = TakeFront(rest, 1)[0];
    OpenTaskRecord(mode, index, out);
    const bstring countBytes = TakeFront(rest, 2);
    CBin countCodec(countBytes, 16, CBin::BIN_DEC);
    // An unreadable count gives 0 groups, so only the count's line is shown.
    std::uint32_t groups = countCodec.IsValid() ? countCodec.GetDWordValue() : 0;
    // Above 256 the two bytes are n and m of an n x m layout.
    if (groups > 256) groups = static_cast<std::uint32_t>(countBytes[0]) * countBytes[1];
    if (countCodec.IsValid())
        AddNamed(out, ENode::Item, kFieldGroupCount, kGroupCount, {Raw(countCodec.GetDataStream()), Value(groups)});
    else
        out.SetProblem(AddNamed(out, ENode::Item, kFieldGroupCount, kGroupCountBad, {Raw(countCodec.GetDataStream())}),
                       EProblem::Unreadable);
    const std::size_t depth = out.Depth();
    // Each group needs its DA and DI and some data, so more than six bytes must remain. The group
    // count alone does not keep the loop going.
    for (std::uint32_t g = 0; g < groups && rest.size() > 6; ++g) {
        out.Add(ENode::Layout, kSeparator, {});
        OpenPointUnit(rest, out, kPoint, kFieldPoint);
        // The group's DI is read through the 32-bit hex codec rather than ReadU32.
        CBin diCodec(TakeFront(rest, 4), 32, CBin::BIN_HEX);
        m_iRefDepth = 0;
        ParseItemByConfig(rest, static_cast<int>(diCodec.GetDWordValue()), out);
        // Group times use TIME_YMDHM, which ParseTimeData reads most significant field first.
        ParseTimeData(rest, kLabelDataTime, out, CLTime::TIME_YMDHM);
        // Closes the group's point unit, so the next separator and point become children of the
        // record.
        out.CloseTo(depth);
    }
}

void CFrameParser::ParseTaskDefinedAppData(std::uint32_t di, bstring& rest, CFrameDesc& out) {
    if (m_pDataSetManager == nullptr) {
        AddDiProblem(out, kDiUnbound, di, EProblem::Unbound);
        rest.clear();
        return;
    }
    OpenTaskDi(di, out);
    const std::size_t depth = out.Depth();
    for (int i = 0; rest.size() > 6; ++i) {
        ParseTaskDefinedData(di, rest, out, i);
        ParseTimeData(rest, kLabelDataTime, out, CLTime::TIME_CYMDHM);
        out.CloseTo(depth);
    }
}

void CFrameParser::ParseTaskDefinedData(std::uint32_t di, bstring& rest, CFrameDesc& out, int index) {
    if (rest.size() <= 4) return;
    const std::uint8_t mode = TakeFront(rest, 1)[0];
    OpenTaskRecord(mode, index, out);
    // The task's parameters are looked up by task number, di - kDiTaskBase.
    const TaskParamDAI* param = m_pDataSetManager->m_taskParam.GetTaskDAIParam(di - kDiTaskBase);
    // Without valid parameters listing both points and DIs, the record's bytes cannot be split.
    // The whole rest is shown as a mismatch and cleared, which also ends the outer record loop.
    if (param == nullptr || param->m_iValid == 0 || param->m_vecDA.empty() || param->m_vecDI.empty()) {
        out.SetProblem(out.Add(ENode::Note, kParamsMissing, {Raw(rest)}), EProblem::Mismatch);
        rest.clear();
        return;
    }
    const std::size_t depth = out.Depth();
    // One block is read per point in the parameters. The block's DA comes from the data, and more
    // than two bytes must remain for each block.
    for (std::size_t block = 0; block < param->m_vecDA.size() && rest.size() > 2; ++block) {
        out.CloseTo(depth);
        out.Add(ENode::Layout, kSeparator, {});
        OpenPointUnit(rest, out, kMeasuringPoint, kFieldMeasuringPoint);
        const std::size_t unitDepth = out.Depth();
        // Every DI of the parameters is read in the same order within each block.
        for (const auto itemDi : param->m_vecDI) {
            out.CloseTo(unitDepth);
            const int id = static_cast<int>(itemDi);
            const CDataSetItemVector* set = m_pDataSetManager->m_mapDataSet.FindDataSetData(id);
            if (set) {
                OpenNamedDi(out, id, set->m_strName);
            } else {
                out.SetProblem(out.Open(ENode::Data, kDiNotConfigured, {Di(id)}), EProblem::NotConfigured);
            }
            // A DI with a set but no items is also cleared, just like an unknown DI.
            if (set && !set->m_vecItems.empty()) {
                m_iRefDepth = 0;
                for (const DataSetItem& item : set->m_vecItems) ParseDataSetItem(rest, item, out, -1);
            } else {
                // The template's eight hex digits show the DI that has no items.
                rest.clear();
                out.SetProblem(AddNamed(out, ENode::Note, kFieldData, kNoDataItems, {Di(id)}), EProblem::Mismatch);
            }
        }
    }
    out.CloseTo(depth);
}

void CFrameParser::ParseZhongJiTaskAppData(std::uint32_t di, bstring& rest, CFrameDesc& out) {
    if (m_pDataSetManager == nullptr) {
        AddDiProblem(out, kDiUnbound, di, EProblem::Unbound);
        rest.clear();
        return;
    }
    // Relay task data is looked up in the special data sets.
    const CDataSetItemVector* set = m_pDataSetManager->m_mapSpecialDataSet.FindDataSetData(static_cast<int>(di));
    if (set == nullptr) {
        rest.clear();
        AddDiProblem(out, kDiNotConfigured, di, EProblem::NotConfigured);
        return;
    }
    OpenNamedDi(out, static_cast<int>(di), set->m_strName);
    const std::size_t depth = out.Depth();
    for (int i = 0; rest.size() > 6; ++i) {
        m_iRefDepth = 0;
        // Records of relay tasks have no template. They show no line of their own and exist only
        // for the structured forms.
        const std::int32_t record = out.Open(ENode::Record, nullptr, {});
        out.SetName(record, kFieldRecord);
        out.SetIndex(record, i);
        for (const DataSetItem& item : set->m_vecItems) ParseDataSetItem(rest, item, out, -1);
        ParseTimeData(rest, kLabelDataTime, out, CLTime::TIME_CYMDHM);
        out.CloseTo(depth);
    }
}
