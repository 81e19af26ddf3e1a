/*
 * Assembles a master-station frame from a link's state. Prepare copies the control field, SEQ,
 * address, station address and data from the link. SetMsa, SetPw and SetTp replace single fields.
 * Build joins the fields into user data and wraps it, keeping the result for GetFrame.
 */
#include "rule/CFrameBuilder.h"

#include "codec/CBaseDataType.h"
#include "link/CClientContext.h"

bstring CFrameBuilder::AddressBytes(const tstring& clientId) {
    CAddrType address(clientId);
    bstring bytes = address.GetData();
    // An identity the codec refuses, or bytes of any other length, give six zero bytes. The
    // address field therefore keeps its six-byte width in every frame.
    if (!address.IsValid() || bytes.size() != 6) return bstring(6, 0x00);
    return bytes;
}

void CFrameBuilder::Prepare(CClientContext* ctx, std::uint8_t fn, std::uint8_t afn, int prm, const bstring& data,
                            bool buildNow) {
    m_pContext = ctx;
    m_ctrl = SCtrlField{};
    m_ctrl.fun = fn & 0x0F;
    m_ctrl.prm = prm ? 1 : 0;
    m_ctrl.dir = 0;
    m_ctrl.fcv = (ctx->GetFcv() & 1);
    // FCB is taken from the link only when FCV is set; with FCV 0 the bit stays 0.
    m_ctrl.fcb = m_ctrl.fcv ? (ctx->GetFcb() ? 1 : 0) : 0;
    // Only the low four bits of the link's counter reach SEQ, so a counter value of 0x13 gives the
    // SEQ byte 0x60 | 0x03 = 0x63.
    const unsigned char number = prm ? ctx->GetSeqID(1) : ctx->GetPassiveSeqID(1);
    m_seq = SSeqField::FromByte(static_cast<std::uint8_t>(0x60 | (number & 0x0F)));
    m_afn = afn;
    m_address = AddressBytes(ctx->GetClientID());
    m_msa = ctx->GetStationID();
    m_data = data;
    // PW and Tp from an earlier frame are dropped. The TpV bit comes only from the byte built
    // above until SetTp is called.
    m_pw.clear();
    m_tp.clear();
    if (buildNow) Build();
}

void CFrameBuilder::SetMsa(std::uint8_t msa, bool buildNow) {
    m_msa = msa;
    if (buildNow) Build();
}

void CFrameBuilder::SetPw(const bstring& pw, bool buildNow) {
    m_pw = pw;
    if (buildNow) Build();
}

void CFrameBuilder::SetTp(const bstring& tp, bool buildNow) {
    m_tp = tp;
    // TpV follows Tp, so Build appends a Tp given here and leaves it out once an empty one clears
    // it.
    m_seq.tpv = tp.empty() ? 0 : 1;
    if (buildNow) Build();
}

const bstring& CFrameBuilder::Build() {
    bstring user;
    // Ten bytes cover C, the six address bytes, MSA, AFN and SEQ. The reserve spares growth while
    // the pieces are appended.
    user.reserve(10 + m_data.size() + m_pw.size() + m_tp.size());
    user += m_ctrl.ToByte();
    user += m_address;
    user += m_msa;
    user += m_afn;
    user += m_seq.ToByte();
    user += m_data;
    if (!m_pw.empty()) user += m_pw;
    if (!m_tp.empty() && m_seq.tpv) user += m_tp;
    // WrapUserData adds the framing around the user data. m_frame keeps the result so GetFrame can
    // return it without building again.
    m_frame = ZelFrame::WrapUserData(user);
    return m_frame;
}
