#pragma once
// The protocol engine of the master station. Driven by the link server, it cuts frames out of each
// link's bytes, answers logins and heartbeats by the chosen confirmation policy, confirms reported
// alarms and task data, probes quiet links, runs the scheduled tasks, builds every request frame,
// and tells the windows (notification targets) what happened.
//
// The link host (the server, or a test's fake) calls it for one link at a time per link, under
// that link's lock, and different links side by side; what links share here (the settings record,
// the task list) has short locks of its own (lock order: link/CIocpServer.h). The clocks come in
// as one object (CEngineClock), the settings as one record (SZelSettings).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "catalog/CDataSetManager.h"
#include "link/CClientContext.h"
#include "link/CRuleBase.h"
#include "link/WindowMessage.h"
#include "platform/Bytes.h"
#include "rule/CEngineClock.h"
#include "rule/CTaskList.h"
#include "rule/ZelProtocol.h"
#include "rule/ZelSettings.h"

class CFrameParser;

class CZelRule : public CRuleBase {
public:
    /// Confirmation policies: answer with a confirmation, a denial, or nothing.
    enum ConfirmType : int { ConfirmYes = 0, ConfirmNo = 1, ConfirmNone = 2 };
    /// Answers of ParseFrame.
    static constexpr int kFrameCut = 0;
    static constexpr int kNeedMore = 1;
    static constexpr int kByteDropped = -1;
    /// MSA of frames the engine builds for itself (link probes and task commands), of task
    /// parameter reads.
    static constexpr std::uint8_t kSelfMsa = ZelFrame::kMsaSelf;
    static constexpr std::uint8_t kTaskParamMsa = ZelFrame::kMsaTaskParam;

    CZelRule();
    ~CZelRule() override;

    /// Stores the four windows, loads the catalogue (option 1: the files of the home folder) and
    /// task.xml, reads the settings. Answers 1.
    int InitRule(HWND terminalList, HWND output, HWND alarm, HWND task, int catalogueOption);
    void SetDataShowWnd(HWND wnd);

    /// Reads the protocol settings record from Setting.ini (also done by InitRule) and passes
    /// MarkIP on to the link host.
    void ReadSettings();
    /// Reads Setting.ini again when it has changed since it was last read (its time or size):
    /// 1 read, 0 unchanged. The owner calls it once a second, so that a hand edit takes effect.
    int RefreshSettings();
    /// The whole record, as the settings pane hands it over once it has written the file; MarkIP is
    /// passed on to the link host.
    void SetSettings(const SZelSettings& settings);
    SZelSettings GetSettings() const;
    /// "确认" 0, "否认" 1, "不响应" 2, anything else 0.
    static int ConfirmTypeFromText(const tstring& text) { return SZelSettings::ConfirmTypeFromText(text); }

    // Settings pane setters, one field of the record each.
    void SetStationAddr(unsigned char value);
    void SetTPV(int value);
    void SetTpType(int value);
    void SetTPTime(bstring value);
    void SetTPTDelay(unsigned char value);
    void SetPwd(bstring value);
    void SetFCV(int value);
    void SetTCPClientLogin(int value);
    void SetAreaCode(unsigned long value);
    void SetLoginConfirmType(int value);
    void SetHeartBeatConfirmType(int value);
    void SetTaskConfirmType(int value);
    void SetAlarmConfirmType(int value);

    unsigned char GetStationAddr() const { return Settings()->stationAddr; }
    int GetTPV() const { return Settings()->tpv; }
    int GetTpType() const { return Settings()->tpType; }
    bstring GetTPTime() const { return Settings()->tpTime; }
    unsigned char GetTPTDelay() const { return Settings()->tpDelay; }
    bstring GetPwd() const { return Settings()->pwd; }
    int GetFCV() const { return Settings()->fcv; }
    int GetTCPClientLogin() const { return Settings()->tcpClientLogin; }
    std::uint32_t GetAreaCode() const { return Settings()->areaCode; }
    int GetLoginConfirmType() const { return Settings()->loginConfirmType; }
    int GetHeartBeatConfirmType() const { return Settings()->heartBeatConfirmType; }
    int GetTaskConfirmType() const { return Settings()->taskConfirmType; }
    int GetAlarmConfirmType() const { return Settings()->alarmConfirmType; }

    /// The clocks the engine and its tasks read: its own unless the owner passes one in (the
    /// owner's one-second timer then advances that one). Not owned.
    void SetClock(CEngineClock& clock);
    CEngineClock& GetClock() { return *m_pClock; }

    CDataSetManager* GetDataSetManager() { return &m_dataSetManager; }
    CTaskList* GetTaskList() { return &m_taskList; }

    /// The link's station id becomes stationAddr and its fcv the rule's fcv.
    void SetClientData(CClientContext* ctx);

