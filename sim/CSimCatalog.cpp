/*
 * Walks a DI's item list recursively to measure, check or encode its data with the loaded
 * catalogue. Items take four shapes. Groups (sub-items, no bit size) are walked in place, bit
 * fields take a fixed width, counted items read a low-byte-first count that sizes a raw block or
 * repeats the sub-items, and plain values take GetSize() bytes. A plain value marked as a data
 * reference is decoded and read as a hexadecimal DI, and that ordinary data set follows at depth
 * plus one, stopping past kMaxDepth. CheckData measures first, so the check walk can rely on the
 * bytes being long enough.
 */
#include "sim/CSimCatalog.h"

#include "catalog/CDataSetManager.h"
#include "codec/CBaseDataType.h"
#include "platform/DateTime.h"
#include "rule/CDataTypeFactory.h"

#include <cwchar>

namespace {

// Data references followed inside one unit before the data counts as unreadable.
constexpr int kMaxDepth = 8;

// Factory codes of the time layouts ("time6" to "mon2"): their value without a default is now.
bool IsTimeType(const tstring& type) {
    const int code = CDataTypeFactory::ParseTypeName(type);
    return code >= 9 && code <= 23;
}

bool IsNow(const tstring& text) {
    return text == L"TIMENOW" || text == L"timenow";
}

// Other items with sub-items and a bit size of at least 1 are treated as counted items by the
// walkers.
bool IsBitField(const DataSetItem& item) {
    if (item.m_vecSubItems.empty() || item.m_iBitSize < 1) return false;
    for (const DataSetItem& sub : item.m_vecSubItems)
        if (sub.m_bIsBit != 1) return false;
    return true;
}

// The count of a counted item: its first GetSize() bytes, low byte first, cut to its bit size.
std::uint64_t ReadCount(const DataSetItem& item, const bstring& bytes, std::size_t pos) {
    // Example: GetSize() 2, bytes F1 05... read as 05 at pos+1 and F1 at pos gives 0x05F1; with
    // bit size 8 the mask 0xFF keeps 0xF1 = 241. Sizes of 64 bits or more skip the mask, since
    // shifting by 64 would be undefined.
    std::uint64_t value = 0;
    const int size = item.GetSize();
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[pos + static_cast<std::size_t>(i)];
    if (item.m_iBitSize < 64) value &= (std::uint64_t{1} << item.m_iBitSize) - 1;
    return value;
}

// A codec's text read as a hexadecimal DI the way the interpreter reads a data reference:
// 1 to 8 characters, each worth (code - 48 up to '@', else code - 55) & 0x0F; other lengths give 0.
std::uint32_t TextToDi(const tstring& text) {
    // Example: "E0000301" gives 0xE0000301, because 'E' (69) maps to 14 and each digit to itself;
    // a lowercase 'e' (101) also maps to 14 after the mask.
    if (text.empty() || text.size() > 8) return 0;
    std::uint32_t di = 0;
    for (wchar_t c : text) {
        const unsigned code = static_cast<unsigned>(c);
        di = (di << 4) | ((code <= 64 ? code - 48 : code - 55) & 0x0F);
    }
    return di;
}

}  // namespace

CSimCatalog::CSimCatalog(const tstring& folder) : m_pManager(std::make_unique<CDataSetManager>()) {
    if (folder.empty()) {
        m_pManager->LoadDataListSet(0);
        return;
    }
    tstring base = folder;
    // A missing trailing slash is added so that the two file names join onto the folder.
    if (base.back() != L'/') base += L'/';
    m_pManager->LoadListData(base + L"datalist.xml");
    m_pManager->LoadDataSet(base + L"dataset.xml");
}

CSimCatalog::~CSimCatalog() = default;

const CDataSetItemVector* CSimCatalog::Find(std::uint32_t di, Sets sets) const {
    // Only Relay switches to the special map. Every data-reference lookup in this file calls Find
    // with the default, so references always resolve among ordinary sets.
    CDataSetMap& map = sets == Sets::Relay ? m_pManager->m_mapSpecialDataSet : m_pManager->m_mapDataSet;
    return map.FindDataSetData(static_cast<int>(di));
}

int CSimCatalog::Knows(std::uint32_t di, Sets sets) const {
    return Find(di, sets) != nullptr ? 1 : 0;
}

// Only ordinary sets are consulted, so a DI known only among relay sets reads as not read-only.
int CSimCatalog::IsReadOnly(std::uint32_t di) const {
    const CDataSetItemVector* set = Find(di);
    if (set == nullptr) return 0;
    for (const DataSetItem& item : set->m_vecItems)
        if (item.m_bReadOnly) return 1;
    return 0;
}

// pos starts at offset, so the difference is the byte count consumed; -2 covers both running out
// of bytes and nesting past kMaxDepth.
int CSimCatalog::MeasureData(std::uint32_t di, const bstring& bytes, std::size_t offset, Sets sets) const {
    const CDataSetItemVector* set = Find(di, sets);
    if (set == nullptr) return -1;
    std::size_t pos = offset;
    if (MeasureSet(set, bytes, pos, 0) < 0) return -2;
    return static_cast<int>(pos - offset);
}

