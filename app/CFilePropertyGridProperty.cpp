/*
 * Builds a file group keyed by the file's name: a status row and an attribute group made from a
 * copied CZelFileQuery. Rows are later found by their item-data constants through
 * FindSubItemByData. Show writes a value and resets its original, so values set by the code are
 * not marked as user edits. TakeNature moves the one editable row's text into the copy after
 * checking it. The range group is made on first use by ShowRange or ShowFailedSections. The
 * failed-section list is rebuilt from the copy each time ShowFailedSections is called.
 */
#include "app/CFilePropertyGridProperty.h"

#include "app/AppUtil.h"

namespace {

CDIPropertyGridProperty* ValueRow(const QString& name, const QString& value, const QString& description,
                                  CPropertyGridProperty::ItemData data, bool editable) {
    auto* row = new CDIPropertyGridProperty(name, value, description, data);
    row->SetHasValue(true);
    // Only the nature row is created editable.
    row->Enable(editable);
    return row;
}

/// A value the panel shows (not an edit of the user's, so not shown as modified).
void Show(CPropertyGridProperty* row, const QString& text) {
    row->SetValue(text);
    // Without resetting the original value, the grid would mark the row as changed by the user.
    row->ResetOriginalValue();
}

}  // namespace

CFilePropertyGridProperty::CFilePropertyGridProperty(const CZelFileQuery& file, int serial)
    : CDIPropertyGridProperty(QStringLiteral("文件(%1)").arg(App::FromTString(file.fileName))),
      m_file(file),
      m_iSerial(serial) {
    // The file's name is the group's key.
    SetKey(App::FromTString(file.fileName));
    AddSubItem(ValueRow(QStringLiteral("传输状态"), QString(), QStringLiteral("文件传输状态"), kStatusRow, false));

    auto* attrs = new CDIPropertyGridProperty(QStringLiteral("文件属性"), kAttrGroup);
    attrs->AddSubItems({
        ValueRow(QStringLiteral("文件段长度"), QString::number(file.sectionLength),
                 QStringLiteral("文件段长度不属于规约中规定的文件属性的一部分"), kSectionLengthRow, false),
        ValueRow(QStringLiteral("文件性质"), QString::number(file.fileNature), QString(), kNatureRow, true),
        ValueRow(QStringLiteral("文件总段数"), QString::number(file.sectionCount), QString(), kSectionCountRow, false),
        ValueRow(QStringLiteral("文件大小"), QString::number(file.fileSize), QString(), kSizeRow, false),
        ValueRow(QStringLiteral("文件名称（ASCII）"), App::FromTString(file.fileName), QString(), kNameRow, false),
        ValueRow(QStringLiteral("总校验（CRC16 校验）"), QString::number(file.fileCrc), QString(), kCrcRow, false),
    });
    AddSubItem(attrs);
}

CFilePropertyGridProperty::~CFilePropertyGridProperty() = default;

CDIPropertyGridProperty* CFilePropertyGridProperty::Row(ItemData data) const {
    // The recursive search reaches rows inside the attribute and range groups. The static_cast
    // relies on every row here being a CDIPropertyGridProperty.
    return static_cast<CDIPropertyGridProperty*>(FindSubItemByData(data, true));
}

void CFilePropertyGridProperty::SetStatus(const QString& text) {
    if (CDIPropertyGridProperty* row = Row(kStatusRow)) Show(row, text);
}

QString CFilePropertyGridProperty::GetStatus() const {
    const CDIPropertyGridProperty* row = Row(kStatusRow);
    return row != nullptr ? row->GetValue() : QString();
}

bool CFilePropertyGridProperty::TakeNature() {
    CDIPropertyGridProperty* row = Row(kNatureRow);
    if (row == nullptr) return false;
    bool ok = false;
    // Read in base 10 after trimming, so " 7 " is accepted while "0x10" and "" are refused.
    const int value = row->GetValue().trimmed().toInt(&ok, 10);
    // For example, "70000" exceeds 65535, so the row is reset to the current nature and false is
    // returned.
    if (!ok || value < 0 || value > 0xFFFF) {
        Show(row, QString::number(m_file.fileNature));
        return false;
    }
    m_file.fileNature = static_cast<std::uint16_t>(value);
    // The normalised number is written back, so "007" shows as "7". Unlike Show, this keeps the
    // row's edited state.
    row->SetValue(QString::number(value));
    return true;
}

CDIPropertyGridProperty* CFilePropertyGridProperty::RangeGroup() {
    // Only direct children are searched, and this group sits directly under the file group.
    auto* group = static_cast<CDIPropertyGridProperty*>(FindSubItemByData(kRangeGroup));
    if (group == nullptr) {
        group = new CDIPropertyGridProperty(QStringLiteral("文件段内容"), kRangeGroup);
        group->AddSubItems({ValueRow(QStringLiteral("起始段号"), QString(), QString(), kRangeStartRow, false),
                            ValueRow(QStringLiteral("结束段号"), QString(), QString(), kRangeEndRow, false)});
        AddSubItem(group);
    }
    return group;
}

void CFilePropertyGridProperty::ShowRange(int first, int last) {
    CDIPropertyGridProperty* group = RangeGroup();
    // The start and end rows are looked up in the range group, where RangeGroup created them.
    Show(group->FindSubItemByData(kRangeStartRow), QString::number(first));
    Show(group->FindSubItemByData(kRangeEndRow), QString::number(last));
}

void CFilePropertyGridProperty::ShowFailedSections() {
    CDIPropertyGridProperty* range = RangeGroup();
    // The failed list lives inside the range group, not directly under the file group.
    auto* failed = static_cast<CDIPropertyGridProperty*>(range->FindSubItemByData(kFailedGroup));
    if (failed == nullptr) {
        failed = new CDIPropertyGridProperty(QStringLiteral("未成功接收的段号列表"), kFailedGroup);
        range->AddSubItem(failed);
    }
    // Emptied first so that repeated queries replace the list instead of adding to it.
    failed->RemoveAllSubItems();
    std::vector<CPropertyGridProperty*> rows;
    rows.reserve(m_file.failedSections.size() + 1);
    rows.push_back(ValueRow(QStringLiteral("未成功接收的总段数"), QString::number(m_file.failedSections.size()),
                            QString(), kFailedCountRow, false));
    for (std::size_t i = 0; i < m_file.failedSections.size(); ++i)
        rows.push_back(ValueRow(QStringLiteral("未成功接收的段号%1").arg(i), QString::number(m_file.failedSections[i]),
                                QString(), kFailedRowBase + i, false));
    failed->AddSubItems(std::move(rows));
}
