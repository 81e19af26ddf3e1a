#pragma once
// The data-item catalogue: for every data identifier (DI) the values that follow it in a frame (names,
// sizes, value types, enumeration lists, nested sub-items), loaded from dataset.xml and datalist.xml
// or built in, plus the task parameter table that the interpreter needs for task-defined reports.
//
// Lock order inside the catalogue: the manager's lock, then a map's lock. Both are re-entrant. The
// catalogue is filled once when the rule engine starts and only read afterwards; pointers handed out
// stay valid until the next insertion into the same container and are used without a lock.

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/Bytes.h"

namespace tinyxml2 {
class XMLElement;
class XMLDocument;
}  // namespace tinyxml2

/// One value inside a data unit, with the sub-items nested below it (owned by value: a copy copies
/// the whole tree).
class DataSetItem {
public:
    DataSetItem() = default;
    DataSetItem(const DataSetItem&) = default;
    DataSetItem(DataSetItem&&) noexcept = default;
    DataSetItem& operator=(const DataSetItem&) = default;
    DataSetItem& operator=(DataSetItem&&) noexcept = default;
    ~DataSetItem() = default;

    bool operator==(const DataSetItem&) const = default;

    /// 1 when the size was given in bits, else 0.
    int IsBit() const;
    int GetBitSize() const;
    /// Size in bytes, (bits + 7) / 8; 0 for a size of zero or less bits.
    int GetSize() const;
    /// Sets `bytes` to the byte size of all descendants (each sub-item's GetSize() plus its own
    /// descendants); answers 0.
    int GetSubItemSize(int& bytes) const;
    /// Sum of the bit sizes of the direct sub-items only.
    int GetSubItemBitSize() const;
    /// The name, followed by "(dim)" when the item has a physical unit.
    tstring GetItemName() const;
    /// Appends a copy to the sub-items; answers the stored copy.
    DataSetItem* AddSuDataSetItem(DataSetItem const& item);
    /// The sub-item at the 0-based index, or null.
    DataSetItem* FindDataSetSubItem(int index);

    tstring m_strName;
    tstring m_strDesc;
    int m_bEndian = 1;  // 1 = least significant byte first
    int m_iBitSize = 0;
    int m_bIsBit = 0;
    int m_iDecimal = 0;
    int m_iListId = -1;  // enumeration list naming the raw values; -1 = none
    int m_bReadOnly = 0;
    int m_bDataRef = 0;  // the value is a DI whose data follows this item in the frame
    tstring m_strType;   // lower-case value type name ("bcd", "bin", "time6", ...)
    tstring m_strDefault;
    tstring m_strDim;        // physical unit shown after the name
    tstring m_strGroupName;  // name shown for the value when not empty
    std::vector<DataSetItem> m_vecSubItems;
};

/// The data set of one data identifier: its items in frame order.
class CDataSetItemVector {
public:
    bool operator==(const CDataSetItemVector&) const = default;

    /// Appends a copy; answers the stored copy.
    DataSetItem* AddDataSetItem(DataSetItem const& item);
    /// Builds an item from the thirteen catalogue values and appends it; answers the stored copy.
    /// `unit` is not stored: exactly "bit" makes `len` count bits, anything else bytes.
    DataSetItem* AddDataSetItem(const tstring& name, const tstring& type, int len, int decimal, int dataref,
                                int readonly, int endian, const tstring& unit, int listid, const tstring& strDefault,
                                const tstring& desc, const tstring& dim, const tstring& gname);
    /// The same item appended to `parent`'s sub-items; null (adding nothing) for a null parent.
    DataSetItem* AddSubDataSetItem(DataSetItem* parent, const tstring& name, const tstring& type, int len, int decimal,
                                   int dataref, int readonly, int endian, const tstring& unit, int listid,
                                   const tstring& strDefault, const tstring& desc, const tstring& dim,
                                   const tstring& gname);
    /// The item at the 0-based index, or null.
    DataSetItem* FindDataSetItem(int index);
    /// Sub-item `sub` of item `index`, or null when either is missing.
    DataSetItem* FindSubDataSetItem(int index, int sub);
    /// The first item named exactly `name` that has sub-items and a size above 0 bits (a counted
    /// item), or null.
    DataSetItem* GetPartentsItem(const tstring& name);
    /// Sets `bytes` to the byte size of every item with all its descendants; answers 0.
    int GetSize(int& bytes) const;

    std::vector<DataSetItem> m_vecItems;
    int m_iId = 0;  // the 32-bit DI taken as a signed int
    tstring m_strName;
    tstring m_strDesc;
};

