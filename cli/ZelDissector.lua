-- The dissector proper. It reads the tables written above it (GEN): the name tables of the link
-- fields and the catalogue (data sets, their items, the enumeration lists), and decodes a frame the
-- way the master station's frame parser does: the link fields, then the application data by
-- direction and AFN, unit by unit, each item's value by its type, then password, time label,
-- checksum and end byte.

local zel = Proto("zel", "Zel upstream protocol")

local DIR_TEXT = { [0] = "master station to terminal", [1] = "terminal to master station" }

-- Labels of the description that the catalogue does not give.
local T = {
    data = "数据",
    start_time = "起始时间",
    end_time = "结束时间",
    density = "时间密度",
    data_time = "数据时间",
    occur_time = "发生时间",
    all_confirmed = "全部肯定",
    all_denied = "全部否定",
    param_change = "参数变更事件",
    changed_di = "数据标识DI",
    group_count = "数据组数（n×m）",
    record = "任务数据",
    point = "信息点",
    self_describing = "自描述方式",
    task_defined = "任务定义方式",
    not_configured = "未配置",
    no_catalogue = "未绑定配置",
    no_items = "没有数据体",
    no_data = "没有数据",
}
local WEEKDAYS = { [0] = "星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六" }

local DI_NAMES = {}
for di, set in pairs(GEN.sets) do
    DI_NAMES[di] = set.name
end

