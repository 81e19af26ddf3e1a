#pragma once
// Frames as the master sends them, for driving a simulated terminal: wire hex in, length and
// checksum computed, so a bad case differs from a good one in one place only.

#include <string>

#include "platform/Bytes.h"
#include "rule/FrameLayout.h"
#include "sim/CSimFrameBuilder.h"

inline bstring Hex(const std::string& text) {
    bstring bytes;
    HexToBytes(text, bytes);
    return bytes;
}

/// 68 L L 68 + user data + CS 16.
inline bstring WrapUserData(const bstring& user) {
    return ZelFrame::WrapUserData(user);
}

/// A frame from the master to terminal `term` of area 440100: C, MSA, AFN, SEQ, then the units
/// (and any trailer) as given.
inline bstring MasterFrame(std::uint8_t ctrl, std::uint8_t msa, std::uint8_t afn, std::uint8_t seq,
                           const bstring& units, std::uint32_t term = 1, std::uint32_t area = 440100) {
    bstring user{ctrl};
    user += SimFrame::EncodeAddress(area, term);
    user += msa;
    user += afn;
    user += seq;
    user += units;
    return WrapUserData(user);
}

/// The master's confirmation (result 0) or denial (1) of a login or heartbeat: PRM 0, link status.
inline bstring LinkAnswer(std::uint8_t result, std::uint32_t term = 1) {
    return MasterFrame(0x0B, 0x00, 0x00, 0x60, SimFrame::Unit(0, 0xE0000000u, {result}), term);
}

/// The master's confirmation of a reported alarm or task record: PRM 0, user data.
inline bstring ReportAnswer(std::uint8_t result, std::uint32_t term = 1) {
    return MasterFrame(0x08, 0x00, 0x00, 0x60, SimFrame::Unit(0, 0xE0000000u, {result}), term);
}

/// A request: PRM 1, function 11 (10 for a write), MSA 1 unless given, SEQ 0x60 | seq.
inline bstring Request(std::uint8_t afn, const bstring& units, int seq = 3, std::uint8_t msa = 1,
                       std::uint32_t term = 1) {
    const std::uint8_t ctrl = afn == 0x04 ? 0x4A : 0x4B;
    return MasterFrame(ctrl, msa, afn, static_cast<std::uint8_t>(0x60 | seq), units, term);
}

/// Units with no data: DA 0, each DI.
inline bstring ReadUnits(std::initializer_list<std::uint32_t> dis, std::uint16_t da = 0) {
    bstring units;
    for (std::uint32_t di : dis) units += SimFrame::Unit(da, di, {});
    return units;
}
