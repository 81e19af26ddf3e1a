// The built-in catalogue, and the default catalogue files that reproduce it beside the program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "catalog/tests/CatalogTestUtil.h"

namespace {

// The confirm data identifier as an int, with the same bits as 0xE0000000u. It serves both as the
// confirm list's id and as the key of the confirm data set, which FindDataSetItem takes here
// without Di().
constexpr int kConfirm = static_cast<int>(0xE0000000u);

}  // namespace

// Option 0 fills the manager from the built-in catalogue alone. Exact totals of seven lists and 21
// data sets, and no special data sets, make any added or lost entry fail before the detailed rows
// below.
TEST(BuiltinCatalog, HoldsTheBasicParametersAndTheirLists) {
    CTempHome home;
    CDataSetManager manager;
    manager.LoadDataListSet(0);
    EXPECT_EQ(manager.m_mapDataList.size(), 7u);
    EXPECT_EQ(manager.m_mapDataSet.size(), 21u);
    EXPECT_TRUE(manager.m_mapSpecialDataSet.empty());

    // Counts per list and per data set, which catch a dropped or doubled row.
    const struct {
        int id;
        const wchar_t* name;
        std::size_t entries;
    } lists[] = {{kConfirm, L"确定/否定", 2}, {0, L"通信通道类型", 7},    {3, L"测量点状态", 2}, {4, L"测量点性质", 5},
                 {5, L"测量点通信规约", 12},  {10, L"测量点接线方式", 3}, {13, L"终端类型", 4}};
    // For each list, the name, type 0, empty description and entry count must all match. A row
    // dropped or doubled in the built-in table changes the count.
    for (const auto& row : lists) {
        // Tags every failure inside the loop with the list id, because the rows are otherwise
        // indistinguishable in the output.
        SCOPED_TRACE(row.id);
        const ListData* list = manager.m_mapDataList.FindListData(row.id);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->m_strName, row.name);
        EXPECT_EQ(list->m_iType, 0);
        EXPECT_EQ(list->m_strDesc, L"");
        EXPECT_EQ(list->m_vecItems.size(), row.entries);
    }
    const struct {
        unsigned di;
        const wchar_t* name;
        const wchar_t* desc;
        std::size_t items;
    } sets[] = {
        {0xE0001000u, L"终端登录", L"终端登录", 1},
        {0xE0001001u, L"终端心跳", L"终端心跳", 0},
        {0xE0001002u, L"登录退出", L"登录退出", 0},
        {0xE0000000u, L"确定/否定", L"确定/否定", 1},
        {0xE0000100u, L"主站通信地址", L"主站通信地址", 2},
        {0xE0000101u, L"备用主站通信地址1", L"备用主站通信地址1", 2},
        {0xE0000102u, L"备用主站通信地址2", L"备用主站通信地址2", 2},
        {0xE0000104u, L"APN", L"APN", 1},
        {0xE0000107u, L"心跳周期", L"缺省15分钟", 1},
        {0xE0000120u, L"终端地市区县码", L"终端地市区县码", 1},
        {0xE0000121u, L"终端地址", L"终端地址", 1},
        {0xE0000130u, L"终端时间", L"终端时间", 1},
        {0xE0000B00u, L"规约版本号", L"规约版本号", 1},
        {0xE0000B01u, L"终端软件版本号", L"终端软件版本号", 3},
        {0xE0000B02u, L"终端硬件版本号", L"终端硬件版本号", 1},
        {0xE0800000u, L"测量点状态", L"测量点状态", 1},
        {0xE0800001u, L"测量点性质", L"测量点性质", 1},
        {0xE0800002u, L"测量点地址", L"测量点地址", 1},
        {0xE0800003u, L"测量点通信规约", L"测量点通信规约", 1},
        {0xE080000Au, L"测量点端口号", L"测量点端口号", 1},
        {0xE0800010u, L"测量点接线方式", L"测量点接线方式", 1},
    };
    for (const auto& row : sets) {
        // Prints the data identifier in hex, the form the table above uses.
        SCOPED_TRACE(testing::Message() << std::hex << row.di);
        const CDataSetItemVector* set = manager.m_mapDataSet.FindDataSetData(Di(row.di));
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->m_strName, row.name);
        EXPECT_EQ(set->m_strDesc, row.desc);
        EXPECT_EQ(set->m_vecItems.size(), row.items);
        // Every item of every built-in set carries the same plain defaults: not a bit field, no
        // decimals, no data reference, endian flag 1 and no sub-items. Only the type, list,
        // default and read-only flag vary, and those are checked below.
        for (const DataSetItem& item : set->m_vecItems) {
            EXPECT_EQ(item.m_bIsBit, 0);
            EXPECT_EQ(item.m_iDecimal, 0);
            EXPECT_EQ(item.m_bDataRef, 0);
            EXPECT_EQ(item.m_bEndian, 1);
            EXPECT_TRUE(item.m_vecSubItems.empty());
        }
    }

    // A few items in full.
    const DataSetItem* time = manager.m_mapDataSet.FindDataSetItem(Di(0xE0000130u), 0);
    ASSERT_NE(time, nullptr);
    // The single item of the time set is a time6 whose default is TIMENOW, and GetSize gives its
    // six bytes.
    EXPECT_EQ(time->m_strType, L"time6");
    EXPECT_EQ(time->m_strDefault, L"TIMENOW");
    EXPECT_EQ(time->GetSize(), 6);
    // Item 1 of 0xE0000B01, one of its three items, is read-only and takes its names from list 13.
    const DataSetItem* type = manager.m_mapDataSet.FindDataSetItem(Di(0xE0000B01u), 1);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->m_strName, L"终端类型");
    EXPECT_EQ(type->m_iListId, 13);
    EXPECT_EQ(type->m_bReadOnly, 1);
    // Item 1 of 0xE0000102 is a writable dec value. Its default "4" is a value in list 0, which
    // the name lookup below turns into "Ethernet".
    const DataSetItem* channel = manager.m_mapDataSet.FindDataSetItem(Di(0xE0000102u), 1);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->m_strType, L"dec");
    EXPECT_EQ(channel->m_iListId, 0);
    EXPECT_EQ(channel->m_strDefault, L"4");
    EXPECT_EQ(channel->m_bReadOnly, 0);
    // For the confirm set, the key and the item's list id are the same value.
    const DataSetItem* confirm = manager.m_mapDataSet.FindDataSetItem(kConfirm, 0);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->m_iListId, kConfirm);
    EXPECT_EQ(confirm->m_bReadOnly, 1);

    // GetListItemName maps a value to its entry name within a list. "9" is no value in list 13, so
    // the lookup returns the value unchanged. GetListItemValue maps the other way, from an entry
    // name to its value.
    EXPECT_EQ(manager.GetListItemName(0, L"4"), L"Ethernet");
    EXPECT_EQ(manager.GetListItemName(13, L"9"), L"9");
    EXPECT_EQ(manager.GetListItemName(5, L"10"), L"EMAIL表规约");
    EXPECT_EQ(manager.GetListItemValue(0, L"无效"), L"255");
}

