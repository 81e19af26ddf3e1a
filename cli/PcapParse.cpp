/*
 * Runs parse --pcap. CCaptureReader walks the capture and calls Describe for each frame it cuts
 * out, and Problem for each gap or fault it reports. CPcapParseRun turns each frame into an HTML
 * line, a text block, a full JSON object or, with --json --brief, a hand-built JSON line that
 * needs no catalogue. Frame output collects in m_out and goes to standard output once it reaches
 * 64 KiB, and again at the end; messages go straight to standard error. CTimeText caches the
 * formatted calendar second, so frames within the same second reuse it. m_bAllGood becomes the
 * exit status.
 */
#include "cli/PcapParse.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>

#include "catalog/CDataSetManager.h"
#include "cli/CCaptureReader.h"
#include "cli/FrameOutput.h"
#include "platform/Home.h"
#include "platform/Text.h"
#include "platform/TraceLog.h"
#include "rule/CFrameParser.h"

namespace {

constexpr const char* kProgram = "vardeko-cli parse";

// std::to_chars writes into a 24-byte buffer, which holds the 20 digits of the largest unsigned
// long long.
void AppendNumber(std::string& out, unsigned long long value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// Eight upper-case digits, starting from the top nibble and zero-padded: 0x1A becomes "0000001A".
void AppendHex8(std::string& out, std::uint32_t value) {
    for (int shift = 28; shift >= 0; shift -= 4) out += "0123456789ABCDEF"[(value >> shift) & 0x0F];
}

// Text that needs no escaping in JSON (addresses, digits, hex) or is escaped here.
void AppendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

/// The times of a capture as the output shows them; the calendar part is made once per second.
class CTimeText {
public:
    /// "2026-03-05T02:07:12.123456Z"
    const std::string& Utc(std::int64_t micros) { return Make(micros, true); }
    /// "2026-03-05 10:07:12.123456" in local time.
    const std::string& Local(std::int64_t micros) { return Make(micros, false); }

private:
    // Splits the microseconds into whole seconds and a fraction. C++ division truncates toward
    // zero, so -1 µs first gives 0 and -1, and the correction makes that -1 s and 999999. strftime
    // runs only when the second differs from the cached one for this form. The returned reference
    // is the cache's strText, which the next call for the same form overwrites.
    const std::string& Make(std::int64_t micros, bool utc) {
        std::int64_t seconds = micros / 1000000;
        std::int64_t fraction = micros % 1000000;
        if (fraction < 0) fraction += 1000000, --seconds;
        SCache& cache = m_cache[utc ? 1 : 0];
        if (!cache.bFilled || cache.llSecond != seconds) {
            const std::time_t when = static_cast<std::time_t>(seconds);
            std::tm parts{};
            if (utc)
                gmtime_r(&when, &parts);
            else
                localtime_r(&when, &parts);
            char text[40];
            std::strftime(text, sizeof text, utc ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &parts);
            cache.strSecond = text;
            cache.llSecond = seconds;
            cache.bFilled = true;
        }
        cache.strText = cache.strSecond;
        char micro[8] = {'.', '0', '0', '0', '0', '0', '0', '\0'};
        // Fills the six digits from right to left. A fraction of 42 gives ".000042", and 123456
        // gives ".123456".
        for (int i = 6; i >= 1; --i, fraction /= 10) micro[i] = static_cast<char>('0' + fraction % 10);
        cache.strText += micro;
        if (utc) cache.strText += 'Z';
        return cache.strText;
    }

    struct SCache {
        bool bFilled = false;
        std::int64_t llSecond = 0;
        std::string strSecond;
        std::string strText;
    };
    // Index 0 caches local time and index 1 caches UTC, so alternating Local and Utc calls do not
    // evict each other.
    SCache m_cache[2];
};

class CPcapParseRun {
public:
    // Keeps a reference to the options, so the caller's SPcapParseOptions must outlive Run.
    explicit CPcapParseRun(const SPcapParseOptions& options) : m_options(options) {}

    int Run() {
        SetTraceTargets(TraceTarget::kStandardError, kProgram);
        SetHomeReadOnly(true);
        if (!m_options.strHome.empty()) SetHomeFolder(FromUtf8(m_options.strHome));
        // The brief form describes nothing: the catalogue is not needed.
        if (!Brief()) m_manager.LoadDataListSet(m_options.bBuiltin ? 0 : 1);

        CCaptureReader reader;
        CCaptureReader::SOptions readOptions;
        readOptions.iPortLow = m_options.iPortLow;
        readOptions.iPortHigh = m_options.iPortHigh;
        std::string error;
        // If the file cannot be opened, the run ends with exit status 1 before any frame is
        // written.
        if (!reader.Open(m_options.strPath, readOptions, error)) {
            Error(error);
            return 1;
        }
        // Frames and problems arrive through these callbacks while the capture is read. A zero
        // result means the read broke off, and the cause is then in `error`.
        const int read = reader.Read(
            [this](const SCapturedFrame& frame) { Describe(frame); },
            [this](std::uint64_t packet, const std::string& text, bool fault) { Problem(packet, text, fault); }, error);
        // The frames read so far are written even when the read broke off.
        Write();
        std::fflush(stdout);
        if (!read) {
            Error(error);
            m_bAllGood = false;
        }
        const CCaptureReader::SCounts& counts = reader.Counts();
        // The no-frames message is given only when the read succeeded, because a failed read has
        // already been reported. For example: "no Zel frames in 10 packets (6 TCP, 4 UDP, 0
        // other)".
        if (counts.frames == 0 && read) {
            std::string text = "no Zel frames in " + std::to_string(counts.packets) + " packets (" +
                               std::to_string(counts.tcpPackets) + " TCP, " + std::to_string(counts.udpPackets) +
                               " UDP, " + std::to_string(counts.otherPackets) + " other";
            if (counts.filtered > 0) text += "; " + std::to_string(counts.filtered) + " off the given ports";
            Error(text + ")");
            m_bAllGood = false;
        }
        return m_bAllGood ? 0 : 1;
    }

private:
    // The brief form requires both --json and --brief.
    bool Brief() const { return m_options.bJson && m_options.bBrief; }

    void Error(const std::string& message) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, m_options.strPath.c_str(), message.c_str());
    }