/// Data sets keyed by DI, ordered as signed ints (E0000000 sorts before 00000001). Insertions and
/// look-ups take the map's re-entrant lock.
class CDataSetMap : public std::map<int, CDataSetItemVector> {
public:
    /// 1 after inserting an empty data set; 0 when `id` is already present (it keeps its name).
    int AddDataSetData(int id, const tstring& name, const tstring& desc);
    /// Appends an item built from the thirteen values to data set `id`; null when `id` is absent.
    DataSetItem* AddDataSetItemData(int id, const tstring& name, const tstring& type, int len, int decimal, int dataref,
                                    int readonly, int endian, const tstring& unit, int listid,
                                    const tstring& strDefault, const tstring& desc, const tstring& dim,
                                    const tstring& gname);
    /// Appends the item to `parent`'s sub-items; null when `id` is absent or `parent` is null.
    DataSetItem* AddSubDataSetItemData(int id, DataSetItem* parent, const tstring& name, const tstring& type, int len,
                                       int decimal, int dataref, int readonly, int endian, const tstring& unit,
                                       int listid, const tstring& strDefault, const tstring& desc, const tstring& dim,
                                       const tstring& gname);
    /// The data set of `id`, or null.
    CDataSetItemVector* FindDataSetData(int id);
    /// Item `index` of data set `id`, or null.
    DataSetItem* FindDataSetItem(int id, int index);
    /// The first counted item named `name`, visiting the data sets in ascending identifier order, or
    /// null. Takes no lock: it runs on a catalogue that is no longer written.
    DataSetItem* ItemIsPartentsAndIsDataItem(const tstring& name);

private:
    std::recursive_mutex m_lock;
};

/// One entry of an enumeration list.
class ListItem {
public:
    bool operator==(const ListItem&) const = default;

    /// The decimal integer at the start of the value text, 0 when there is none.
    int String2Int() const;
    /// The real number at the start of the value text, 0 when there is none.
    float String2Float() const;

    tstring m_strValue;  // raw value as text: the key
    tstring m_strName;   // display name
    tstring m_strDesc;
};

/// One enumeration list: entries in insertion order, values unique.
class ListData {
public:
    bool operator==(const ListData&) const = default;

    /// 1 after appending; 0 when an entry with that value exists (the list is unchanged).
    int AddListItem(const tstring& value, const tstring& name, const tstring& desc);
    /// The first entry whose value (name) equals the text exactly, or null.
    ListItem* FindListItemFrmValue(const tstring& value);
    ListItem* FindListItemFrmName(const tstring& name);
    /// The entry at the 0-based index, or null.
    ListItem* GetListItem(int index);

    std::vector<ListItem> m_vecItems;
    int m_iId = 0;
    int m_iType = 0;  // 0 text, 1 integer, 2 real
    tstring m_strName;
    tstring m_strDesc;
};

/// Enumeration lists keyed by list identifier. Every operation takes the map's re-entrant lock.
class CDataListMap : public std::map<int, ListData> {
public:
    /// 1 for "int", 2 for "float", 0 for anything else (exact, case-sensitive).
    static int ParseListType(const tstring& text);
    /// 1 after inserting an empty list; 0 when `id` exists.
    int AddListData(int id, int type, const tstring& name, const tstring& desc);
    /// 0 when list `id` is absent, otherwise the list's AddListItem answer.
    int AddListItem(int id, const tstring& value, const tstring& name, const tstring& desc);
    /// The list, or null.
    ListData* FindListData(int id);
    /// Null when the list is absent, otherwise the list's own look-up.
    ListItem* FindListItemFrmValue(int id, const tstring& value);
    ListItem* FindListItemFrmName(int id, const tstring& name);
    ListItem* GetListItem(int id, int index);

private:
    std::recursive_mutex m_lock;
};

/// What the workbench learned of one task's parameter.
struct TaskParamDAI {
    bool operator==(const TaskParamDAI&) const = default;

    int m_iValid = 0;                    // non-zero once the parameter has been read
    int m_iStructMode = 0;               // 0 self-describing reports, non-zero task-defined
    std::vector<std::uint32_t> m_vecDA;  // measuring point numbers, in parameter order
    std::vector<std::uint32_t> m_vecDI;  // data identifiers, in parameter order
};

