#pragma once
// The numbers of the Zel upstream protocol that the master station acts on: application function
// codes (AFN), the function codes of the frames it sends, the data identifiers of the link layer and
// of the items the engine itself builds or tells apart, the station addresses it uses for its own
// frames, and the clock read that probes a quiet link. The engine, the frame interpreter, the task
// list, the traffic log and the headless front end read them from here, and nowhere else.
// (The terminal simulator keeps an independent reading of the wire on purpose; see sim/.)

#include <cstdint>

#include "platform/Bytes.h"

namespace ZelFrame {

/// Application function codes.
constexpr std::uint8_t kAfnConfirm = 0x00;    ///< confirmation or denial
constexpr std::uint8_t kAfnLinkCheck = 0x02;  ///< link interface check: login, heartbeat, logout
constexpr std::uint8_t kAfnWriteParam = 0x04;
constexpr std::uint8_t kAfnAuthenticate = 0x06;
constexpr std::uint8_t kAfnReadParam = 0x0A;
constexpr std::uint8_t kAfnReadCurrent = 0x0C;
constexpr std::uint8_t kAfnReadHistory = 0x0D;
constexpr std::uint8_t kAfnReadEvent = 0x0E;
constexpr std::uint8_t kAfnFile = 0x0F;
constexpr std::uint8_t kAfnRelay = 0x10;
constexpr std::uint8_t kAfnReadTask = 0x12;
constexpr std::uint8_t kAfnReadAlarm = 0x13;
constexpr std::uint8_t kAfnUserDefined = 0x15;

/// Function codes of the control field in the frames the station sends.
constexpr std::uint8_t kFunRequestClass1 = 10;  ///< PRM 1: parameter writes
constexpr std::uint8_t kFunRequestClass2 = 11;  ///< PRM 1: every other request
constexpr std::uint8_t kFunUserData = 8;        ///< PRM 0: answer with user data (report confirmations)
constexpr std::uint8_t kFunLinkStatus = 11;     ///< PRM 0: answer to a login or heartbeat

/// Data identifiers.
constexpr std::uint32_t kDiConfirm = 0xE0000000u;   ///< confirmation/denial of the whole frame
constexpr std::uint32_t kDiClock = 0xE0000130u;     ///< the terminal's clock
constexpr std::uint32_t kDiTaskBase = 0xE0000300u;  ///< task n is kDiTaskBase + n
constexpr std::uint32_t kDiFirstTask = 0xE0000301u;
constexpr std::uint32_t kDiLastTask = 0xE00003FEu;
constexpr std::uint32_t kDiLogin = 0xE0001000u;
constexpr std::uint32_t kDiHeartbeat = 0xE0001001u;
constexpr std::uint32_t kDiLogout = 0xE0001002u;
constexpr std::uint32_t kDiParamChangeEvent = 0xE2010014u;

/// Result bytes of a confirmation frame.
constexpr std::uint8_t kResultConfirmed = 0;
constexpr std::uint8_t kResultDenied = 1;

/// The terminal part of an address that names every terminal of its area (implicit logins).
constexpr std::uint32_t kTerminalAll = 0xFFFFFFu;

/// MSA of the frames the station builds for itself (link probes, task commands): answers carrying
/// it are consumed by the engine and never shown.
constexpr std::uint8_t kMsaSelf = 0xFD;
/// MSA of task parameter reads.
constexpr std::uint8_t kMsaTaskParam = 0xFF;

/// The data unit of a clock read, DA 00 00 and DI E0000130 low byte first: the probe of a quiet
/// link, and the head of a clock-setting command's data.
inline const bstring kClockUnit{0x00, 0x00, 0x30, 0x01, 0x00, 0xE0};

/// The data unit of a confirmation frame without its result byte: DA 00 00, DI E0000000.
inline const bstring kConfirmUnit{0x00, 0x00, 0x00, 0x00, 0x00, 0xE0};

}  // namespace ZelFrame
