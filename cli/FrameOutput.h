#pragma once
// How vardeko-cli shows a frame: what the full frame test and the decode find wrong with it, in
// words; its description as one HTML line or as plain text; or the whole frame as one JSON object
// (time, link, direction, frame type, hex, check results and the description's tree).

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Bytes.h"
#include "rule/FrameLayout.h"

class CFrameDesc;
class CFrameParser;

/// What is known of a frame besides its bytes.
struct SFrameSource {
    std::optional<std::time_t> time;  ///< when it was sent or received
    std::string strLink;              ///< the link key "ip:port" (or "device:baud")
    std::string strTerminal;          ///< the terminal text of the traffic log
    int iDirection = 0;               ///< +1 received by the master station, -1 sent, 0 not known
};

/// The faults the full frame test finds, each in words ("checksum A5, computed A4"); empty for a
/// sound frame. Bytes after the end byte are no fault of the test: they come as a note.
struct SFrameFaults {
    std::vector<std::string> vecFaults;
    std::vector<std::string> vecNotes;
};
SFrameFaults DescribeFrameFaults(const ZelFrame::SFrameCheck& check);

/// Why the frame did not decode ("length field 0x0012 announces 18 bytes of user data, 9
/// present"); empty when it did.
std::string DecodeFailureText(const CFrameParser& parser, const bstring& frame);

/// The frame type the traffic log shows: by the direction when known, else by the frame's DIR bit.
std::string FrameTypeText(const CFrameParser& parser, int direction);

/// "2026-03-05T02:07:12Z".
std::string IsoUtcTime(std::time_t when);

/// The data identifiers the description found no catalogue entry for, each once, in the order met.
std::vector<std::uint32_t> MissingFromCatalogue(const CFrameDesc& desc);

/// The description's nodes as a JSON array of objects (kind, name, di, raw, value, meaning, unit,
/// index, problem, children).
nlohmann::json DescriptionJson(const CFrameDesc& desc);

/// The frame as one JSON object. `parser` was built on `frame` (with a catalogue for the fields).
nlohmann::json FrameJson(const bstring& frame, const CFrameParser& parser, const SFrameSource& source);

/// One JSON Lines record: the object on one line of UTF-8 text with its line end.
std::string JsonLine(const nlohmann::json& object);