int CSimCatalog::MeasureSet(const CDataSetItemVector* set, const bstring& bytes, std::size_t& pos, int depth) const {
    // depth counts the data references followed, so sets at depths 0 to kMaxDepth are walked and
    // the next one fails.
    if (set == nullptr || depth > kMaxDepth) return -1;
    for (const DataSetItem& item : set->m_vecItems)
        if (MeasureItem(item, bytes, pos, depth) < 0) return -1;
    return 0;
}

int CSimCatalog::MeasureItem(const DataSetItem& item, const bstring& bytes, std::size_t& pos, int depth) const {
    const std::size_t left = bytes.size() - pos;
    const std::size_t size = static_cast<std::size_t>(item.GetSize());
    // A group has no bytes of its own; its sub-items are measured in sequence at the same depth.
    if (!item.m_vecSubItems.empty() && item.m_iBitSize < 1) {
        for (const DataSetItem& sub : item.m_vecSubItems)
            if (MeasureItem(sub, bytes, pos, depth) < 0) return -1;
        return 0;
    }
    // Every other shape needs at least its own GetSize() bytes: the whole field for a bit field or
    // plain value, or the count for a counted item.
    if (left < size) return -1;
    if (IsBitField(item)) {
        pos += size;
        return 0;
    }
    if (!item.m_vecSubItems.empty()) {
        const std::uint64_t count = ReadCount(item, bytes, pos);
        pos += size;
        // One sub-item of bit size 0 marks a raw block of count bytes; for example, a count of 3
        // skips the three bytes after the count field.
        if (item.m_vecSubItems.size() == 1 && item.m_vecSubItems[0].m_iBitSize == 0) {
            if (bytes.size() - pos < count) return -1;
            pos += static_cast<std::size_t>(count);
            return 0;
        }
        // Otherwise the sub-items repeat count times, and a count larger than the data runs out of
        // bytes and fails.
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::size_t before = pos;
            for (const DataSetItem& sub : item.m_vecSubItems)
                if (MeasureItem(sub, bytes, pos, depth) < 0) return -1;
            if (pos == before) break;  // repetitions of nothing: the count cannot matter
        }
        return 0;
    }
    const std::size_t valueAt = pos;
    pos += size;
    if (!item.m_bDataRef) return 0;
    // The reference is decoded from its own bytes, and a value the codec rejects fails the measure
    // instead of naming a set.
    CDataTypeFactory factory(item);
    factory.SetData(bytes.substr(valueAt, size), 0);
    if (!factory.IsValid()) return -1;
    return MeasureSet(Find(TextToDi(factory.GetString())), bytes, pos, depth + 1);
}

int CSimCatalog::CheckData(std::uint32_t di, const bstring& data, Sets sets) const {
    // A length mismatch in either direction rejects the data, so bytes left after the DI's data
    // make it invalid.
    if (MeasureData(di, data, 0, sets) != static_cast<int>(data.size())) return 0;
    std::size_t pos = 0;
    return CheckSet(Find(di, sets), data, pos, 0) ? 1 : 0;
}

bool CSimCatalog::CheckSet(const CDataSetItemVector* set, const bstring& bytes, std::size_t& pos, int depth) const {
    if (set == nullptr || depth > kMaxDepth) return false;
    for (const DataSetItem& item : set->m_vecItems)
        if (!CheckItem(item, bytes, pos, depth)) return false;
    return true;
}

bool CSimCatalog::CheckItem(const DataSetItem& item, const bstring& bytes, std::size_t& pos, int depth) const {
    // Plain values are checked with their codec, also inside groups and repetitions; bit fields
    // and blocks only need their length, which the measure already checked.
    if (!item.m_vecSubItems.empty()) {
        // The measure gives the item's end, and pos is set there afterwards, so bit fields and
        // blocks, which are not walked further, still advance correctly.
        std::size_t end = pos;
        if (MeasureItem(item, bytes, end, depth) < 0) return false;
        if (item.m_iBitSize < 1) {
            for (const DataSetItem& sub : item.m_vecSubItems)
                if (!CheckItem(sub, bytes, pos, depth)) return false;
        } else if (!IsBitField(item) && !(item.m_vecSubItems.size() == 1 && item.m_vecSubItems[0].m_iBitSize == 0)) {
            const std::uint64_t count = ReadCount(item, bytes, pos);
            pos += static_cast<std::size_t>(item.GetSize());
            // pos < end stops the loop when repetitions take no bytes, matching the break in
            // MeasureItem, so a large count cannot spin.
            for (std::uint64_t i = 0; i < count && pos < end; ++i)
                for (const DataSetItem& sub : item.m_vecSubItems)
                    if (!CheckItem(sub, bytes, pos, depth)) return false;
        }
        pos = end;
        return true;
    }
    const std::size_t size = static_cast<std::size_t>(item.GetSize());
    if (bytes.size() - pos < size) return false;
    CDataTypeFactory factory(item);
    // An item whose type has no codec passes unchecked but still takes its GetSize() bytes.
    if (factory.GetDataType() != nullptr) {
        factory.SetData(bytes.substr(pos, size), 0);
        if (!factory.IsValid()) return false;
    }
    pos += size;
    if (item.m_bDataRef) return CheckSet(Find(TextToDi(factory.GetString())), bytes, pos, depth + 1);
    return true;
}