    // Packet 0 means the message is not tied to a packet, and the text is shown without "packet N:
    // ". Only a fault fails the exit status; other messages are notes.
    void Problem(std::uint64_t packet, const std::string& text, bool fault) {
        Error(packet > 0 ? "packet " + std::to_string(packet) + ": " + text : text);
        if (fault) m_bAllGood = false;
    }

    void Write() {
        std::fwrite(m_out.data(), 1, m_out.size(), stdout);
        m_out.clear();
    }

    // Local time with microseconds, then the terminal's end (the transport name when the link text
    // is empty) and the received or sent marker. When the direction is 0 it shows
    // "source>destination" instead.
    std::string Prefix(const SCapturedFrame& frame) {
        std::string prefix = m_time.Local(frame.llTimeMicros);
        prefix += ' ';
        if (frame.iDirection != 0) {
            prefix += frame.strLink.empty() ? std::string(frame.pTransport) : frame.strLink;
            prefix += frame.iDirection > 0 ? "[收]" : "[发]";
        } else {
            prefix += frame.strSource + ">" + frame.strDestination;
        }
        return prefix;
    }

    void Describe(const SCapturedFrame& capture) {
        const bstring& frame = capture.frame;
        const auto where = [&capture] { return "packet " + std::to_string(capture.uPacket); };
        const ZelFrame::SFrameCheck check = ZelFrame::ExamineFrame(frame);
        // Faults are described only when the frame test failed or found bytes after the end byte,
        // so a clean frame skips DescribeFrameFaults.
        if (!check.Valid() || check.trailing != 0) {
            const SFrameFaults faults = DescribeFrameFaults(check);
            for (const std::string& fault : faults.vecFaults) Error(where() + ": " + fault);
            for (const std::string& note : faults.vecNotes) Error(where() + ": " + note);
            if (m_options.bCheck && !faults.vecFaults.empty()) m_bAllGood = false;
        }

        // The brief form passes no catalogue, so decoding it uses no catalogue.
        CFrameParser parser(frame, Brief() ? nullptr : &m_manager);
        const bool decoded = parser.IsValid() == 1;
        if (!decoded) {
            Error(where() + ": the frame does not decode: " + DecodeFailureText(parser, frame));
            m_bAllGood = false;
        }
        if (Brief()) {
            BriefJson(capture, parser, check.Valid());
        } else if (m_options.bJson) {
            SFrameSource source;
            source.strLink = capture.strLink;
            source.iDirection = capture.iDirection;
            // The terminal is filled in only when the frame decoded and its address can be read.
            if (decoded) source.strTerminal = ToUtf8(parser.m_addr.GetString());
            nlohmann::json out = FrameJson(frame, parser, source);
            // Replaces the time with the capture's UTC time to the microsecond and adds the
            // capture fields. An empty source or destination becomes JSON null.
            out["time"] = m_time.Utc(capture.llTimeMicros);
            out["packet"] = capture.uPacket;
            out["transport"] = capture.pTransport;
            out["src"] = capture.strSource.empty() ? nlohmann::json(nullptr) : nlohmann::json(capture.strSource);
            out["dst"] =
                capture.strDestination.empty() ? nlohmann::json(nullptr) : nlohmann::json(capture.strDestination);
            m_out += JsonLine(out);
        } else if (m_options.bText) {
            if (decoded) {
                m_out += Prefix(capture) + "\n";
                m_out += ToUtf8(parser.GetDescription().RenderText()) + "\n\n";
            }
        } else {
            m_out += Prefix(capture) + "\t" + ToUtf8(parser.GetParseDetail()) + "\n";
        }
        // The buffer goes to standard output once it reaches 65536 bytes, which bounds its size on
        // large captures.
        if (m_out.size() >= 1 << 16) Write();
    }

