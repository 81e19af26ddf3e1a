#pragma once
// The state of one link to one terminal: an accepted TCP connection, an outgoing TCP or datagram
// link, a datagram peer of the datagram server, or a serial line. The server's I/O threads fill it,
// the rule engine reads and writes its public fields, the windows drain its frame lists.

#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/Bytes.h"

/// An ordered list of frames: the frame lists of a link, the results of the stream splitter.
using bstrings = std::vector<bstring>;

class CWorkTask;
struct SCmd;
class CLinkIo;

/// The value of a closed socket or serial handle: all ones (0 is a valid descriptor here).
constexpr unsigned kInvalidHandle = 0xFFFFFFFFu;

/// Link kinds held in `linkKind`.
enum : int {
    kLinkAccepted = 0,   ///< accepted TCP connection
    kLinkTcpOut = 1,     ///< outgoing TCP link
    kLinkUdpServer = 2,  ///< datagram server socket or one of its peers
    kLinkUdpOut = 3,     ///< outgoing datagram link
    kLinkSerial = 4,     ///< serial line
};

/// The socket error code the I/O layer saw last on this thread (0 when none); SetLastError reads it.
void SetLastSocketError(int error);
int GetLastSocketError();

/// The key of a link, "ip:port".
tstring IPortText(const tstring& ip, int port);

class CClientContext {
public:
    CClientContext(unsigned socket, const tstring& id);
    ~CClientContext();
    CClientContext(const CClientContext&) = delete;
    CClientContext& operator=(const CClientContext&) = delete;

    /// Makes a recycled context ready for a new link (counters, flags, lists and buffers reset;
    /// linkKind, lastError, clientIp and clientPort left as they were).
    void InitClient(unsigned socket, const tstring& id);

    // Identity. String fields are answered by copy under the lock.
    tstring GetClientID();
    void SetClientID(const tstring& id);
    tstring GetClientIP();
    int GetClientPort() const { return clientPort; }
    /// "ip:port".
    tstring GetClientIPort();
    /// clientId when set, else "ip:port": the name under which the windows list the link.
    tstring GetClientIDorIPort();
    /// "name(ip)" with the name of GetClientIDorIPort.
    tstring GetClientIDIP();
    /// For a serial link, the number at the end of the port name (COM3 gives 3, /dev/ttyUSB1 gives 1),
    /// used as N of the implicit login; 0 when the name ends in no digits.
    int GetComPortNumber();
    void SetClientSocket(unsigned s);
    void SetLogin(int value);
    int IsLogin() const { return login; }
    void SetNeedLogin(int value);
    int NeedLogin() const { return needLogin; }
    /// Stores the last socket error of this thread in lastError.
    void SetLastError();
    int GetLastError() const { return lastError; }

    // Link fields.
    /// The sequence counter; advances it (modulo 16) afterwards when `advance` is non-zero.
    unsigned char GetSeqID(int advance);
    void SetSeqID(unsigned char value);
    /// The passive sequence counter; 0xFF until the first advance, which leaves 0.
    unsigned char GetPassiveSeqID(int advance);
    void SetPassiveSeqID(unsigned char value);
    /// 0 while fcv is 0; otherwise the current frame-count bit, which then toggles.
    int GetFcb();
    int GetFcv() const { return fcv; }
    void SetFcv(int value);
    void SetStationID(unsigned char value);
    unsigned char GetStationID() const { return stationId; }

    // Frame lists: each Add ignores an empty frame; each GetTop answers 1 with the first frame
    // moved out, or 0 on an empty list leaving `out` untouched.
    void AddFrameToSendList(bstring frame);
    void AddFrameToOutputSenList(bstring frame);
    void AddTaskFrameToSendList(bstring frame);
    void AddFrameToRecvList(bstring frame);
    void AddFrameToAlarmRecvList(bstring frame);
    void AddFrameToTaskRecvList(bstring frame);
    void AddFrameToOutputRecvList(bstring frame);
    /// recvList, alarmRecvList, taskRecvList and outputRecvList, in that order.
    void AddFrameToAllRecvList(bstring frame);
    int GetTopSendDataBuffer(bstring& out);
    int GetTopOutputSendDataBuffer(bstring& out);
    int GetTopTaskSendDataBuffer(bstring& out);
    int GetTopRecvDataBuffer(bstrings& list, bstring& out);

