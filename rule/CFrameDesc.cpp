/*
 * Builds the description tree node by node and renders it. Add copies each argument into flat
 * storage: numbers inline, texts into m_strText unless they are constants, bytes into m_bytes. It
 * then links the node under the innermost entry of the open stack, so the nodes stay in line order
 * while parent and sibling indices form the tree. Open and Close push and pop that stack, and the
 * root stays on it until Clear. Names and units set apart from the lines live in a vector sorted
 * by node index. ForEachHtmlPiece drives both renderers, and ArgText reads single arguments back
 * as their lines show them.
 */
#include "rule/CFrameDesc.h"

#include <algorithm>

void CFrameDesc::Clear() {
    // The open stack is emptied too, so the next node added becomes a new root at index 0.
    m_vecNodes.clear();
    m_vecArgs.clear();
    m_vecOpen.clear();
    m_vecNames.clear();
    m_strText.clear();
    m_bytes.clear();
}

void CFrameDesc::Reserve(std::size_t appDataBytes) {
    // The link fields take some 25 nodes with 50 arguments and 60 characters of their own; the
    // data adds a node and an argument or two for every few bytes, a few characters of names and
    // value text per byte, and its bytes again (kept as bytes, shown as hex).
    // A guess on the low side: growing costs less than a large allocation mapped afresh each time.
    m_vecNodes.reserve(32 + appDataBytes / 2);
    // Bytes are kept once in m_bytes and shown as hex only when rendered.
    m_vecArgs.reserve(64 + appDataBytes);
    m_vecNames.reserve(32 + appDataBytes / 4);
    m_vecOpen.reserve(16);
    m_strText.reserve(128 + 4 * appDataBytes);
    m_bytes.reserve(appDataBytes + appDataBytes / 2);
}

// Records a text as an offset and length rather than a pointer, so the text stays valid when
// m_strText grows and reallocates.
CFrameDesc::SText CFrameDesc::Keep(const CFmtArg& arg) {
    SText text;
    text.uLength = static_cast<std::uint32_t>(arg.TextLength());
    if (arg.IsConstant()) {
        // A constant is referenced where it lives and costs no buffer space.
        text.pConstant = arg.Text();
        return text;
    }
    text.uOffset = static_cast<std::uint32_t>(m_strText.size());
    m_strText.append(arg.Text(), arg.TextLength());
    return text;
}

CFrameDesc::SText CFrameDesc::Keep(const tstring& text) {
    return Keep(CFmtArg(text));
}

std::wstring_view CFrameDesc::Text(const SText& text) const {
    // A non-null pConstant marks a constant. Otherwise the offset and length select a piece of the
    // shared buffer.
    if (text.pConstant != nullptr) return std::wstring_view(text.pConstant, text.uLength);
    return std::wstring_view(m_strText).substr(text.uOffset, text.uLength);
}

// The node's arguments take a contiguous run of m_vecArgs starting at uFirstArg. Renderers walk
// them in the same order as the template's conversions.
std::int32_t CFrameDesc::Add(ENode kind, const wchar_t* form, std::initializer_list<CFmtArg> args) {
    SNode node;
    node.kind = kind;
    node.pForm = form;
    node.uFirstArg = static_cast<std::uint32_t>(m_vecArgs.size());
    node.uArgCount = static_cast<std::uint32_t>(args.size());
    // With WriteHtmlTo set, the line is formatted here from the caller's arguments, before they
    // are copied. The streamed HTML then matches what RenderHtml would write later.
    if (form != nullptr && m_pHtml != nullptr) AppendFormat(*m_pHtml, form, args);
    for (const CFmtArg& in : args) {
        SArg arg;
        arg.role = in.Role();
        if (in.IsText()) {
            arg.kind = SArg::EKind::Text;
            arg.text = Keep(in);
        } else if (in.IsBytes()) {
            arg.kind = SArg::EKind::Bytes;
            // A byte argument reuses the text fields: uOffset and uLength locate its bytes in
            // m_bytes rather than in the text buffer.
            arg.text =
                SText{nullptr, static_cast<std::uint32_t>(m_bytes.size()), static_cast<std::uint32_t>(in.TextLength())};
            m_bytes.append(in.Bytes(), in.TextLength());
        } else {
            arg.llValue = in.Value();
        }
        // A numeric argument with the Di role also becomes the node's DI. Lines such as a DI line
        // carry it without a SetDi call.
        if (arg.role == EDescRole::Di && arg.kind == SArg::EKind::Number) {
            node.bHaveDi = true;
            node.uDi = static_cast<std::uint32_t>(arg.llValue);
        }
        m_vecArgs.push_back(arg);
    }
    const auto index = static_cast<std::int32_t>(m_vecNodes.size());
    // A node added while the stack is empty has no parent. Only the first node, the root, is meant
    // to be added that way.
    if (!m_vecOpen.empty()) {
        SOpen& parent = m_vecOpen.back();
        node.iParent = parent.iNode;
        // The parent's first child is set once. Each later child is chained from the previous last
        // child, so siblings keep the order they were added in.
        if (parent.iLastChild == kNone)
            m_vecNodes[Checked(parent.iNode)].iFirstChild = index;
        else
            m_vecNodes[Checked(parent.iLastChild)].iNextSibling = index;
        parent.iLastChild = index;
    }
    m_vecNodes.push_back(node);
    // The root opens itself here. Open must not push it again, or the stack would hold it twice
    // and Close could pop the real root.
    if (index == 0) m_vecOpen.push_back(SOpen{index, kNone});
    return index;
}

