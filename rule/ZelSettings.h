#pragma once
// The protocol settings of the master station as one record: read from Setting.ini (section
// Vardeko) when the engine starts and again when the file changes, or handed over whole by the
// settings pane, which writes the file itself. The engine swaps the record as a whole, so a frame
// is never built from half of an old record and half of a new one; the link server's "MarkIP"
// travels in the same record and is passed on to it.

#include <cstdint>

#include "platform/Bytes.h"

struct SZelSettings {
    std::uint8_t stationAddr = 1;     ///< "StationAddr": MSA of the frames built for a link
    bstring pwd = bstring(16, 0x00);  ///< "Pwd": password of parameter writes, 16 bytes
    int tpv = 0;                      ///< "Tpv": parameter writes carry a time label
    int tpType = 1;                   ///< "TpType": 0 the fixed tpTime, 1 the time of building
    bstring tpTime;                   ///< "TPTime": the fixed time label, 4 bytes (empty: now)
    std::uint8_t tpDelay = 0;         ///< "TPDelay": permitted transmission delay, minutes
    int fcv = 1;                      ///< "Fcv": FCV of the frames built for a link
    int tcpClientLogin = 1;           ///< "ClientLogin": an outgoing TCP link waits for a login
    std::uint32_t areaCode = 440100;  ///< "AreaCode": area of implicitly logged-in links
    int loginConfirmType = 0;         ///< "LoginType": 0 confirm, 1 deny, 2 no answer
    int heartBeatConfirmType = 0;     ///< "HeartBeatType"
    int alarmConfirmType = 0;         ///< "AlarmType"
    int taskConfirmType = 0;          ///< "TaskType"
    int checkLink = 0;                ///< "CheckLink": 1 probes quiet links
    int lastRecvTimeout = 300;        ///< "LastRecvTimeout": seconds of silence before a probe
    int lastSendTimeout = 60;         ///< "LastSendTimeout": seconds between probes
    int linkCheckCount = 3;           ///< "LinkCheckCount": probes before the link is dropped
    int markIp = 1;                   ///< "MarkIP" (link server): a new link replaces an older one from its address

    /// The settings in the file at `path`; a key that is missing takes its default, a "Pwd" or
    /// "TPTime" that does not decode keeps its value in `previous`. "StationAddr" keeps 8 bits and
    /// becomes 1 above 250; a confirmation policy other than "否认" or "不响应" is 0. With TpType 1
    /// the time label is the time of reading.
    static SZelSettings Read(const tstring& path, const SZelSettings& previous);
    /// "确认" 0, "否认" 1, "不响应" 2, anything else 0.
    static int ConfirmTypeFromText(const tstring& text);
    /// The current time as a four-byte time label (second, minute, hour, day of month, BCD).
    static bstring CurrentTimeLabel();
};
