// Loading dataset.xml and datalist.xml: expansion, attribute readings, duplicates, encodings, bad
// files, the identifier range cap and the sample files.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "catalog/tests/CatalogTestUtil.h"
#include "platform/tests/TextTestUtil.h"

namespace {

// 0xE0000000 as an int is -536870912, the id under which the built-in list also appears in
// datalist.xml.
constexpr int kConfirm = static_cast<int>(0xE0000000u);

// Wraps a body in a declaration, the dataset root and one group, so bodies can hold just data
// elements.
std::string DataSetXml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dataset><group>" + body + "</group></dataset>\n";
}

// The four protocol data sets that every dataset.xml load starts with.
const int kProtocolSets[] = {Di(0xE0000000u), Di(0xE0001000u), Di(0xE0001001u), Di(0xE0001002u)};

// Each test gets its own temporary home folder and a fresh manager, so loads never see an earlier
// test's sets.
class CatalogFiles : public testing::Test {
protected:
    // Loads a dataset.xml body into the manager; answers LoadDataSet's result.
    int LoadSets(const std::string& body) {
        return m_manager.LoadDataSet(m_home.Write("dataset.xml", DataSetXml(body)));
    }
    // Gives nullptr when the identifier was not loaded.
    const CDataSetItemVector* Set(unsigned di) { return m_manager.m_mapDataSet.FindDataSetData(Di(di)); }
    // The number of data sets beyond the four protocol ones.
    std::size_t FileSets() { return m_manager.m_mapDataSet.size() - std::size(kProtocolSets); }

    CTempHome m_home;
    CDataSetManager m_manager;
};

}  // namespace

// E0000130-E0000132 pairs with 当前正向有功1, 2 and 3 in order, and each of the three sets gets its own
// copy of the item list.
TEST_F(CatalogFiles, RangeWithNumberedNamesGivesEachDataSetItsOwnItems) {
    ASSERT_EQ(LoadSets(R"(<data id="E0000130-E0000132" name="当前正向有功{1-3}" desc="d">
                              <item name="x" type="bcd" len="1"/></data>)"),
              1);
    for (unsigned i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const CDataSetItemVector* set = Set(0xE0000130u + i);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->m_strName, L"当前正向有功" + std::to_wstring(i + 1));
        EXPECT_EQ(set->m_strDesc, L"d");
        EXPECT_EQ(set->m_iId, Di(0xE0000130u + i));
        ASSERT_EQ(set->m_vecItems.size(), 1u);
        EXPECT_EQ(set->m_vecItems[0].m_strName, L"x");
    }
    // Exactly three sets beyond the protocol ones means the range created nothing extra.
    EXPECT_EQ(FileSets(), 3u);
}

