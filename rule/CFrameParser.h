#pragma once
// One decoded frame: its link fields as public members and, given a catalogue, the description of
// the whole frame (link fields, application data item by item, password, time label, checksum),
// built once as a tree (CFrameDesc) and kept as its HTML rendering. The engine, the traffic log,
// the parser dialog and vardeko-cli all use it.

#include <cstdint>

#include "codec/CBaseDataType.h"
#include "platform/Bytes.h"
#include "rule/CFrameDesc.h"
#include "rule/FrameLayout.h"

class CDataSetManager;
class CDataSetItemVector;
class DataSetItem;

class CFrameParser {
public:
    CFrameParser(const bstring& frame, CDataSetManager* manager);
    CFrameParser(const CFrameParser&) = default;
    CFrameParser& operator=(const CFrameParser&) = default;
    ~CFrameParser() = default;

    /// Decodes `frame` from scratch (m_valid 1 or 0) and, when valid and a catalogue is set,
    /// rebuilds the description; otherwise the description is empty.
    void SetFrame(const bstring& frame);
    int IsValid() const { return m_valid; }
    /// Decodes the link fields into the members: 1 on success, 0 when a length or field is unsound
    /// (members not yet reached keep their values). Start bytes, repeated L, CS and end byte are
    /// not checked here.
    int ParseFrame(const bstring& frame);

    /// Function-code name of the decoded C; "无效" for an undecoded frame.
    tstring GetFrameFun() const;
    /// AFN name; "未知" for an unnamed AFN, "无效" for an undecoded frame.
    tstring GetFrameAfn() const;

    CDataSetManager* GetDataSetManager() const { return m_pDataSetManager; }
    /// Sets the catalogue and, for a decoded frame and a non-null catalogue, builds the description.
    void SetDataSetManager(CDataSetManager* manager);
    /// The HTML description; empty when none was built.
    const tstring& GetParseDetail() const { return m_desc; }
    /// The description as a tree, of which GetParseDetail() is the HTML rendering; empty when no
    /// description was built.
    const CFrameDesc& GetDescription() const { return m_descTree; }
    /// Builds the description and m_desc for a decoded frame with a catalogue; both are empty
    /// when that fails.
    void ParseFrameDesc();

    /// Why the last ParseFrame failed (None after a success).
    enum class EDecodeFailure : std::uint8_t {
        None,
        TooShort,        ///< fewer than 22 bytes
        LengthTooSmall,  ///< L below 16 (10 or less fails at once, the rest when the data is split)
        LengthBeyond,    ///< L announces more user data than the frame holds
        BadAddress,      ///< the area code is not BCD
        BadPoint,        ///< the DA codec refused its bytes
        BadDi,           ///< the DI codec refused its bytes
    };
    EDecodeFailure GetDecodeFailure() const { return m_decodeFailure; }

    /// The catalogue name of a DI; "未定义" when it has none, "未知" without a catalogue.
    tstring GetDIName(std::uint32_t di) const;

    static tstring GetErrorName(int code);
    static tstring GetDataMName(int code);
    /// Reader kind for a direction and AFN (1 to 5), 0 when the pair has no kind of its own.
    static int GetAfnDiDataType(int dir, std::uint8_t afn);

    /// 1 when the frame passes the full frame test, else 0 (looks only at its argument).
    static int CheckFrameValid(const bstring& frame) { return ZelFrame::CheckFrameValid(frame); }
    /// The frame with a correct CS and end byte, or empty (looks only at its argument).
    static bstring GetCompleteFrame(const bstring& frame) { return ZelFrame::GetCompleteFrame(frame); }

    /// Data references followed inside one data unit before the data is shown as unreadable.
    static constexpr int kMaxDataRefDepth = 8;