/// Task parameters keyed by task number, so task-defined reports (values only) can be laid out.
/// No lock: written and read on the thread that handles responses.
class DefinedTaskParam : public std::map<std::uint32_t, TaskParamDAI> {
public:
    /// Sets the valid flag and mode, creating the entry with empty lists when missing.
    void SetTaskValid(std::uint32_t task, int valid, int mode);
    /// Appends a measuring point (duplicates too), creating an invalid entry when missing.
    void AddDA(std::uint32_t task, std::uint32_t point);
    /// Appends a data identifier (duplicates too), creating an invalid entry when missing.
    void AddDI(std::uint32_t task, std::uint32_t di);
    /// Empties both lists; the valid flag and mode stay. A task without an entry is ignored.
    void Clear(std::uint32_t task);
    /// The entry, or null.
    TaskParamDAI* GetTaskDAIParam(std::uint32_t task);
    /// The task's measuring points (data identifiers), or null.
    std::vector<std::uint32_t>* GetDAVector(std::uint32_t task);
    std::vector<std::uint32_t>* GetDIVector(std::uint32_t task);
    /// 1 when the entry exists with a non-zero valid flag and a non-zero mode, else 0.
    int TaskIsValid(std::uint32_t task) const;
    /// 1 while the task's parameter must still be read before its data can be interpreted, else 0.
    int NeedToCallTaskParam(std::uint32_t task) const;
};

/// Data identifiers collected per information point, so that a request is built without duplicates.
class MapDADI : public std::map<std::uint32_t, std::vector<std::uint32_t>> {
public:
    MapDADI() = default;
    MapDADI(const MapDADI&) = default;
    MapDADI& operator=(const MapDADI&) = default;
    virtual ~MapDADI() = default;

    /// Appends `value` to the key's list (creating it); no duplicate check.
    void Add(std::uint32_t key, std::uint32_t value);
    /// 1 when the key is present and its list holds `value`, else 0.
    int Find(std::uint32_t key, std::uint32_t value) const;
};

/// Owns the whole catalogue: ordinary data sets, the relay ("special") data sets, the enumeration
/// lists and the task parameter table. Every operation takes the manager's re-entrant lock.
class CDataSetManager {
private:
    std::recursive_mutex m_lock;

public:
    CDataSetManager() = default;
    ~CDataSetManager() = default;
    CDataSetManager(const CDataSetManager&) = delete;
    CDataSetManager& operator=(const CDataSetManager&) = delete;

    /// fromFiles != 0: datalist.xml then dataset.xml from the home folder, each on top of its small
    /// built-in protocol part; 0: the whole built-in catalogue.
    void LoadDataListSet(int fromFiles);
    /// Loads the built-in list E0000000, then the lists of the file. 1 when the file was read and
    /// has a `datalist` root; 0 otherwise (the built-in list stays).
    int LoadListData(const tstring& path);
    /// Loads the four built-in protocol data sets, then the groups of the file. 1 when the file was
    /// read and has a `dataset` root; 0 otherwise (the built-in data sets stay).
    int LoadDataSet(const tstring& path);
    /// The name of the entry of list `listId` whose value is `value`; `value` itself when the list
    /// or the entry is missing.
    tstring GetListItemName(int listId, const tstring& value);
    /// The value of the entry whose name is `name`; `name` itself when there is none.
    tstring GetListItemValue(int listId, const tstring& name);
    /// One text per catalogue file that is there but loaded nothing (it cannot be read, is not
    /// well-formed XML or lacks its root element), naming the file and the reason, in load order;
    /// the trace log has them too. A missing file is not among them: the built-in part stands in.
    std::vector<tstring> GetLoadProblems();

    /// List E0000000 ("确定/否定").
    void LoadDefaultDatalist();
    /// The protocol data sets E0001000, E0001001, E0001002 and E0000000.
    void LoadDefaultDataset();
    /// Both of the above, then the terminal's basic parameter lists and data sets.
    void LoadDefaultDataListSet();

    CDataSetMap m_mapDataSet;         // ordinary groups
    CDataSetMap m_mapSpecialDataSet;  // special groups: relay data
    CDataListMap m_mapDataList;
    DefinedTaskParam m_taskParam;    // filled by the workbench, read by the interpreter
    std::int32_t m_iDataPoints = 0;  // points per DI expected in the last history read (set by the workbench)

private:
    std::vector<tstring> m_vecLoadProblems;

private:
    /// Reads and parses a catalogue file; its `root` element, or null (traced, and recorded as a
    /// load problem unless the file is missing).
    tinyxml2::XMLElement* OpenCatalogueFile(const tstring& path, tinyxml2::XMLDocument& doc, const char* root);
    // `path` names the file in the traces of what the loading skips.
    void LoadDataSetGroup(tinyxml2::XMLElement* root, const tstring& path);
    void LoadDataSet(tinyxml2::XMLElement* group, CDataSetMap& map, const tstring& path);
    void LoadDataSetData(tinyxml2::XMLElement* data, CDataSetMap& map, const tstring& path);
    void LoadDataSetItem(tinyxml2::XMLElement* item, CDataSetMap& map, int id, DataSetItem* parent);
    void LoadListData(tinyxml2::XMLElement* root);
    void LoadListDataItem(tinyxml2::XMLElement* item, int listId);
    static tstring GetAttribute(const tinyxml2::XMLElement* element, const char* name, const tstring& strDefault);
};