    // Byte buffers.
    void AddDataToRecvBuffer(const unsigned char* bytes, int n);
    void AddDataToRecvBuffer(bstring bytes);
    void AddDataToSendBuffer(const unsigned char* bytes, int n);
    void AddDataToSendBuffer(bstring bytes);
    void AddDataToSentRawBuffer(const unsigned char* bytes, int n);
    void AddDataToSentRawBuffer(bstring bytes);
    void SetLastSendDataToCurrentSendBuffer();
    /// Drops the first n bytes (all of them when n exceeds the length); nothing when n <= 0.
    void ResetSendDataBuffer(int n);
    void ResetRecvDataBuffer(int n);
    /// References into the context: hold GetLock() while using them.
    bstring& GetCurrentSendDataBuffer() { return sendBuffer; }
    bstring& GetCurrentRecvDataBuffer() { return recvBuffer; }
    bstring& GetHasSentDataBuffer() { return hasSentBuffer; }
    bstring& GetLastSendData() { return lastSendData; }
    /// Copy of the raw receive (send) bytes not yet logged; empties them.
    bstring GetCurrentRecvRawData();
    bstring GetCurrentSentRawData();
    /// The next chunk of at most `max` bytes to transmit: the rest of the frame in hand, else the
    /// next frame of sendList; empty when nothing is queued (lastSendData then unchanged).
    bstring GetBufferToSend(int max);
    /// n != 0: count n received bytes and stamp lastRecvTime; n == 0: clear the count.
    void SetRecvDataLen(int n);
    void SetSendDataLen(int n);
    /// "received|sent" byte counts.
    tstring GetRecvSendDataString();
    std::recursive_mutex& GetLock() { return lock; }

    // Fields, in this order, read and written by the rule engine and the windows.
    unsigned socket;
    unsigned ioSocket = kInvalidHandle;
    int linkKind = 0;
    int lastError = 0;
    int needLogin = 1;
    tstring clientId;
    tstring clientIp;
    int clientPort = 0;
    bstrings sendList;
    bstrings recvList;
    bstrings outputSendList;
    bstrings alarmRecvList;
    bstrings taskRecvList;
    bstrings outputRecvList;
    bstrings taskSendList;
    CWorkTask* currentTask = nullptr;
    SCmd* currentCmd = nullptr;
    /// The rule engine's tag of the task vector currentTask and currentCmd point into: they are
    /// followed only while that vector still carries it (0: none). Reset with them.
    std::uint64_t taskStamp = 0;
    std::int64_t now;
    std::int64_t lastRecvTime = 0;
    std::int64_t lastSendTime = 0;
    std::int64_t lastLinkCheckTime = 0;
    int linkCheckCount = 0;
    unsigned char seq = 0;
    unsigned char passiveSeq = 0xFF;
    int fcb = 0;
    int fcv = 1;
    unsigned char stationId = 0;
    int recvByteCount = 0;
    int sendByteCount = 0;
    int login = 0;
    bstring recvBuffer;
    bstring recvRawBuffer;
    bstring sendBuffer;
    bstring lastSendData;
    bstring sentRawBuffer;
    bstring hasSentBuffer;
    std::recursive_mutex lock;

private:
    friend class CIocpServer;
    friend class CClientMap;
    friend class CClientManager;

    // Server-side bookkeeping, invisible to the rule engine and the windows; all of it under the
    // link's lock (the states are drawn at the head of link/CIocpServerIo.cpp).
    unsigned m_uGeneration = 0;  ///< advanced at every (re)initialisation; tags I/O operations
    int m_iSteps = 0;            ///< server steps of this link in progress on the lock's owner
    /// Bytes written to the link that OnSend has not been told of yet, one piece per write.
    bstrings m_vecWritten;
    bool m_bWaitWrite = false;  ///< the link waits for room to write the rest of its sends
    /// The link is to end (0 or 1, the flag its OnDisconnect carries) when its current step
    /// ends: a write failed, or the rule failed while working for it; -1 while it goes on.
    int m_iEndFlag = -1;
    bool m_bListener = false;  ///< a listener context, owned by the server's listener list
    CLinkIo* m_pIo = nullptr;  ///< the Asio object carrying the link; owned
};