// Identifiers and names are paired by position. "1-3" with "A,B" stops at 2, "A{1}" has no dash
// and gives no names, and a skipped identifier piece takes its name with it, so C stays with
// E0000132.
TEST_F(CatalogFiles, IdentifiersAndNamesPairUpToTheShorterList) {
    const struct {
        const char* name;
        std::string data;
        std::vector<std::pair<unsigned, const wchar_t*>> sets;
    } rows[] = {
        {"two ids, one name", R"(<data id="E0000130,E0000131" name="A"/>)", {{0xE0000130u, L"A"}}},
        {"one id, two names", R"(<data id="E0000130" name="A,B"/>)", {{0xE0000130u, L"A"}}},
        {"range and comma names", R"(<data id="1-3" name="A,B"/>)", {{1u, L"A"}, {2u, L"B"}}},
        {"no name", R"(<data id="E0000130"/>)", {}},
        {"no id", R"(<data name="A"/>)", {}},
        {"bad name range", R"(<data id="1-3" name="A{1}"/>)", {}},
        {"empty id piece is skipped", R"(<data id="E0000130," name="A,B"/>)", {{0xE0000130u, L"A"}}},
        {"too long id piece is skipped", R"(<data id="E00001300" name="A"/>)", {}},
        {"blanks around id pieces",
         R"(<data id=" E0000130, E0000131 " name="A,B"/>)",
         {{0xE0000130u, L"A"}, {0xE0000131u, L"B"}}},
        {"a piece that is not hex is skipped with its name",
         R"(<data id="E0000130,E000013Z,E0000132" name="A,B,C"/>)",
         {{0xE0000130u, L"A"}, {0xE0000132u, L"C"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh manager per row keeps sets from earlier rows out of the size check.
        CDataSetManager manager;
        EXPECT_EQ(manager.LoadDataSet(m_home.Write("dataset.xml", DataSetXml(row.data))), 1);
        EXPECT_EQ(manager.m_mapDataSet.size(), std::size(kProtocolSets) + row.sets.size());
        for (const auto& [di, name] : row.sets) {
            const CDataSetItemVector* set = manager.m_mapDataSet.FindDataSetData(Di(di));
            ASSERT_NE(set, nullptr) << di;
            EXPECT_EQ(set->m_strName, name);
        }
    }
}

TEST_F(CatalogFiles, SkippedIdentifierPiecesAreTraced) {
    // The declaration, the root and the group take the first two lines.
    const tstring path = m_home.Write("dataset.xml", DataSetXml("\n<data id=\"E0000130, 0xE0000131\" name=\"A,B\"/>"));
    ASSERT_EQ(m_manager.LoadDataSet(path), 1);
    EXPECT_NE(Set(0xE0000130u), nullptr);
    EXPECT_EQ(FileSets(), 1u);
    const std::string log = m_home.RunLog();
    // The trace must name the file, the line, the element and the rejected piece.
    for (const std::string& part :
         {Narrow(path), std::string("line 3"), std::string("data"), std::string("0xE0000131")})
        EXPECT_NE(log.find(part), std::string::npos) << part << " in " << log;
}

TEST_F(CatalogFiles, ItemAttributesReadAsDocumented) {
    // Worked readings: len 2 gives 16 bits; unit BIT with len 3 gives 3 bits; type BCD becomes
    // bcd; decimal "2x" gives 2; "True" and "TRUE" count as true, but "1" and "yes" do not.
    // Without listid the list is -1, and endian defaults to 1 only when the attribute is absent.
    ASSERT_EQ(LoadSets(R"(<data id="1" name="s">
        <item name="plain" len="2"/>
        <item name="empty endian" len="2" endian=""/>
        <item name="bits" len="3" unit="BIT"/>
        <item name="all" type="BCD" len="4" decimal="2x" listid="7" default="9" desc="d" dim="kWh" gname="g"
              readonly="True" dataref="TRUE" endian="FALSE" unit="Byte"/>
        <item name="empty listid" listid="" decimal="" len=""/>
        <item name="not true" readonly="1" dataref="yes" endian="1" len="1"/>
    </data>)"),
              1);
    const CDataSetItemVector* set = Set(1);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->m_vecItems.size(), 6u);
    const struct {
        const wchar_t* name;
        const wchar_t* type;
        int bits, isBit, decimal, list, readonly, dataref, endian;
    } rows[] = {
        {L"plain", L"", 16, 0, 0, -1, 0, 0, 1},
        {L"empty endian", L"", 16, 0, 0, -1, 0, 0, 0},  // present but empty does not take the default
        {L"bits", L"", 3, 1, 0, -1, 0, 0, 1},           // the unit is lower-cased before the comparison
        {L"all", L"bcd", 32, 0, 2, 7, 1, 1, 0},
        {L"empty listid", L"", 0, 0, 0, -1, 0, 0, 1},
        {L"not true", L"", 8, 0, 0, -1, 0, 0, 0},
    };
    // The rows follow the items in file order, so row i checks item i.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        const DataSetItem& item = set->m_vecItems[i];
        SCOPED_TRACE(Narrow(row.name));
        EXPECT_EQ(item.m_strName, row.name);
        EXPECT_EQ(item.m_strType, row.type);
        EXPECT_EQ(item.m_iBitSize, row.bits);
        EXPECT_EQ(item.m_bIsBit, row.isBit);
        EXPECT_EQ(item.m_iDecimal, row.decimal);
        EXPECT_EQ(item.m_iListId, row.list);
        EXPECT_EQ(item.m_bReadOnly, row.readonly);
        EXPECT_EQ(item.m_bDataRef, row.dataref);
        EXPECT_EQ(item.m_bEndian, row.endian);
    }
    const DataSetItem& all = set->m_vecItems[3];
    EXPECT_EQ(all.m_strDefault, L"9");
    EXPECT_EQ(all.m_strDesc, L"d");
    EXPECT_EQ(all.m_strDim, L"kWh");
    EXPECT_EQ(all.m_strGroupName, L"g");
}

TEST_F(CatalogFiles, NestedItemsBecomeSubItemsInOrder) {
    // Both identifiers get the same nested tree. The size counts every level: count 1, x 1, x1 2,
    // x2 1, y 2 and after 1, which makes 8.
    ASSERT_EQ(LoadSets(R"(<data id="1,2" name="a,b">
        <item name="count" type="dec" len="1">
            <item name="x" len="1"><item name="x1" len="2"/><item name="x2" len="1"/></item>
            <item name="y" len="2"/>
        </item>
        <item name="after" len="1"/>
    </data>)"),
              1);
    for (const unsigned di : {1u, 2u}) {
        SCOPED_TRACE(di);
        const CDataSetItemVector* set = Set(di);
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(set->m_vecItems.size(), 2u);
        const DataSetItem& count = set->m_vecItems[0];
        ASSERT_EQ(count.m_vecSubItems.size(), 2u);
        EXPECT_EQ(count.m_vecSubItems[0].m_strName, L"x");
        EXPECT_EQ(count.m_vecSubItems[1].m_strName, L"y");
        ASSERT_EQ(count.m_vecSubItems[0].m_vecSubItems.size(), 2u);
        EXPECT_EQ(count.m_vecSubItems[0].m_vecSubItems[0].m_strName, L"x1");
        EXPECT_EQ(count.m_vecSubItems[0].m_vecSubItems[1].m_strName, L"x2");
        EXPECT_EQ(set->m_vecItems[1].m_strName, L"after");
        int bytes = 0;
        set->GetSize(bytes);
        EXPECT_EQ(bytes, 1 + 1 + 2 + 1 + 2 + 1);
    }
}

TEST_F(CatalogFiles, ExistingIdentifierKeepsItsNameAndGainsItems) {
    // E0000000 is a protocol set, so its built-in name and first item survive and the file only
    // appends "extra". The second id 5 likewise only adds "two" to the set named "first".
    ASSERT_EQ(LoadSets(R"(<data id="E0000000" name="new name"><item name="extra" len="1"/></data>
                          <data id="5" name="first"><item name="one" len="1"/></data>
                          <data id="5" name="second"><item name="two" len="1"/></data>)"),
              1);
    const CDataSetItemVector* confirm = Set(0xE0000000u);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->m_strName, L"确定/否定");
    ASSERT_EQ(confirm->m_vecItems.size(), 2u);
    EXPECT_EQ(confirm->m_vecItems[0].m_strName, L"确定/否定");  // the built-in item stays first
    EXPECT_EQ(confirm->m_vecItems[1].m_strName, L"extra");
    const CDataSetItemVector* five = Set(5);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->m_strName, L"first");
    ASSERT_EQ(five->m_vecItems.size(), 2u);
    EXPECT_EQ(five->m_vecItems[1].m_strName, L"two");
}

