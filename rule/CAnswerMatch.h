#pragma once
// Tells the frames that answer one request of the master station from everything else a terminal
// sends on the same link: its own requests and reports, answers to other requests (another sequence
// number, another station address, other data units), frames of another function. A one-shot
// request takes only the frames this says are its answer, and a view can mark a request answered
// only by such a frame.
//
// An answer comes from the terminal (DIR 1) as the responding station (PRM 0), carries the
// request's station address (MSA) and sequence number, and either the request's AFN with a first data
// unit the request asked about, or AFN 00 (a confirmation or denial) for the whole frame (DI
// E0000000) or for a unit asked about. A multi-frame answer numbers its frames on from the request's
// sequence number (FIR on the first, FIN on the last); each frame starts with a data unit of its own.

#include <cstdint>
#include <vector>

#include "platform/Bytes.h"

class CFrameParser;

/// One data unit a request asks about: the information point DA (DA1 in the low byte) and the DI.
struct SAskedUnit {
    std::uint16_t wDa = 0;
    std::uint32_t dwDi = 0;
};

class CAnswerMatch {
public:
    /// What a frame is to the request.
    enum class EVerdict {
        Answer,         ///< a frame of the answer (more may follow until Complete())
        Undecoded,      ///< its link fields do not decode
        Downlink,       ///< DIR 0: a frame towards a terminal
        SentOnItsOwn,   ///< PRM 1: the terminal's own request or report
        OtherTerminal,  ///< another terminal's address than the one asked
        OtherStation,   ///< another master station address (MSA)
        OtherSequence,  ///< another sequence number
        OtherFunction,  ///< another AFN than the request's, and no confirmation
        OtherUnit,      ///< its first data unit is none the request asked about
    };

    CAnswerMatch() = default;
    /// A request of `afn` with sequence number `seq` (0 to 15) and station address `msa` to the
    /// terminal `areaCode`/`termAddr` (terminal 0xFFFFFF: whichever terminal the link has), asking
    /// about `units`.
    CAnswerMatch(std::uint8_t afn, std::uint8_t seq, std::uint8_t msa, std::uint32_t areaCode, std::uint32_t termAddr,
                 std::vector<SAskedUnit> units);

    /// The request as the frame that was sent: AFN, sequence number, station address, terminal, the
    /// first data unit, and for reads (AFN 0A, 0C), whose units carry no data, every unit. False,
    /// keeping the request it had, when the frame's link fields do not decode.
    bool SetRequest(const bstring& frame);

    /// Decides about one frame received on the link. A frame of the answer moves the expected
    /// sequence number on (the next frame of a multi-frame answer) and, with FIN, completes it.
    EVerdict Take(const CFrameParser& frame);

    /// The last frame of the answer (FIN) was taken.
    bool Complete() const { return m_bComplete; }
    /// At least one frame of the answer was taken.
    bool Started() const { return m_bStarted; }

    /// The verdict in words, for what is shown of a frame that is no answer ("sent by the terminal
    /// on its own (PRM 1)").
    static const char* VerdictText(EVerdict verdict);

private:
    bool Asked(std::uint16_t da, std::uint32_t di) const;

    std::uint8_t m_uAfn = 0;
    std::uint8_t m_uSeq = 0;
    std::uint8_t m_uMsa = 0;
    std::uint32_t m_dwArea = 0;
    std::uint32_t m_dwTerminal = 0xFFFFFFu;
    std::vector<SAskedUnit> m_vecUnits;
    std::uint8_t m_uNextSeq = 0;  ///< what the next frame of a multi-frame answer carries
    bool m_bStarted = false;
    bool m_bComplete = false;
};
