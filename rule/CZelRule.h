#pragma once
// The protocol engine of the master station. Driven by the link server, it cuts frames out of each
// link's bytes, answers logins and heartbeats by the chosen confirmation policy, confirms reported
// alarms and task data, probes quiet links, runs the scheduled tasks, builds every request frame,
// and tells the windows (notification targets) what happened.
//
// Locks: callers from the link server already hold the server lock (and the link's lock on a
// tick); the rule lock comes next, the task list's own lock last.

#include <atomic>
#include <cstdint>

#include "catalog/CDataSetManager.h"
#include "link/CClientContext.h"
#include "link/CRuleBase.h"
#include "link/WindowMessage.h"
#include "platform/Bytes.h"
#include "rule/CTaskList.h"
#include "rule/ZelProtocol.h"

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

    /// Reads the protocol settings of Setting.ini (also done by InitRule).
    void ReadSettings();
    /// "确认" 0, "否认" 1, "不响应" 2, anything else 0.
    static int ConfirmTypeFromText(const tstring& text);

    // Settings pane setters.
    void SetStationAddr(unsigned char value) { m_stationAddr = value; }
    void SetTPV(int value) { m_tpv = value; }
    void SetTpType(int value) { m_tpType = value; }
    void SetTPTime(bstring value);
    void SetTPTDelay(unsigned char value) { m_tpDelay = value; }
    void SetPwd(bstring value);
    void SetFCV(int value) { m_fcv = value; }
    void SetTCPClientLogin(int value) { m_tcpClientLogin = value; }
    void SetAreaCode(unsigned long value) { m_areaCode = static_cast<std::uint32_t>(value); }
    void SetLoginConfirmType(int value) { m_loginConfirmType = value; }
    void SetHeartBeatConfirmType(int value) { m_heartBeatConfirmType = value; }
    void SetTaskConfirmType(int value) { m_taskConfirmType = value; }
    void SetAlarmConfirmType(int value) { m_alarmConfirmType = value; }

    unsigned char GetStationAddr() const { return m_stationAddr; }
    int GetTPV() const { return m_tpv; }
    int GetTpType() const { return m_tpType; }
    bstring GetTPTime();
    unsigned char GetTPTDelay() const { return m_tpDelay; }
    bstring GetPwd();
    int GetFCV() const { return m_fcv; }
    int GetTCPClientLogin() const { return m_tcpClientLogin; }
    std::uint32_t GetAreaCode() const { return m_areaCode; }
    int GetLoginConfirmType() const { return m_loginConfirmType; }
    int GetHeartBeatConfirmType() const { return m_heartBeatConfirmType; }
    int GetTaskConfirmType() const { return m_taskConfirmType; }
    int GetAlarmConfirmType() const { return m_alarmConfirmType; }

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

    // Task changes from the UI thread: taken under the server lock, so no tick or receive runs
    // meanwhile, and the links pointing into the changed vector are cleared first.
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

    int LoginedDataHandel(CClientContext* ctx, CFrameParser& parser, bstring& frame);
    int CheckLinkTick(CClientContext* ctx);
    /// The link check's four settings, read from the file at most once per engine-clock second.
    void RefreshLinkCheckSettings();
    int TaskTick(CClientContext* ctx);
    int ExecuteTask(CClientContext* ctx, CTaskVector* vec, CWorkTask* task);
    int ExecuteCmd(CClientContext* ctx, SCmd* cmd);
    /// Copies the scheduled tasks for the link's GetClientIDIP() name.
    void CopyTasksForLink(CClientContext* ctx);
    /// Clears currentTask/currentCmd of every link that points into `vec`.
    void ClearTaskReferences(CTaskVector& vec);
    bstring MakeRequest(CClientContext* ctx, unsigned char fn, unsigned char afn, const bstring& data, unsigned char msa);
    void SendFrame(CClientContext* ctx, const bstring& frame);
    bool BothWindowsSet() const { return m_terminalListWnd != nullptr && m_outputWnd != nullptr; }

    HWND m_terminalListWnd = nullptr;
    HWND m_outputWnd = nullptr;
    HWND m_alarmWnd = nullptr;
    HWND m_taskWnd = nullptr;
    std::atomic<HWND> m_dataShowWnd{nullptr};
    CTaskList m_taskList;
    CDataSetManager m_dataSetManager;
    std::atomic<unsigned char> m_stationAddr{1};
    std::atomic<int> m_tpv{0};
    std::atomic<int> m_tpType{1};
    bstring m_tpTime;  // under the rule lock
    std::atomic<unsigned char> m_tpDelay{0};
    bstring m_pwd;     // under the rule lock
    std::atomic<int> m_fcv{1};
    std::atomic<int> m_loginConfirmType{0};
    std::atomic<int> m_heartBeatConfirmType{0};
    std::atomic<int> m_taskConfirmType{0};
    std::atomic<int> m_alarmConfirmType{0};
    std::atomic<int> m_tcpClientLogin{1};
    std::atomic<std::uint32_t> m_areaCode{440100};

    // Link check settings and the engine second they were read in.
    int m_iCheckLink = 0;
    int m_iLastRecvTimeout = 300;
    int m_iLastSendTimeout = 60;
    int m_iLinkCheckCount = 3;
    std::int64_t m_tLinkSettingsRead = 0;
    bool m_bLinkSettingsRead = false;
};
