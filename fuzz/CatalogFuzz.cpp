// The catalogue loaders given any file: the bytes go to a scratch file read both as dataset.xml
// and as datalist.xml. What loaded is then used the way the workbench uses it: every item's codec
// is built from its type and size, the list look-ups run, and a handful of answers that name the
// sample identifiers are described over the loaded catalogue.

#include <cstdint>
#include <vector>

#include "catalog/CDataSetManager.h"
#include "fuzz/FuzzSupport.h"
#include "rule/CDataTypeFactory.h"
#include "rule/CFrameParser.h"

namespace {

// Answers whose first DI the sample catalogue knows, one per reader: parameter read, history,
// event with a data reference, task data (self-describing, task-defined, relay) and relay.
std::vector<bstring> SampleAnswers() {
    const struct {
        std::uint8_t ctrl, afn;
        bstring fromDa;
    } rows[] = {
        {0x88, 0x0A, {0x00, 0x00, 0x30, 0x01, 0x00, 0xE0, 0x45, 0x30, 0x12, 0x06, 0x05, 0x13, 0x01,
                      0x01, 0x00, 0x0D, 0x00, 0xE0, 0x02, 0x01, 0x00, 0x01, 0x02, 0x00, 0x00}},
        {0x88, 0x0A, {0x00, 0x00, 0x00, 0x0A, 0x00, 0xE0, 0x06, 0x00, 0x00, 0x00, 0x0E, 0x00, 0xE0, 0x03,
                      0x41, 0x42, 0x43, 0x00, 0x00, 0x01, 0x01, 0x00, 0xE1, 0x78, 0x56, 0x34, 0x12, 0x00}},
        {0x88,
         0x0D,
         {0x00, 0x00, 0x01, 0x02, 0x00, 0xE1, 0x20, 0x02, 0x21, 0x02, 0x22, 0x02, 0x20, 0x13, 0x05, 0x06, 0x12, 0x30}},
        {0x88, 0x0E, {0x01, 0x00, 0x01, 0xE2, 0x45, 0x30, 0x12, 0x06, 0x05, 0x13, 0x00, 0x01,
                      0x00, 0xE0, 0x90, 0x1F, 0x28, 0x1E, 0x14, 0x0A, 0x00, 0x00, 0x04}},
        {0x88, 0x12, {0x00, 0x00, 0x01, 0x03, 0x00, 0xE0, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x0A, 0x00,
                      0xE0, 0x06, 0x13, 0x05, 0x06, 0x12, 0x30, 0x20, 0x13, 0x05, 0x06, 0x12, 0x30}},
        {0x88,
         0x12,
         {0x00, 0x00, 0x01, 0x03, 0x00, 0xE0, 0x01, 0x01, 0x01, 0x15, 0x10, 0x02, 0x30, 0x20, 0x13, 0x05, 0x06, 0x12,
          0x30}},
        {0x88, 0x12, {0x00, 0x00, 0x01, 0x04, 0x00, 0xE0, 0x34, 0x12, 0x20, 0x13, 0x05, 0x06, 0x12, 0x30}},
        {0x88, 0x10, {0x01, 0x03, 0x00, 0xE0, 0x03, 0x01, 0x02, 0x03}},
        {0x4A, 0x04, {0x00, 0x00, 0x00, 0x01, 0x00, 0xE0, 0x90, 0x1F, 0x28, 0x1E, 0x14, 0x0A, 0x00, 0x00, 0x04}},
    };
    std::vector<bstring> frames;
    for (const auto& row : rows) {
        bstring user{row.ctrl, 0x00, 0x01, 0x44, 0x2C, 0x01, 0x00, 0x05, row.afn, 0x60};
        user += row.fromDa;
        frames.push_back(fuzz::WrapUserData(user));
    }
    return frames;
}

// Builds the codec of the item and its descendants, as the interpreter and the workbench do.
void VisitItem(CDataSetManager& manager, DataSetItem& item, int& budget) {
    if (--budget < 0) return;
    int bytes = 0;
    item.GetSize();
    item.GetBitSize();
    item.IsBit();
    item.GetSubItemSize(bytes);
    item.GetSubItemBitSize();
    item.GetItemName();
    item.FindDataSetSubItem(0);
    CDataTypeFactory factory(item);
    if (factory.GetDataType() != nullptr) {
        factory.GetString();
        factory.SetData(bstring(8, 0x12), 0);
        const tstring text = factory.GetString();
        if (item.m_iListId != -1) {
            manager.GetListItemName(item.m_iListId, text);
            manager.GetListItemValue(item.m_iListId, text);
        }
    }
    for (DataSetItem& sub : item.m_vecSubItems) VisitItem(manager, sub, budget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<bstring> answers = SampleAnswers();
    const tstring path = fuzz::WriteScratchFile("catalog.xml", data, size);

    CDataSetManager manager;
    const int lists = manager.LoadListData(path);
    const int sets = manager.LoadDataSet(path);
    fuzz::Check(lists == 0 || lists == 1, "LoadListData answers 1 or 0");
    fuzz::Check(sets == 0 || sets == 1, "LoadDataSet answers 1 or 0");
    // The small built-in part stays whatever the file held.
    fuzz::Check(manager.m_mapDataList.FindListData(static_cast<int>(0xE0000000)) != nullptr, "list E0000000 stays");
    for (std::uint32_t di : {0xE0000000u, 0xE0001000u, 0xE0001001u, 0xE0001002u})
        fuzz::Check(manager.m_mapDataSet.FindDataSetData(static_cast<int>(di)) != nullptr,
                    "the built-in protocol data sets stay");

    int budget = 512;
    for (CDataSetMap* map : {&manager.m_mapDataSet, &manager.m_mapSpecialDataSet}) {
        for (auto& [id, set] : *map) {
            int bytes = 0;
            set.GetSize(bytes);
            for (DataSetItem& item : set.m_vecItems) VisitItem(manager, item, budget);
        }
    }
    manager.m_mapDataSet.ItemIsPartentsAndIsDataItem(L"测量点数");
    for (auto& [id, list] : manager.m_mapDataList) {
        list.GetListItem(0);
        for (const ListItem& entry : list.m_vecItems) {
            entry.String2Int();
            entry.String2Float();
        }
    }

    manager.m_taskParam.SetTaskValid(1, 1, 1);
    manager.m_taskParam.AddDA(1, 1);
    manager.m_taskParam.AddDI(1, 0xE0000A00);
    manager.m_taskParam.AddDI(1, 0xE0000130);
    for (const bstring& frame : answers) {
        CFrameParser parser(frame, &manager);
        fuzz::Check(parser.IsValid() == 1 && !parser.GetParseDetail().empty(), "a sound answer is described");
    }
    return 0;
}
