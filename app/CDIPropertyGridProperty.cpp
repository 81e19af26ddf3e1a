/*
 * Grid rows that carry catalogue links. The constructors forward to CPropertyGridProperty, and
 * only the value-row constructor marks the row as holding a value.
 */
#include "app/CDIPropertyGridProperty.h"

CDIPropertyGridProperty::CDIPropertyGridProperty(const QString& groupName, ItemData data, bool isValueList)
    : CPropertyGridProperty(groupName, data, isValueList) {}

CDIPropertyGridProperty::CDIPropertyGridProperty(const QString& name, const QString& value, const QString& description,
                                                 ItemData data)
    : CPropertyGridProperty(name, value, description, data), m_bValue(true) {}

CDIPropertyGridProperty::~CDIPropertyGridProperty() = default;

CDIPropertyGridProperty* CDIPropertyGridProperty::GetDIParent() const {
    // dynamic_cast answers null for a parent that is not a workbench row, instead of a mis-typed
    // pointer.
    return dynamic_cast<CDIPropertyGridProperty*>(GetParent());
}

CDIPropertyGridProperty* CDIPropertyGridProperty::GetDISubItem(int index) const {
    return dynamic_cast<CDIPropertyGridProperty*>(GetSubItem(index));
}

CDIPropertyGridProperty* CDIPropertyGridProperty::FindChild(ItemData data) const {
    // Like the other lookups, a match of another row type yields null.
    return dynamic_cast<CDIPropertyGridProperty*>(FindSubItemByData(data));
}
