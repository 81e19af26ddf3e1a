#pragma once
// The pane "信息": every frame in both directions, trace messages and raw bytes in three lists,
// the traffic logs, and the frame parser dialog it owns.

#include <QWidget>

#include <vector>

#include "app/CUiMessageTarget.h"

class CDataParserDlg;

class COutputWnd : public QWidget {
    Q_OBJECT
public:
    explicit COutputWnd(QWidget* parent = nullptr);
    ~COutputWnd() override;

    /// The trace entry of the other windows: a row in the trace list with the terminal text "Trace"
    /// and no link (and its TraceData record). Without a main frame or output window the text goes to
    /// the trace log as "<operation>(<line>) pMain Is Null".
    static void TraceLog(const char* operation, int line, const QString& message);

    /// The frame parser dialog this pane owns.
    CDataParserDlg* GetParserDialog() { return m_pParserDlg; }

    /// The window handle the rule engine posts to.
    HWND MessageTarget() { return &m_target; }

private:
    void HandleMessages(std::vector<SLinkEvent>& batch);

    CUiMessageTarget m_target;
    CDataParserDlg* m_pParserDlg = nullptr;
};