    bstring m_frame;
    int m_valid = 0;
    CDataSetManager* m_pDataSetManager = nullptr;
    tstring m_desc;
    std::uint8_t m_head = 0;
    std::uint16_t m_len = 0;
    SCtrlField m_ctrl{};
    SSeqField m_seq{};
    std::uint8_t m_afn = 0;
    CAddrType m_addr;
    std::uint8_t m_msa = 0;
    CCommDataType m_appData;
    CCommDataType m_pw;
    CCommDataType m_tp;
    CDA m_da;
    CBin m_di;
    std::uint8_t m_cs = 0;
    std::uint8_t m_tail = 0;

private:
    // Readers chosen by direction and AFN; each adds to the description `out`.
    void ParseConfigureAppData(CFrameDesc& out);
    void ParseReadDataAppData(CFrameDesc& out);
    void ParseConfirmAppData(CFrameDesc& out);
    void ParseConfirmErrorAppData(CFrameDesc& out);
    void ParseNoDataAppData(CFrameDesc& out);
    void ParseNoDataButTimeAppData(CFrameDesc& out);
    void ParseNoDataButTimeAndMAppData(CFrameDesc& out);
    void ParseHistoryDataAppData(CFrameDesc& out);
    void ParseEventDataAppData(CFrameDesc& out);
    void ParseZhongjiDataAppData(CFrameDesc& out);

    using UnitFunction = int (CFrameParser::*)(bstring& rest, int di, CFrameDesc& out);
    // The walk every reader shares: the frame's own DA/DI first, then DA, DI, data while 6 bytes remain.
    void WalkUnits(bstring& rest, UnitFunction unit, const wchar_t* separator, CFrameDesc& out);

    // Per-unit functions: consume the unit's data from the front of `rest`; 1 when the DI was found.
    int ParseItemByConfirm(bstring& rest, int di, CFrameDesc& out);
    int ParseItemByErrorCode(bstring& rest, int di, CFrameDesc& out);
    int ParseItemByEmpty(bstring& rest, int di, CFrameDesc& out);
    int ParseItemByEmptyTime(bstring& rest, int di, CFrameDesc& out);
    int ParseItemByEmptyTimeM(bstring& rest, int di, CFrameDesc& out);
    int ParseTimeRange(bstring& rest, int di, CFrameDesc& out, bool density);
    int ParseHistoryByConfig(bstring& rest, int di, CFrameDesc& out);
    int ParseZhongjiItemByConfig(bstring& rest, int di, CFrameDesc& out);
    int ParseItemByConfig(bstring& rest, int di, CFrameDesc& out);
    void ParseParamChangeEvent(int di, bstring& rest, CFrameDesc& out);
    int ParseItemsOfDataSet(bstring& rest, int di, const CDataSetItemVector* dataSet, CFrameDesc& out);
    static void OpenNamedDi(CFrameDesc& out, int di, const tstring& name);
    static void AddResultByte(bstring& rest, CFrameDesc& out, bool errorCode);
    static void AddNoItems(bstring& rest, CFrameDesc& out);

    // Catalogue items over bytes.
    int ParseDataSetItem(bstring& rest, const DataSetItem& item, CFrameDesc& out, int index);
    static void NameItem(CFrameDesc& out, std::int32_t node, const DataSetItem& item, int index);
    static int IsBitSubItems(const DataSetItem& item);
    int ParseDataBitSubItems(bstring& rest, const DataSetItem& item, CFrameDesc& out);
    int ParseBitsItemData(bstring& bytes, const int& bitPos, const DataSetItem& item, CFrameDesc& out);
    int ParseDataSubItems(bstring& rest, const DataSetItem& item, CFrameDesc& out);
    /// `label` is a string constant.
    void ParseTimeData(bstring& rest, const wchar_t* label, CFrameDesc& out, CLTime::TimeType type);

    // Task data (AFN 0x12 answers).
    void ParseTaskDataAppData(CFrameDesc& out);
    void OpenTaskDi(std::uint32_t di, CFrameDesc& out);
    static void OpenTaskRecord(std::uint8_t mode, int index, CFrameDesc& out);
    void ParseTaskExplainSelfAppData(std::uint32_t di, bstring& rest, CFrameDesc& out);
    void ParseTaskDefinedAppData(std::uint32_t di, bstring& rest, CFrameDesc& out);
    void ParseZhongJiTaskAppData(std::uint32_t di, bstring& rest, CFrameDesc& out);
    void ParserTaskSelfDescData(bstring& rest, CFrameDesc& out, int index);
    void ParseTaskDefinedData(std::uint32_t di, bstring& rest, CFrameDesc& out, int index);

    // Data references followed so far in the unit being described.
    int m_iRefDepth = 0;
    CFrameDesc m_descTree;
    EDecodeFailure m_decodeFailure = EDecodeFailure::None;
};
