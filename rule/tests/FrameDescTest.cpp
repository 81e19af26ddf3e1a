// The description tree: the HTML the parser keeps is the tree's rendering, the tree of a history
// answer holds its units, points and items with their fields, the plain text and the traffic log's
// record are rendered from the tree, and text the data brings is never taken for markup.

#include "catalog/CDataSetManager.h"
#include "rule/CFrameDesc.h"
#include "rule/CFrameParser.h"
#include "rule/CTrafficLog.h"
#include "rule/tests/FrameHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

using ::testing::HasSubstr;
using ENode = CFrameDesc::ENode;
using EProblem = CFrameDesc::EProblem;

namespace {

constexpr int kVoltage = static_cast<int>(0xE0100001);
constexpr int kMarkup = static_cast<int>(0xE0100002);

class FrameDescTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_manager.LoadDataListSet(0);
        CDataSetMap& map = m_manager.m_mapDataSet;
        map.AddDataSetData(kVoltage, L"电压数据", L"电压数据");
        map.AddDataSetItemData(kVoltage, L"电压", L"bcd", 2, 1, 0, 0, 1, L"byte", -1, L"", L"", L"V", L"");
        // Names and values that look like markup: the data brings them, the description shows them.
        map.AddDataSetData(kMarkup, L"a<br>b</h3><br>c", L"x");
        map.AddDataSetItemData(kMarkup, L"<b>&lt;</b>", L"string", 4, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");
    }

    // The indexes of the children of `node`, in order.
    static std::vector<std::size_t> Children(const CFrameDesc& desc, std::size_t node) {
        std::vector<std::size_t> out;
        for (std::int32_t c = desc.Node(node).iFirstChild; c != CFrameDesc::kNone; c = desc.Node(c).iNextSibling)
            out.push_back(static_cast<std::size_t>(c));
        return out;
    }
    // The first child of `node` of the kind, or the node count when there is none.
    static std::size_t ChildOf(const CFrameDesc& desc, std::size_t node, ENode kind) {
        for (std::size_t c : Children(desc, node))
            if (desc.Node(c).kind == kind) return c;
        return desc.NodeCount();
    }

    CDataSetManager m_manager;
};

}  // namespace

