// The catalogue manager: loading dataset.xml and datalist.xml, and the list look-ups.

#include "catalog/CDataSetManager.h"

#include "catalog/CatalogText.h"
#include "platform/Home.h"
#include "platform/Text.h"
#include "platform/TraceLog.h"

#include <tinyxml2.h>

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

void CDataSetManager::LoadDataListSet(int fromFiles) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (fromFiles != 0) {
        LoadListData(HomePath(L"datalist.xml"));
        LoadDataSet(HomePath(L"dataset.xml"));
    } else {
        LoadDefaultDataListSet();
    }
}

int CDataSetManager::LoadListData(const tstring& path) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    LoadDefaultDatalist();
    XMLDocument doc;
    XMLElement* root = OpenCatalogueFile(path, doc, "datalist");
    if (!root) return 0;
    LoadListData(root);
    return 1;
}

int CDataSetManager::LoadDataSet(const tstring& path) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    LoadDefaultDataset();
    XMLDocument doc;
    XMLElement* root = OpenCatalogueFile(path, doc, "dataset");
    if (!root) return 0;
    LoadDataSetGroup(root, path);
    return 1;
}

std::vector<tstring> CDataSetManager::GetLoadProblems() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_vecLoadProblems;
}

// UTF-8, UTF-16 and the GB18030/GBK/GB2312 files of Windows-era installations alike are turned into
// UTF-8 before tinyxml2 sees them.
XMLElement* CDataSetManager::OpenCatalogueFile(const tstring& path, XMLDocument& doc, const char* root) {
    std::string text;
    tstring reason;
    const int read = ReadTextFileToUtf8(path, text, reason);
    if (read == 0) {
        // No file is no fault (the built-in part serves): the trace log notes it, nothing else.
        WriteRunLogNotice(
            FormatText(L"catalogue file %ls does not exist; only the built-in part is loaded", path.c_str()));
        return nullptr;
    }
    tstring problem;
    if (read < 0) {
        problem = FormatText(L"catalogue file %ls cannot be read (%ls); only the built-in part is loaded", path.c_str(),
                             reason.c_str());
    } else if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        problem =
            FormatText(L"catalogue file %ls is not well-formed XML (%ls, line %d); only the built-in part is loaded",
                       path.c_str(), FromUtf8(doc.ErrorName()).c_str(), doc.ErrorLineNum());
    } else if (XMLElement* element = doc.FirstChildElement(root)) {
        return element;
    } else {
        problem =
            FormatText(L"catalogue file %ls has no %s root element; nothing is loaded from it", path.c_str(), root);
    }
    WriteRunLogText(problem);
    m_vecLoadProblems.push_back(problem);
    return nullptr;
}

tstring CDataSetManager::GetListItemName(int listId, const tstring& value) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const ListItem* item = m_mapDataList.FindListItemFrmValue(listId, value);
    return item ? item->m_strName : value;
}

tstring CDataSetManager::GetListItemValue(int listId, const tstring& name) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const ListItem* item = m_mapDataList.FindListItemFrmName(listId, name);
    return item ? item->m_strValue : name;
}

void CDataSetManager::LoadDataSetGroup(XMLElement* root, const tstring& path) {
    // All ordinary groups first, then all special groups, whatever their order in the file.
    for (XMLElement* group = root->FirstChildElement("group"); group; group = group->NextSiblingElement("group"))
        LoadDataSet(group, m_mapDataSet, path);
    for (XMLElement* group = root->FirstChildElement("specialgroup"); group;
         group = group->NextSiblingElement("specialgroup"))
        LoadDataSet(group, m_mapSpecialDataSet, path);
}

void CDataSetManager::LoadDataSet(XMLElement* group, CDataSetMap& map, const tstring& path) {
    for (XMLElement* data = group->FirstChildElement("data"); data; data = data->NextSiblingElement("data"))
        LoadDataSetData(data, map, path);
}