std::int32_t CFrameDesc::Open(ENode kind, const wchar_t* form, std::initializer_list<CFmtArg> args) {
    const std::int32_t index = Add(kind, form, args);
    // Index 0 was already pushed by Add, which is the reason for this test.
    if (index != 0) m_vecOpen.push_back(SOpen{index, kNone});
    return index;
}

void CFrameDesc::Close() {
    // The bottom entry, the root, is never popped. Extra Close calls at top level do nothing.
    if (m_vecOpen.size() > 1) m_vecOpen.pop_back();
}

void CFrameDesc::CloseTo(std::size_t depth) {
    // A depth of 0 is raised to 1, so CloseTo(0) closes everything except the root.
    if (depth < 1) depth = 1;
    while (m_vecOpen.size() > depth) m_vecOpen.pop_back();
}

void CFrameDesc::SetDi(std::int32_t index, std::uint32_t di) {
    SNode& node = m_vecNodes[Checked(index)];
    node.bHaveDi = true;
    node.uDi = di;
}

void CFrameDesc::SetIndex(std::int32_t index, int itemIndex) {
    SNode& node = m_vecNodes[Checked(index)];
    node.bHaveIndex = true;
    node.iIndex = itemIndex;
}

CFrameDesc::SNodeName& CFrameDesc::NameEntry(std::int32_t index) {
    // Nodes are normally named in the order they are added, so the new entry goes at the end and
    // the vector stays sorted without a search.
    if (m_vecNames.empty() || m_vecNames.back().iNode < index) {
        m_vecNames.push_back(SNodeName{index, {}, {}});
        return m_vecNames.back();
    }
    // Named again (or out of order): find the entry, keeping the order.
    auto it = std::lower_bound(m_vecNames.begin(), m_vecNames.end(), index,
                               [](const SNodeName& entry, std::int32_t node) { return entry.iNode < node; });
    if (it == m_vecNames.end() || it->iNode != index) it = m_vecNames.insert(it, SNodeName{index, {}, {}});
    return *it;
}

// Returns null when the node has no separate name entry.
const CFrameDesc::SNodeName* CFrameDesc::FindName(std::size_t index) const {
    const auto node = static_cast<std::int32_t>(index);
    auto it = std::lower_bound(m_vecNames.begin(), m_vecNames.end(), node,
                               [](const SNodeName& entry, std::int32_t at) { return entry.iNode < at; });
    return it != m_vecNames.end() && it->iNode == node ? &*it : nullptr;
}

void CFrameDesc::SetNameAndUnit(std::int32_t index, const tstring& name, const tstring& unit) {
    // Both texts are kept before the entry is found. An entry named earlier has its name and unit
    // replaced rather than duplicated.
    const SText keptName = Keep(name);
    const SText keptUnit = Keep(unit);
    SNodeName& entry = NameEntry(index);
    entry.name = keptName;
    entry.unit = keptUnit;
}

void CFrameDesc::SetName(std::int32_t index, const wchar_t* constantName) {
    NameEntry(index).name = Keep(CFmtArg(constantName));
}

const CFrameDesc::SArg* CFrameDesc::FindArg(const SNode& node, EDescRole role, const wchar_t** form,
                                            std::size_t* position) const {
    // Only the first argument with the role is returned. Its position among the node's arguments
    // is reported so ArgText can find the matching conversion in the template.
    for (std::uint32_t i = 0; i < node.uArgCount; ++i) {
        const SArg& arg = m_vecArgs[node.uFirstArg + i];
        if (arg.role != role) continue;
        *form = node.pForm;
        *position = i;
        return &arg;
    }
    return nullptr;
}

bool CFrameDesc::HasArg(const SNode& node, EDescRole role) const {
    const wchar_t* form = nullptr;
    std::size_t position = 0;
    return FindArg(node, role, &form, &position) != nullptr;
}

