#pragma once
// vardeko-cli parse --pcap: the frames of a capture file described one by one, with the capture's
// time, ends and direction (cli/CCaptureReader.h says how frames are found in the traffic).

#include <string>

struct SPcapParseOptions {
    std::string strPath;
    std::string strHome;
    bool bBuiltin = false;
    bool bText = false;
    bool bJson = false;
    /// With bJson: the link fields alone (no description), the fast form for big captures.
    bool bBrief = false;
    bool bCheck = false;
    /// The master station's ports; 0 and 0: the frames tell which end it is.
    int iPortLow = 0;
    int iPortHigh = 0;
};

/// Describes every frame of the capture on standard output and each problem on standard error.
/// Answers the exit status: 0 every frame read and decoded, 1 the capture cannot be read or breaks
/// off, holds no frame, misses stream data, or a frame does not decode (or, with bCheck, fails the
/// full frame test).
int RunPcapParse(const SPcapParseOptions& options);
