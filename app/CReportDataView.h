#pragma once
// What the panes "告警上报" and "任务上报" share: a toolbar (log, clear, expand/collapse) over a
// property grid of what terminals report on their own, one group per terminal holding one record
// group per data unit in arrival order, and the pane's daily log. Each pane says which frames it
// shows and how a unit becomes a record; the values go through the record walk of the workbench
// (CRecordWalk over CItemWalk), so the same bytes give the same rows as in the workbench grid.
//
// A terminal group is found by its link (the context as an identity, together with the link key,
// so that a released context reused for another link is not taken for the old one), else by its
// name "%s(%s)", which a new link of the same terminal takes over, else it is made. A terminal group
// that holds more than kMaxRecordGroups record groups when a frame arrives is emptied first.
//
// The logs go through CTrafficLog, as those of `vardeko-cli serve` do, so both write the same
// records. Frames reach the pane in batches (one per event-loop turn); each batch is one update of
// the grid and one flush of the log.

#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "app/CUiMessageTarget.h"
#include "app/IAnswerHost.h"
#include "platform/Bytes.h"
#include "platform/DateTime.h"
#include "rule/CTrafficLog.h"

class CDataSetItemVector;
class CDIPropertyGridProperty;
class CFrameParser;
class CRecordWalk;
class CSAPropertyGridCtrl;
class CUnitReader;
class QToolBar;

class CReportDataView : public QWidget {
    Q_OBJECT
public:
    /// The toolbar commands: "日志查看", "清空记录", "展开收缩".
    enum ECommand { IdViewLog = 5000, IdClearRecords = 5001, IdExpandCollapse = 5002 };
    /// A terminal group holding more record groups than this is emptied before a frame's records.
    static constexpr int kMaxRecordGroups = 150;

    ~CReportDataView() override;

    /// The window handle the rule engine posts to.
    HWND MessageTarget() { return &m_target; }

    CSAPropertyGridCtrl* GetGrid() const { return m_pGrid; }
    QToolBar* GetToolBar() const { return m_pToolBar; }

    /// Runs a toolbar command by id.
    void OnCommand(int id);
    /// Whether "展开收缩" expands next (true at first: groups start collapsed).
    bool ExpandsNext() const { return m_bExpandNext; }

    /// One batch of posted messages, in posting order (the message target's batches come here;
    /// tests feed records too). Frames of other AFNs are neither shown nor logged.
    void HandleMessages(std::vector<SLinkEvent>& batch);

    /// Today's log file of the pane in the home folder's Logs folder.
    QString TodaysLog() const;

protected:
    /// `afn` is the AFN of the frames the pane shows; `logKind` its log.
    CReportDataView(EWindowRole role, std::uint8_t afn, CTrafficLog::Kind logKind, QWidget* parent);

    /// Shows the data units of a frame under the terminal group: each unit taken from `units` becomes
    /// a record group made with NewRecordGroup and put in place with AttachRecordGroup.
    virtual void AddRecords(CDIPropertyGridProperty* terminal, CRecordWalk& walk, CUnitReader& units) = 0;
    /// The text a task-defined record shows when its task's definition was never read.
    virtual QString MissingDefinitionText() const = 0;
    /// Appends the frame's record to the pane's log.
    virtual void WriteLogRecord(CTrafficLog& log, const CDateTime& now, const tstring& terminal,
                                const CFrameParser& frame, const bstring& bytes) = 0;

    /// A record group named `name` keyed by the next ordinal of the terminal group, collapsed, with
    /// the DI's data set; not in the terminal group yet (filled first, it joins in one insertion).
    static CDIPropertyGridProperty* NewRecordGroup(const CDIPropertyGridProperty* terminal, const QString& name,
                                                   const CDataSetItemVector* dataSet);
    static void AttachRecordGroup(CDIPropertyGridProperty* terminal, CDIPropertyGridProperty* record);

private:
    void ShowFrame(const SLinkEvent& e, const CDateTime& now);
    /// The terminal group of the link: by the link, else by name (taking the link over), else new.
    CDIPropertyGridProperty* TerminalGroupOf(const SLinkEvent& e, const QString& name);
    void OnViewLog();

    CUiMessageTarget m_target;
    CWindowAnswerHost m_host;
    std::uint8_t m_uAfn;
    CTrafficLog::Kind m_eLogKind;
    CTrafficLog m_log;
    QToolBar* m_pToolBar = nullptr;
    CSAPropertyGridCtrl* m_pGrid = nullptr;
    bool m_bExpandNext = true;
};
