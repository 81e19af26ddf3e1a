/*
 * Turns a frame and what its parser made of it into words and JSON for vardeko-cli.
 * DescribeFrameFaults puts each finding of ZelFrame::ExamineFrame into a fault or a note.
 * DecodeFailureText words the parser's decode failure, reading the length field straight from the
 * frame bytes. FrameJson joins both with the source data of SFrameSource and the parser's
 * description tree. ChildrenJson and NodeJson turn that tree into JSON by following the
 * first-child and next-sibling links recursively, and JsonLine writes an object as one line.
 */
#include "cli/FrameOutput.h"

#include <algorithm>
#include <cstdio>

#include "platform/Text.h"
#include "rule/CFrameDesc.h"
#include "rule/CFrameParser.h"
#include "rule/CTrafficLog.h"

namespace {

using json = nlohmann::json;

// Only the low byte is kept, so the result is always exactly two hex digits; for example 0x1A5
// gives "A5".
std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// All three values are always passed as unsigned long, so every conversion in `format` must be an
// %l form; snprintf ignores arguments the format does not use, and text beyond 159 characters is
// cut off.
std::string Printf(const char* format, unsigned long a, unsigned long b = 0, unsigned long c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

const char* KindName(CFrameDesc::ENode kind) {
    switch (kind) {
        case CFrameDesc::ENode::Frame:
            return "frame";
        case CFrameDesc::ENode::Field:
            return "field";
        case CFrameDesc::ENode::Unit:
            return "unit";
        case CFrameDesc::ENode::Data:
            return "data";
        case CFrameDesc::ENode::Item:
            return "item";
        case CFrameDesc::ENode::Group:
            return "group";
        case CFrameDesc::ENode::Record:
            return "record";
        case CFrameDesc::ENode::Time:
            return "time";
        case CFrameDesc::ENode::Note:
            return "note";
        case CFrameDesc::ENode::Layout:
            return "layout";
    }
    // Reached only for a value outside the listed enumerators.
    return "note";
}

const char* ProblemName(CFrameDesc::EProblem problem) {
    switch (problem) {
        case CFrameDesc::EProblem::None:
            // nullptr rather than text, so that NodeJson leaves the "problem" key out for a node
            // without a problem.
            return nullptr;
        case CFrameDesc::EProblem::Unbound:
            return "no catalogue";
        case CFrameDesc::EProblem::NotConfigured:
            return "not configured";
        case CFrameDesc::EProblem::Unreadable:
            return "unreadable";
        case CFrameDesc::EProblem::Short:
            return "too short";
        case CFrameDesc::EProblem::BadTime:
            return "bad time";
        case CFrameDesc::EProblem::Mismatch:
            return "unaccounted bytes";
    }
    return nullptr;
}

json NodeJson(const CFrameDesc& desc, std::size_t index);

json ChildrenJson(const CFrameDesc& desc, std::size_t index) {
    json children = json::array();
    // The sibling chain ends at kNone; a Layout node is skipped together with its whole subtree,
    // because NodeJson is never called for it.
    for (std::int32_t c = desc.Node(index).iFirstChild; c != CFrameDesc::kNone; c = desc.Node(c).iNextSibling) {
        const auto child = static_cast<std::size_t>(c);
        if (desc.Node(child).kind == CFrameDesc::ENode::Layout) continue;
        children.push_back(NodeJson(desc, child));
    }
    return children;
}

// Keys are added only when the node carries that part; for example a DI of 0x0401 becomes "di":
// "00000401".
json NodeJson(const CFrameDesc& desc, std::size_t index) {
    const CFrameDesc::SNode& node = desc.Node(index);
    json out;
    out["kind"] = KindName(node.kind);
    const tstring name = desc.NameOf(index);
    if (!name.empty()) out["name"] = ToUtf8(name);
    if (node.bHaveIndex) out["index"] = node.iIndex;
    if (node.bHaveDi) out["di"] = Printf("%08lX", node.uDi);
    const struct {
        EDescRole role;
        const char* key;
    } fields[] = {{EDescRole::Raw, "raw"}, {EDescRole::Value, "value"}, {EDescRole::Meaning, "meaning"}};
    for (const auto& field : fields)
        if (desc.HasArg(node, field.role)) out[field.key] = ToUtf8(desc.ArgText(node, field.role));
    const tstring unit = desc.UnitOf(index);
    if (!unit.empty()) out["unit"] = ToUtf8(unit);
    if (const char* problem = ProblemName(node.problem)) out["problem"] = problem;
    json children = ChildrenJson(desc, index);
    if (!children.empty()) out["children"] = std::move(children);
    return out;
}

// What a frame shorter than its length field needs lacks: user data (counted from the bytes after
// the head), or only what follows the user data (the checksum and the end byte, or the end byte).
std::string ShortFrameText(unsigned long length, std::size_t size) {
    const std::size_t present = size > ZelFrame::kHeadLen ? size - ZelFrame::kHeadLen : 0;
    if (present < length)
        return Printf("length field 0x%04lX announces %lu bytes of user data, %lu present", length, length, present);
    if (present == length)
        return Printf("length field 0x%04lX: the user data is whole; checksum and end byte missing", length);
    return Printf("length field 0x%04lX: the user data and checksum are whole; end byte missing", length);
}

}  // namespace

SFrameFaults DescribeFrameFaults(const ZelFrame::SFrameCheck& check) {
    SFrameFaults out;
    // A frame under 8 bytes has no fields worth reading, so this is the only fault reported for
    // it.
    if (check.bTooShort) {
        out.vecFaults.push_back(Printf("only %lu bytes; a frame has at least 8", check.size));
        return out;
    }
    if (check.start != ZelFrame::kStart) out.vecFaults.push_back("start byte " + Hex2(check.start) + ", expected 68");
    if (check.secondStart != ZelFrame::kStart)
        out.vecFaults.push_back("second start byte (offset 5) " + Hex2(check.secondStart) + ", expected 68");
    if (!check.LengthsAgree())
        out.vecFaults.push_back(Printf("length fields disagree: 0x%04lX and 0x%04lX", check.length, check.lengthAgain));
    // The checksum and end byte of an incomplete frame are not there to compare, so checking stops
    // after the length faults.
    if (!check.bComplete) {
        out.vecFaults.push_back(ShortFrameText(check.length, check.size));
        return out;
    }
    if (check.checksum != check.computed)
        out.vecFaults.push_back("checksum " + Hex2(check.checksum) + ", computed " + Hex2(check.computed));
    if (check.end != ZelFrame::kEnd) out.vecFaults.push_back("end byte " + Hex2(check.end) + ", expected 16");
    // Bytes after the end byte go into the notes, not the faults, so a frame that has only these
    // can still count as sound.
    if (check.trailing != 0)
        out.vecNotes.push_back(Printf(
            check.trailing == 1 ? "%lu byte after the end byte" : "%lu bytes after the end byte", check.trailing));
    return out;
}

std::string DecodeFailureText(const CFrameParser& parser, const bstring& frame) {
    using E = CFrameParser::EDecodeFailure;
    const std::size_t size = frame.size();
    // The length field is little-endian in bytes 1 and 2: bytes 12 00 give 0x12 + 0x00 × 256 = 18.
    // It is 0 when there are fewer than 3 bytes.
    const unsigned long length = size >= 3 ? frame[1] + frame[2] * 256ul : 0;
    switch (parser.GetDecodeFailure()) {
        case E::None:
            return std::string();
        case E::TooShort:
            return Printf("only %lu bytes; a frame that decodes has at least 24 (16 bytes of user data)", size);
        case E::LengthTooSmall:
            return Printf("length field 0x%04lX announces %lu bytes of user data; at least 16 are needed", length,
                          length);
        case E::LengthBeyond:
            return ShortFrameText(length, size);
        case E::BadAddress:
            // The area code is read at offset 7 (3 bytes), the information point at 16 (2 bytes)
            // and the data identifier at 18 (4 bytes).
            return "area code bytes " + BytesToHexA(frame.substr(7, 3)) + " are not BCD";
        case E::BadPoint:
            return "information point bytes " + BytesToHexA(frame.substr(16, 2)) + " cannot be read";
        case E::BadDi:
            return "data identifier bytes " + BytesToHexA(frame.substr(18, 4)) + " cannot be read";
    }
    return "the frame does not decode";
}

std::string FrameTypeText(const CFrameParser& parser, int direction) {
    // A known direction decides. With direction 0, only a decoded frame whose DIR bit is 1 counts
    // as received, so an undecoded frame of unknown direction is shown as a sent frame.
    const bool received = direction > 0 || (direction == 0 && parser.IsValid() == 1 && parser.m_ctrl.dir == 1);
    return ToUtf8(received ? TrafficText::ReceivedFrameType(parser) : TrafficText::SentFrameType(parser));
}

std::string IsoUtcTime(std::time_t when) {
    std::tm utc{};
    // gmtime_r is the POSIX reentrant form; the 20-character result fits the 32-byte buffer.
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::vector<std::uint32_t> MissingFromCatalogue(const CFrameDesc& desc) {
    std::vector<std::uint32_t> dis;
    for (std::size_t i = 0; i < desc.NodeCount(); ++i) {
        const CFrameDesc::SNode& node = desc.Node(i);
        if (node.problem != CFrameDesc::EProblem::NotConfigured || !node.bHaveDi) continue;
        // The linear search keeps each DI once and leaves them in the order the nodes are met.
        if (std::find(dis.begin(), dis.end(), node.uDi) == dis.end()) dis.push_back(node.uDi);
    }
    return dis;
}

json DescriptionJson(const CFrameDesc& desc) {
    if (desc.Empty()) return json::array();
    // Node 0, the root, is not itself output; its children make up the array, and an empty
    // description gives [].
    return ChildrenJson(desc, 0);
}

json FrameJson(const bstring& frame, const CFrameParser& parser, const SFrameSource& source) {
    json out;
    // A time, link or direction that is not known is written as null rather than left out, so
    // these keys appear in every record; "terminal" is left out when empty.
    out["time"] = source.time ? json(IsoUtcTime(*source.time)) : json(nullptr);
    out["link"] = source.strLink.empty() ? json(nullptr) : json(source.strLink);
    if (!source.strTerminal.empty()) out["terminal"] = source.strTerminal;
    out["direction"] = source.iDirection > 0 ? json("in") : source.iDirection < 0 ? json("out") : json(nullptr);
    out["type"] = FrameTypeText(parser, source.iDirection);
    out["hex"] = BytesToHexA(frame);

    // The frame is examined again, apart from the parser, so "valid" (the full frame test) and
    // "decoded" are separate results and can differ.
    const ZelFrame::SFrameCheck check = ZelFrame::ExamineFrame(frame);
    const SFrameFaults faults = DescribeFrameFaults(check);
    json result;
    result["valid"] = check.Valid();
    result["decoded"] = parser.IsValid() == 1;
    if (parser.IsValid() != 1) result["decode_failure"] = DecodeFailureText(parser, frame);
    result["faults"] = faults.vecFaults;
    result["notes"] = faults.vecNotes;
    // Length, checksum, end byte and trailing count are written only for a complete frame, the
    // only case in which they were read.
    if (check.bComplete) {
        result["length"] = check.length;
        result["checksum"] = Hex2(check.checksum);
        result["computed_checksum"] = Hex2(check.computed);
        result["end"] = Hex2(check.end);
        result["trailing_bytes"] = check.trailing;
    }
    // Identifiers the catalogue lacks: the description shows them as not configured (未配置).
    json missing = json::array();
    for (const std::uint32_t di : MissingFromCatalogue(parser.GetDescription()))
        missing.push_back(Printf("%08lX", static_cast<unsigned long>(di)));
    result["not_in_catalogue"] = std::move(missing);
    out["check"] = std::move(result);
    out["fields"] = DescriptionJson(parser.GetDescription());
    return out;
}

std::string JsonLine(const json& object) {
    // Indent -1 gives a single line; ensure_ascii false keeps the text as UTF-8; the replace
    // handler puts U+FFFD in place of invalid UTF-8 where dump would otherwise throw.
    return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}
