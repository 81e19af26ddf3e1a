/*
 * Builds the whole Lua dissector script as one string. It writes a header of Lua comments, then
 * Lua tables taken from the protocol's name lookups (function names by PRM, AFN names, error and
 * density texts), then the catalogue's data sets, relay data sets and enumeration lists as calls
 * to the helpers I, D and L that the script itself defines, and last the built-in decoder text.
 * Every name is converted to UTF-8 and passed through LuaQuote, so catalogue text can hold any
 * character. Items with sub-items become nested I(...) calls through the recursion in AppendItem.
 */
#include "cli/LuaDissector.h"

#include <cstdio>

#include "catalog/CDataSetManager.h"
#include "platform/Text.h"
#include "rule/CFrameParser.h"
#include "rule/FrameLayout.h"

// The decoder part (cli/ZelDissector.lua), built into the program by CMake.
extern const char* const kLuaDissectorEngine;

namespace {

// Converts the wide text to UTF-8 first, because LuaQuote escapes byte by byte.
std::string Quote(const tstring& text) {
    return LuaQuote(ToUtf8(text));
}

// Always eight upper-case hex digits after 0x, so identifier 0xE2000001 is written "0xE2000001", a
// Lua number literal and not a string.
std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string Int(long long value) {
    return std::to_string(value);
}

// Writes the arguments in the same order as the parameters of the generated Lua function I. The
// flags m_bIsBit, m_bEndian and m_bDataRef become 0 or 1 through Int. The brace list of sub-items
// is only added when there are sub-items; without it the Lua side receives nil and uses an empty
// table.
void AppendItem(std::string& out, const DataSetItem& item) {
    out += "I(";
    out += Quote(item.m_strName) + ", " + Quote(item.m_strDim) + ", " + Quote(item.m_strType) + ", ";
    out += Int(item.m_iBitSize) + ", " + Int(item.m_bIsBit) + ", " + Int(item.m_iDecimal) + ", ";
    out += Int(item.m_iListId) + ", " + Int(item.m_bEndian) + ", " + Int(item.m_bDataRef) + ", ";
    out += Quote(item.m_strGroupName);
    if (!item.m_vecSubItems.empty()) {
        out += ", {";
        for (std::size_t i = 0; i < item.m_vecSubItems.size(); ++i) {
            if (i > 0) out += ", ";
            AppendItem(out, item.m_vecSubItems[i]);
        }
        out += "}";
    }
    out += ")";
}

// Writes one D(map, DI, name, {items}) call per data set, in the map's order. Each item goes on
// its own indented line. A set with no items closes as "{})" on the same line.
void AppendDataSets(std::string& out, const char* map, const CDataSetMap& sets) {
    for (const auto& [id, set] : sets) {
        out += "D(";
        out += map;
        out += ", " + Hex32(static_cast<std::uint32_t>(id)) + ", " + Quote(set.m_strName) + ", {";
        for (std::size_t i = 0; i < set.m_vecItems.size(); ++i) {
            out += i > 0 ? ",\n    " : "\n    ";
            AppendItem(out, set.m_vecItems[i]);
        }
        out += set.m_vecItems.empty() ? "})\n" : "\n})\n";
    }
}

}  // namespace

