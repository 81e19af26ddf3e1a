#pragma once
// What the walks that show a terminal's frames in a grid need of the window they run in: a trace
// line, a message box, and the file transfer's share of the answers. The workbench view, the alarm
// and task panes each implement it (CWindowAnswerHost is the ordinary implementation).

#include <QPointer>
#include <QString>
#include <QStringList>

class CDIPropertyGridProperty;
class CFrameParser;
class QWidget;
struct SLinkEvent;

/// One frame while the answer walk shows it, as the file transfer sees it.
struct SAnswerFrame {
    const SLinkEvent& event;
    const CFrameParser& frame;
    /// The link's terminal group (removed again after the frame when it is left empty).
    CDIPropertyGridProperty* terminal;
    /// Message boxes to show once the frame is done (a box shown in the middle of a walk would let
    /// the next answer in before this one is whole).
    QStringList messages;
};

class IAnswerHost {
public:
    virtual ~IAnswerHost() = default;
    /// A trace line of the window: `text` is the whole line, already filled with the operation and
    /// line, e.g. "AddDatasToItemNode(210)没找到DI节点E0000100" ("%s(%d)没找到DI节点%08X").
    virtual void TraceLog(const char* operation, int line, const QString& text) = 0;
    /// A modal message box (the global confirmation texts, a missing measuring point). The walk calls
    /// it only between frames, never in the middle of one.
    virtual void ShowMessage(const QString& text) = 0;
    /// The file transfer's part of an answer: AFN 0x0F answers and, before anything else is done with
    /// them, confirmations (AFN 0x00), which may confirm a file frame. True when the file transfer
    /// consumed the frame: the walk then shows nothing more of it (no global confirmation box for a
    /// section's confirmation). The default consumes nothing.
    virtual bool OnFileAnswer(SAnswerFrame& answer) {
        (void)answer;
        return false;
    }

    /// Traces a printf format whose first two conversions are "%s(%d)", filled with `operation`
    /// and `line`; the rest with `args` (texts as UTF-8 char pointers).
    template <typename... Args>
    void Trace(const char* operation, int line, const char* format, Args... args) {
        TraceLog(operation, line, QString::asprintf(format, operation, line, args...));
    }
};

/// The ordinary host: traces go to the output window's trace list (or the trace log without a main
/// window), message boxes through App::MessageBox over `parent`.
class CWindowAnswerHost : public IAnswerHost {
public:
    explicit CWindowAnswerHost(QWidget* parent = nullptr);
    void TraceLog(const char* operation, int line, const QString& text) override;
    void ShowMessage(const QString& text) override;

private:
    QPointer<QWidget> m_pParent;
};