    // Frame builders: each returns the frame (sending is the caller's business). A non-zero
    // `msa` replaces the station address.
    bstring MakeConfirmFrame(CClientContext* ctx, unsigned char fn, unsigned char afn, int receivedPrm,
                             unsigned char msa, unsigned char result);
    bstring MakeGetParamerFrame(CClientContext* ctx, bstring data, unsigned char msa);
    /// MSA always 0xFF.
    bstring MakeGetTaskParamFrame(CClientContext* ctx, bstring data);
    /// Reads the terminal's clock (DI E0000130) with MSA 0xFD: the link probe.
    bstring MakeGetCurrentTimeFrame(CClientContext* ctx);
    /// Adds the password and, when tpv is set, the time label.
    bstring MakeSetParamerFrame(CClientContext* ctx, bstring data, unsigned char msa);
    bstring MakeSetZhongJiFrame(CClientContext* ctx, bstring data, unsigned char msa);
    bstring MakeUserDefinedFrame(CClientContext* ctx, bstring data, unsigned char msa);
    bstring MakeGetDataFrame(CClientContext* ctx, unsigned char afn, bstring data, unsigned char msa);
    bstring MakeGetCurrentDataFrame(CClientContext* ctx, bstring data, unsigned char msa);
    bstring MakeGetHisDataFrame(CClientContext* ctx, bstring data, unsigned char msa);
    bstring MakeGetEventDataFrame(CClientContext* ctx, bstring data, unsigned char msa);
    bstring MakeGetTaskDataFrame(CClientContext* ctx, bstring data, unsigned char msa);
    bstring MakeGetAlarmDataFrame(CClientContext* ctx, bstring data, unsigned char msa);
    /// Builds a task parameter read and sends it: the SendData answer, -1 without a server.
    int OnCallTaskParam(CClientContext* ctx, bstring data);

    /// One step of the stream splitter over `buffer`: kFrameCut (frame moved out), kNeedMore, or
    /// kByteDropped.
    static int ParseFrame(bstring& buffer, bstring& frame);
    /// Cuts every complete frame from `buffer` into `frames`, dropping garbage, in time linear in
    /// the bytes; the buffer is compacted once. Answers 1 when a frame was cut, else 0.
    static int SplitFrames(bstring& buffer, bstrings& frames);
    /// SplitFrames over the link's recvBuffer (hasSentBuffer) under its lock; 0 for a null link.
    int ParseRecvData(CClientContext* ctx, bstrings& frames);
    int ParseSendData(CClientContext* ctx, bstrings& frames);

    // Task changes from the UI thread: made under the task list's lock, so no link's task step or
    // command answer runs meanwhile; then the links whose task pointers came from a vector that
    // has changed are cleared (each under its lock; no link follows such a pointer meanwhile, since
    // every use checks the vector's stamp).
    int AddLinkTask(const tstring& name, CWorkTask& task);
    int DeleteLinkTask(const tstring& name, int id);

    // CRuleBase.
    void OnConnect(CClientContext* ctx) override;
    void OnDisconnect(CClientContext* ctx, int flag) override;
    void OnDisconnectAll() override;
    int OnInit(CClientContext* ctx) override;
    int OnTick(CClientContext* ctx) override;
    int OnRecv(CClientContext* ctx) override;
    int OnSend(CClientContext* ctx) override;

private:
    virtual void OnLogin(CClientContext* ctx, CFrameParser& parser);
    virtual void OnHearBeat(CClientContext* ctx, CFrameParser& parser);
    virtual void OnConfirm(CClientContext* ctx, CFrameParser& parser, int result);

    /// What a task step leaves to do once the task list's lock is let go: the command frame it
    /// queued on the link is sent, and announced to the main data view when so asked.
    struct STaskOutput {
        bool bSend = false;
        bool bNotify = false;
    };

    int LoginedDataHandel(CClientContext* ctx, CFrameParser& parser, bstring& frame);
    int CheckLinkTick(CClientContext* ctx);
    int TaskTick(CClientContext* ctx);
    int ExecuteTask(CClientContext* ctx, CTaskVector* vec, CWorkTask* task, STaskOutput& out);
    int ExecuteCmd(CClientContext* ctx, SCmd* cmd, STaskOutput& out);
    /// Copies the scheduled tasks for the link's GetClientIDIP() name.
    void CopyTasksForLink(CClientContext* ctx);
    /// Under the task list's lock: whether the link's task pointers may be followed, that is,
    /// whether `vec` (the link's vector, or null) still carries the stamp they were taken with.
    /// When not, they are cleared.
    static bool TaskPointersHold(CClientContext* ctx, CTaskVector* vec);
    /// Clears the task pointers of every link whose vector has changed since it took them.
    void ClearStaleTaskPointers();
    bstring MakeRequest(CClientContext* ctx, unsigned char fn, unsigned char afn, const bstring& data,
                        unsigned char msa);
    void SendFrame(CClientContext* ctx, const bstring& frame);
    bool BothWindowsSet() const { return m_terminalListWnd.load() != nullptr && m_outputWnd.load() != nullptr; }
    /// The settings record in force: a snapshot that a later change does not alter.
    std::shared_ptr<const SZelSettings> Settings() const;
    /// Replaces the record by a copy changed by `change`.
    template <typename Change>
    void ChangeSettings(Change change);

    std::atomic<HWND> m_terminalListWnd{nullptr};
    std::atomic<HWND> m_outputWnd{nullptr};
    std::atomic<HWND> m_alarmWnd{nullptr};
    std::atomic<HWND> m_taskWnd{nullptr};
    std::atomic<HWND> m_dataShowWnd{nullptr};
    CEngineClock m_ownClock;
    CEngineClock* m_pClock = &m_ownClock;
    CTaskList m_taskList;
    CDataSetManager m_dataSetManager;

    mutable std::mutex m_settingsLock;  ///< the settings lock: the record's pointer
    std::shared_ptr<const SZelSettings> m_pSettings;
    std::atomic<int> m_iCheckLink{0};  ///< the record's checkLink, for every tick
    /// Setting.ini as it was when last read (modification time, size, file), for RefreshSettings.
    struct SFileStamp {
        std::int64_t modified = 0;
        std::int64_t size = -1;
        std::uint64_t inode = 0;
        bool operator==(const SFileStamp&) const = default;
    };
    SFileStamp m_settingsFile;
};
