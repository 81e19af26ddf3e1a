#pragma once
// Capture files of the traffic: every frame of every link, in both directions, written to a pcapng
// file as it passes, so that the frames can be opened in Wireshark next to captures from the field.
// The packets use the exported-PDU link type: each packet names the dissector that takes it ("zel",
// the generated Lua dissector) and carries the peer's address and port and the direction in its
// tags, so Wireshark decodes each frame as it is, without TCP reassembly. Each packet has its real
// time, the direction flag of pcapng and the frame's one-line description as its comment; there is
// one interface per link kind (TCP, UDP, serial). Files rotate by size; a write that fails (a full
// disk) stops the capture with a trace and never fails the caller.
//
// The writer is attached where every frame passes (the traffic tap) through ICaptureSink: one call
// per frame, from any thread.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Bytes.h"

class CFrameParser;

/// The kind of link a frame went over: one capture interface each.
enum class ECaptureLink : std::uint8_t { Tcp, Udp, Serial };

/// One frame as the capture takes it.
struct SCaptureFrame {
    ECaptureLink link = ECaptureLink::Tcp;
    bool bReceived = false;         ///< true: from the terminal to the master station; false: sent by it
    std::int64_t llTimeMicros = 0;  ///< when it passed: microseconds since 1970-01-01 UTC
    std::string strPeer;            ///< the terminal's IP address (IPv4 or IPv6 text), or the serial device
    std::uint32_t uPeerPort = 0;    ///< its port, or the baud rate of a serial line
    std::string strLocal;           ///< the master station's own address of the link; empty when not known
    std::uint16_t wLocalPort = 0;   ///< and its port
    bstring frame;
    std::string strComment;  ///< the one-line description (UTF-8), as CaptureComment() makes it
};

/// Takes every frame of the traffic. The tap calls it once per frame, possibly from several threads.
class ICaptureSink {
public:
    virtual ~ICaptureSink() = default;
    virtual void OnCaptureFrame(const SCaptureFrame& frame) = 0;
};

/// The one-line description of a frame for a capture comment: frame type, terminal address and the
/// data identifiers of its units ("读参数 440100000001 E0000130,E0000107"); the frame type alone for a
/// frame that does not decode. `received`: the frame came from the terminal.
std::string CaptureComment(const CFrameParser& parser, bool received);

/// The data identifiers of a decoded frame's data units, in frame order: those its description
/// shows (which needs a catalogue), or the first unit's alone without a description.
std::vector<std::uint32_t> FrameDataIdentifiers(const CFrameParser& parser);

class CPcapngWriter : public ICaptureSink {
public:
    /// The dissector name the packets carry: the generated Lua dissector registers under it.
    static constexpr const char* kDissectorName = "zel";
    /// Wireshark's exported-PDU link type (LINKTYPE_WIRESHARK_UPPER_PDU).
    static constexpr std::uint16_t kLinkTypeUpperPdu = 252;

    struct SOptions {
        /// A file that would grow past this many bytes is closed and the next one begun
        /// (FILE, FILE-2, FILE-3, ... with FILE's extension kept); 0: one file, no limit.
        std::uint64_t uRotateBytes = 0;
        /// Named in each file's section header.
        std::string strApplication = "Vardeko";
        /// While frames come, the packets written reach the file at least this often (and when the
        /// buffer fills); the owner calls Flush() when the traffic may pause (once a second), and
        /// Close() at the end.
        std::chrono::milliseconds flushEvery{1000};
    };

    CPcapngWriter() = default;
    ~CPcapngWriter() override;
    CPcapngWriter(const CPcapngWriter&) = delete;
    CPcapngWriter& operator=(const CPcapngWriter&) = delete;

    /// Starts a capture into `path` (replaced when it exists): 1, or 0 when the file cannot be
    /// made (the reason in GetError(), also traced). A running capture is closed first.
    int Open(const std::string& path, const SOptions& options);
    /// Writes one frame (ICaptureSink). Does nothing while no capture runs; a failed write stops
    /// the capture (GetError() says why, the trace log too) and the file keeps every whole packet.
    void OnCaptureFrame(const SCaptureFrame& frame) override;
    /// Hands everything written so far to the file.
    void Flush();
    /// Ends the capture; the files stay.
    void Close();

    bool IsCapturing() const;
    /// Why the capture stopped or did not start; empty while it runs or after a plain Close.
    std::string GetError() const;
    /// The file being written (for a status bar); empty when none.
    std::string GetCurrentFile() const;
    /// Every file of this capture so far, in order.
    std::vector<std::string> GetFiles() const;
    /// Frames that reached the files.
    std::uint64_t GetFramesWritten() const;

    /// The name of the `index`-th file of a rotating capture (1 is `path` itself).
    static std::string RotatedName(const std::string& path, int index);
    /// The exported-PDU packet of a frame: its tags (dissector name, addresses, ports, direction)
    /// and the frame bytes.
    static std::string ExportedPdu(const SCaptureFrame& frame);

private:
    /// Each is called with m_lock held.
    int OpenFile(const std::string& path);
    void AppendSectionHeader();
    std::uint32_t InterfaceFor(ECaptureLink link);
    static std::size_t InterfaceBlockSize(ECaptureLink link);
    bool WriteOut();
    void Stop(const std::string& reason);
    void CloseFile();

    mutable std::mutex m_lock;
    SOptions m_options;
    std::string m_strPath;
    std::string m_strCurrent;
    std::vector<std::string> m_vecFiles;
    int m_iFd = -1;
    std::string m_buffer;            ///< whole blocks not yet written
    std::uint64_t m_uFileBytes = 0;  ///< the current file's size once the buffer is written
    std::uint64_t m_uGoodBytes = 0;  ///< bytes of the current file written so far (whole blocks)
    std::uint64_t m_uFilePackets = 0;
    std::uint64_t m_uFrames = 0;         ///< frames in the files
    std::uint64_t m_uPendingFrames = 0;  ///< frames in the buffer
    int m_iInterface[3] = {-1, -1, -1};  ///< interface id of each link kind in the current file
    std::uint32_t m_uInterfaces = 0;
    std::chrono::steady_clock::time_point m_lastWrite{};
    std::string m_strError;
};
