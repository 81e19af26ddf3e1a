#pragma once
// The traffic records of the output window and the report views, independent of any window
// toolkit: the texts of a row (terminal text, frame type, link-kind and disconnection texts) and the
// daily log files of the Logs folder (StreamData-DD.txt, RawStreamData-DD.txt, TraceData-DD.txt,
// StreamParse-DD.html, alarmdata-DD.txt, taskdata-DD.txt), written in UTF-8. The desktop output
// window and the headless master station both write through here, so their logs are the same.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "link/WindowMessage.h"
#include "platform/Bytes.h"
#include "platform/DateTime.h"

class CClientContext;
class CFrameDesc;
class CFrameParser;

namespace TrafficText {

/// The row time: the time codec's rendering of time type 0 ("YYYY-MM-DD hh:mm:ss").
tstring TimeText(const CDateTime& when);
/// The frame as "68 01 A0".
tstring HexText(const bstring& frame);
/// The link's GetClientIDorIPort(), or the frame's address text while the link has no identity.
tstring ReceivedTerminalText(CClientContext* ctx, const CFrameParser& parser);
/// The same from the link's texts taken earlier: `idOrIPort` unless it equals `iPort`.
tstring ReceivedTerminalText(const tstring& idOrIPort, const tstring& iPort, const CFrameParser& parser);
/// The AFN name, or the link frame names: "登录帧", "心跳帧", "退出帧", "肯定确认帧", "否定确认帧".
tstring ReceivedFrameType(const CFrameParser& parser);
/// The AFN name, or "肯定确认帧"/"否定确认帧" for a confirmation.
tstring SentFrameType(const CFrameParser& parser);
/// The trace text of WM_CLIENT_CONNECT, chosen by the link kind.
tstring ConnectText(CClientContext* ctx);
/// "终端已经掉线(%d %08X)" when `param` is non-zero, else "连接故障掉线(%d %08X)".
tstring DisconnectText(LPARAM param, int lastError, unsigned systemError);
/// "%s:终端已经成功登录" and "%s:终端心跳" with the link key.
tstring LoginText(const tstring& linkKey);
tstring HeartbeatText(const tstring& linkKey);
/// "终端已经退出", shown with the terminal text "所有终端".
tstring DisconnectAllText();
tstring AllTerminalsText();
/// The frame's first DI (0 for a frame that does not decode).
std::uint32_t FirstDi(const CFrameParser& parser);

}  // namespace TrafficText

class CTrafficLog {
public:
    enum Kind : int { Stream = 0, Raw = 1, Trace = 2, Parse = 3, Alarm = 4, Task = 5, KindCount = 6 };

    /// Logs go into `folder` (ending in '/'); by default the Logs folder of the home folder.
    CTrafficLog();
    explicit CTrafficLog(const tstring& folder);
    ~CTrafficLog();
    CTrafficLog(const CTrafficLog&) = delete;
    CTrafficLog& operator=(const CTrafficLog&) = delete;

    // Record texts (without the line end every record gets).
    static tstring StreamRecord(const tstring& time, const tstring& terminal, const tstring& type, bool received,
                                const tstring& hex);
    static tstring RawRecord(const tstring& time, const tstring& terminal, bool received, const tstring& hex);
    static tstring TraceRecord(const tstring& time, const tstring& terminal, const tstring& message);
    static tstring ParseRecord(const tstring& time, const tstring& hex, const tstring& description);
    /// The same record from the description tree (its HTML rendering, laid out the same way).
    static tstring ParseRecord(const tstring& time, const tstring& hex, const CFrameDesc& description);
    static tstring AlarmRecord(const tstring& time, const tstring& terminal, const tstring& hex);
    static tstring TaskRecord(const tstring& time, const tstring& terminal, std::uint32_t di, const tstring& hex);
    /// "Kind-DD.ext" for the day of `when`.
    static tstring FileName(Kind kind, const CDateTime& when);

    /// Appends the record and a CR LF to the day's file of its kind, preceded by the separator
    /// when it is the first record of that kind since this log was made. The stream and trace
    /// writers answer the record text (the output window and the console show it).
    tstring WriteStream(const CDateTime& when, const tstring& terminal, const tstring& type, bool received,
                        const bstring& frame);
    void WriteRaw(const CDateTime& when, const tstring& terminal, bool received, const bstring& bytes);
    tstring WriteTrace(const CDateTime& when, const tstring& terminal, const tstring& message);
    void WriteParse(const CDateTime& when, const bstring& frame, const tstring& description);
    /// The same from the description tree, without putting its HTML together first.
    void WriteParse(const CDateTime& when, const bstring& frame, const CFrameDesc& description);
    tstring WriteAlarm(const CDateTime& when, const tstring& terminal, const bstring& frame);
    tstring WriteTask(const CDateTime& when, const tstring& terminal, std::uint32_t di, const bstring& frame);

    /// Hands everything written so far to the files.
    void Flush();
    /// Records that could not be written (a file that does not open is skipped).
    std::uint64_t GetFailedWrites() const { return m_uFailed; }
    /// The system's error number of the latest failed open, write or flush; 0 while none failed.
    int GetLastFailure() const { return m_iLastFailure; }

private:
    void Append(Kind kind, const CDateTime& when, const tstring& record);
    /// Counts a failed open, write or flush and keeps its errno.
    void NoteFailure();
    /// Appends what `fill` puts into the record bytes (UTF-8), as Append() does.
    template <class Fill>
    void AppendWith(Kind kind, const CDateTime& when, Fill&& fill);
    /// The open file of the kind for the day of `when`; null when it cannot be opened.
    std::FILE* FileFor(Kind kind, const CDateTime& when);

    tstring m_strFolder;
    std::FILE* m_files[KindCount] = {};
    int m_iDay[KindCount] = {};
    bool m_bSeparatorDue[KindCount] = {true, true, true, false, false, false};
    std::unique_ptr<char[]> m_buffers[KindCount];
    std::string m_bytes;
    std::uint64_t m_uFailed = 0;
    int m_iLastFailure = 0;
    std::mutex m_lock;
};