// Option 1 reads catalogue files, and the temporary home holds none. Only the four sets listed in
// the loop and the confirm list remain, and the time set 0xE0000130 from the built-in table is
// absent.
TEST(BuiltinCatalog, OptionOneWithoutFilesKeepsOnlyTheProtocolPart) {
    CTempHome home;
    CDataSetManager manager;
    manager.LoadDataListSet(1);
    EXPECT_EQ(manager.m_mapDataList.size(), 1u);
    EXPECT_NE(manager.m_mapDataList.FindListData(kConfirm), nullptr);
    ASSERT_EQ(manager.m_mapDataSet.size(), 4u);
    for (const unsigned di : {0xE0001000u, 0xE0001001u, 0xE0001002u, 0xE0000000u})
        EXPECT_NE(manager.m_mapDataSet.FindDataSetData(Di(di)), nullptr) << std::hex << di;
    EXPECT_EQ(manager.m_mapDataSet.FindDataSetData(Di(0xE0000130u)), nullptr);
    // Loading the absent dataset.xml directly reports failure with 0.
    EXPECT_EQ(manager.LoadDataSet(home.File("dataset.xml")), 0);
}

// Loading the built-in catalogue a second time into the same manager leaves the lists equal and
// adds no new sets. Each set's items are appended again, so the one-item time set holds two equal
// items and the three-item set 0xE0000B01 holds six.
TEST(BuiltinCatalog, SecondLoadKeepsListsButRepeatsItems) {
    CTempHome home;
    CDataSetManager once;
    once.LoadDefaultDataListSet();
    CDataSetManager twice;
    twice.LoadDefaultDataListSet();
    twice.LoadDefaultDataListSet();
    EXPECT_EQ(DescribeDifference(once.m_mapDataList, twice.m_mapDataList), "");
    EXPECT_EQ(twice.m_mapDataSet.size(), once.m_mapDataSet.size());
    const CDataSetItemVector* time = twice.m_mapDataSet.FindDataSetData(Di(0xE0000130u));
    ASSERT_EQ(time->m_vecItems.size(), 2u);
    EXPECT_EQ(time->m_vecItems[0], time->m_vecItems[1]);
    EXPECT_EQ(twice.m_mapDataSet.FindDataSetData(Di(0xE0000B01u))->m_vecItems.size(), 6u);
}