void CDataSetManager::LoadDataSetData(XMLElement* data, CDataSetMap& map, const tstring& path) {
    const tstring idText = GetAttribute(data, "id", L"");
    std::vector<tstring> ids;
    unsigned long long span = 0;
    if (ExpandDataIds(idText, ids, &span) == kIdRangeTooLarge) {
        WriteRunLog(
            L"catalogue file %ls line %d: the id range %ls of the data element holds %llu identifiers, more than "
            L"the %llu allowed; the data element adds nothing",
            path.c_str(), data->GetLineNum(), idText.c_str(), span, kMaxIdRange);
        return;
    }
    if (ids.empty()) return;
    const std::vector<tstring> names = ExpandDataNames(GetAttribute(data, "name", L""), ids.size());
    const tstring desc = GetAttribute(data, "desc", L"");
    // Identifiers and names pair up by position, as far as the shorter list goes.
    for (std::size_t i = 0; i < names.size() && i < ids.size(); ++i) {
        // A piece that is no identifier is skipped with its name, so the pieces after it keep
        // their names; reading it as identifier 0 would file the items under a wrong data set.
        int id = 0;
        if (!ReadDataIdPiece(ids[i], id)) {
            WriteRunLog(
                L"catalogue file %ls line %d: the data element's id piece \"%ls\" (name \"%ls\") is not an "
                L"identifier of 1 to 8 hexadecimal digits; skipped",
                path.c_str(), data->GetLineNum(), ids[i].c_str(), names[i].c_str());
            continue;
        }
        map.AddDataSetData(id, names[i], desc);  // an existing data set keeps its name and gains the items
        for (XMLElement* item = data->FirstChildElement("item"); item; item = item->NextSiblingElement("item"))
            LoadDataSetItem(item, map, id, nullptr);
    }
}

void CDataSetManager::LoadDataSetItem(XMLElement* item, CDataSetMap& map, int id, DataSetItem* parent) {
    const tstring name = GetAttribute(item, "name", L"");
    const tstring type = LowerAscii(GetAttribute(item, "type", L""));
    const tstring unit = LowerAscii(GetAttribute(item, "unit", L""));
    const int decimal = TextToInt(GetAttribute(item, "decimal", L""));
    const int len = TextToInt(GetAttribute(item, "len", L""));
    const tstring listText = GetAttribute(item, "listid", L"");
    const int listid = listText.empty() ? -1 : TextToInt(listText);
    const tstring strDefault = GetAttribute(item, "default", L"");
    const tstring desc = GetAttribute(item, "desc", L"");
    const tstring dim = GetAttribute(item, "dim", L"");
    const tstring gname = GetAttribute(item, "gname", L"");
    const int readonly = IsTrueText(GetAttribute(item, "readonly", L"")) ? 1 : 0;
    const int dataref = IsTrueText(GetAttribute(item, "dataref", L"")) ? 1 : 0;
    // Only an absent endian takes the default; a present but empty one reads as 0.
    const int endian = IsTrueText(GetAttribute(item, "endian", L"true")) ? 1 : 0;

    DataSetItem* added = parent ? map.AddSubDataSetItemData(id, parent, name, type, len, decimal, dataref, readonly,
                                                            endian, unit, listid, strDefault, desc, dim, gname)
                                : map.AddDataSetItemData(id, name, type, len, decimal, dataref, readonly, endian, unit,
                                                         listid, strDefault, desc, dim, gname);
    if (!added) return;  // the data set was added just before its items, so this does not happen
    // Children go into the new item's own sub-item list, never into the list that holds it, so
    // `added` stays valid while they are added. tinyxml2 refuses documents nested deeper than 100
    // elements, which bounds this recursion.
    for (XMLElement* child = item->FirstChildElement("item"); child; child = child->NextSiblingElement("item"))
        LoadDataSetItem(child, map, id, added);
}

void CDataSetManager::LoadListData(XMLElement* root) {
    for (XMLElement* list = root->FirstChildElement("list"); list; list = list->NextSiblingElement("list")) {
        const int id = TextToInt(GetAttribute(list, "id", L""));
        const int type = CDataListMap::ParseListType(GetAttribute(list, "valuetype", L""));
        // A duplicate identifier is refused, but its entries are still offered to the existing list.
        m_mapDataList.AddListData(id, type, GetAttribute(list, "name", L""), GetAttribute(list, "desc", L""));
        for (XMLElement* item = list->FirstChildElement("item"); item; item = item->NextSiblingElement("item"))
            LoadListDataItem(item, id);
    }
}

void CDataSetManager::LoadListDataItem(XMLElement* item, int listId) {
    m_mapDataList.AddListItem(listId, GetAttribute(item, "value", L""), GetAttribute(item, "name", L""),
                              GetAttribute(item, "desc", L""));
    // Nested entries belong to the same list.
    for (XMLElement* child = item->FirstChildElement("item"); child; child = child->NextSiblingElement("item"))
        LoadListDataItem(child, listId);
}

tstring CDataSetManager::GetAttribute(const XMLElement* element, const char* name, const tstring& strDefault) {
    if (!element) return strDefault;
    const char* value = element->Attribute(name);
    return value ? FromUtf8(value) : strDefault;
}
