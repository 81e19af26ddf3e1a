#pragma once
// Byte layout of a Zel upstream frame and its link-level fields: the control field and SEQ byte as
// bit-field records, the frame-level test, the completion of a hand-typed frame, and the name
// tables for the control field's function code and the application function code (AFN).
//
//   offset  0     1-2   3-4      5     6   7-9  10-12  13  14   15   16-17  18-21  22..   6+L  7+L
//          0x68   L     L again  0x68  C   A1   A2     A3  AFN  SEQ  DA     DI     data   CS   0x16
//
// L counts the user-data bytes (offsets 6 to 5+L), low byte first, all 16 bits; CS is their sum
// modulo 256. A frame is therefore L + 8 bytes long.

#include <cstdint>

#include "platform/Bytes.h"

/// Control field C, lowest bits first.
struct SCtrlField {
    std::uint8_t fun : 4;  // function code, looked up by prm
    std::uint8_t fcv : 1;  // frame count bit valid
    std::uint8_t fcb : 1;  // FCB downlink (dir 0), ACD uplink (dir 1)
    std::uint8_t prm : 1;  // 1 = from the initiating station
    std::uint8_t dir : 1;  // 0 = master to terminal, 1 = terminal to master

    static SCtrlField FromByte(std::uint8_t c);
    std::uint8_t ToByte() const;
};

/// SEQ byte, lowest bits first.
struct SSeqField {
    std::uint8_t seq : 4;  // frame sequence number
    std::uint8_t con : 1;  // the receiver is asked to confirm
    std::uint8_t fin : 1;  // last frame of a multi-frame answer
    std::uint8_t fir : 1;  // first frame of a multi-frame answer
    std::uint8_t tpv : 1;  // a time label Tp is present

    static SSeqField FromByte(std::uint8_t s);
    std::uint8_t ToByte() const;
};

namespace ZelFrame {

constexpr std::uint8_t kStart = 0x68;
constexpr std::uint8_t kEnd = 0x16;
constexpr std::size_t kHeadLen = 6;        // 68 L L 68
constexpr std::size_t kTrailerLen = 2;     // CS 16
constexpr std::size_t kFixedUserLen = 16;  // C, A1-A3, AFN, SEQ, DA, DI
constexpr std::size_t kPasswordLen = 16;
constexpr std::size_t kTimeLabelLen = 5;

// The protocol's numbers (AFNs, data identifiers, station addresses) are in rule/ZelProtocol.h.

/// Sum of the user-data bytes (offsets 6 to 5 + L) kept in 8 bits; the caller guarantees the bytes exist.
std::uint8_t Checksum(const bstring& frame, std::size_t userLen);

/// 68 L L 68, the user data, CS 16: a whole frame around `user`; empty when the user data does not fit
/// the 16-bit length.
bstring WrapUserData(const bstring& user);

/// 1 when the frame passes the full frame test (start bytes, equal L fields, enough bytes,
/// checksum, end byte; bytes after L + 8 are ignored), else 0.
int CheckFrameValid(const bstring& frame);

/// The frame with a correct CS and end byte built from its header and user data (anything after
/// offset 5 + L is dropped); empty when the frame has fewer than 16 bytes, an unsound header or
/// fewer than L + 6 bytes.
bstring GetCompleteFrame(const bstring& frame);

/// What the full frame test finds at every step, not only the first that fails: for a tool that
/// says what is wrong with a frame. Fields past a failed step are those it could still read.
struct SFrameCheck {
    std::size_t size = 0;           ///< bytes given
    bool bTooShort = true;          ///< fewer than 8 bytes: nothing else was looked at
    std::uint8_t start = 0;         ///< byte 0
    std::uint8_t secondStart = 0;   ///< byte 5
    std::uint16_t length = 0;       ///< L from bytes 1 and 2
    std::uint16_t lengthAgain = 0;  ///< L from bytes 3 and 4
    bool bComplete = false;         ///< at least L + 8 bytes
    std::uint8_t checksum = 0;      ///< the CS byte found (when complete)
    std::uint8_t computed = 0;      ///< the sum of the user data (when complete)
    std::uint8_t end = 0;           ///< the end byte found (when complete)
    std::size_t trailing = 0;       ///< bytes after the end byte

    bool StartsSound() const { return start == kStart && secondStart == kStart; }
    bool LengthsAgree() const { return length == lengthAgain; }
    /// The full frame test's answer (CheckFrameValid).
    bool Valid() const {
        return !bTooShort && StartsSound() && LengthsAgree() && bComplete && checksum == computed && end == kEnd;
    }
};
SFrameCheck ExamineFrame(const bstring& frame);

/// Function-code name for PRM (0 or 1) and code (0 to 15); null outside those ranges.
const wchar_t* GetFunName(int prm, int fun);

/// AFN name, or null for a value the protocol does not name.
const wchar_t* GetAfnName(std::uint8_t afn);

}  // namespace ZelFrame