TEST_F(CatalogFiles, SpecialGroupsFeedTheRelayMap) {
    // Only the children of specialgroup and group are read. Relay sets go only to
    // m_mapSpecialDataSet, and data elements under other elements or directly under the root are
    // ignored.
    ASSERT_EQ(m_manager.LoadDataSet(m_home.Write("dataset.xml", R"(<dataset>
        <specialgroup><data id="E0000301" name="relay"><item name="r" len="1"/></data></specialgroup>
        <group><data id="E0000302" name="plain"/></group>
        <other><data id="E0000303" name="ignored"/></other>
        <data id="E0000304" name="outside any group"/>
    </dataset>)")),
              1);
    ASSERT_NE(m_manager.m_mapSpecialDataSet.FindDataSetData(Di(0xE0000301u)), nullptr);
    EXPECT_EQ(m_manager.m_mapSpecialDataSet.size(), 1u);
    EXPECT_EQ(Set(0xE0000301u), nullptr);
    EXPECT_NE(Set(0xE0000302u), nullptr);
    EXPECT_EQ(FileSets(), 1u);
}

TEST_F(CatalogFiles, BadFilesLoadNothingAndKeepTheBuiltInPart) {
    // A folder named like an XML file, so that opening it fails with the system's directory error.
    std::filesystem::create_directory(m_home.Path() / "folder.xml");
    const struct {
        const char* name;
        std::string bytes;   // null-like marker "<missing>" for no file at all
        const char* reason;  // in the trace and in the load problems
    } rows[] = {
        {"missing", "<missing>", "does not exist"},
        {"empty", "", "not well-formed XML"},
        {"not XML", "this is no catalogue", "not well-formed XML"},
        {"unclosed element", "<dataset><group><data id=\"1\" name=\"a\">", "not well-formed XML"},
        {"wrong root", "<catalogue><group><data id=\"1\" name=\"a\"/></group></catalogue>", "root element"},
        {"deeper than the parser allows",
         "<dataset><group><data id=\"1\" name=\"a\">" +
             [] {
                 std::string s;
                 // 5000 nested items, more than the parser allows, must fail as malformed XML
                 // rather than exhaust the stack.
                 for (int i = 0; i < 5000; ++i) s += "<item len=\"1\">";
                 for (int i = 0; i < 5000; ++i) s += "</item>";
                 return s;
             }() +
             "</data></group></dataset>",
         "not well-formed XML"},
        {"truncated UTF-8 in a GB-declared file", "<?xml version=\"1.0\" encoding=\"gbk\"?><dataset \xB5",
         "not well-formed XML"},
        {"a folder", "<folder>", "Is a directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removing the log before each row leaves only that row's trace to search.
        std::filesystem::remove(m_home.Path() / "Logs" / "runlog.log");
        CDataSetManager manager;
        tstring path = m_home.File("none.xml");
        // "<folder>" and "<missing>" are table markers, not file contents; every other row is
        // written to bad.xml.
        if (row.bytes == "<folder>")
            path = m_home.File("folder.xml");
        else if (row.bytes != "<missing>")
            path = m_home.Write("bad.xml", row.bytes);
        // Both loaders are given the same bad path, and each must answer 0.
        EXPECT_EQ(manager.LoadDataSet(path), 0);
        EXPECT_EQ(manager.LoadListData(path), 0);
        // A failed load leaves the built-in parts: the four protocol sets, no relay sets and the
        // one confirm list.
        EXPECT_EQ(manager.m_mapDataSet.size(), std::size(kProtocolSets));
        for (const int id : kProtocolSets) EXPECT_NE(manager.m_mapDataSet.FindDataSetData(id), nullptr);
        EXPECT_TRUE(manager.m_mapSpecialDataSet.empty());
        EXPECT_EQ(manager.m_mapDataList.size(), 1u);
        EXPECT_NE(manager.m_mapDataList.FindListData(kConfirm), nullptr);
        // The trace log says which file loaded nothing and why; a file that is there but loads
        // nothing is also a load problem (which the programs show), a missing one is not.
        const std::string log = m_home.RunLog();
        EXPECT_NE(log.find(Narrow(path)), std::string::npos) << log;
        EXPECT_NE(log.find(row.reason), std::string::npos) << log;
        const std::vector<tstring> problems = manager.GetLoadProblems();
        if (row.bytes == "<missing>") {
            EXPECT_TRUE(problems.empty());
            continue;
        }
        // After the two failing loads of the same path there are two problems, each naming the
        // path and the reason.
        ASSERT_EQ(problems.size(), 2u);
        for (const tstring& problem : problems) {
            EXPECT_NE(problem.find(path), tstring::npos) << Narrow(problem);
            EXPECT_NE(Narrow(problem).find(row.reason), std::string::npos) << Narrow(problem);
        }
    }
}

TEST_F(CatalogFiles, IdentifierRangeIsCappedAt65536WithATrace) {
    // The time bound shows that the refused 4294967296-value range is not walked value by value.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(LoadSets(R"(<data id="00000000-FFFFFFFF" name="all{0-4294967295}"><item name="v" len="1"/></data>
                          <data id="00010000-00020000" name="one too many{0-99999}"/>
                          <data id="7" name="after the ranges"/>)"),
              1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // Both ranges exceed 65536 values and create nothing, so only the data element with id 7
    // counts.
    EXPECT_EQ(FileSets(), 1u);  // only the plain data element after them
    EXPECT_NE(Set(7), nullptr);
    const std::string log = m_home.RunLog();
    EXPECT_NE(log.find("00000000-FFFFFFFF"), std::string::npos) << log;
    // The log reports each refused range's size: 4294967296 for the first and 65537 for the
    // second.
    EXPECT_NE(log.find("4294967296"), std::string::npos) << log;
    EXPECT_NE(log.find("65537"), std::string::npos) << log;

    // Exactly 65536 identifiers is still allowed.
    CDataSetManager manager;
    // E1000000-E100FFFF spans exactly 65536 values, and the names p0 to p65535 pair with them one
    // to one.
    ASSERT_EQ(manager.LoadDataSet(
                  m_home.Write("dataset.xml", DataSetXml(R"(<data id="E1000000-E100FFFF" name="p{0-65535}"/>)"))),
              1);
    EXPECT_EQ(manager.m_mapDataSet.size(), std::size(kProtocolSets) + 65536);
    ASSERT_NE(manager.m_mapDataSet.FindDataSetData(Di(0xE100FFFFu)), nullptr);
    EXPECT_EQ(manager.m_mapDataSet.FindDataSetData(Di(0xE100FFFFu))->m_strName, L"p65535");
}

TEST_F(CatalogFiles, ListsLoadWithDuplicatesRefusedAndNestedEntriesShared) {
    // Nested entries are flattened into their list in document order. A repeated value 0 is
    // refused. The second list with id 3 keeps neither its name nor its type, but its entry 9 is
    // added to the first list. A list without an id gets id 0. The id -536870912 reaches the
    // built-in list.
    ASSERT_EQ(m_manager.LoadListData(m_home.Write("datalist.xml", R"(<?xml version="1.0"?>
        <datalist>
            <list id="3" name="first" valuetype="int" desc="d">
                <item value="0" name="无效" desc="x"><item value="1" name="有效"><item value="2" name="深"/></item></item>
                <item value="0" name="duplicate value"/>
            </list>
            <list id="3" name="second" valuetype="float"><item value="9" name="offered to the first"/></list>
            <list name="no id" valuetype="FLOAT"><item value="a" name="A"/></list>
            <list id="-536870912" name="built-in again"><item value="2" name="extra"/></list>
        </datalist>)")),
              1);
    const ListData* three = m_manager.m_mapDataList.FindListData(3);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->m_strName, L"first");
    EXPECT_EQ(three->m_iType, 1);
    EXPECT_EQ(three->m_strDesc, L"d");
    // The values 0, 1, 2 and 9 show the flattening order and the entry taken over from the
    // repeated list.
    ASSERT_EQ(three->m_vecItems.size(), 4u);
    const wchar_t* values[] = {L"0", L"1", L"2", L"9"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(three->m_vecItems[i].m_strValue, values[i]);
    EXPECT_EQ(three->m_vecItems[0].m_strName, L"无效");
    EXPECT_EQ(three->m_vecItems[0].m_strDesc, L"x");
    const ListData* zero = m_manager.m_mapDataList.FindListData(0);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->m_strName, L"no id");
    // "FLOAT" is not "float", so ParseListType gives 0.
    EXPECT_EQ(zero->m_iType, 0);  // the type text is compared exactly
    const ListData* confirm = m_manager.m_mapDataList.FindListData(kConfirm);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->m_strName, L"确定/否定");
    // The built-in list keeps its name, and it holds 3 entries after the file's additions.
    EXPECT_EQ(confirm->m_vecItems.size(), 3u);
}

