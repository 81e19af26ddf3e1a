#pragma once
// The groups every workbench grid is made of, found again the same way by the view's commands, the
// answer walk, the report views and the file transfer: a terminal group per link (keyed by the link
// key "ip:port", named "%s(%s)" with the link's name and IP), data-item groups inside it (keyed by the
// DI and told apart by their read or write AFN), measuring points keyed by point + 100.

#include <QString>

#include <cstdint>

#include "app/CDIPropertyGridProperty.h"
#include "platform/Bytes.h"

class CSAPropertyGridCtrl;
class CDataSetItemVector;
class CDataSetManager;

namespace WorkbenchGrid {

using ItemData = CPropertyGridProperty::ItemData;

/// "%s(%s)": the link's GetClientIDorIPort() and GetClientIP().
QString TerminalGroupName(const QString& name, const QString& ip);
/// The terminal group of the link key, or null.
CDIPropertyGridProperty* FindTerminalGroup(CSAPropertyGridCtrl* grid, const QString& linkKey);
/// The terminal group of the link key, made (named `name`) when missing.
CDIPropertyGridProperty* AddTerminalGroup(CSAPropertyGridCtrl* grid, const QString& linkKey, const QString& name);

/// "%s(%08X)" with the data set's name, or "未配置数据项(%08X)" without a data set.
QString DIGroupName(const CDataSetItemVector* set, std::uint32_t di);
/// The data-item group of `di` whose read AFN or write AFN is `afn`, or null.
CDIPropertyGridProperty* FindDIGroup(const CDIPropertyGridProperty* terminal, std::uint32_t di, int afn);
/// A new data-item group at the end of the terminal group.
CDIPropertyGridProperty* AddDIGroup(CDIPropertyGridProperty* terminal, std::uint32_t di, const QString& name,
                                    int readAfn, int writeAfn, const CDataSetItemVector* set);

/// Measuring points: the key is the point + 100, the name "测量点：%s" with the point's text.
inline ItemData PointKey(int point) {
    return static_cast<ItemData>(point) + 100;
}
QString PointName(int point);
/// The point number a DA names first (its text as the DA codec shows it is PointText()).
int PointOfDa(const bstring& da);
QString PointText(const bstring& da);

}  // namespace WorkbenchGrid
