/*
 * Alarm pane built on CReportDataView. The constructor hands the base its window role, the
 * alarm-read AFN and the alarm traffic log. The base then calls AddRecords once for each frame's
 * data units and WriteLogRecord for each frame.
 */
#include "app/CAlarmDataView.h"

#include "app/CRecordWalk.h"
#include "app/WorkbenchGrid.h"
#include "rule/FrameLayout.h"
#include "rule/ZelProtocol.h"

CAlarmDataView::CAlarmDataView(QWidget* parent)
    : CReportDataView(EWindowRole::Alarm, ZelFrame::kAfnReadAlarm, CTrafficLog::Alarm, parent) {
    setObjectName(QStringLiteral("CAlarmDataView"));
}

CAlarmDataView::~CAlarmDataView() = default;

void CAlarmDataView::AddRecords(CDIPropertyGridProperty* terminal, CRecordWalk& walk, CUnitReader& units) {
    SUnitHead head;
    // Next fills `head` with the next unit's header, and the loop ends when it answers false.
    while (units.Next(head)) {
        // Taken by reference, so the parse works directly on the reader's remaining bytes.
        bstring& rest = units.Rest();
        // The set is null for a DI that the catalogue lacks, and DIGroupName is given that null.
        const CDataSetItemVector* set = walk.DataSet(head.di);
        const bool change = walk.IsParamChangeEvent(head.di);
        CDIPropertyGridProperty* record = NewRecordGroup(
            terminal, change ? CRecordWalk::ParamChangeGroupName() : WorkbenchGrid::DIGroupName(set, head.di), set);
        if (change)
            walk.ParseParamChangeEvent(record, head, rest);  // the changed DIs take the rest of the frame
        else
            walk.ParseEventDIData(record, head, set, rest);
        // The group is attached only after it has been filled.
        AttachRecordGroup(terminal, record);
    }
}

void CAlarmDataView::WriteLogRecord(CTrafficLog& log, const CDateTime& now, const tstring& terminal,
                                    const CFrameParser& frame, const bstring& bytes) {
    (void)frame;
    // Only the raw bytes are logged; the parsed frame is not used.
    log.WriteAlarm(now, terminal, bytes);
}