// Our default files beside the program hold the built-in catalogue unchanged, so that a fresh
// installation (which loads from files) shows the terminal's basic parameters as the built-in one
// does, and beyond it what the programs themselves send and the simulator sends by default: the
// normal tasks' parameters, the simulator's alarm, the file transfer and the relay tasks.
TEST(DefaultCatalogFiles, HoldTheBuiltInCatalogueAndWhatTheProgramsSend) {
    CTempHome home;
    // Both default files are copied from the source tree into the temporary home, so that option 1
    // reads exactly them.
    for (const char* name : {"dataset.xml", "datalist.xml"})
        std::filesystem::copy_file(std::filesystem::path(VARDEKO_CATALOG_DEFAULT_DIR) / name, home.Path() / name);
    CDataSetManager fromFiles;
    fromFiles.LoadDataListSet(1);
    CDataSetManager builtIn;
    builtIn.LoadDataListSet(0);
    // An empty text means DescribeDifference finds nothing to report. The files hold far more than
    // the built-in catalogue, as the loops below check.
    EXPECT_EQ(DescribeDifference(builtIn.m_mapDataSet, fromFiles.m_mapDataSet, true), "");
    EXPECT_EQ(DescribeDifference(builtIn.m_mapDataList, fromFiles.m_mapDataList, true), "");
    EXPECT_EQ(home.RunLog(), "");  // both files read without complaint

    // The 254 task identifiers 0xE0000301 to 0xE00003FE. Each task's name ends in its number, di
    // minus 0xE0000300, so 0xE0000301 ends in 1 and 0xE00003FE in 254. Each task has 12 items and
    // a relay task at di + 0x100 in the special map, for example 0xE0000401 for task 1.
    for (unsigned di = 0xE0000301u; di <= 0xE00003FEu; ++di) {
        const CDataSetItemVector* task = fromFiles.m_mapDataSet.FindDataSetData(Di(di));
        ASSERT_NE(task, nullptr) << std::hex << di;
        EXPECT_EQ(Narrow(task->m_strName), "普通任务" + std::to_string(di - 0xE0000300u));
        EXPECT_EQ(task->m_vecItems.size(), 12u);
        ASSERT_NE(fromFiles.m_mapSpecialDataSet.FindDataSetData(Di(di + 0x100)), nullptr)
            << "relay task " << std::hex << di;
    }
    for (const unsigned di : {0xE2000001u, 0xE3010001u, 0xE3010002u, 0xE3010003u})
        EXPECT_NE(fromFiles.m_mapDataSet.FindDataSetData(Di(di)), nullptr) << std::hex << di;
    // The parameter-change event is read by its own reader only while the catalogue lacks it.
    EXPECT_EQ(fromFiles.m_mapDataSet.FindDataSetData(Di(0xE2010014u)), nullptr);
    // Lists 20, 21 and 22 come only from the files.
    for (const int list : {20, 21, 22}) EXPECT_NE(fromFiles.m_mapDataList.FindListData(list), nullptr) << list;
}

// Runs the copy script through cmake -P with the default directory as source and the temporary
// home as destination. Beforehand the home holds a user's own dataset.xml and no datalist.xml.
TEST(DefaultCatalogFiles, PlacingThemNeverOverwritesAUsersFile) {
    CTempHome home;
    const std::string userCatalogue = "<dataset><group/></dataset>";
    home.Write("dataset.xml", userCatalogue);
    // Every path is quoted so that a space in it survives the shell, and the script's output is
    // thrown away.
    const std::string command = std::string("\"") + VARDEKO_CMAKE_COMMAND + "\" -DSRC_DIR=\"" +
                                VARDEKO_CATALOG_DEFAULT_DIR + "\" -DDST_DIR=\"" + home.Path().string() + "\" -P \"" +
                                VARDEKO_CATALOG_COPY_SCRIPT + "\" >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes((home.Path() / "dataset.xml").string(), bytes));
    // The user's file must come back byte for byte, while the absent datalist.xml must be placed
    // as an exact copy of the default.
    EXPECT_EQ(bytes, userCatalogue);
    std::string placed, original;
    ASSERT_TRUE(ReadFileBytes((home.Path() / "datalist.xml").string(), placed));
    ASSERT_TRUE(ReadFileBytes(std::string(VARDEKO_CATALOG_DEFAULT_DIR) + "/datalist.xml", original));
    EXPECT_EQ(placed, original);
}