// Each byte is handled on its own, so UTF-8 sequences (bytes 0x80 and up) pass through unchanged.
// Control bytes use Lua's decimal escape, padded to three digits: byte 0x0A becomes \010. The
// padding stops a digit that follows from being read as part of the escape.
std::string LuaQuote(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03u", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Order matters here. GEN and the helpers I, D and L are written before the D and L calls that use
// them. The decoder text is appended last, after everything the generated part defines.
std::string LuaDissector(const CDataSetManager& manager, const std::string& version, const std::string& origin) {
    std::string out;
    out += "-- Wireshark dissector for the Zel upstream protocol, written by vardeko-cli " + version + "\n";
    out += "-- from the protocol's built-in part and " + origin + ".\n";
    out +=
        "--\n"
        "-- Use: wireshark -X lua_script:zel.lua capture.pcapng (or tshark), or copy it into the personal\n"
        "-- Lua plugins folder (~/.local/lib/wireshark/plugins/). It decodes the capture files Vardeko\n"
        "-- writes (exported PDUs for the dissector \"zel\") and, as a heuristic dissector, TCP and UDP\n"
        "-- traffic that carries frames. Filter fields: zel.afn, zel.di, zel.terminal, zel.area,\n"
        "-- zel.address, zel.msa, zel.control.*, zel.seq.*, zel.da, zel.da.points, zel.item.name,\n"
        "-- zel.item.value, zel.item.meaning, zel.cs, zel.cs.ok, zel.pw, zel.tp.\n"
        "--\n"
        "-- Written anew by 'vardeko-cli dissector --lua' whenever the catalogue changes: edit the\n"
        "-- catalogue, not this file.\n\n";

    out += "local GEN = { sets = {}, special = {}, lists = {} }\n\n";
    out += "-- Function codes by PRM, AFN names, write results, data densities.\n";
    out += "GEN.fun = { [0] = {}, [1] = {} }\n";
    // Tries the function codes 0 to 15 for both PRM values. A code whose lookup returns null gets
    // no entry in the Lua table.
    for (int prm = 0; prm <= 1; ++prm)
        for (int fun = 0; fun < 16; ++fun)
            if (const wchar_t* name = ZelFrame::GetFunName(prm, fun))
                out += "GEN.fun[" + Int(prm) + "][" + Int(fun) + "] = " + Quote(name) + "\n";
    out += "GEN.afn = {}\n";
    for (int afn = 0; afn < 256; ++afn)
        if (const wchar_t* name = ZelFrame::GetAfnName(static_cast<std::uint8_t>(afn)))
            out += "GEN.afn[" + Int(afn) + "] = " + Quote(name) + "\n";
    // The tables end where the names repeat the texts of any other code.
    const tstring unknownError = CFrameParser::GetErrorName(-1);
    const tstring otherDensity = CFrameParser::GetDataMName(-1);
    out += "GEN.errors = {}\n";
    // Stops at the first code whose text equals the text for -1, so the table runs from 0 upward
    // without gaps and holds at most 256 codes. For example, if code 5 already gives the unknown
    // text, only codes 0 to 4 are written.
    for (int code = 0; code < 256 && CFrameParser::GetErrorName(code) != unknownError; ++code)
        out += "GEN.errors[" + Int(code) + "] = " + Quote(CFrameParser::GetErrorName(code)) + "\n";
    // The fallback text is written as its own entry, for codes past the end of the table.
    out += "GEN.unknown_error = " + Quote(unknownError) + "\n";
    out += "GEN.density = {}\n";
    for (int code = 0; code < 256 && CFrameParser::GetDataMName(code) != otherDensity; ++code)
        out += "GEN.density[" + Int(code) + "] = " + Quote(CFrameParser::GetDataMName(code)) + "\n";
    out += "GEN.density_other = " + Quote(otherDensity) + "\n\n";

    // Because of the nil test in L, the first name given to a list value wins. A duplicate value
    // later in the catalogue does not replace it.
    out +=
        "-- The catalogue. I(name, unit, type, bits, size given in bits, decimals, list, byte order,\n"
        "-- data reference, group name, sub-items); D(map, DI, name, items); L(list, value, name).\n"
        "local function I(name, dim, type, bits, isbit, dec, list, endian, ref, gname, subs)\n"
        "    return { name = name, dim = dim, type = type, bits = bits, isbit = isbit, dec = dec, list = list,\n"
        "        endian = endian, ref = ref, gname = gname, subs = subs or {} }\n"
        "end\n"
        "local function D(map, di, name, items)\n"
        "    map[di] = { name = name, items = items }\n"
        "end\n"
        "local function L(list, value, name)\n"
        "    local entries = GEN.lists[list]\n"
        "    if entries == nil then\n"
        "        entries = {}\n"
        "        GEN.lists[list] = entries\n"
        "    end\n"
        "    if entries[value] == nil then\n"
        "        entries[value] = name\n"
        "    end\n"
        "end\n\n";
    // Regular data sets and relay data sets go into separate Lua tables, so the same DI can appear
    // in both without one overwriting the other.
    AppendDataSets(out, "GEN.sets", manager.m_mapDataSet);
    out += "\n-- Relay data.\n";
    AppendDataSets(out, "GEN.special", manager.m_mapSpecialDataSet);
    out += "\n-- Enumeration lists.\n";
    // Writes one L call per list entry. The entry's value is quoted, so list keys in Lua are
    // strings, not numbers.
    for (const auto& [id, list] : manager.m_mapDataList)
        for (const ListItem& entry : list.m_vecItems)
            out += "L(" + Int(id) + ", " + Quote(entry.m_strValue) + ", " + Quote(entry.m_strName) + ")\n";
    out += "\n";
    out += kLuaDissectorEngine;
    return out;
}
