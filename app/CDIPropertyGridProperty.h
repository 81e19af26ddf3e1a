#pragma once
// A row or group of the workbench grid and of the report views: a property-grid row that also knows
// the catalogue item whose codec encodes its value, the data set of its DI, whether it holds a value,
// the AFNs a data-item group is read and written with, and whether it is a file group. Rows are found
// again inside their parent by their item data (a DI, a measuring point + 100, a position, a counter)
// or, for terminal groups, by the link key.

#include "app/widgets/CPropertyGridProperty.h"

class DataSetItem;
class CDataSetItemVector;

class CDIPropertyGridProperty : public CPropertyGridProperty {
public:
    /// A group (a value-list group shows its rows' values as its own).
    explicit CDIPropertyGridProperty(const QString& groupName, ItemData data = 0, bool isValueList = false);
    /// A value row.
    CDIPropertyGridProperty(const QString& name, const QString& value, const QString& description, ItemData data);
    ~CDIPropertyGridProperty() override;

    /// The catalogue item whose codec encodes the row's value (or that the group was laid out from);
    /// null for raw rows. The catalogue is filled once at start, so the pointer stays valid.
    const DataSetItem* GetDataSetItem() const { return m_pItem; }
    void SetDataSetItem(const DataSetItem* item) { m_pItem = item; }
    /// The items of the DI, on data-item groups.
    const CDataSetItemVector* GetDataSet() const { return m_pDataSet; }
    void SetDataSet(const CDataSetItemVector* set) { m_pDataSet = set; }
    /// 1 on rows that hold a value (a value row without a catalogue item holds raw hex bytes).
    bool HasValue() const { return m_bValue; }
    void SetHasValue(bool value) { m_bValue = value; }
    /// The AFN the data-item group is read (written) with; -1 when it has none.
    int GetReadAfn() const { return m_iReadAfn; }
    int GetWriteAfn() const { return m_iWriteAfn; }
    void SetReadAfn(int afn) { m_iReadAfn = afn; }
    void SetWriteAfn(int afn) { m_iWriteAfn = afn; }
    /// File groups of the file transfer.
    virtual bool IsFile() const { return false; }

    /// The parent as a workbench row (every row of these grids is one), or null.
    CDIPropertyGridProperty* GetDIParent() const;
    CDIPropertyGridProperty* GetDISubItem(int index) const;
    /// The first direct sub-item with this item data, or null.
    CDIPropertyGridProperty* FindChild(ItemData data) const;

private:
    const DataSetItem* m_pItem = nullptr;
    const CDataSetItemVector* m_pDataSet = nullptr;
    bool m_bValue = false;
    int m_iReadAfn = -1;
    int m_iWriteAfn = -1;
};
