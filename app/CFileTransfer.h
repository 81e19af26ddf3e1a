#pragma once
// The file transfer of the workbench: its toolbar (section length, choose, send, range, query,
// resend, resend failed, stop, clear) and the file groups it keeps in the workbench grid. A
// transfer is one scheduled task per file and link (the start unit, then one unit per section),
// sent by the rule engine on its tick thread; the panel follows it through the frames the engine
// reports as sent (WM_CLIENT_SEND) and the terminal's answers the answer walk hands over.
//
// What a frame belongs to is settled on the UI thread alone, from what the panel built: each unit
// of a transfer task is filed (link, unit) -> file group when the task is built, the frame the
// engine reports as sent is looked up there, and the confirmation with the SEQ of that frame is the
// file's. The rule engine's current command (tick-thread state) is never read.
//
// Task ids: a file has no identifier on the wire, so each link name has its own counter, starting
// at kFirstTaskId so that tasks of task.xml (small ids) keep theirs.
//
// The two query words are the first and the last section of the range asked about, both included.
//
// Wiring (done by the workbench view): the panel fills the toolbar page it is given, the view hands
// over WM_CLIENT_SEND (OnClientTaskSend), the answer walk's file hook (OnFileAnswer) and the user's
// edits of rows inside a file group (OnFilePropertyChanged).

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/Bytes.h"

class CClientContext;
class CFilePropertyGridProperty;
class CDIPropertyGridProperty;
class CIocpServer;
class CSAPropertyGridCtrl;
class CZelFileQuery;
class CZelRule;
class QAbstractButton;
class QLineEdit;
class QWidget;
struct SAnswerFrame;
struct SLinkEvent;

/// What the file transfer needs of the window it lives in.
class IFileTransferHost {
public:
    virtual ~IFileTransferHost() = default;
    virtual CIocpServer* GetServer() = 0;
    virtual CZelRule* GetRule() = 0;
    /// The link keys of the terminals ticked in the terminal list.
    virtual std::vector<tstring> GetTargetKeys() = 0;
    /// The workbench's "清空数据" command (with its Yes/No/Cancel box).
    virtual void ClearAll() = 0;
};

class CFileTransfer : public QObject {
    Q_OBJECT
public:
    /// Control ids of the toolbar (object names "edit%d" and "button%d").
    enum ControlId {
        IdSectionLength = 720,
        IdFirstSection = 721,
        IdLastSection = 722,
        IdSend = 724,
        IdResend = 725,
        IdResendFailed = 726,
        IdQuery = 727,
        IdChoose = 728,
        IdStop = 729,
        IdClearFiles = 730,
    };
    static constexpr qint64 kMaxFileSize = 5 * 1024 * 1024;
    static constexpr std::uint32_t kDiFileStart = 0xE3010001u;
    static constexpr std::uint32_t kDiFileSection = 0xE3010002u;
    static constexpr std::uint32_t kDiFileQuery = 0xE3010003u;
    static constexpr int kFirstTaskId = 0x10000;
    /// How often the UI thread looks at the worker that reads a chosen file.
    static constexpr int kWorkerPollMs = 100;

    /// Puts the toolbar's controls into `toolbarPage` (into its horizontal layout, made when it has
    /// none); the file groups go into `grid`.
    CFileTransfer(QWidget* toolbarPage, CSAPropertyGridCtrl* grid, IFileTransferHost* host);
    ~CFileTransfer() override;

    // The toolbar's commands (also run by its buttons).
    void OnChooseFile();
    void OnSendFiles();
    void OnQuery();
    void OnResendRange();
    void OnResendFailed();
    void OnStop();
    void OnClearFiles();

    /// WM_CLIENT_SEND of the main data view: a scheduled command's frame; a file frame sets the
    /// progress of its file group.
    void OnClientTaskSend(const SLinkEvent& event);
    /// The answer walk's file hook: confirmations of file frames and query answers. True when the
    /// frame was the file transfer's (the walk then shows nothing more of it).
    bool OnFileAnswer(SAnswerFrame& answer);
    /// A row inside a file group was edited by the user: "文件性质" is taken or refused.
    void OnFilePropertyChanged(CDIPropertyGridProperty* row);

    /// The file group containing `row` (or being it), or null.
    static CFilePropertyGridProperty* FileGroupOf(CDIPropertyGridProperty* row);

    QLineEdit* GetEdit(int id) const;
    QAbstractButton* GetButton(int id) const;

private:
    /// One frame of a transfer, as the panel finds it again: the unit's DI and what names it (the
    /// attribute block of a start; number, length and CRC of a section).
    using UnitKey = bstring;
    struct SLinkFiles {
        std::map<UnitKey, int> units;  ///< unit -> file group serial
        int lastSentSerial = -1;       ///< file group of the last file frame sent
        int lastSentSeq = -1;          ///< its SEQ (low 4 bits)
    };

    void CreateControls(QWidget* page);
    QWidget* Parent() const;
    void Message(const QString& text);
    static UnitKey KeyOfUnit(std::uint32_t di, const bstring& data);

    /// The section length of edit 720, or 0 when it is empty or below 1.
    int SectionLength() const;
    /// The range of edits 721 and 722; false (with "请输入合法段号范围！") when either is empty or the
    /// end is below the start.
    bool Range(int& first, int& last);
    /// Reads the file on a worker thread while the UI keeps running: InitFileAttribut's answer.
    int PrepareFile(const QString& path, int sectionLength, CZelFileQuery& file);

    /// The file groups of the link's terminal group.
    std::vector<CFilePropertyGridProperty*> FileGroups(const tstring& key) const;
    CFilePropertyGridProperty* FindFileGroup(const tstring& key, int serial) const;
    /// Adds the transfer task of `units` for the group on the live link `ctx`: false when a transfer
    /// of the file runs already ("文件已经在传送！").
    bool AddTransfer(CClientContext* ctx, const tstring& key, CFilePropertyGridProperty* group,
                     const std::vector<bstring>& units);
    /// The same on the live link of `key` ("终端未连接！" when there is none).
    void AddTransfer(const tstring& key, CFilePropertyGridProperty* group, const std::vector<bstring>& units);
    /// The file groups of a live link: "终端未连接！" without the link, `none` without a file group.
    std::vector<CFilePropertyGridProperty*> LinkedFileGroups(const tstring& key, const QString& none);
    bool TransferRuns(const CFilePropertyGridProperty* group);
    int NextTaskId(const tstring& name);
    enum class EResend { Range, Failed };
    void Resend(EResend which);
    /// Stops the transfers of every ticked terminal; answers false after "停止传输失败！".
    void StopTransfers(bool quiet);

    CSAPropertyGridCtrl* m_pGrid;
    IFileTransferHost* m_pHost;
    QPointer<QWidget> m_pPage;
    std::map<int, QLineEdit*> m_mapEdits;
    std::map<int, QAbstractButton*> m_mapButtons;
    std::map<tstring, SLinkFiles> m_mapLinks;  ///< by link key
    std::map<tstring, int> m_mapNextTaskId;    ///< by link name
    int m_iNextSerial = 1;
    bool m_bPreparing = false;
};