TEST_F(FrameDescTest, TheParsersHtmlAndTheLogRecordAreRenderingsOfTheTree) {
    const bstring frames[] = {
        // Read answer (two units), history answer, write with password and time label, write
        // answer, task data, event read request, markup in names and values.
        MakeFrame(0x88, 0x0A, 0x60, "00 00 00 01 00 E0 90 1F 28 1E 14 0A 00 00 04 01 01 07 01 00 E0 15"),
        MakeFrame(0x88, 0x0D, 0x60, "00 00 01 00 10 E0 20 02 45 30 12 06 05 13 21 02 45 30 13 06 05 13"),
        MakeFrame(0x4A, 0x04, 0xE0,
                  "00 00 07 01 00 E0 15 " + std::string(47, ' ') +
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 45 30 12 06 05"),
        MakeFrame(0x88, 0x04, 0x60, "00 00 30 01 00 E0 04"),
        MakeFrame(0x88, 0x12, 0x60, "00 00 01 03 00 E0 00 01 00 01 01 00 0A 00 E0 06 13 05 06 12 30 20 13 05 06 12 30"),
        MakeFrame(0x4B, 0x0E, 0x60, "00 00 01 00 01 E2 45 30 12 06 05 13"),
        MakeFrame(0x88, 0x0A, 0x60, "00 00 02 00 10 E0 3C 62 72 3E"),
    };
    for (const bstring& frame : frames) {
        SCOPED_TRACE(BytesToHexA(frame));
        CFrameParser parser(frame, &m_manager);
        ASSERT_EQ(parser.IsValid(), 1);
        const CFrameDesc& desc = parser.GetDescription();
        ASSERT_FALSE(desc.Empty());
        EXPECT_EQ(desc.RenderHtml(), parser.GetParseDetail());
        EXPECT_EQ(CTrafficLog::ParseRecord(L"T", L"H", desc),
                  CTrafficLog::ParseRecord(L"T", L"H", parser.GetParseDetail()));
    }
    // No description without a catalogue, and none left after the catalogue goes.
    CFrameParser parser(frames[0], nullptr);
    EXPECT_TRUE(parser.GetDescription().Empty());
    parser.SetDataSetManager(&m_manager);
    EXPECT_FALSE(parser.GetDescription().Empty());
    parser.SetDataSetManager(nullptr);
    EXPECT_TRUE(parser.GetDescription().Empty());
}

TEST_F(FrameDescTest, HistoryAnswerTree) {
    // Two points of E0100001 (电压, 2 BCD bytes, one decimal, unit V), each with its time; the
    // second point's value is not BCD.
    CFrameParser parser(
        MakeFrame(0x88, 0x0D, 0x60, "00 00 01 00 10 E0 20 02 45 30 12 06 05 13 2A 02 45 30 13 06 05 13"), &m_manager);
    const CFrameDesc& desc = parser.GetDescription();
    ASSERT_FALSE(desc.Empty());
    EXPECT_EQ(desc.Node(0).kind, ENode::Frame);

    // The link fields: the control line names its fields.
    std::vector<tstring> fields;
    for (std::size_t c : Children(desc, 0))
        if (desc.Node(c).kind == ENode::Field) fields.push_back(desc.NameOf(c));
    EXPECT_THAT(fields, ::testing::ElementsAre(L"数据长度", L"控制域", L"地址域", L"AFN", L"帧序列域", L"校验和"));
    const std::size_t ctrl = Children(desc, 0)[1];
    const std::size_t fun = Children(desc, ctrl)[0];
    EXPECT_EQ(desc.NameOf(fun), L"功能码");
    EXPECT_EQ(desc.ArgText(desc.Node(fun), EDescRole::Value), L"8");
    EXPECT_EQ(desc.ArgText(desc.Node(fun), EDescRole::Meaning), L"用户数据");
    const std::size_t checksum = Children(desc, 0).back();
    EXPECT_EQ(desc.ArgText(desc.Node(checksum), EDescRole::Value), BytesToHex(bstring{parser.m_cs}));

    const std::size_t unit = ChildOf(desc, 0, ENode::Unit);
    ASSERT_LT(unit, desc.NodeCount());
    EXPECT_EQ(desc.ArgText(desc.Node(unit), EDescRole::Raw), L"00 00");
    const std::size_t data = ChildOf(desc, unit, ENode::Data);
    ASSERT_LT(data, desc.NodeCount());
    EXPECT_TRUE(desc.Node(data).bHaveDi);
    EXPECT_EQ(desc.Node(data).uDi, 0xE0100001u);
    EXPECT_EQ(desc.NameOf(data), L"电压数据");

    const std::vector<std::size_t> points = Children(desc, data);
    ASSERT_EQ(points.size(), 2u);
    const struct {
        const wchar_t* raw;
        const wchar_t* value;
        EProblem problem;
        const wchar_t* time;
    } expected[] = {{L"20 02", L"22.0", EProblem::None, L"45 30 12 06 05 13"},
                    {L"2A 02", L"", EProblem::Unreadable, L"45 30 13 06 05 13"}};
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        const CFrameDesc::SNode& point = desc.Node(points[i]);
        EXPECT_EQ(point.kind, ENode::Record);
        EXPECT_TRUE(point.bHaveIndex);
        EXPECT_EQ(point.iIndex, static_cast<int>(i));
        const std::size_t item = ChildOf(desc, points[i], ENode::Item);
        ASSERT_LT(item, desc.NodeCount());
        EXPECT_EQ(desc.NameOf(item), L"电压");
        EXPECT_EQ(desc.UnitOf(item), L"V");
        EXPECT_EQ(desc.ArgText(desc.Node(item), EDescRole::Raw), expected[i].raw);
        EXPECT_EQ(desc.ArgText(desc.Node(item), EDescRole::Value), expected[i].value);
        EXPECT_EQ(desc.Node(item).problem, expected[i].problem);
        const std::size_t time = ChildOf(desc, points[i], ENode::Time);
        ASSERT_LT(time, desc.NodeCount());
        EXPECT_EQ(desc.NameOf(time), L"数据时间");
        EXPECT_EQ(desc.ArgText(desc.Node(time), EDescRole::Raw), expected[i].time);
        // Each field's text is what the HTML shows for it.
        EXPECT_THAT(parser.GetParseDetail(),
                    HasSubstr(L"电压(V):<font color=blue>【" + desc.ArgText(desc.Node(item), EDescRole::Raw)));
    }
}

TEST_F(FrameDescTest, PlainTextShowsTheDataAsItStands) {
    // The catalogue's name and the value look like markup: the HTML carries them as they are (the
    // page shows what a browser makes of them), the text shows them unchanged.
    CFrameParser parser(MakeFrame(0x88, 0x0A, 0x60, "00 00 02 00 10 E0 3C 62 72 3E"), &m_manager);
    const tstring text = parser.GetDescription().RenderText();
    EXPECT_THAT(text, HasSubstr(L"数据标识:【E0100002(a<br>b</h3><br>c)】\n"));
    EXPECT_THAT(text, HasSubstr(L"<b>&lt;</b>:【3C 62 72 3E(<br>)】\n"));
    EXPECT_THAT(parser.GetParseDetail(), HasSubstr(L"<b>&lt;</b>:<font color=blue>【3C 62 72 3E(<br>)】</font><br>"));
    // Rules and heading give blank lines, never two in a row, none at either end.
    EXPECT_EQ(text.rfind(L"报文解析详情\n\n数据长度:【20】", 0), 0u) << text.substr(0, 40);
    EXPECT_EQ(text.find(L"\n\n\n"), tstring::npos);
    EXPECT_NE(text.back(), L'\n');
}