TEST_F(CatalogFiles, ListLookupsFallBackToTheGivenText) {
    // Lookups work in both directions, by value and by name. An unknown value, name or list gives
    // back the text that was passed in.
    ASSERT_EQ(m_manager.LoadListData(m_home.Write(
                  "datalist.xml", R"(<datalist><list id="3"><item value="1" name="有效"/></list></datalist>)")),
              1);
    const struct {
        int list;
        const wchar_t* text;
        const wchar_t* name;   // GetListItemName(list, text)
        const wchar_t* value;  // GetListItemValue(list, text)
    } rows[] = {
        {3, L"1", L"有效", L"1"}, {3, L"有效", L"有效", L"1"},         {3, L"5", L"5", L"5"},
        {4, L"1", L"1", L"1"},    {kConfirm, L"0", L"全部肯定", L"0"}, {kConfirm, L"全部否定", L"全部否定", L"1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.list << " " << Narrow(row.text));
        EXPECT_EQ(m_manager.GetListItemName(row.list, row.text), row.name);
        EXPECT_EQ(m_manager.GetListItemValue(row.list, row.text), row.value);
    }
}

TEST_F(CatalogFiles, ChineseEncodingsUtf8AndUtf16AllRead) {
    // What an editor saves as "Unicode" (its declaration says so).
    const std::string kUtf16DataSet =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<dataset><group><data id=\"1\" name=\"电压\">"
        "<item name=\"电压\" len=\"2\" dim=\"V\"/></data></group></dataset>\r\n";
    const std::string kUtf16DataList =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<datalist><list id=\"3\" "
        "name=\"有效\"><item value=\"1\" name=\"有效\"/></list></datalist>";
    // The test builds the GB-encoded rows from these byte strings, so the same wide names must
    // come out of every encoding.
    const std::string voltage = "\xB5\xE7\xD1\xB9";  // 电压 in GB18030
    const std::string valid = "\xD3\xD0\xD0\xA7";    // 有效
    const struct {
        const char* name;
        std::string dataset;
        std::string datalist;
    } rows[] = {
        {"declared GB2312",
         "<?xml version=\"1.0\" encoding=\"GB2312\"?><dataset><group><data id=\"1\" name=\"" + voltage +
             "\"><item name=\"" + voltage + "\" len=\"2\" dim=\"V\"/></data></group></dataset>",
         "<?xml version=\"1.0\" encoding=\"gbk\"?><datalist><list id=\"3\" name=\"" + valid +
             "\"><item value=\"1\" name=\"" + valid + "\"/></list></datalist>"},
        {"undeclared GB18030 bytes",
         "<dataset><group><data id=\"1\" name=\"" + voltage + "\"><item name=\"" + voltage +
             "\" len=\"2\" dim=\"V\"/></data></group></dataset>",
         "<datalist><list id=\"3\" name=\"" + valid + "\"><item value=\"1\" name=\"" + valid +
             "\"/></list></datalist>"},
        {"UTF-8 with a byte-order mark",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><dataset><group><data id=\"1\" name=\"电压\">"
         "<item name=\"电压\" len=\"2\" dim=\"V\"/></data></group></dataset>",
         "\xEF\xBB\xBF<datalist><list id=\"3\" name=\"有效\"><item value=\"1\" name=\"有效\"/></list></datalist>"},
        {"UTF-16 with a byte-order mark", Utf16File(kUtf16DataSet, false), Utf16File(kUtf16DataList, false)},
        {"UTF-16 big endian with a byte-order mark", Utf16File(kUtf16DataSet, true), Utf16File(kUtf16DataList, true)},
    };
    // Each encoding is loaded into a fresh manager, and the same names and lookups must result.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CDataSetManager manager;
        ASSERT_EQ(manager.LoadDataSet(m_home.Write("dataset.xml", row.dataset)), 1);
        ASSERT_EQ(manager.LoadListData(m_home.Write("datalist.xml", row.datalist)), 1);
        const CDataSetItemVector* set = manager.m_mapDataSet.FindDataSetData(1);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->m_strName, L"电压");
        ASSERT_EQ(set->m_vecItems.size(), 1u);
        EXPECT_EQ(set->m_vecItems[0].GetItemName(), L"电压(V)");
        EXPECT_EQ(manager.GetListItemName(3, L"1"), L"有效");
        EXPECT_EQ(manager.m_mapDataList.FindListData(3)->m_strName, L"有效");
    }
}

