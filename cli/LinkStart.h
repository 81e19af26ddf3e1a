#pragma once
// How vardeko-cli puts the link server to work, as the workbench's connection commands do:
// listening on a port range, an outgoing TCP or datagram link, or a serial line. A start that fails
// prints the workbench's own message, then one English line with the cause found by trying the
// step again by itself (the port and the system's error, the serial device and why it does not
// open, the Setting.ini key and its bad value).

#include <string>

#include "platform/Bytes.h"

class CIocpServer;

struct SLinkTarget {
    enum class EMode { Listen, Connect, Serial };
    EMode mode = EMode::Listen;
    bool bHavePorts = false;  ///< listen on these instead of StartPort..EndPort
    int iFirstPort = 0;
    int iLastPort = 0;
    int iLinkType = -1;   ///< 0 TCP, 1 UDP, -1 as LinkType in Setting.ini says
    std::string strHost;  ///< --connect: a dotted IPv4 address or a host name
    int iPort = 0;
    std::string strAddress;  ///< --connect: the host's IPv4 address once resolved
    std::string strDevice;   ///< --serial
    int iBaud = 0;
    std::string strText;  ///< the target as given ("HOST:PORT", "DEVICE:BAUD")
};

/// TCP or datagrams: the option's choice, else Setting.ini's LinkType (TCP only for "TCP").
bool UsesTcp(const SLinkTarget& target);

/// Starts the server as the target says. True with the text of the ready line ("ready tcp
/// 5111-5111", "ready connect HOST:PORT", "ready serial DEVICE:BAUD"); false after printing why
/// the start failed on standard error (`program` begins the English line).
bool StartLink(CIocpServer& server, SLinkTarget& target, std::string& ready, const std::string& program);

/// Opens the target's serial line on a running server with the line settings of Setting.ini. True
/// when open; else false with the cause in words.
bool OpenSerialLine(CIocpServer& server, const SLinkTarget& target, std::string& cause);

/// The link key of an outgoing or serial target ("ip:port", "device:baud").
tstring LinkKey(const SLinkTarget& target);
