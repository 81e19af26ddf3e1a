#pragma once
// The Wireshark dissector that vardeko-cli writes: a Lua script that names every field of a frame
// the way the master station describes it. Its first part is generated from the protocol's name
// tables and the catalogue (data sets, items, enumeration lists) as Lua tables; its second part,
// the decoder, is cli/ZelDissector.lua, built into the program.

#include <string>

class CDataSetManager;

/// The whole script for the catalogue in `manager`. `origin` says in its header where the
/// catalogue came from ("the catalogue of /home/me/vardeko").
std::string LuaDissector(const CDataSetManager& manager, const std::string& version, const std::string& origin);

/// `text` (UTF-8) as a Lua string literal: quotes, backslashes and control characters escaped.
std::string LuaQuote(const std::string& text);