TEST_F(CatalogFiles, OptionOneReadsBothFilesFromTheHomeFolder) {
    m_home.Write("dataset.xml",
                 DataSetXml(R"(<data id="E0000130" name="终端时间"><item name="t" type="time6" len="6"/></data>)"));
    m_home.Write("datalist.xml",
                 R"(<datalist><list id="3" name="状态"><item value="1" name="有效"/></list></datalist>)");
    // Option 1 reads dataset.xml and datalist.xml from the home folder, which this fixture's
    // m_home provides.
    m_manager.LoadDataListSet(1);
    EXPECT_EQ(FileSets(), 1u);
    EXPECT_NE(Set(0xE0000130u), nullptr);
    EXPECT_EQ(m_manager.GetListItemName(3, L"1"), L"有效");
    // Two lists: the built-in confirm list and list 3 from the file.
    EXPECT_EQ(m_manager.m_mapDataList.size(), 2u);
}

TEST_F(CatalogFiles, SampleFilesHoldEveryKindOfItem) {
    // The list file is loaded before the data set file.
    ASSERT_EQ(m_manager.LoadListData(FromUtf8(VARDEKO_SAMPLES_DIR "/datalist.xml")), 1);
    ASSERT_EQ(m_manager.LoadDataSet(FromUtf8(VARDEKO_SAMPLES_DIR "/dataset.xml")), 1);

    // Comma lists and a range with numbered names.
    ASSERT_NE(Set(0xE0000101u), nullptr);
    // One name from a comma list; the loop below checks a range with numbered names, each with one
    // item that has a dimension and 4 decimals.
    EXPECT_EQ(Set(0xE0000101u)->m_strName, L"备用主站通信地址1");
    for (unsigned i = 1; i <= 4; ++i) {
        const CDataSetItemVector* set = Set(0xE1000100u + i);
        ASSERT_NE(set, nullptr) << i;
        EXPECT_EQ(set->m_strName, L"当前正向有功电能示值" + std::to_wstring(i));
        ASSERT_EQ(set->m_vecItems.size(), 1u);
        EXPECT_EQ(set->m_vecItems[0].GetItemName(), L"正向有功(kWh)");
        EXPECT_EQ(set->m_vecItems[0].m_iDecimal, 4);
    }
    // A transparent group: sub-items and no size.
    const DataSetItem& group = Set(0xE1000201u)->m_vecItems.at(0);
    // A group with sub-items and bit size 0 takes no bytes of its own.
    EXPECT_EQ(group.m_iBitSize, 0);
    EXPECT_EQ(group.m_vecSubItems.size(), 3u);
    // Bit fields: a size and bit sub-items only; the second in reverse order.
    for (const unsigned di : {0xE0000A00u, 0xE0000A01u}) {
        // Each bit field is one byte whose three bit sub-items add up to 8 bits. The two samples
        // differ only in the endian flag.
        const DataSetItem& bits = Set(di)->m_vecItems.at(0);
        EXPECT_EQ(bits.GetSize(), 1);
        ASSERT_EQ(bits.m_vecSubItems.size(), 3u);
        for (const DataSetItem& sub : bits.m_vecSubItems) EXPECT_EQ(sub.IsBit(), 1) << Narrow(sub.m_strName);
        EXPECT_EQ(bits.GetSubItemBitSize(), 8);
        EXPECT_EQ(bits.m_bEndian, di == 0xE0000A00u ? 1 : 0);
    }
    EXPECT_EQ(Set(0xE0000A00u)->m_vecItems[0].m_strGroupName, L"终端状态");
    // A counted item (found by name as a parent item) and a counted block.
    const DataSetItem* counted = m_manager.m_mapDataSet.ItemIsPartentsAndIsDataItem(L"测量点数");
    // Found through ItemIsPartentsAndIsDataItem, which needs a top-level item with sub-items and a
    // positive size.
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(counted->m_vecSubItems.size(), 2u);
    const DataSetItem& block = Set(0xE0000E00u)->m_vecItems.at(0);
    ASSERT_EQ(block.m_vecSubItems.size(), 1u);
    // The block's single sub-item has size 0.
    EXPECT_EQ(block.m_vecSubItems[0].m_iBitSize, 0);
    // A data reference.
    EXPECT_EQ(Set(0xE2010001u)->m_vecItems.at(1).m_bDataRef, 1);
    // Relay data sets only in the special map.
    EXPECT_NE(m_manager.m_mapSpecialDataSet.FindDataSetData(Di(0xE0000302u)), nullptr);
    // A relay identifier must not appear in the ordinary map.
    EXPECT_EQ(Set(0xE0000301u), nullptr);
    // Lists, nested entries included.
    EXPECT_EQ(m_manager.GetListItemName(20, L"1"), L"断开");
    // Entry 4 of list 21 is a nested entry, found the same way as a top-level one.
    EXPECT_EQ(m_manager.GetListItemName(21, L"4"), L"谷");
    // List 22 is declared with the type float, which reads as 2.
    EXPECT_EQ(m_manager.m_mapDataList.FindListData(22)->m_iType, 2);
}
