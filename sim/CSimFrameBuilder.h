#pragma once
// Frames a simulated terminal sends (direction bit set): link requests, reports and answers,
// assembled from the terminal's address, the master station address, AFN, SEQ and data units,
// plus the reading of the master's requests that the terminal needs (link fields and data units).
//
// The simulator reads the wire on its own: its AFNs, data identifiers and control bytes are its
// own constants below, written from the protocol, not the master station's (rule/ZelProtocol.h),
// and it cuts frames with its own splitter. A wrong number on either side then shows up as a
// disagreement in the end-to-end tests instead of hiding on both. Only the frame wrapper (start
// bytes, lengths, checksum) is shared.

#include <cstdint>
#include <vector>

#include "platform/Bytes.h"

namespace SimFrame {

// Control bytes of the frames a terminal sends (DIR 1; FCV and ACD stay 0).
constexpr std::uint8_t kCtrlLinkRequest = 0xC9;  // PRM 1, link test: login, heartbeat, logout
constexpr std::uint8_t kCtrlReport = 0xC4;       // PRM 1, user data: alarms and task data on its own
constexpr std::uint8_t kCtrlAnswer = 0x88;       // PRM 0, user data: answer to a request
constexpr std::uint8_t kCtrlNoData = 0x89;       // PRM 0, negative: nothing of what was asked

constexpr std::uint8_t kAfnConfirm = 0x00;
constexpr std::uint8_t kAfnLinkCheck = 0x02;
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

constexpr std::uint32_t kDiConfirm = 0xE0000000u;
constexpr std::uint32_t kDiLogin = 0xE0001000u;
constexpr std::uint32_t kDiHeartbeat = 0xE0001001u;
constexpr std::uint32_t kDiLogout = 0xE0001002u;
constexpr std::uint32_t kDiClock = 0xE0000130u;
constexpr std::uint32_t kDiAreaCode = 0xE0000120u;
constexpr std::uint32_t kDiTermAddr = 0xE0000121u;
constexpr std::uint32_t kDiFileStart = 0xE3010001u;
constexpr std::uint32_t kDiFileSection = 0xE3010002u;
constexpr std::uint32_t kDiFileQuery = 0xE3010003u;

/// SEQ byte from its parts: number (low 4 bits), CON, FIN, FIR; TpV 0.
std::uint8_t SeqByte(int seq, bool con, bool fin = true, bool fir = true);

/// One data unit: DA (low byte first), DI (low byte first), data.
bstring Unit(std::uint16_t da, std::uint32_t di, const bstring& data);

/// A1 and A2: six BCD digits of the area code, lowest pair first, then the terminal number in 24
/// bits, low byte first. Digits above six and bits above 24 are dropped.
bstring EncodeAddress(std::uint32_t areaCode, std::uint32_t termAddr);

/// Reads A1 and A2 at `offset`; false when the area bytes are not BCD or the bytes are missing.
bool DecodeAddress(const bstring& bytes, std::size_t offset, std::uint32_t& areaCode, std::uint32_t& termAddr);

std::uint32_t ReadU32(const bstring& bytes, std::size_t offset);
std::uint16_t ReadU16(const bstring& bytes, std::size_t offset);
void AppendU16(bstring& out, std::uint16_t value);
void AppendU32(bstring& out, std::uint32_t value);

/// One BCD byte of the two lowest decimal digits of `value`.
std::uint8_t ToBcd(int value);
/// The number of one BCD byte, or -1 when a nibble is above 9.
int FromBcd(std::uint8_t b);

/// The link fields and data units of a frame from the master, as the terminal reads them.
struct SSimRequest {
    std::uint8_t ctrl = 0;
    std::uint32_t areaCode = 0;
    std::uint32_t termAddr = 0;
    std::uint8_t msa = 0;
    std::uint8_t afn = 0;
    std::uint8_t seq = 0;
    /// Everything from the first DA on, without the password and time label of a write.
    bstring units;
    /// The password (16 bytes) of a write or authentication long enough to carry one, else empty.
    bstring password;
    /// The time label (5 bytes) of a write that carries one, else empty.
    bstring timeLabel;

    bool Dir() const { return (ctrl & 0x80) != 0; }
    bool Prm() const { return (ctrl & 0x40) != 0; }
    int Fun() const { return ctrl & 0x0F; }
    int SeqNumber() const { return seq & 0x0F; }
};

/// Reads a complete frame (as the splitter cut it): false when it is shorter than 24 bytes, its
/// length is below 16 or beyond the frame, or the area code is not BCD. A write (AFN 04) or an
/// authentication (AFN 06) from the master loses its 16-byte password and, with TpV, its 5-byte
/// time label when the user data is long enough to hold them.
bool ReadRequest(const bstring& frame, SSimRequest& out);

/// One data unit of an answer. A unit with records (history points, task records) may be cut
/// between two records; each piece then goes out as a unit of its own under the same head (DA, DI
/// and anything before the records), so that every frame reads on its own.
struct SSimPiece {
    bstring head;
    std::vector<bstring> records;  // none: the unit is the head alone
};

/// The data units of each frame when every frame holds at most `maxUnits` bytes of units. Units
/// and records are never cut: one that does not fit even an empty frame goes alone in a frame of
/// its own.
std::vector<bstring> PackUnits(const std::vector<SSimPiece>& pieces, std::size_t maxUnits);

}  // namespace SimFrame

/// Assembles frames for one terminal address.
class CSimFrameBuilder {
public:
    CSimFrameBuilder(std::uint32_t areaCode, std::uint32_t termAddr);

    /// 68 L L 68, C, address, MSA, AFN, SEQ, units, CS, 16; empty when the user data would not
    /// fit the 16-bit length.
    bstring Build(std::uint8_t ctrl, std::uint8_t msa, std::uint8_t afn, std::uint8_t seq, const bstring& units) const;

    /// The frames of a multi-frame answer, one per element of `frameUnits`: the first with FIR,
    /// the last with FIN (a single frame has both), numbered from `firstSeq` upwards modulo 16;
    /// CON as given. A frame whose user data would not fit the 16-bit length is left out.
    std::vector<bstring> BuildFrames(std::uint8_t ctrl, std::uint8_t msa, std::uint8_t afn, int firstSeq, bool con,
                                     const std::vector<bstring>& frameUnits) const;

    /// Bytes a frame spends besides its data units: 68 L L 68, C, address, MSA, AFN, SEQ, CS, 16.
    static constexpr std::size_t kOverhead = 18;

    std::uint32_t AreaCode() const { return m_dwAreaCode; }
    std::uint32_t TermAddr() const { return m_dwTermAddr; }

private:
    std::uint32_t m_dwAreaCode;
    std::uint32_t m_dwTermAddr;
    bstring m_address;
};
