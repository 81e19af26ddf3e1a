/*
 * Encodes and decodes the simulator's side of a frame: little-endian integers, BCD, the six-byte
 * terminal address, the SEQ byte and the data units that make up the user data. ReadRequest turns
 * a frame the splitter cut into an SSimRequest. PackUnits cuts an answer's units into per-frame
 * lists under a byte limit. CSimFrameBuilder then wraps each list in a full frame under the
 * terminal's fixed address, marking a run of frames with FIR and FIN and a SEQ that wraps at 16.
 * Only the ZelFrame wrapper and its length constants come from outside.
 */
#include "sim/CSimFrameBuilder.h"

#include "rule/FrameLayout.h"

namespace SimFrame {

// The number wraps modulo 16, so a sequence of 17 gives 1 in the low nibble. The top bit (TpV) is
// never set here.
std::uint8_t SeqByte(int seq, bool con, bool fin, bool fir) {
    return static_cast<std::uint8_t>((seq & 0x0F) | (con ? 0x10 : 0) | (fin ? 0x20 : 0) | (fir ? 0x40 : 0));
}

void AppendU16(bstring& out, std::uint16_t value) {
    out += static_cast<std::uint8_t>(value);
    out += static_cast<std::uint8_t>(value >> 8);
}

void AppendU32(bstring& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<std::uint8_t>(value >> (8 * i));
}

// Little-endian. The top byte is widened to 32 bits before the shift by 24 so the result stays
// unsigned. Nothing checks bounds, so the caller must make sure offset + 3 lies inside `bytes`.
std::uint32_t ReadU32(const bstring& bytes, std::size_t offset) {
    return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

std::uint16_t ReadU16(const bstring& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

bstring Unit(std::uint16_t da, std::uint32_t di, const bstring& data) {
    bstring unit;
    unit.reserve(6 + data.size());
    AppendU16(unit, da);
    AppendU32(unit, di);
    unit += data;
    return unit;
}

// Only the two lowest digits count and the sign is dropped: 1234 gives 0x34 and -7 gives 0x07.
std::uint8_t ToBcd(int value) {
    value %= 100;
    if (value < 0) value = -value;
    return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

int FromBcd(std::uint8_t b) {
    if ((b >> 4) > 9 || (b & 0x0F) > 9) return -1;
    return (b >> 4) * 10 + (b & 0x0F);
}

// Example: area 440100 gives the digit pairs 00, 01 and 44, so the bytes 00 01 44, followed by the
// three low bytes of termAddr, lowest first.
bstring EncodeAddress(std::uint32_t areaCode, std::uint32_t termAddr) {
    bstring out;
    std::uint32_t digits = areaCode % 1000000u;
    for (int i = 0; i < 3; ++i) {
        out += ToBcd(static_cast<int>(digits % 100u));
        digits /= 100u;
    }
    for (int i = 0; i < 3; ++i) out += static_cast<std::uint8_t>(termAddr >> (8 * i));
    return out;
}

// Reads the BCD pairs from the highest (offset + 2) down, so 00 01 44 rebuilds 44, then 4401, then
// 440100. On a false return neither output is written.
bool DecodeAddress(const bstring& bytes, std::size_t offset, std::uint32_t& areaCode, std::uint32_t& termAddr) {
    if (bytes.size() < offset + 6) return false;
    std::uint32_t area = 0;
    for (int i = 2; i >= 0; --i) {
        const int pair = FromBcd(bytes[offset + i]);
        if (pair < 0) return false;
        area = area * 100u + static_cast<std::uint32_t>(pair);
    }
    areaCode = area;
    termAddr = bytes[offset + 3] | (bytes[offset + 4] << 8) | (bytes[offset + 5] << 16);
    return true;
}

bool ReadRequest(const bstring& frame, SSimRequest& out) {
    using namespace ZelFrame;
    // Checks the minimum size first. Then it checks L (bytes 1 and 2, low byte first) against both
    // the fixed user part and the bytes actually present. Extra bytes after L plus the wrapper are
    // accepted.
    if (frame.size() < kHeadLen + kFixedUserLen + kTrailerLen) return false;
    const std::size_t len = frame[1] + frame[2] * 256u;
    if (len < kFixedUserLen || len + kHeadLen + kTrailerLen > frame.size()) return false;
    SSimRequest req;
    // Fixed offsets: control at 6, address at 7 to 12, MSA at 13, AFN at 14, SEQ at 15, and data
    // units from 16 on.
    req.ctrl = frame[6];
    if (!DecodeAddress(frame, 7, req.areaCode, req.termAddr)) return false;
    req.msa = frame[13];
    req.afn = frame[14];
    req.seq = frame[15];
    std::size_t unitsEnd = kHeadLen + len;
    // A write or authentication from the master ends with PW and, when TpV is set, Tp; when the
    // user data is too short to hold them, it is all data units (as the interpreter reads it).
    if (!req.Dir() && (req.afn == kAfnWriteParam || req.afn == kAfnAuthenticate)) {
        const bool tpv = (req.seq & 0x80) != 0;
        const std::size_t trailer = kPasswordLen + (tpv ? kTimeLabelLen : 0);
        // The comparison is strict. When the bytes after the fixed part are no more than the
        // password (and time label), nothing is split off and they all stay in `units`.
        if (len - kFixedUserLen > trailer) {
            unitsEnd -= trailer;
            req.password = frame.substr(unitsEnd, kPasswordLen);
            if (tpv) req.timeLabel = frame.substr(unitsEnd + kPasswordLen, kTimeLabelLen);
        }
    }
    // The units end where L ends, less any password and time label split off above.
    req.units = frame.substr(16, unitsEnd - 16);
    out = std::move(req);
    return true;
}

// Head-only pieces are placed whole. A piece with records is grown record by record. Example with
// maxUnits 100, an empty frame, a 10-byte head and three 40-byte records: the unit grows to 50,
// then 90. The third record would make 130, so the 90-byte unit closes the first frame. A new unit
// (head plus the third record, 50 bytes) then opens the second frame.
std::vector<bstring> PackUnits(const std::vector<SSimPiece>& pieces, std::size_t maxUnits) {
    std::vector<bstring> frames;
    bstring current;
    auto flush = [&] {
        if (!current.empty()) frames.push_back(std::move(current));
        current.clear();
    };
    auto place = [&](const bstring& unit) {
        // A unit larger than maxUnits still goes in, alone, because an empty frame is never
        // flushed first.
        if (!current.empty() && current.size() + unit.size() > maxUnits) flush();
        current += unit;
    };
    for (const SSimPiece& piece : pieces) {
        if (piece.records.empty()) {
            place(piece.head);
            continue;
        }
        // Records join the unit while the frame has room; then the unit goes and a new piece
        // under the same head starts the next frame.
        bstring unit = piece.head;
        for (const bstring& record : piece.records) {
            const bool first = unit.size() == piece.head.size();
            // A record may overflow the limit only when the unit holds just its head and the frame
            // is empty, since no other frame would take it either.
            if (current.size() + unit.size() + record.size() > maxUnits && !(first && current.empty())) {
                // A fresh unit that does not fit beside earlier units: close their frame and start
                // this unit in a new one.
                if (first) {
                    flush();
                } else {
                    // The unit already holds records, so it goes out in this frame. The remaining
                    // records carry on under a fresh copy of the head.
                    current += unit;
                    flush();
                    unit = piece.head;
                }
            }
            unit += record;
        }
        current += unit;
    }
    flush();
    return frames;
}

}  // namespace SimFrame

// Each frame takes its FIR, FIN and number from its index in frameUnits. A frame that Build
// returns empty is skipped, so fewer frames than units may come out, and the remaining ones keep
// the flags their index gave them.
std::vector<bstring> CSimFrameBuilder::BuildFrames(std::uint8_t ctrl, std::uint8_t msa, std::uint8_t afn, int firstSeq,
                                                   bool con, const std::vector<bstring>& frameUnits) const {
    std::vector<bstring> frames;
    const std::size_t count = frameUnits.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t seq = SimFrame::SeqByte(firstSeq + static_cast<int>(i), con, i + 1 == count, i == 0);
        bstring frame = Build(ctrl, msa, afn, seq, frameUnits[i]);
        if (!frame.empty()) frames.push_back(std::move(frame));
    }
    return frames;
}

// Keeps the same six digits and 24 bits that EncodeAddress puts on the wire, so AreaCode() and
// TermAddr() match the address in every frame.
CSimFrameBuilder::CSimFrameBuilder(std::uint32_t areaCode, std::uint32_t termAddr)
    : m_dwAreaCode(areaCode % 1000000u),
      m_dwTermAddr(termAddr & 0xFFFFFFu),
      m_address(SimFrame::EncodeAddress(areaCode, termAddr)) {}

bstring CSimFrameBuilder::Build(std::uint8_t ctrl, std::uint8_t msa, std::uint8_t afn, std::uint8_t seq,
                                const bstring& units) const {
    // Control, address, MSA, AFN and SEQ, then the units, inside the protocol's own wrapper (which
    // answers nothing when L would not fit its 16 bits; callers keep their answers well below).
    bstring user;
    // The 10 bytes are the control byte, six address bytes, MSA, AFN and SEQ.
    user.reserve(10 + units.size());
    user += ctrl;
    user += m_address;
    user += msa;
    user += afn;
    user += seq;
    user += units;
    return ZelFrame::WrapUserData(user);
}