tstring CFrameDesc::ArgText(const SNode& node, EDescRole role) const {
    const wchar_t* form = nullptr;
    std::size_t position = 0;
    const SArg* arg = FindArg(node, role, &form, &position);
    if (arg == nullptr) return tstring();
    if (arg->kind == SArg::EKind::Text) return tstring(Text(arg->text));
    // A number is shown the way its conversion in the line shows it (in decimal without a line).
    SDescConversion shown;
    shown.cType = arg->kind == SArg::EKind::Bytes ? L's' : L'd';
    if (form != nullptr) {
        std::size_t n = 0;
        // Conversions are counted in template order. The one at the argument's position decides
        // the shape: with %02X at that position, 10 gives "0A".
        WalkFormat(
            form, [](std::wstring_view) {},
            [&](const SDescConversion& conversion) {
                if (n++ == position) shown = conversion;
            });
    }
    tstring out;
    AppendArg(out, *arg, shown);
    return out;
}

void CFrameDesc::AppendArg(tstring& out, const SArg& arg, const SDescConversion& conversion) const {
    // Arguments are written only where the conversion fits. A text or bytes under anything but an
    // s conversion writes nothing. A number under an s conversion is written as plain decimal.
    switch (arg.kind) {
        case SArg::EKind::Text:
            if (conversion.cType == L's') out.append(Text(arg.text));
            break;
        case SArg::EKind::Bytes:
            if (conversion.cType == L's') AppendHex(out, m_bytes.data() + arg.text.uOffset, arg.text.uLength);
            break;
        case SArg::EKind::Number:
            AppendNumberConversion(out, conversion.cType == L's' ? SDescConversion{false, 0, L'd'} : conversion,
                                   arg.llValue);
            break;
    }
}

tstring CFrameDesc::NameOf(std::size_t index) const {
    // A separate name entry takes precedence only when its name is non-empty. Otherwise the node's
    // own Name argument is read, or empty text when it has none.
    if (const SNodeName* entry = FindName(index); entry != nullptr && entry->name.uLength != 0)
        return tstring(Text(entry->name));
    return ArgText(m_vecNodes[index], EDescRole::Name);
}

tstring CFrameDesc::UnitOf(std::size_t index) const {
    const SNodeName* entry = FindName(index);
    // An entry set only by SetName has an empty unit, so this returns empty text for it as well.
    return entry != nullptr ? tstring(Text(entry->unit)) : tstring();
}

void CFrameDesc::RenderHtml(tstring& out) const {
    ForEachHtmlPiece([&out](std::wstring_view piece, bool) { out.append(piece); });
}

tstring CFrameDesc::RenderHtml() const {
    tstring out;
    // The estimate covers the buffered texts, three characters per byte of hex, and about forty
    // characters of template per node.
    out.reserve(m_strText.size() + 3 * m_bytes.size() + 40 * m_vecNodes.size());
    RenderHtml(out);
    return out;
}

tstring CFrameDesc::RenderText() const {
    // The templates' markup gives the line structure: a break, a rule and the end of the heading
    // end a line; other tags show nothing. The texts of the arguments are kept as they are.
    tstring text;
    ForEachHtmlPiece([&text](std::wstring_view piece, bool fromTemplate) {
        // Argument texts are appended as they are. Any '<' inside a value or a catalogue name is
        // kept as text and not taken for a tag.
        if (!fromTemplate) {
            text.append(piece);
            return;
        }
        std::size_t i = 0;
        while (i < piece.size()) {
            if (piece[i] != L'<') {
                // Plain text runs up to the next '<', or to the end of the piece.
                const std::size_t next = piece.find(L'<', i);
                const std::size_t end = next == std::wstring_view::npos ? piece.size() : next;
                text.append(piece.substr(i, end - i));
                i = end;
                continue;
            }
            const std::size_t close = piece.find(L'>', i);
            // A '<' without a closing '>' ends the piece, and whatever follows it is dropped.
            if (close == std::wstring_view::npos) break;
            const std::wstring_view tag = piece.substr(i + 1, close - i - 1);
            // Tags are matched by prefix, so <br>, <br/> and <hr color=blue> each give a line
            // break, and </h3> ends the title line. Every other tag vanishes.
            if (tag.rfind(L"br", 0) == 0 || tag.rfind(L"hr", 0) == 0 || tag == L"/h3") text += L'\n';
            i = close + 1;
        }
    });
    // At most one blank line in a row, none at the start or the end.
    tstring tidy;
    tidy.reserve(text.size());
    // Counts consecutive line breaks. The first two of a run are kept (line end plus one blank
    // line) and any further ones are dropped. For example "a\n\n\n\nb" becomes "a\n\nb".
    int newlines = 0;
    for (wchar_t ch : text) {
        if (ch == L'\n') {
            // Breaks before any text are dropped without being counted, so the text never starts
            // with a blank line.
            if (tidy.empty() || ++newlines > 2) continue;
        } else {
            newlines = 0;
        }
        tidy += ch;
    }
    while (!tidy.empty() && tidy.back() == L'\n') tidy.pop_back();
    return tidy;
}
