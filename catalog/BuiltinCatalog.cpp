// The built-in catalogue: the terminal's basic communication and identity parameters, a few
// measuring-point parameters and the lists they name, so the workbench works without any file.
// Everything goes through the ordinary add operations, so a second load refuses the lists and data
// sets already present (but appends the data sets' items again).

#include "catalog/CDataSetManager.h"

#include <initializer_list>
#include <utility>

namespace {

// The list and data set written E0000000: that 32-bit pattern taken as a signed int.
constexpr int kConfirmId = static_cast<int>(0xE0000000u);

int Di(unsigned value) {
    return static_cast<int>(value);
}

// Every built-in item counts its length in bytes, has 0 decimals, no data reference, the low byte
// first, and no description, unit or group name.
struct SBuiltinItem {
    const wchar_t* name;
    const wchar_t* type;
    int len;
    int list;
    const wchar_t* strDefault;
    int readonly;
};

void AddItems(CDataSetMap& map, int id, std::initializer_list<SBuiltinItem> items) {
    for (const SBuiltinItem& item : items)
        map.AddDataSetItemData(id, item.name, item.type, item.len, 0, 0, item.readonly, 1, L"byte", item.list,
                               item.strDefault, L"", L"", L"");
}

void AddList(CDataListMap& map, int id, const wchar_t* name,
             std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> entries) {
    map.AddListData(id, 0, name, L"");
    for (const auto& [value, entryName] : entries) map.AddListItem(id, value, entryName, L"");
}

// A data set whose description is its name, with its items.
void AddSet(CDataSetMap& map, unsigned di, const wchar_t* name, std::initializer_list<SBuiltinItem> items) {
    map.AddDataSetData(Di(di), name, name);
    AddItems(map, Di(di), items);
}

// The two items of the main and the two backup master station addresses.
constexpr SBuiltinItem kStationAddress = {L"通信地址", L"channel", 8, -1, L"", 0};
constexpr SBuiltinItem kStationChannelType = {L"通信通道类型", L"dec", 1, 0, L"4", 0};

}  // namespace

void CDataSetManager::LoadDefaultDatalist() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    AddList(m_mapDataList, kConfirmId, L"确定/否定", {{L"0", L"全部肯定"}, {L"1", L"全部否定"}});
}

void CDataSetManager::LoadDefaultDataset() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    AddSet(m_mapDataSet, 0xE0001000u, L"终端登录", {{L"规约版本", L"bcd", 2, -1, L"", 0}});
    AddSet(m_mapDataSet, 0xE0001001u, L"终端心跳", {});
    AddSet(m_mapDataSet, 0xE0001002u, L"登录退出", {});
    AddSet(m_mapDataSet, 0xE0000000u, L"确定/否定", {{L"确定/否定", L"dec", 1, kConfirmId, L"", 1}});
}

void CDataSetManager::LoadDefaultDataListSet() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    LoadDefaultDatalist();
    LoadDefaultDataset();

    CDataListMap& lists = m_mapDataList;
    AddList(lists, 0, L"通信通道类型",
            {{L"2", L"GPRS/CDMA"},
             {L"3", L"PSTN"},
             {L"4", L"Ethernet"},
             {L"6", L"RS232/RS485"},
             {L"7", L"CSD"},
             {L"8", L"Radio"},
             {L"255", L"无效"}});
    AddList(lists, 3, L"测量点状态", {{L"0", L"无效"}, {L"1", L"有效"}});
    AddList(lists, 4, L"测量点性质",
            {{L"1", L"485表"}, {L"2", L"模拟量"}, {L"3", L"脉冲量"}, {L"4", L"计算值"}, {L"5", L"交流采样"}});
    AddList(lists, 5, L"测量点通信规约",
            {{L"0", L"DL/T645-1997"},
             {L"1", L"DL/T645-2007"},
             {L"2", L"广东97电表"},
             {L"3", L"广东07电表"},
             {L"4", L"威胜自定义规约"},
             {L"5", L"兰吉尔B表规约"},
             {L"6", L"兰吉尔D表规约"},
             {L"7", L"EDMI表规约"},
             {L"8", L"ABB方表规约"},
             {L"9", L"埃托利表规约"},
             {L"10", L"EMAIL表规约"},
             {L"11", L"其他规约"}});
    AddList(lists, 10, L"测量点接线方式", {{L"1", L"单相"}, {L"3", L"三相三线"}, {L"4", L"三相四线"}});
    AddList(lists, 13, L"终端类型", {{L"1", L"厂站"}, {L"2", L"专变"}, {L"3", L"公变"}, {L"4", L"集中器"}});

    CDataSetMap& sets = m_mapDataSet;
    AddSet(sets, 0xE0000100u, L"主站通信地址", {kStationAddress, kStationChannelType});
    AddSet(sets, 0xE0000101u, L"备用主站通信地址1", {kStationAddress, kStationChannelType});
    AddSet(sets, 0xE0000102u, L"备用主站通信地址2", {kStationAddress, kStationChannelType});
    AddSet(sets, 0xE0000104u, L"APN", {{L"APN", L"string", 16, -1, L"", 0}});
    sets.AddDataSetData(Di(0xE0000107u), L"心跳周期", L"缺省15分钟");
    AddItems(sets, Di(0xE0000107u), {{L"心跳周期", L"bcd", 1, -1, L"", 0}});
    AddSet(sets, 0xE0000120u, L"终端地市区县码", {{L"终端地市区县码", L"bcd", 3, -1, L"", 0}});
    AddSet(sets, 0xE0000121u, L"终端地址", {{L"终端地址", L"dec", 3, -1, L"", 0}});
    AddSet(sets, 0xE0000130u, L"终端时间", {{L"终端时间", L"time6", 6, -1, L"TIMENOW", 0}});
    AddSet(sets, 0xE0000B00u, L"规约版本号", {{L"规约版本号", L"bcd", 2, -1, L"", 1}});
    AddSet(sets, 0xE0000B01u, L"终端软件版本号",
           {{L"厂商编码", L"dec", 2, -1, L"", 1},
            {L"终端类型", L"dec", 1, 13, L"", 1},
            {L"发布日期", L"date3", 3, -1, L"", 1}});
    AddSet(sets, 0xE0000B02u, L"终端硬件版本号", {{L"终端硬件版本号", L"bcd", 2, -1, L"", 1}});
    AddSet(sets, 0xE0800000u, L"测量点状态", {{L"测量点状态", L"dec", 1, 3, L"", 0}});
    AddSet(sets, 0xE0800001u, L"测量点性质", {{L"测量点性质", L"dec", 1, 4, L"", 0}});
    AddSet(sets, 0xE0800002u, L"测量点地址", {{L"测量点地址", L"bcd", 6, -1, L"", 0}});
    AddSet(sets, 0xE0800003u, L"测量点通信规约", {{L"测量点通信规约", L"dec", 1, 5, L"1", 0}});
    AddSet(sets, 0xE080000Au, L"测量点端口号", {{L"测量点端口号", L"dec", 1, -1, L"", 0}});
    AddSet(sets, 0xE0800010u, L"测量点接线方式", {{L"测量点接线方式", L"dec", 1, 10, L"1", 0}});
}
