#pragma once
// Assembles the frames the master station sends to one link: the control field and SEQ from the
// link's counters, the address from its identity, the station address, the data units, and the
// optional password and time label.
//
//   68 L L 68 | C A1(3) A2(3) MSA AFN SEQ data-units [PW(16)] [Tp(5) when TpV] | CS 16
//
// Preparing takes the sequence number and FCB once (advancing the link's counters); assembling
// again after a new MSA, PW or Tp reuses them.

#include <cstdint>

#include "platform/Bytes.h"
#include "rule/FrameLayout.h"

class CClientContext;

class CFrameBuilder {
public:
    CFrameBuilder() = default;

    /// Fills the fields from the link: PRM `prm`, FCV/FCB from the link, SEQ from the active
    /// counter (prm 1) or the passive one (prm 0). Assembles at once when `buildNow`.
    void Prepare(CClientContext* ctx, std::uint8_t fn, std::uint8_t afn, int prm, const bstring& data, bool buildNow);
    void SetMsa(std::uint8_t msa, bool buildNow);
    void SetPw(const bstring& pw, bool buildNow);
    /// A non-empty Tp sets TpV, an empty one clears it.
    void SetTp(const bstring& tp, bool buildNow);
    /// Builds the frame; an empty frame when the user data would not fit the 16-bit length.
    const bstring& Build();
    const bstring& GetFrame() const { return m_frame; }

    /// The six address bytes of an identity text: the address codec's bytes, or six zero bytes
    /// when the text is not an address (a link that has not yet named itself).
    static bstring AddressBytes(const tstring& clientId);

private:
    bstring m_frame;
    CClientContext* m_pContext = nullptr;
    SCtrlField m_ctrl{};
    SSeqField m_seq{};
    std::uint8_t m_afn = 0;
    bstring m_address;
    std::uint8_t m_msa = 0;
    bstring m_data;
    bstring m_pw;
    bstring m_tp;
};