local F = {
    start = ProtoField.uint8("zel.start", "Start", base.HEX),
    length = ProtoField.uint16("zel.length", "Length", base.DEC),
    length_again = ProtoField.uint16("zel.length_again", "Length again", base.DEC),
    control = ProtoField.uint8("zel.control", "Control field", base.HEX),
    fun = ProtoField.uint8("zel.control.fun", "Function code", base.DEC, nil, 0x0F),
    fcv = ProtoField.uint8("zel.control.fcv", "FCV", base.DEC, nil, 0x10),
    fcb = ProtoField.uint8("zel.control.fcb", "FCB (downlink) / ACD (uplink)", base.DEC, nil, 0x20),
    prm = ProtoField.uint8("zel.control.prm", "PRM", base.DEC, nil, 0x40),
    dir = ProtoField.uint8("zel.control.dir", "DIR", base.DEC, DIR_TEXT, 0x80),
    area = ProtoField.string("zel.area", "Area code"),
    terminal = ProtoField.uint24("zel.terminal", "Terminal address", base.DEC),
    address = ProtoField.string("zel.address", "Address"),
    msa = ProtoField.uint8("zel.msa", "Master station address", base.DEC),
    afn = ProtoField.uint8("zel.afn", "AFN", base.HEX, GEN.afn),
    seq = ProtoField.uint8("zel.seq", "SEQ", base.HEX),
    seq_number = ProtoField.uint8("zel.seq.number", "Sequence number", base.DEC, nil, 0x0F),
    con = ProtoField.uint8("zel.seq.con", "CON", base.DEC, nil, 0x10),
    fin = ProtoField.uint8("zel.seq.fin", "FIN", base.DEC, nil, 0x20),
    fir = ProtoField.uint8("zel.seq.fir", "FIR", base.DEC, nil, 0x40),
    tpv = ProtoField.uint8("zel.seq.tpv", "TpV", base.DEC, nil, 0x80),
    unit = ProtoField.none("zel.unit", "Data unit"),
    da = ProtoField.uint16("zel.da", "DA", base.HEX),
    points = ProtoField.string("zel.da.points", "Points"),
    di = ProtoField.uint32("zel.di", "DI", base.HEX, DI_NAMES),
    item = ProtoField.none("zel.item", "Item"),
    name = ProtoField.string("zel.item.name", "Name"),
    value = ProtoField.string("zel.item.value", "Value"),
    meaning = ProtoField.string("zel.item.meaning", "Meaning"),
    raw = ProtoField.bytes("zel.item.raw", "Bytes", base.SPACE),
    record = ProtoField.uint32("zel.record", "Record", base.DEC),
    pw = ProtoField.bytes("zel.pw", "Password", base.SPACE),
    tp = ProtoField.bytes("zel.tp", "Time label", base.SPACE),
    tp_time = ProtoField.string("zel.tp.time", "Send time"),
    tp_delay = ProtoField.uint8("zel.tp.delay", "Allowed delay (minutes)", base.DEC),
    data = ProtoField.bytes("zel.data", "Undescribed data", base.SPACE),
    cs = ProtoField.uint8("zel.cs", "Checksum", base.HEX),
    cs_ok = ProtoField.bool("zel.cs.ok", "Checksum correct"),
    stop = ProtoField.uint8("zel.end", "End", base.HEX),
}
local field_list = {}
for _, f in pairs(F) do
    field_list[#field_list + 1] = f
end
zel.fields = field_list

local E = {
    checksum = ProtoExpert.new("zel.cs.bad", "Checksum wrong", expert.group.CHECKSUM, expert.severity.ERROR),
    stop = ProtoExpert.new("zel.end.bad", "End byte is not 16", expert.group.MALFORMED, expert.severity.ERROR),
    start = ProtoExpert.new("zel.start.bad", "Start bytes are not 68", expert.group.MALFORMED, expert.severity.ERROR),
    lengths = ProtoExpert.new("zel.length.bad", "Length fields disagree or do not fit",
        expert.group.MALFORMED, expert.severity.ERROR),
    short = ProtoExpert.new("zel.short", "Frame shorter than its length field",
        expert.group.MALFORMED, expert.severity.ERROR),
    undecoded = ProtoExpert.new("zel.undecoded", "Link fields do not decode",
        expert.group.MALFORMED, expert.severity.ERROR),
    unreadable = ProtoExpert.new("zel.item.unreadable", "Value does not read as its type",
        expert.group.MALFORMED, expert.severity.WARN),
    data_short = ProtoExpert.new("zel.item.short", "Fewer bytes than the item needs",
        expert.group.MALFORMED, expert.severity.WARN),
    unknown_di = ProtoExpert.new("zel.di.unknown", "Data identifier not in the catalogue",
        expert.group.UNDECODED, expert.severity.NOTE),
    leftover = ProtoExpert.new("zel.data.left", "Bytes the catalogue does not account for",
        expert.group.UNDECODED, expert.severity.NOTE),
}
zel.experts = { E.checksum, E.stop, E.start, E.lengths, E.short, E.undecoded, E.unreadable, E.data_short,
    E.unknown_di, E.leftover }

-- ---- Bytes ----------------------------------------------------------------------------------

local band, bor, rshift, lshift = bit32.band, bit32.bor, bit32.rshift, bit32.lshift

-- The frame being dissected: its bytes as a Lua string, read with 0-based offsets, and its tvb.
local S, TVB

local function byte(pos)
    return S:byte(pos + 1)
end

local function bytes(pos, n)
    if n <= 0 then
        return {}
    end
    return { S:byte(pos + 1, pos + n) }
end

local function hex_of(list, sep)
    local out = {}
    for i = 1, #list do
        out[i] = string.format("%02X", list[i])
    end
    return table.concat(out, sep or " ")
end

local function range(pos, len)
    if len <= 0 then
        return nil
    end
    return TVB(pos, len)
end

-- A field on the tree, over bytes when there are any.
local function add(tree, field, pos, len, value)
    local r = range(pos, len)
    if r then
        if value ~= nil then
            return tree:add(field, r, value)
        end
        return tree:add(field, r)
    end
    if value == nil then
        return tree:add(field)
    end
    return tree:add(field, value)
end

-- Latin-1 characters (a text field holds one character per byte) as UTF-8.
local function latin1(list)
    local out = {}
    for i = 1, #list do
        local b = list[i]
        if b < 0x80 then
            out[i] = string.char(b)
        else
            out[i] = string.char(0xC0 + rshift(b, 6), 0x80 + band(b, 0x3F))
        end
    end
    return table.concat(out)
end

local function decimal_nibbles(b)
    return rshift(b, 4) <= 9 and band(b, 0x0F) <= 9
end

local function trunc(x)
    if x >= 0 then
        return math.floor(x)
    end
    return math.ceil(x)
end

-- printf's "%0*.0f": zero-padded to `width`, a minus sign inside it.
local function zero_padded(value, width)
    local digits = string.format("%.0f", math.abs(value))
    local sign = value < 0 and "-" or ""
    local pad = width - #digits - #sign
    if pad > 0 then
        digits = string.rep("0", pad) .. digits
    end
    return sign .. digits
end

-- ---- Values by type -------------------------------------------------------------------------
-- Each decoder takes the item and the bytes given to its value (a list) and answers whether they
-- make a value, and its text.

local function decode_bcd(b, size, decimals, kind, endian)
    -- kind: 0 unsigned, 1 sign nibble, 2 sign byte, 3 sign bit, 4 hex digits
    if size < 1 or size > 65535 or #b < size then
        return false
    end
    local allow_hex = kind == 4
    if not allow_hex then
        for i = 1, size do
            if not decimal_nibbles(b[i]) then
                return false
            end
        end
    end
    local msb = endian ~= 0 and size or 1
    local top = b[msb]
    if kind == 1 then
        local limit
        if band(top, 0x10) ~= 0 then
            limit = allow_hex and 0x1F or 0x19
        else
            limit = allow_hex and 0x0F or 0x09
        end
        if top > limit then
            return false
        end
    end
    if kind == 2 and top > 1 then
        return false
    end
    local negative = false
    local digits = {}
    for i = 1, size do
        digits[i] = b[i]
    end
    if kind == 1 then
        negative = band(top, 0x10) ~= 0
    elseif kind == 2 then
        negative = top == 1
    elseif kind == 3 then
        negative = band(top, 0x80) ~= 0
        digits[msb] = band(top, 0x7F)
    end
    local hex = {}
    for i = 1, size do
        local at = endian ~= 0 and (size + 1 - i) or i
        hex[i] = string.format("%02X", digits[at])
    end
    hex = table.concat(hex)
    if kind == 4 then
        local text = {}
        for i = 1, size do
            local at = endian ~= 0 and (size + 1 - i) or i
            text[i] = string.format("%02X", b[at])
        end
        text = table.concat(text)
        if decimals > 0 and decimals < #text then
            text = text:sub(1, #text - decimals) .. "." .. text:sub(#text - decimals + 1)
        end
        return true, text
    end
    local skip = (kind == 1 and 1) or (kind == 2 and 2) or 0
    local value = 0.0
    for i = skip + 1, #hex do
        local d = tonumber(hex:sub(i, i), 10)
        value = value * 10.0 + (d or 0)
    end
    if decimals > 0 then
        value = value / 10 ^ decimals
    end
    if negative then
        value = -value
    end
    if decimals >= 1 then
        if decimals > 99 then
            return true, "invalid data"
        end
        return true, string.format("%." .. decimals .. "f", value)
    end
    if decimals < 0 then
        return true, "invalid data"
    end
    local count = size * 2 - skip
    local whole = trunc(value)
    if whole == 0 then
        whole = 0
    end
    return true, zero_padded(whole, math.max(count, 0))
end

local function bin_value(b, bits, signed, endian)
    if bits <= 0 or bits > 32 then
        return nil
    end
    local size = math.floor((bits + 7) / 8)
    if #b < size then
        return nil
    end
    local msb = endian ~= 0 and size or 1
    local negative = false
    local value = 0
    for i = 1, size do
        local at = endian ~= 0 and (size + 1 - i) or i
        local v = b[at]
        if signed and at == msb and v >= 0x80 then
            negative = true
            v = v - 0x80
        end
        value = value * 256 + v
    end
    if value > 2 ^ bits - 1 then
        return nil
    end
    return value, negative
end

local function decode_bin(b, bits, kind, endian)
    -- kind: 0 decimal, 1 hex, 2 binary digits, 3 sign and magnitude
    local value, negative = bin_value(b, bits, kind == 3, endian)
    if value == nil then
        return false
    end
    if kind == 0 then
        return true, string.format("%d", value)
    elseif kind == 1 then
        if bits < 8 then
            return true, string.format("%02X", value % 256)
        end
        return true, string.format("%0" .. (2 * math.floor(bits / 8)) .. "X", value)
    elseif kind == 3 then
        return true, (negative and "-" or "") .. string.format("%d", value)
    end
    local out = {}
    for bit = bits - 1, 0, -1 do
        out[#out + 1] = (math.floor(value / 2 ^ bit) % 2 == 1) and "1" or "0"
    end
    return true, table.concat(out)
end

-- Time layouts: byte length, the fields from the largest unit to the smallest, the text format.
local TIME = {
    time6 = { 6, { "Y", "M", "D", "h", "m", "s" }, "20%02x-%02x-%02x %02x:%02x:%02x" },
    time5 = { 5, { "Y", "M", "D", "h", "m" }, "20%02x-%02x-%02x %02x:%02x" },
    time4 = { 4, { "M", "D", "h", "m" }, "%02x-%02x %02x:%02x" },
    time3 = { 3, { "h", "m", "s" }, "%02x:%02x:%02x" },
    time2 = { 2, { "h", "m" }, "%02x:%02x" },
    time1 = { 1, { "Y" }, "20%02x" },
    date5 = { 5, { "M", "D", "h", "m", "s" }, "%02x-%02x %02x:%02x:%02x" },
    date4 = { 4, { "Y", "M", "D", "W" }, "20%02x-%02x-%02x %s" },
    date3 = { 3, { "Y", "M", "D" }, "20%02x-%02x-%02x" },
    date1 = { 1, { "D" }, "%02x" },
    mon1 = { 1, { "M" }, "%02x" },
    sec2 = { 2, { "m", "s" }, "%02x:%02x" },
    sec4 = { 4, { "D", "h", "m", "s" }, "%02x %02x:%02x:%02x" },
    year6 = { 6, { "C", "Y", "M", "D", "h", "m" }, "%02x%02x-%02x-%02x %02x:%02x" },
    mon2 = { 2, { "M", "D" }, "%02x-%02x" },
}
local MONTH_DAYS = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 }

local function feb_days(year)
    if (year % 4 == 0 and year % 100 ~= 0) or year % 400 == 0 then
        return 29
    end
    return 28
end

local function decode_time(b, name, endian)
    local layout = TIME[name]
    local count = layout[1]
    if #b < count then
        return false
    end
    local raw, value = {}, {}
    for i = 1, count do
        local index = (name == "year6") and (i - 1) or (count - i)
        if endian == 0 then
            index = count - 1 - index
        end
        local v = b[index + 1]
        if not decimal_nibbles(v) then
            return false
        end
        raw[i] = v
        value[layout[2][i]] = rshift(v, 4) * 10 + band(v, 0x0F)
    end
    if (value.h or 0) > 24 or (value.m or 0) > 60 or (value.s or 0) > 60 or (value.W or 0) > 6 then
        return false
    end
    if name == "mon2" then
        if value.M > 12 or value.D > 31 then
            return false
        end
    else
        if value.M and (value.M < 1 or value.M > 12) then
            return false
        end
        if value.D then
            local days = 31
            if value.M then
                days = MONTH_DAYS[value.M]
                if value.M == 2 then
                    if value.C then
                        days = feb_days(value.C * 100 + value.Y)
                    elseif value.Y then
                        days = feb_days(2000 + value.Y)
                    else
                        days = 29
                    end
                end
            end
            if value.D < 1 or value.D > days then
                return false
            end
        end
    end
    if name == "date4" then
        return true, string.format(layout[3], raw[1], raw[2], raw[3], WEEKDAYS[value.W])
    end
    return true, string.format(layout[3], raw[1], raw[2], raw[3], raw[4], raw[5], raw[6])
end

local function points_text(da)
    if da == 0 then
        return "0"
    end
    if da == 0xFFFF then
        return "All"
    end
    local da1, da2 = da % 256, math.floor(da / 256)
    local out = {}
    for i = 0, 7 do
        if math.floor(da1 / 2 ^ i) % 2 == 1 then
            out[#out + 1] = string.format("%d", da2 * 8 - 7 + i)
        end
    end
    return table.concat(out, ",")
end

local function decode_text(b, size, endian)
    if #b < size or size > 65535 then
        return false
    end
    local chars, started = {}, false
    for i = 1, size do
        local v = b[endian ~= 0 and i or (size + 1 - i)]
        if started or v ~= 0 then
            started = true
            chars[#chars + 1] = v
        end
    end
    return true, latin1(chars)
end

local BCD_KIND = { bcd = 0, bcds = 1, bcd0s = 2, bcdf = 3, bcdh = 4 }
local BIN_KIND = { dec = 0, hex = 1, bin = 2, decf = 3 }

-- The value of `item` from the bytes `b` given to it (bit: the field at bit `bitpos`).
local function decode(item, b, bitpos)
    local t = item.type
    local size = math.floor((item.bits + 7) / 8)
    if item.bits < 0 then
        size = 0
    end
    if t == "bit" then
        local width = item.bits
        local whole = math.floor((bitpos or 0) / 8)
        local offset = (bitpos or 0) - 8 * whole
        local held = {}
        for i = whole + 1, #b do
            held[#held + 1] = b[i]
        end
        if width <= 0 or width > 32 or 8 * #held < offset + width then
            return false, nil, hex_of(held)
        end
        local value = 0
        for j = 0, width - 1 do
            local k = offset + j
            if band(rshift(held[math.floor(k / 8) + 1], k % 8), 1) == 1 then
                value = value + 2 ^ j
            end
        end
        return true, string.format("%d", value), hex_of(held)
    end
    -- Other codecs given a bit position (a bit group's sub-item of another type) take it as a
    -- number of leading bytes to skip.
    if bitpos and bitpos > 0 and bitpos < #b then
        local rest = {}
        for i = bitpos + 1, #b do
            rest[#rest + 1] = b[i]
        end
        b = rest
    end
    local endian = item.endian
    if BCD_KIND[t] then
        if #b < size then
            return false
        end
        local given = {}
        for i = 1, size do
            given[i] = b[i]
        end
        return decode_bcd(given, size, item.dec, BCD_KIND[t], endian)
    elseif BIN_KIND[t] then
        return decode_bin(b, item.bits, BIN_KIND[t], endian)
    elseif TIME[t] then
        return decode_time(b, t, endian)
    elseif t == "string" then
        return decode_text(b, size, endian)
    elseif t == "taddr" then
        if #b < 6 then
            return false
        end
        local area = {}
        for i = 1, 3 do
            area[i] = b[i]
            if not decimal_nibbles(b[i]) then
                return false
            end
        end
        local digits = 0
        for i = 1, 3 do
            local v = area[endian ~= 0 and (4 - i) or i]
            digits = digits * 100 + rshift(v, 4) * 10 + band(v, 0x0F)
        end
        local terminal = bin_value({ b[4], b[5], b[6] }, 24, false, endian)
        return true, string.format("%06d%06d", digits, terminal)
    elseif t == "da" then
        if #b < 2 then
            return false
        end
        local da = endian ~= 0 and (b[1] + 256 * b[2]) or (b[2] + 256 * b[1])
        return true, points_text(da)
    elseif t == "comm" then
        if #b < size then
            return false
        end
        local given = {}
        for i = 1, (size > 0 and size or #b) do
            given[i] = b[i]
        end
        return true, hex_of(given)
    elseif t == "channel" then
        if #b < 8 then
            return false
        end
        local all_decimal = true
        for i = 1, 8 do
            all_decimal = all_decimal and decimal_nibbles(b[i])
        end
        if all_decimal then
            return decode_text({ b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8] }, 8, endian)
        end
        local f = {}
        for i = 1, 6 do
            f[i] = endian ~= 0 and b[7 - i] or b[2 + i]
        end
        return true, string.format("%d.%d.%d.%d:%d", f[1], f[2], f[3], f[4], f[5] * 256 + f[6])
    elseif t == "ip" then
        if #b ~= 4 then
            return false
        end
        if endian ~= 0 then
            return true, string.format("%d.%d.%d.%d", b[4], b[3], b[2], b[1])
        end
        return true, string.format("%d.%d.%d.%d", b[1], b[2], b[3], b[4])
    end
    return false
end

-- ---- The description ------------------------------------------------------------------------

local MAX_REF_DEPTH = 8

-- A walk over the bytes of the application data: the cursor, the data references followed in
-- the current unit.
local W = {}

local function left()
    return W.stop - W.pos
end

local function take(n)
    local pos = W.pos
    W.pos = W.pos + n
    return pos
end

local function clear()
    W.pos = W.stop
end

local function item_label(item, index)
    local name = item.name
    if item.dim ~= "" then
        name = name .. "(" .. item.dim .. ")"
    end
    if index ~= nil then
        name = name .. index
    end
    return name
end

-- An item's node: its line, then its plain name (zel.item.name) and bytes beneath.
local function add_item(tree, pos, len, name, text)
    local ti = add(tree, F.item, pos, len)
    ti:set_text(text)
    add(ti, F.name, pos, len, name)
    return ti
end

-- One value: the line "label: value", the plain name, the value (zel.item.value, the text the
-- master station shows), a list's meaning, and the bytes.
local function add_value(tree, pos, len, name, label, value, meaning)
    local ti = add_item(tree, pos, len, name, label .. ": " .. value .. (meaning and (" (" .. meaning .. ")") or ""))
    add(ti, F.value, pos, len, value)
    if meaning then
        add(ti, F.meaning, pos, len, meaning)
    end
    if len > 0 then
        ti:add(F.raw, TVB(pos, len))
    end
    return ti
end

local function add_unreadable(tree, pos, len, name, label, expert_info, why)
    local ti = add_item(tree, pos, len, name, label .. ": " .. (why or "无效解析"))
    if len > 0 then
        ti:add(F.raw, TVB(pos, len))
    end
    ti:add_proto_expert_info(expert_info)
    return ti
end

local function list_name(list, text)
    local entries = GEN.lists[list]
    if entries and entries[text] then
        return entries[text]
    end
    return text
end

local parse_item_by_config

local function is_bit_group(item)
    if #item.subs == 0 then
        return false
    end
    for _, sub in ipairs(item.subs) do
        if sub.isbit ~= 1 then
            return false
        end
    end
    return true
end

local function hex_to_di(text)
    if #text == 0 or #text > 8 then
        return 0
    end
    local value = 0
    for i = 1, #text do
        local c = text:byte(i)
        local digit = (c <= 64) and (c - 48) or (c - 55)
        value = value * 16 + band(digit, 0x0F)
    end
    return value
end

local parse_data_set_item

local function parse_bit_group(tree, item)
    local label = item.gname ~= "" and item.gname or item.name
    local size = math.floor((item.bits + 7) / 8)
    if left() < size then
        add_unreadable(tree, W.pos, left(), label, label, E.data_short)
        return
    end
    local pos = take(size)
    local group = bytes(pos, size)
    local gt = add_item(tree, pos, size, label, label .. ": " .. hex_of(group))
    local position = 0
    local order = {}
    if item.endian ~= 0 then
        for i = 1, #item.subs do
            order[i] = item.subs[i]
        end
    else
        for i = #item.subs, 1, -1 do
            order[#order + 1] = item.subs[i]
        end
    end
    for _, sub in ipairs(order) do
        if #group * 8 < sub.bits then
            add_unreadable(gt, pos, size, sub.name, sub.name, E.data_short)
            group = {}
        else
            local ok, text, stream = decode(sub, group, position)
            if ok then
                if sub.list ~= -1 then
                    add_value(gt, pos, size, sub.name, sub.name, text, list_name(sub.list, text))
                else
                    add_value(gt, pos, size, sub.name, sub.name, text)
                end
            else
                add_unreadable(gt, pos, size, sub.name, sub.name, E.unreadable)
            end
        end
        position = position + sub.bits
    end
end

local function parse_counted(tree, item)
    local label = item_label(item)
    local size = math.floor((item.bits + 7) / 8)
    if left() < size then
        add_unreadable(tree, W.pos, left(), item.name, label, E.data_short)
        clear()
        return
    end
    local pos = take(size)
    local count = bin_value(bytes(pos, size), item.bits, false, 1)
    if count == nil then
        add_unreadable(tree, pos, left() + size, item.name, label, E.unreadable)
        clear()
        return
    end
    local ct = add_item(tree, pos, size, item.name, label .. ": " .. string.format("%d", count))
    if #item.subs == 1 and item.subs[1].bits == 0 then
        -- One block, the count its byte length.
        local sub = item.subs[1]
        if left() < count then
            add_unreadable(ct, W.pos, left(), sub.name, sub.name, E.data_short)
            clear()
            return
        end
        local bpos = take(count)
        local sized = {}
        for k, v in pairs(sub) do
            sized[k] = v
        end
        sized.bits = math.min(count, 0x0FFFFFFF) * 8
        local ok, text = decode(sized, bytes(bpos, count))
        if ok then
            if item.list ~= -1 then
                text = list_name(item.list, text)
            end
            add_value(ct, bpos, count, sub.name, item_label(sub), text)
        else
            add_unreadable(ct, bpos, count, sub.name, item_label(sub), E.unreadable)
        end
        return
    end
    local i = 0
    while i < count and left() > 0 do
        local before = left()
        for _, sub in ipairs(item.subs) do
            parse_data_set_item(ct, sub, i)
        end
        if left() == before then
            break
        end
        i = i + 1
    end
end

parse_data_set_item = function(tree, item, index)
    if left() <= 0 then
        return
    end
    if #item.subs > 0 then
        if item.bits < 1 then
            for _, sub in ipairs(item.subs) do
                parse_data_set_item(tree, sub, index)
            end
        elseif is_bit_group(item) then
            parse_bit_group(tree, item)
        else
            parse_counted(tree, item)
        end
        return
    end
    local label = item_label(item, index)
    local size = math.floor((item.bits + 7) / 8)
    if item.bits < 0 then
        size = 0
    end
    if left() < size then
        add_unreadable(tree, W.pos, left(), item.name, label, E.data_short,
            string.format("数据长度不匹配(长度要求:%d)", size))
        clear()
        return
    end
    local pos = take(size)
    local ok, text = decode(item, bytes(pos, size))
    local ti
    if ok then
        if item.list ~= -1 then
            text = list_name(item.list, text)
        end
        ti = add_value(tree, pos, size, item.name, label, text)
    else
        ti = add_unreadable(tree, pos, size, item.name, label, E.unreadable)
    end
    if item.ref == 1 then
        if not ok or W.depth >= MAX_REF_DEPTH then
            if left() > 0 then
                add(ti, F.data, W.pos, left())
            end
            clear()
        else
            W.depth = W.depth + 1
            parse_item_by_config(ti, hex_to_di(text), GEN.sets)
            W.depth = W.depth - 1
        end
    end
end

-- The DI line of a unit's data: its name, or why there is none.
local function add_di(tree, pos, di, note)
    local ti
    if pos then
        ti = tree:add(F.di, TVB(pos, 4), di)
    else
        ti = tree:add(F.di, di)
    end
    if note then
        ti:append_text(" (" .. note .. ")")
        ti:add_proto_expert_info(E.unknown_di)
    end
    return ti
end

local function add_leftover(tree)
    if left() > 0 then
        add(tree, F.data, W.pos, left()):add_proto_expert_info(E.leftover)
    end
    clear()
end

-- The data of one DI by the catalogue `sets` (the ordinary data sets, or the special ones for
-- relay data).
parse_item_by_config = function(tree, di, sets, dipos)
    local set = sets[di]
    if set == nil then
        add_di(tree, dipos, di, T.not_configured)
        add_leftover(tree)
        return
    end
    add_di(tree, dipos, di)
    if #set.items == 0 then
        if left() > 0 then
            add_leftover(tree)
        end
        return
    end
    for _, item in ipairs(set.items) do
        parse_data_set_item(tree, item, nil)
    end
end

local function parse_time(tree, label, name)
    local n = TIME[name][1]
    if left() < n then
        add_unreadable(tree, W.pos, left(), label, label, E.data_short, "时间错误")
        clear()
        return
    end
    local pos = take(n)
    -- The group time of a task record comes most significant field first.
    local endian = (name == "time5") and 0 or 1
    local ok, text = decode_time(bytes(pos, n), name, endian)
    if ok then
        add_value(tree, pos, n, label, label, text)
    else
        add_unreadable(tree, pos, n, label, label, E.unreadable, "时间错误")
    end
end

-- ---- Per-unit readers -----------------------------------------------------------------------

local function unit_confirm(tree, di, dipos, error_code)
    if GEN.sets[di] == nil then
        add_di(tree, dipos, di, error_code and T.no_catalogue or T.not_configured)
        add_leftover(tree)
        return
    end
    add_di(tree, dipos, di)
    if left() <= 0 then
        add_unreadable(tree, W.pos, 0, T.data, T.data, E.data_short, "无效数据")
        return
    end
    local pos = take(1)
    local result = byte(pos)
    local text
    if error_code then
        text = GEN.errors[result] or GEN.unknown_error
    else
        text = result == 0 and T.all_confirmed or T.all_denied
    end
    add_value(tree, pos, 1, T.data, T.data, text)
end

local function unit_empty(tree, di, dipos)
    if GEN.sets[di] == nil then
        add_di(tree, dipos, di, T.not_configured)
    else
        add_di(tree, dipos, di)
    end
end

local function unit_time_range(tree, di, dipos, density)
    if GEN.sets[di] == nil then
        add_di(tree, dipos, di, T.no_catalogue)
        add_leftover(tree)
        return
    end
    add_di(tree, dipos, di)
    if left() < (density and 13 or 12) then
        add_unreadable(tree, W.pos, left(), T.data, T.data, E.data_short, "无效数据")
        clear()
        return
    end
    for _, label in ipairs({ T.start_time, T.end_time }) do
        local pos = take(6)
        local ok, text = decode_time(bytes(pos, 6), "year6", 1)
        add_value(tree, pos, 6, label, label, ok and text or "invalid time")
    end
    if density then
        local pos = take(1)
        add_value(tree, pos, 1, T.density, T.density, GEN.density[byte(pos)] or GEN.density_other)
    end
end

local function unit_history(tree, di, dipos)
    local set = GEN.sets[di]
    if set == nil then
        add_di(tree, dipos, di, T.not_configured)
        add_leftover(tree)
        return
    end
    add_di(tree, dipos, di)
    if #set.items == 0 then
        add_leftover(tree)
        return
    end
    local i = 0
    while left() > 4 do
        local rt = tree:add(F.record, i)
        rt:set_text(T.data .. "[" .. i .. "]")
        for _, item in ipairs(set.items) do
            parse_data_set_item(rt, item, nil)
        end
        parse_time(rt, T.data_time, "year6")
        i = i + 1
    end
end

local function unit_config(tree, di, dipos)
    parse_item_by_config(tree, di, GEN.sets, dipos)
end

local function unit_relay(tree, di, dipos)
    parse_item_by_config(tree, di, GEN.special, dipos)
end

local PARAM_CHANGE_EVENT = 0xE2010014

local function param_change(tree, di, dipos)
    local ti = add_di(tree, dipos, di)
    ti:append_text(" (" .. T.param_change .. ")")
    parse_time(tree, T.occur_time, "time6")
    while left() >= 4 do
        local pos = take(4)
        local changed = bin_value(bytes(pos, 4), 32, false, 1)
        local text = string.format("%08X", changed)
        local set = GEN.sets[changed]
        if set then
            add_value(tree, pos, 4, set.name, set.name, text)
        else
            add_value(tree, pos, 4, T.changed_di, T.changed_di, text)
        end
    end
end

-- Opens a unit: its DA and points.
local function open_unit(tree, pos)
    local da = byte(pos) + 256 * byte(pos + 1)
    local ut = tree:add(F.unit, TVB(pos, 2))
    ut:add_le(F.da, TVB(pos, 2))
    ut:add(F.points, TVB(pos, 2), points_text(da))
    ut:set_text("Data unit, points " .. points_text(da))
    return ut
end

-- The walk every reader shares: the first unit's DA and DI are the frame's own, then DA, DI and
-- data while six bytes remain.
local function walk_units(tree, unit)
    local ut = open_unit(tree, 16)
    W.depth = 0
    local di = bin_value(bytes(18, 4), 32, false, 1)
    unit(ut, di, 18)
    W.dis[#W.dis + 1] = di
    while left() >= 6 do
        local pos = take(2)
        ut = open_unit(tree, pos)
        local dipos = take(4)
        di = bin_value(bytes(dipos, 4), 32, false, 1)
        W.depth = 0
        unit(ut, di, dipos)
        W.dis[#W.dis + 1] = di
    end
    if left() > 0 then
        add(tree, F.data, W.pos, left())
    end
end

-- Task data (AFN 12 answers).
local FIRST_TASK, LAST_TASK, TASK_BASE = 0xE0000301, 0xE00003FE, 0xE0000300

local function task_data(tree, di)
    local ut = open_unit(tree, 16)
    W.dis[#W.dis + 1] = di
    W.depth = 0
    if left() < 6 then
        add_leftover(ut)
        return
    end
    if di < FIRST_TASK or di > LAST_TASK then
        -- Relay task data: records of the special data set, each with its time.
        local set = GEN.special[di]
        if set == nil then
            add_di(ut, 18, di, T.not_configured)
            add_leftover(ut)
            return
        end
        add_di(ut, 18, di)
        local i = 0
        while left() > 6 do
            W.depth = 0
            local rt = ut:add(F.record, i)
            rt:set_text(T.record .. "[" .. i .. "]")
            for _, item in ipairs(set.items) do
                parse_data_set_item(rt, item, nil)
            end
            parse_time(rt, T.data_time, "year6")
            i = i + 1
        end
        return
    end
    local dt = add_di(ut, 18, di)
    if GEN.sets[di] == nil then
        dt:append_text(string.format(" (task %d)", di - TASK_BASE))
    end
    if byte(W.pos) ~= 0 then
        -- Records laid out by the task's parameters, which only the terminal's answer to a task
        -- parameter read says: shown as bytes.
        add(ut, F.data, W.pos, left())
        clear()
        return
    end
    local i = 0
    while left() > 6 do
        local rt = ut:add(F.record, i)
        rt:set_text(T.record .. "[" .. i .. "]")
        if left() > 3 then
            local mpos = take(1)
            rt:append_text(": " .. (byte(mpos) == 0 and T.self_describing or T.task_defined))
            local cpos = take(2)
            local groups = byte(cpos) + 256 * byte(cpos + 1)
            if groups > 256 then
                groups = byte(cpos) * byte(cpos + 1)
            end
            add_value(rt, cpos, 2, T.group_count, T.group_count, string.format("%d", groups))
            local g = 0
            while g < groups and left() > 6 do
                local gpos = take(2)
                local gt = open_unit(rt, gpos)
                local dipos = take(4)
                local gdi = bin_value(bytes(dipos, 4), 32, false, 1)
                W.depth = 0
                parse_item_by_config(gt, gdi, GEN.sets, dipos)
                W.dis[#W.dis + 1] = gdi
                parse_time(gt, T.data_time, "time5")
                g = g + 1
            end
        end
        parse_time(rt, T.data_time, "year6")
        i = i + 1
    end
end

-- The readers by direction and AFN.
local function application_data(tree, dir, afn, di)
    if dir == 1 and afn == 0x06 then
        walk_units(tree, function(t, d, p) unit_confirm(t, d, p, false) end)
    elseif dir == 1 and afn == 0x04 then
        walk_units(tree, function(t, d, p) unit_confirm(t, d, p, true) end)
    elseif dir == 0 and (afn == 0x0A or afn == 0x0C) then
        walk_units(tree, unit_empty)
    elseif dir == 0 and (afn == 0x0E or afn == 0x13) then
        walk_units(tree, function(t, d, p) unit_time_range(t, d, p, false) end)
    elseif dir == 0 and (afn == 0x0D or afn == 0x12) then
        walk_units(tree, function(t, d, p) unit_time_range(t, d, p, true) end)
    elseif afn == 0x0D then
        walk_units(tree, unit_history)
    elseif afn == 0x0E or afn == 0x13 then
        if di == PARAM_CHANGE_EVENT and GEN.sets[di] == nil then
            local ut = open_unit(tree, 16)
            W.dis[#W.dis + 1] = di
            param_change(ut, di, 18)
        else
            walk_units(tree, unit_config)
        end
    elseif afn == 0x12 then
        task_data(tree, di)
    elseif afn == 0x10 and dir == 1 then
        walk_units(tree, unit_relay)
    else
        walk_units(tree, unit_config)
    end
end

-- ---- The frame ------------------------------------------------------------------------------

local function dissect_frame(tvb, pinfo, tree)
    TVB = tvb
    S = tvb:raw()
    local n = #S
    local ft = tree:add(zel, tvb())
    if n < 8 then
        ft:add_proto_expert_info(E.short)
        return "short frame"
    end
    local length = byte(1) + 256 * byte(2)
    local again = byte(3) + 256 * byte(4)
    local st = ft:add(F.start, tvb(0, 1))
    if byte(0) ~= 0x68 or byte(5) ~= 0x68 then
        st:add_proto_expert_info(E.start)
    end
    local lt = ft:add_le(F.length, tvb(1, 2))
    ft:add_le(F.length_again, tvb(3, 2))
    ft:add(F.start, tvb(5, 1))
    if length ~= again then
        lt:add_proto_expert_info(E.lengths)
    end
    local whole = n >= length + 8
    if not whole then
        ft:add_proto_expert_info(E.short)
    end
    -- The link fields decode when 16 <= L <= the frame's length - 8.
    if n < 22 or length < 16 or length > n - 8 then
        ft:add_proto_expert_info(E.undecoded)
        ft:append_text(", link fields do not decode")
        return "frame that does not decode"
    end
    local c = byte(6)
    local prm = band(rshift(c, 6), 1)
    local fun = band(c, 0x0F)
    local dir = rshift(c, 7)
    local ct = ft:add(F.control, tvb(6, 1))
    ct:add(F.fun, tvb(6, 1)):append_text(" (" .. (GEN.fun[prm][fun] or "") .. ")")
    ct:add(F.fcv, tvb(6, 1))
    ct:add(F.fcb, tvb(6, 1))
    ct:add(F.prm, tvb(6, 1))
    ct:add(F.dir, tvb(6, 1))
    local area_ok = true
    for i = 7, 9 do
        area_ok = area_ok and decimal_nibbles(byte(i))
    end
    if not area_ok then
        ft:add_proto_expert_info(E.undecoded)
        ft:append_text(", area code is not BCD")
        return "frame that does not decode"
    end
    local area = string.format("%02X%02X%02X", byte(9), byte(8), byte(7))
    local terminal = byte(10) + 256 * byte(11) + 65536 * byte(12)
    local address = area .. string.format("%06d", terminal)
    ft:add(F.area, tvb(7, 3), area)
    ft:add_le(F.terminal, tvb(10, 3))
    ft:add(F.address, tvb(7, 6), address)
    ft:add(F.msa, tvb(13, 1))
    local afn = byte(14)
    ft:add(F.afn, tvb(14, 1))
    local seq = ft:add(F.seq, tvb(15, 1))
    seq:add(F.seq_number, tvb(15, 1))
    seq:add(F.con, tvb(15, 1))
    seq:add(F.fin, tvb(15, 1))
    seq:add(F.fir, tvb(15, 1))
    seq:add(F.tpv, tvb(15, 1))
    local tpv = rshift(byte(15), 7)

    -- The password and the time label close the user data of downlink writes and key agreements.
    local data_end = 6 + length -- one past the user data
    local pw_at, tp_at
    if dir == 0 and (afn == 0x04 or afn == 0x06) then
        local trailer = tpv == 1 and 21 or 16
        if length - 16 > trailer then
            pw_at = 22 + (length - 16 - trailer)
            if tpv == 1 then
                tp_at = pw_at + 16
            end
            data_end = pw_at
        end
    end
    local di = bin_value(bytes(18, 4), 32, false, 1)
    W = { pos = 22, stop = data_end, depth = 0, dis = {} }
    application_data(ft, dir, afn, di)
    if pw_at then
        ft:add(F.pw, tvb(pw_at, 16))
    end
    if tp_at then
        local tt = ft:add(F.tp, tvb(tp_at, 5))
        local ok, text = decode_time(bytes(tp_at, 4), "sec4", 1)
        tt:add(F.tp_time, tvb(tp_at, 4), ok and text or "invalid time")
        tt:add(F.tp_delay, tvb(tp_at + 4, 1))
    end
    if whole then
        local sum = 0
        for i = 6, 5 + length do
            sum = sum + byte(i)
        end
        sum = sum % 256
        local cs = ft:add(F.cs, tvb(6 + length, 1))
        cs:add(F.cs_ok, tvb(6 + length, 1), sum == byte(6 + length))
        if sum ~= byte(6 + length) then
            cs:append_text(string.format(" (computed %02X)", sum))
            cs:add_proto_expert_info(E.checksum)
        end
        local et = ft:add(F.stop, tvb(7 + length, 1))
        if byte(7 + length) ~= 0x16 then
            et:add_proto_expert_info(E.stop)
        end
    end
    local dis = {}
    for i, d in ipairs(W.dis) do
        dis[i] = string.format("%08X", d)
    end
    local summary = string.format("%s %s %s %s", dir == 1 and "T→M" or "M→T", GEN.afn[afn] or string.format(
        "AFN %02X", afn), address, table.concat(dis, ","))
    ft:append_text(", " .. summary)
    return summary
end

-- The length of the frame that starts at `offset`, when the bytes there start one (68 L L 68).
local function frame_start(tvb, offset)
    if tvb:len() - offset < 6 then
        return nil
    end
    if tvb(offset, 1):uint() ~= 0x68 or tvb(offset + 5, 1):uint() ~= 0x68 then
        return nil
    end
    local length = tvb(offset + 1, 2):le_uint()
    if length ~= tvb(offset + 3, 2):le_uint() then
        return nil
    end
    return length + 8
end

-- The packet whose Info column was last written, so that the frames of one packet that TCP
-- hands over in several calls are all listed there.
local info_packet = nil

-- One packet: one or more frames (a TCP segment, a datagram, an exported PDU).
function zel.dissector(tvb, pinfo, tree)
    local total = tvb:len()
    local offset = 0
    local summaries = {}
    while offset < total do
        local size = frame_start(tvb, offset)
        if size == nil then
            if total - offset < 6 and pinfo.can_desegment > 0 then
                pinfo.desegment_offset = offset
                pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
                offset = total
                break
            end
            if offset == 0 then
                -- A packet that was handed over as one frame (an exported PDU): what can be read
                -- of it is shown, with what is wrong.
                summaries[1] = dissect_frame(tvb, pinfo, tree)
            else
                -- Not a frame here: the rest is shown as bytes.
                tree:add(zel, tvb(offset)):add(F.data, tvb(offset))
            end
            offset = total
            break
        end
        if total - offset < size and pinfo.can_desegment > 0 then
            -- The rest of the frame is in the next segments: TCP puts them together. The bytes
            -- are claimed, so that no other dissector is tried on them.
            pinfo.desegment_offset = offset
            pinfo.desegment_len = size - (total - offset)
            offset = total
            break
        end
        local take_len = math.min(size, total - offset)
        summaries[#summaries + 1] = dissect_frame(tvb(offset, take_len):tvb(), pinfo, tree)
        offset = offset + take_len
    end
    if #summaries > 0 then
        pinfo.cols.protocol = "ZEL"
        local text = table.concat(summaries, "; ")
        if info_packet == pinfo.number then
            pinfo.cols.info:append("; " .. text)
        else
            pinfo.cols.info = text
        end
        info_packet = pinfo.number
    end
    return offset
end

-- TCP and UDP traffic from the field: a payload that starts a frame (68 L L 68, a length that
-- can decode, and, when the whole frame is there, its checksum and end byte) is taken, and the
-- rest of the conversation with it.
local function heuristic(tvb, pinfo, tree)
    local size = frame_start(tvb, 0)
    if size == nil or size < 24 then
        return false
    end
    if tvb:len() >= size then
        local sum = 0
        local raw = tvb:raw(6, size - 8)
        for i = 1, #raw do
            sum = sum + raw:byte(i)
        end
        if sum % 256 ~= tvb(size - 2, 1):uint() or tvb(size - 1, 1):uint() ~= 0x16 then
            return false
        end
    end
    pinfo.conversation = zel
    zel.dissector(tvb, pinfo, tree)
    return true
end

zel:register_heuristic("tcp", heuristic)
zel:register_heuristic("udp", heuristic)
-- "Decode As" offers the dissector for any TCP or UDP port.
pcall(function()
    DissectorTable.get("tcp.port"):add_for_decode_as(zel)
    DissectorTable.get("udp.port"):add_for_decode_as(zel)
end)