// out is cleared only for a known DI; for an unknown one it is left as it was.
bool CSimCatalog::DefaultData(std::uint32_t di, bstring& out, Sets sets, const CDateTime* at) const {
    const CDataSetItemVector* set = Find(di, sets);
    if (set == nullptr) return false;
    out.clear();
    EncodeSet(set, out, 0, at);
    return true;
}

void CSimCatalog::EncodeSet(const CDataSetItemVector* set, bstring& out, int depth, const CDateTime* at) const {
    if (set == nullptr || depth > kMaxDepth) return;
    for (const DataSetItem& item : set->m_vecItems) EncodeItem(item, out, depth, at);
}

void CSimCatalog::EncodeItem(const DataSetItem& item, bstring& out, int depth, const CDateTime* at) const {
    const std::size_t size = static_cast<std::size_t>(item.GetSize());
    if (!item.m_vecSubItems.empty() && item.m_iBitSize < 1) {
        for (const DataSetItem& sub : item.m_vecSubItems) EncodeItem(sub, out, depth, at);
        return;
    }
    if (IsBitField(item)) {
        // Each sub-item's default number at its bit position, in the order the interpreter reads.
        bstring bits(size, 0);
        // Example with m_bEndian set and sub-items of 3 and 5 bits with defaults "5" and "2": 5
        // sets bits 0 and 2, and 2 sets bit 4 (position 3 plus 1), giving byte 0x15. Without
        // m_bEndian the last sub-item takes the lowest bits. Bits beyond size*8 are dropped.
        int position = 0;
        const int count = static_cast<int>(item.m_vecSubItems.size());
        for (int k = 0; k < count; ++k) {
            const DataSetItem& sub = item.m_vecSubItems[static_cast<std::size_t>(item.m_bEndian ? k : count - 1 - k)];
            // Defaults are parsed as decimal, and text with no leading number gives 0.
            const long value = std::wcstol(sub.m_strDefault.c_str(), nullptr, 10);
            for (int b = 0; b < sub.m_iBitSize; ++b) {
                const int at = position + b;
                if (at < static_cast<int>(size) * 8 && ((value >> b) & 1))
                    bits[static_cast<std::size_t>(at / 8)] |= static_cast<std::uint8_t>(1u << (at % 8));
            }
            position += sub.m_iBitSize;
        }
        out += bits;
        return;
    }
    if (!item.m_vecSubItems.empty()) {
        // A block holds nothing; a repetition happens once, with the sub-items' own defaults.
        const bool block = item.m_vecSubItems.size() == 1 && item.m_vecSubItems[0].m_iBitSize == 0;
        bstring count(size, 0);
        // The count is stored low byte first, so setting byte 0 to 1 encodes a count of one; a
        // block keeps a zero count and no content.
        if (!block && size > 0) count[0] = 1;
        out += count;
        if (!block)
            for (const DataSetItem& sub : item.m_vecSubItems) EncodeItem(sub, out, depth, at);
        return;
    }
    bstring value(size, 0);
    CDataTypeFactory factory(item);
    if (CBaseDataType* codec = factory.GetDataType()) {
        // When `at` is given and the codec is a CLTime, it takes that moment; otherwise the
        // codec's own "TIMENOW" default applies.
        if (IsTimeType(item.m_strType) && (item.m_strDefault.empty() || IsNow(item.m_strDefault))) {
            auto* time = dynamic_cast<CLTime*>(codec);
            if (at != nullptr && time != nullptr)
                time->SetTime(*at);
            else
                codec->SetDefault(L"TIMENOW");
        }
        bstring encoded = codec->GetData();
        // The codec's encoding is used only when it is valid and exactly GetSize() bytes long, so
        // this item always adds exactly GetSize() bytes.
        if (codec->IsValid() && encoded.size() == size) {
            value = encoded;
        } else {
            // No usable default: zeros when the codec takes them, else the text "1" (a BCD
            // date-like field, for instance), else zeros anyway.
            codec->SetData(value, 0);
            if (!codec->IsValid()) {
                codec->SetString(L"1");
                encoded = codec->GetData();
                if (codec->IsValid() && encoded.size() == size) value = encoded;
            }
        }
    }
    out += value;
    // The reference is read back from the value just written, so a default naming no known DI adds
    // nothing further.
    if (item.m_bDataRef) {
        CDataTypeFactory ref(item);
        ref.SetData(value, 0);
        if (ref.IsValid()) EncodeSet(Find(TextToDi(ref.GetString())), out, depth + 1, at);
    }
}
