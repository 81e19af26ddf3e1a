#pragma once
// The pane "任务上报": task data (AFN 0x12) the terminals report on their own. The application data
// of a frame belongs to the frame's own task: one record group "普通任务%d" or "中继任务%d" per frame
// under the terminal's group, holding the measuring point and the records "任务数据【%d】" in their
// form (self-describing, task-defined by the definition read from the terminal, relay); every frame
// is appended to Logs/taskdata-DD.txt.

#include "app/CReportDataView.h"

class CTaskDataView : public CReportDataView {
    Q_OBJECT
public:
    explicit CTaskDataView(QWidget* parent = nullptr);
    ~CTaskDataView() override;

protected:
    void AddRecords(CDIPropertyGridProperty* terminal, CRecordWalk& walk, CUnitReader& units) override;
    /// Task-defined records cannot be cut before the task's parameter was read: the pane says so.
    QString MissingDefinitionText() const override {
        return QStringLiteral("无效解析（第一次需先读任务参数，后续任务才可正确解析）");
    }
    void WriteLogRecord(CTrafficLog& log, const CDateTime& now, const tstring& terminal, const CFrameParser& frame,
                        const bstring& bytes) override;
};
