#include "rule/CAnswerMatch.h"

#include <utility>

#include "codec/CBaseDataType.h"
#include "rule/CFrameParser.h"
#include "rule/ZelProtocol.h"

namespace {

constexpr std::uint16_t kAllPoints = 0xFFFF;

// Whether the points of `answered` are among those of `asked`: the same DA, every point (All), or
// some of the points of the same group (a terminal answers a DA of several points point by point).
bool Covers(std::uint16_t asked, std::uint16_t answered) {
    if (asked == answered || asked == kAllPoints) return true;
    const int askedGroup = asked >> 8;
    const int answeredGroup = answered >> 8;
    const int askedMask = asked & 0xFF;
    const int answeredMask = answered & 0xFF;
    return askedGroup != 0 && askedGroup == answeredGroup && answeredMask != 0 && (answeredMask & ~askedMask) == 0;
}

std::uint16_t ReadDa(const bstring& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t ReadDi(const bstring& bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

}  // namespace

CAnswerMatch::CAnswerMatch(std::uint8_t afn, std::uint8_t seq, std::uint8_t msa, std::uint32_t areaCode,
                           std::uint32_t termAddr, std::vector<SAskedUnit> units)
    : m_uAfn(afn),
      m_uSeq(static_cast<std::uint8_t>(seq & 0x0F)),
      m_uMsa(msa),
      m_dwArea(areaCode),
      m_dwTerminal(termAddr),
      m_vecUnits(std::move(units)),
      m_uNextSeq(m_uSeq) {}

bool CAnswerMatch::SetRequest(const bstring& frame) {
    const CFrameParser request(frame, nullptr);
    if (request.IsValid() != 1) return false;
    std::vector<SAskedUnit> units{{request.m_da.GetDA(), request.m_di.GetDWordValue()}};
    // The units of a read are DA and DI alone, one after another.
    if (request.m_afn == ZelFrame::kAfnReadParam || request.m_afn == ZelFrame::kAfnReadCurrent) {
        const bstring rest = request.m_appData.GetData();
        for (std::size_t at = 0; at + 6 <= rest.size(); at += 6)
            units.push_back({ReadDa(rest, at), ReadDi(rest, at + 2)});
    }
    *this = CAnswerMatch(request.m_afn, request.m_seq.seq, request.m_msa, request.m_addr.GetAreaDWCode(),
                         request.m_addr.GetDWAddr(), std::move(units));
    return true;
}

bool CAnswerMatch::Asked(std::uint16_t da, std::uint32_t di) const {
    for (const SAskedUnit& unit : m_vecUnits)
        if (unit.dwDi == di && Covers(unit.wDa, da)) return true;
    return false;
}

CAnswerMatch::EVerdict CAnswerMatch::Take(const CFrameParser& frame) {
    if (frame.IsValid() != 1) return EVerdict::Undecoded;
    if (frame.m_ctrl.dir != 1) return EVerdict::Downlink;
    if (frame.m_ctrl.prm != 0) return EVerdict::SentOnItsOwn;
    if (m_dwTerminal != ZelFrame::kTerminalAll &&
        (frame.m_addr.GetAreaDWCode() != m_dwArea || frame.m_addr.GetDWAddr() != m_dwTerminal))
        return EVerdict::OtherTerminal;
    if (frame.m_msa != m_uMsa) return EVerdict::OtherStation;
    // The first frame carries the request's number; a continuation (FIR 0) the next one on.
    const std::uint8_t seq = frame.m_seq.seq;
    const bool continuation = m_bStarted && frame.m_seq.fir == 0;
    if (continuation ? (seq != m_uNextSeq && seq != m_uSeq) : seq != m_uSeq) return EVerdict::OtherSequence;
    const std::uint16_t da = frame.m_da.GetDA();
    const std::uint32_t di = frame.m_di.GetDWordValue();
    if (frame.m_afn == ZelFrame::kAfnConfirm && m_uAfn != ZelFrame::kAfnConfirm) {
        if (!(di == ZelFrame::kDiConfirm && da == 0) && !Asked(da, di)) return EVerdict::OtherUnit;
    } else if (frame.m_afn != m_uAfn) {
        return EVerdict::OtherFunction;
    } else if (!Asked(da, di)) {
        return EVerdict::OtherUnit;
    }
    // The last frame says FIN; a single frame is first and last at once, and a first frame that
    // says neither FIR nor FIN comes from a terminal that does not number its answers: one frame.
    if (frame.m_seq.fin == 1 || (!m_bStarted && frame.m_seq.fir == 0)) m_bComplete = true;
    m_bStarted = true;
    m_uNextSeq = static_cast<std::uint8_t>((seq + 1) & 0x0F);
    return EVerdict::Answer;
}

const char* CAnswerMatch::VerdictText(EVerdict verdict) {
    switch (verdict) {
        case EVerdict::Answer:
            return "the answer";
        case EVerdict::Undecoded:
            return "its link fields do not decode";
        case EVerdict::Downlink:
            return "a frame towards a terminal (DIR 0)";
        case EVerdict::SentOnItsOwn:
            return "sent by the terminal on its own (PRM 1)";
        case EVerdict::OtherTerminal:
            return "from another terminal";
        case EVerdict::OtherStation:
            return "for another master station address (MSA)";
        case EVerdict::OtherSequence:
            return "another sequence number";
        case EVerdict::OtherFunction:
            return "another AFN";
        case EVerdict::OtherUnit:
            return "about data units the request did not ask for";
    }
    return "not the answer";
}