    // The link fields as JSON without any text of the description: numbers, hex and addresses.
    void BriefJson(const SCapturedFrame& capture, const CFrameParser& parser, bool valid) {
        // Built by hand in a fixed field order, with no JSON library. "valid" is the frame test
        // result, which is separate from "decoded". A frame that did not decode ends right after
        // "decoded":false and has no further fields.
        std::string& out = m_out;
        out += "{\"time\":\"";
        out += m_time.Utc(capture.llTimeMicros);
        out += "\",\"packet\":";
        AppendNumber(out, capture.uPacket);
        out += ",\"transport\":\"";
        out += capture.pTransport;
        out += "\",\"src\":";
        if (capture.strSource.empty())
            out += "null";
        else
            AppendJsonString(out, capture.strSource);
        out += ",\"dst\":";
        if (capture.strDestination.empty())
            out += "null";
        else
            AppendJsonString(out, capture.strDestination);
        out += ",\"link\":";
        if (capture.strLink.empty())
            out += "null";
        else
            AppendJsonString(out, capture.strLink);
        out += ",\"direction\":";
        out += capture.iDirection > 0 ? "\"in\"" : capture.iDirection < 0 ? "\"out\"" : "null";
        out += ",\"hex\":\"";
        AppendHex(out, capture.frame);
        out += "\",\"valid\":";
        out += valid ? "true" : "false";
        out += ",\"decoded\":";
        if (parser.IsValid() != 1) {
            out += "false}\n";
            return;
        }
        // Appends ,"name":value for a numeric field. The first field in each nested object is
        // written without it, because that object's opening text supplies its own separator.
        const auto field = [&out](const char* name, unsigned long long value) {
            out += ",\"";
            out += name;
            out += "\":";
            AppendNumber(out, value);
        };
        out += "true";
        field("length", parser.m_len);
        out += ",\"control\":{\"fun\":";
        AppendNumber(out, parser.m_ctrl.fun);
        field("fcv", parser.m_ctrl.fcv);
        field("fcb", parser.m_ctrl.fcb);
        field("prm", parser.m_ctrl.prm);
        field("dir", parser.m_ctrl.dir);
        // The address codec's texts: six digits each ("%06u" of the low 24 bits).
        char address[64];
        std::snprintf(address, sizeof address, "},\"area\":\"%06u\",\"terminal\":\"%06u\"",
                      parser.m_addr.GetAreaDWCode() & 0xFFFFFFu, parser.m_addr.GetDWAddr() & 0xFFFFFFu);
        out += address;
        field("msa", parser.m_msa);
        field("afn", parser.m_afn);
        out += ",\"seq\":{\"tpv\":";
        AppendNumber(out, parser.m_seq.tpv);
        field("fir", parser.m_seq.fir);
        field("fin", parser.m_seq.fin);
        field("con", parser.m_seq.con);
        field("seq", parser.m_seq.seq);
        out += "},\"da\":\"";
        // The DA bytes are written as hex, and the DI as eight hex digits from its 32-bit value.
        AppendHex(out, parser.m_da.GetData());
        out += "\",\"di\":\"";
        AppendHex8(out, parser.m_di.GetDWordValue());
        out += "\"}\n";
    }

    const SPcapParseOptions& m_options;
    CDataSetManager m_manager;
    CTimeText m_time;
    std::string m_out;
    bool m_bAllGood = true;
};

}  // namespace

// Builds a fresh run per call, so no cached times or buffered output carry over between calls.
int RunPcapParse(const SPcapParseOptions& options) {
    return CPcapParseRun(options).Run();
}
