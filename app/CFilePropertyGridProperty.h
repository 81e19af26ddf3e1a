#pragma once
// A file to be sent to a terminal, as a group of the workbench grid under the terminal's group: the
// progress row, the file's attributes (the section length and the nature are ours to set, the rest
// is read from the file), and, after a query or a resend of a range, the range and the sections the
// terminal reported missing. The group keeps its own copy of the file (attributes, cut sections and
// the failed sections of the last query), so the transfer never reads the disk again.

#include <QString>

#include <cstdint>
#include <vector>

#include "app/CDIPropertyGridProperty.h"
#include "rule/CZelFileQuery.h"

class CFilePropertyGridProperty : public CDIPropertyGridProperty {
public:
    // Item data of the group's rows.
    static constexpr ItemData kStatusRow = 10000;
    static constexpr ItemData kAttrGroup = 1000;
    static constexpr ItemData kSectionLengthRow = 1001;
    static constexpr ItemData kNatureRow = 1002;
    static constexpr ItemData kSectionCountRow = 1003;
    static constexpr ItemData kSizeRow = 1004;
    static constexpr ItemData kNameRow = 1005;
    static constexpr ItemData kCrcRow = 1006;
    static constexpr ItemData kRangeGroup = 2000;
    static constexpr ItemData kRangeStartRow = 2001;
    static constexpr ItemData kRangeEndRow = 2002;
    static constexpr ItemData kFailedGroup = 3000;
    static constexpr ItemData kFailedCountRow = 3001;
    /// The row of the i-th failed section is kFailedRowBase + i.
    static constexpr ItemData kFailedRowBase = 3100;

    /// "文件(%s)" with the file's name; `serial` tells the groups of one grid apart for the whole
    /// program run (a file's attributes change when its nature is edited, the serial does not).
    CFilePropertyGridProperty(const CZelFileQuery& file, int serial);
    ~CFilePropertyGridProperty() override;

    bool IsFile() const override { return true; }
    int GetSerial() const { return m_iSerial; }

    const CZelFileQuery& GetFile() const { return m_file; }
    /// The group's file with `failed` as the failed sections of the last query.
    void SetFailedSections(const std::vector<std::uint16_t>& failed) { m_file.failedSections = failed; }

    /// The transfer running for this file: the task's link name and id (-1: none was started).
    const tstring& GetTaskName() const { return m_strTaskName; }
    int GetTaskId() const { return m_iTaskId; }
    void SetTask(const tstring& name, int id) {
        m_strTaskName = name;
        m_iTaskId = id;
    }

    /// The "传输状态" row's text.
    void SetStatus(const QString& text);
    QString GetStatus() const;

    /// The "文件性质" row was edited: its text, read as a decimal number from 0 to 65535, becomes the
    /// file's nature (true); anything else is refused and the row shows the nature again (false).
    bool TakeNature();

    /// Group "文件段内容" with "起始段号" and "结束段号" (made when missing).
    void ShowRange(int first, int last);
    /// Group "未成功接收的段号列表" in "文件段内容": the count and one row per failed section of the file.
    void ShowFailedSections();

private:
    CDIPropertyGridProperty* Row(ItemData data) const;
    CDIPropertyGridProperty* RangeGroup();

    CZelFileQuery m_file;
    int m_iSerial;
    tstring m_strTaskName;
    int m_iTaskId = -1;
};
