#pragma once
// The description of one frame as a tree, built once by the interpreter (CFrameParser) and shown in
// several forms: the HTML page fragment of the parser dialog, the traffic log and the terminal's
// description (RenderHtml), plain text for a console (RenderText), the traffic log's record
// (CTrafficLog::WriteParse), and JSON for programs (vardeko-cli --json).
//
// Every node may show one line (or part of a line) of the description: a printf-style template
// with its arguments, each argument tagged with what it is (name, bytes, value, meaning, data
// identifier). The nodes are kept in the order their lines appear, each with its parent, so the
// HTML and the text are written by one pass over the nodes, and the tree is there for JSON. Nodes
// without a template show nothing in the HTML; they carry fields for the structured forms (the
// link fields of a line that shows several, a transparent group of items). The interpreter has
// each node's HTML line written as the node is added (WriteHtmlTo), which is RenderHtml() without
// a second pass over the nodes.
//
// Texts are copied into one buffer owned by the description (string constants are referenced),
// so a description is self-contained: it outlives the catalogue and copies with its parser.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "rule/DescFormat.h"

class CFrameDesc {
public:
    /// What a node stands for.
    enum class ENode : std::uint8_t {
        Frame,   ///< the root (the title line)
        Field,   ///< a link field or a line of link fields (then its fields are its children)
        Unit,    ///< an information point (DA) and the data that belongs to it
        Data,    ///< a data identifier (DI) and its data
        Item,    ///< a value read by a catalogue item, a result code, a density
        Group,   ///< an item made of sub-items: bit group, counted items, a group of items
        Record,  ///< one point of a history answer, one record of task data
        Time,    ///< a time stamp read from the data
        Note,    ///< a line that stands for data it could not show (nothing configured, bytes left)
        Layout,  ///< a separator or line break: shown by the HTML and text only
    };
    /// What kept a node from showing its data as the catalogue describes it.
    enum class EProblem : std::uint8_t {
        None,
        Unbound,        ///< no catalogue (or, for result codes, no such identifier)
        NotConfigured,  ///< the catalogue has no such identifier
        Unreadable,     ///< the bytes do not make a value of the item's type
        Short,          ///< fewer bytes than the item needs
        BadTime,        ///< the bytes are no valid time
        Mismatch,       ///< bytes the catalogue or the task parameters do not account for
    };

    static constexpr std::int32_t kNone = -1;

    /// A text of the description: a piece of the description's buffer or a string constant.
    struct SText {
        const wchar_t* pConstant = nullptr;
        std::uint32_t uOffset = 0;
        std::uint32_t uLength = 0;
    };

    struct SArg {
        enum class EKind : std::uint8_t { Number, Text, Bytes };
        union {
            SText text;  ///< a text, or bytes: uOffset and uLength in the description's byte buffer
            long long llValue;
        };
        EKind kind = EKind::Number;
        EDescRole role = EDescRole::None;
        SArg() : llValue(0) {}
    };

    struct SNode {
        ENode kind = ENode::Note;
        EProblem problem = EProblem::None;
        bool bHaveDi = false;
        bool bHaveIndex = false;
        std::uint32_t uArgCount = 0;
        /// The template of the node's line; null when the node shows nothing by itself.
        const wchar_t* pForm = nullptr;
        std::uint32_t uFirstArg = 0;
        std::int32_t iParent = kNone;
        std::int32_t iFirstChild = kNone;
        std::int32_t iNextSibling = kNone;
        std::uint32_t uDi = 0;
        std::int32_t iIndex = 0;
    };

    // ---- Building (the interpreter) ----

