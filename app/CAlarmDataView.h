#pragma once
// The pane "告警上报": alarms (AFN 0x13) the terminals report on their own. Each data unit of an
// alarm frame becomes a record group "%s(%08X)" (the catalogue's name of the DI), "参数变更记录" or
// "未配置数据项(%08X)" under the terminal's group, holding the measuring point and the event record
// "事件数据【%d】" with its values, or the changed DIs of a parameter change; every frame is appended
// to Logs/alarmdata-DD.txt.

#include "app/CReportDataView.h"

class CAlarmDataView : public CReportDataView {
    Q_OBJECT
public:
    explicit CAlarmDataView(QWidget* parent = nullptr);
    ~CAlarmDataView() override;

protected:
    void AddRecords(CDIPropertyGridProperty* terminal, CRecordWalk& walk, CUnitReader& units) override;
    /// Alarms carry no task records; the pane keeps the short text of what it cannot read.
    QString MissingDefinitionText() const override { return QStringLiteral("无法解析"); }
    void WriteLogRecord(CTrafficLog& log, const CDateTime& now, const tstring& terminal, const CFrameParser& frame,
                        const bstring& bytes) override;
};
