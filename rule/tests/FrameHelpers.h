#pragma once
// Frames for the tests: wire hex in, with length and checksum fixed by the helper so that a bad
// case differs from a good one in one place only.

#include <string>

#include "platform/Bytes.h"
#include "rule/FrameLayout.h"

inline bstring Hex(const std::string& text) {
    bstring bytes;
    HexToBytes(text, bytes);
    return bytes;
}

/// 68 L L 68 + user data + CS 16, L and CS computed.
inline bstring WrapUserData(const bstring& user) {
    return ZelFrame::WrapUserData(user);
}

/// A frame from C, AFN, SEQ and everything from the DA on (DA, DI, data, trailer) as hex; address
/// area 440100 (00 01 44), terminal 300 (2C 01 00), master station 5.
inline bstring MakeFrame(std::uint8_t ctrl, std::uint8_t afn, std::uint8_t seq, const std::string& fromDa) {
    bstring user{ctrl, 0x00, 0x01, 0x44, 0x2C, 0x01, 0x00, 0x05, afn, seq};
    user += Hex(fromDa);
    return WrapUserData(user);
}
