#include "app/CTaskDataView.h"

#include "app/CRecordWalk.h"
#include "rule/FrameLayout.h"
#include "rule/TaskParamLayout.h"
#include "rule/ZelProtocol.h"

CTaskDataView::CTaskDataView(QWidget* parent)
    : CReportDataView(EWindowRole::Task, ZelFrame::kAfnReadTask, CTrafficLog::Task, parent) {
    setObjectName(QStringLiteral("CTaskDataView"));
}

CTaskDataView::~CTaskDataView() = default;

void CTaskDataView::AddRecords(CDIPropertyGridProperty* terminal, CRecordWalk& walk, CUnitReader& units) {
    // Only the frame's own DA and DI: every byte after them belongs to that task, as the frame
    // interpreter and the workbench read it (the few bytes a record walk leaves are no unit).
    SUnitHead head;
    if (!units.Next(head)) return;
    const bool normal = TaskParamLayout::TaskNumber(head.di) != 0;
    CDIPropertyGridProperty* record = NewRecordGroup(terminal, CRecordWalk::TaskGroupName(head.di),
                                                     normal ? walk.DataSet(head.di) : walk.RelayDataSet(head.di));
    walk.ParseTaskDIData(record, head, units.Rest());
    AttachRecordGroup(terminal, record);
}

void CTaskDataView::WriteLogRecord(CTrafficLog& log, const CDateTime& now, const tstring& terminal,
                                   const CFrameParser& frame, const bstring& bytes) {
    log.WriteTask(now, terminal, TrafficText::FirstDi(frame), bytes);
}