    /// Empties the description.
    void Clear();
    /// Adds a node under the innermost open node and answers its index. The first node is the
    /// root, open until the description is cleared.
    std::int32_t Add(ENode kind, const wchar_t* form, std::initializer_list<CFmtArg> args);
    /// Adds a node and opens it: the nodes added next go under it until it is closed.
    std::int32_t Open(ENode kind, const wchar_t* form, std::initializer_list<CFmtArg> args);
    /// Closes the innermost open node.
    void Close();
    /// How many nodes are open (the root counts once added); CloseTo(depth) closes until that
    /// many are; the root is never closed.
    std::size_t Depth() const { return m_vecOpen.size(); }
    void CloseTo(std::size_t depth);
    /// Fields of the node at `index` that its line does not carry. Names and units are given to
    /// the node last added or one added before it, in the order the nodes were added.
    void SetProblem(std::int32_t index, EProblem problem) { m_vecNodes[Checked(index)].problem = problem; }
    void SetDi(std::int32_t index, std::uint32_t di);
    void SetIndex(std::int32_t index, int itemIndex);
    void SetNameAndUnit(std::int32_t index, const tstring& name, const tstring& unit);
    void SetName(std::int32_t index, const wchar_t* constantName);
    /// Room for the usual description of `appDataBytes` bytes of application data.
    void Reserve(std::size_t appDataBytes);
    /// While set (not null), every node added also appends its line to `html` at once: the
    /// interpreter gets the HTML without a second pass, and `html` ends up holding RenderHtml().
    void WriteHtmlTo(tstring* html) { m_pHtml = html; }

    // ---- Reading ----

    bool Empty() const { return m_vecNodes.empty(); }
    std::size_t NodeCount() const { return m_vecNodes.size(); }
    const SNode& Node(std::size_t index) const { return m_vecNodes[index]; }
    std::wstring_view Text(const SText& text) const;
    /// The argument of the node with `role` as its line shows it ("%02X" of a number gives "0A");
    /// empty when the node has none. A number of a node without a line is shown in decimal.
    tstring ArgText(const SNode& node, EDescRole role) const;
    bool HasArg(const SNode& node, EDescRole role) const;
    /// The node's name: the plain item name (or the constant name) when set, else its Name
    /// argument; and the unit of a catalogue item.
    tstring NameOf(std::size_t index) const;
    tstring UnitOf(std::size_t index) const;

    /// The HTML fragment of the whole description.
    tstring RenderHtml() const;
    void RenderHtml(tstring& out) const;
    /// Readable plain text: the lines of the HTML without markup, a blank line where the HTML
    /// draws a rule, no blank lines at the start or the end.
    tstring RenderText() const;
    /// Hands the HTML to `emit(std::wstring_view piece, bool fromTemplate)` piece by piece, in
    /// order, without joining it: the template's own text (and numbers) with `fromTemplate` true,
    /// the texts of arguments (names, values: anything the data or the catalogue brought) false.
    template <class Emit>
    void ForEachHtmlPiece(Emit&& emit) const;

private:
    std::size_t Checked(std::int32_t index) const { return static_cast<std::size_t>(index); }
    SText Keep(const CFmtArg& arg);
    SText Keep(const tstring& text);
    const SArg* FindArg(const SNode& node, EDescRole role, const wchar_t** form, std::size_t* position) const;

    /// Appends the argument as its line shows it by `conversion`.
    void AppendArg(tstring& out, const SArg& arg, const SDescConversion& conversion) const;

    /// Names set apart from a node's line, in ascending node order (nodes are named when added).
    struct SNodeName {
        std::int32_t iNode = 0;
        SText name;
        SText unit;
    };
    const SNodeName* FindName(std::size_t index) const;
    SNodeName& NameEntry(std::int32_t index);

    /// An open node and the last child added to it so far.
    struct SOpen {
        std::int32_t iNode = 0;
        std::int32_t iLastChild = kNone;
    };

    std::vector<SNode> m_vecNodes;
    std::vector<SArg> m_vecArgs;
    std::vector<SNodeName> m_vecNames;
    std::vector<SOpen> m_vecOpen;
    tstring m_strText;
    bstring m_bytes;
    tstring* m_pHtml = nullptr;
};

template <class Emit>
void CFrameDesc::ForEachHtmlPiece(Emit&& emit) const {
    thread_local tstring shown;
    for (const SNode& node : m_vecNodes) {
        if (node.pForm == nullptr) continue;
        const SArg* arg = m_vecArgs.data() + node.uFirstArg;
        const SArg* end = arg + node.uArgCount;
        WalkFormat(
            node.pForm, [&emit](std::wstring_view literal) { emit(literal, true); },
            [&](const SDescConversion& conversion) {
                if (arg == end) return;
                const SArg& a = *arg++;
                if (a.kind == SArg::EKind::Text) {
                    if (conversion.cType == L's') emit(Text(a.text), false);
                    return;
                }
                // Numbers and the hex text of bytes hold no markup.
                shown.clear();
                AppendArg(shown, a, conversion);
                emit(std::wstring_view(shown), true);
            });
    }
}
