#pragma once
// The value codecs: each converts one protocol field between the bytes that travel in a frame and the
// text the workbench shows and edits. A codec never throws; a failed conversion clears its validity
// flag (IsValid) and GetString() then answers the codec's marker text.

#include <cstdint>

#include "platform/Bytes.h"
#include "platform/DateTime.h"

/// Base of every codec: the byte form, a validity flag and a byte-order flag (1 = least significant
/// byte first, the order the protocol transmits numbers; 0 = every multi-byte field reversed).
class CBaseDataType {
public:
    CBaseDataType() = default;
    explicit CBaseDataType(const bstring& data) : m_data(data) {}
    CBaseDataType(const CBaseDataType&) = default;
    CBaseDataType& operator=(const CBaseDataType&) = default;
    virtual ~CBaseDataType();

    /// Sets the byte order, then reads `text` (SetString).
    virtual void SetEndian(tstring text, int endian);
    /// Sets the byte order, then decodes `data` (SetData(data, 0)).
    virtual void SetEndian(bstring data, int endian);
    /// Sets the byte order and re-encodes the held value.
    virtual void SetEndian(int endian);
    /// Initial value from a catalogue default text; SetString unless a codec says otherwise.
    virtual void SetDefault(tstring text);
    /// Drops `skip` leading bytes when 0 < skip < length, then decodes the codec's size in bytes;
    /// too few bytes leave bytes and value alone and clear the validity flag.
    virtual void SetData(bstring data, int skip) = 0;
    /// A copy of the byte form, whatever the validity.
    virtual bstring GetData() const = 0;
    /// The byte form as "68 01 A0" in stored order.
    virtual tstring GetDataStream() const = 0;
    /// The text form, or the codec's marker text when invalid.
    virtual tstring GetString() const = 0;
    virtual void SetString(tstring text) = 0;

    /// 1 when the byte form and the value agree and are in range, 0 after a failed conversion.
    int IsValid() const { return m_bValid; }
    int GetSize() const { return static_cast<int>(m_data.size()); }
    int GetEndian() const { return m_iEndian; }

protected:
    virtual void Value2Bstring() = 0;
    virtual void Bstring2Value() = 0;

    /// The common SetData: skip rule, size test, cut to `size` bytes, decode.
    void LoadBytes(const bstring& data, int skip, int size);
    /// `data` without its first `skip` bytes when 0 < skip < length, otherwise whole.
    static bstring SkipBytes(const bstring& data, int skip);

    int m_bValid = 1;
    int m_iEndian = 1;
    bstring m_data;
};

/// Packed BCD numbers (two decimal digits per byte) with implied decimals and three sign conventions.
class CBcd : public CBaseDataType {
public:
    enum BcdType : int {
        BCD_UNSIGNED = 0,     // 2 x size digits, no sign
        BCD_SIGN_NIBBLE = 1,  // 2 x size - 1 digits, sign in bit 4 of the most significant byte
        BCD_SIGN_BYTE = 2,    // 2 x size - 2 digits, most significant byte 0x00 or 0x01
        BCD_SIGN_BIT = 3,     // 2 x size digits, sign in bit 7 of the most significant byte
        BCD_HEX = 4           // 2 x size digits, shown and entered as hexadecimal
    };

    CBcd();
    CBcd(double value, int size, int decimals, BcdType type, int allowHex = 0);
    CBcd(int value, int size, int decimals, BcdType type, int allowHex = 0);
    CBcd(bstring data, int size, int decimals, BcdType type, int allowHex = 0);
    CBcd(tstring text, int size, int decimals, BcdType type, int allowHex = 0);

    void InitBcdBase(int size, int decimals, BcdType type);
    void InitBcdBase(double value, int size, int decimals, BcdType type);
    void InitBcdBase(bstring data, int size, int decimals, BcdType type);

    void SetData(bstring data, int skip) override;
    /// Sets the value and encodes it.
    void SetData(double value);
    /// Sets the value, encodes it and answers the byte form.
    bstring GetString(double value);
    void SetString(tstring text) override;
    tstring GetString() const override;
    bstring GetData() const override;
    tstring GetDataStream() const override;
    using CBaseDataType::SetEndian;
    /// A BCD_HEX field's bytes are its value (hex digits have no number), so they are reversed
    /// rather than re-encoded from the number; the other types re-encode.
    void SetEndian(int endian) override;

    /// hexForm != 0: the bytes as hex, most significant first, with the decimal point inserted.
    tstring GetStringValue(int hexForm) const;
    double GetDoubleValue() const { return m_dValue; }
    double GetDoubleValue(bstring data);
    /// The value truncated toward zero (saturated to the int range).
    int GetIntValue() const;
    int GetIntValue(bstring data);
    void SetAllowHex(int allow) { m_bAllowHex = allow; }

    /// (b >> 4) * 10 + (b & 0x0F), nibbles unchecked: 0xAB gives 111.
    static unsigned char Bcd2Byte(unsigned char b);
    /// The two lowest decimal digits of b as one BCD byte: 123 gives 0x23.
    static unsigned char Byte2Bcd(unsigned char b);

protected:
    void Value2Bstring() override;
    void Bstring2Value() override;

private:
    int ValueIsValid(double value) const;
    int BstringIsValid() const;
    int StringIsValid(const tstring& text) const;
    int StringIsNumber(const tstring& text) const;
    tstring TrimZeroAndDot(double magnitude) const;
    void String2Bstring(const tstring& text);
    int DigitCount() const;
    bool MostSignificantIndex(std::size_t& index) const;

    int m_bAllowHex = 0;
    int m_iSize = 1;
    BcdType m_type = BCD_UNSIGNED;
    int m_bNegative = 0;
    int m_iDecimal = 0;
    double m_dValue = 0.0;
};

/// Unsigned integers of 1 to 32 bits shown as decimal, hex, binary digits or sign-magnitude decimal.
class CBin : public CBaseDataType {
public:
    enum BinType : int {
        BIN_DEC = 0,    // unsigned decimal
        BIN_HEX = 1,    // upper-case hexadecimal
        BIN_BIN = 2,    // exactly m_iBits binary digits
        BIN_SIGNED = 3  // sign-magnitude: bit 7 of the most significant byte is the sign
    };

    CBin();
    /// Parameters only: empty byte form, valid.
    CBin(int bits, BinType type);
    CBin(unsigned long value, int bits, BinType type);
    CBin(bstring data, int bits, BinType type);
    CBin(tstring text, int bits, BinType type);

    void SetData(bstring data, int skip) override;
    /// Sign and magnitude of v, then encode.
    void SetData(int v);
    void SetString(tstring text) override;
    tstring GetString() const override;
    bstring GetData() const override;
    tstring GetDataStream() const override;

    std::uint8_t GetByteValue() const { return static_cast<std::uint8_t>(m_dwValue); }
    std::uint16_t GetWordValue() const { return static_cast<std::uint16_t>(m_dwValue); }
    std::uint32_t GetDWordValue() const { return m_dwValue; }
    /// Sets or clears one bit of the magnitude (0 <= bit < m_iBits) and encodes; other bits ignored.
    void SetBitValue(int bit, int value);
    /// 1 with `value` = the bit, or 0 with `value` = 0 when the bit number is out of range.
    int GetBitValue(int bit, int& value) const;

protected:
    void Value2Bstring() override;
    void Bstring2Value() override;

private:
    int ValueIsValid() const;
    int BstringIsValid() const;
    int StringIsValid(const tstring& text) const;
    int ByteCount() const;

    BinType m_type = BIN_DEC;
    int m_iBits = 1;
    std::uint32_t m_dwValue = 0;
    std::uint8_t m_bNegative = 0;
};

/// A bit field starting at any bit of a byte string (bit k is bit k % 8 of byte k / 8).
class CBit : public CBaseDataType {
public:
    CBit();
    CBit(bstring data, int width, int offset);
    CBit(tstring text, int width);

    /// The second argument counts bits: whole bytes of it are dropped, the rest is the field offset.
    void SetData(bstring data, int bitOffset) override;
    void SetString(tstring text) override;
    /// "%d" of the value; no marker, an invalid field still shows its value.
    tstring GetString() const override;
    bstring GetData() const override;
    tstring GetDataStream() const override;

    int GetValue() const { return m_iValue; }
    void SetBitValue(int bit, int value);
    int GetBitValue(int bit, int& value) const;

protected:
    void Value2Bstring() override;
    void Bstring2Value() override;

private:
    int BstringIsValid() const;
    int TstringIsValid(const tstring& text) const;

    int m_iValue = 0;
    int m_iWidth = 1;
    int m_iOffset = 0;
};

/// The protocol's fifteen compact time layouts (one byte per calendar field, BCD as a rule).
class CLTime : public CBaseDataType {
public:
    enum TimeType : int {
        TIME_YMDHMS = 0,   // "time6": ss mm hh DD MM YY
        TIME_YMDHM = 1,    // "time5": mm hh DD MM YY
        TIME_MDHM = 2,     // "time4": mm hh DD MM
        TIME_HMS = 3,      // "time3": ss mm hh
        TIME_HM = 4,       // "time2": mm hh
        TIME_Y = 5,        // "time1": YY
        TIME_MDHMS = 6,    // "date5": ss mm hh DD MM
        TIME_YMDW = 7,     // "date4": WW DD MM YY
        TIME_YMD = 8,      // "date3": DD MM YY
        TIME_D = 9,        // "date1": DD
        TIME_M = 10,       // "mon1": MM
        TIME_MS = 11,      // "sec2": ss mm
        TIME_DHMS = 12,    // "sec4": ss mm hh DD
        TIME_CYMDHM = 13,  // "year6": CC YY MM DD hh mm (most significant first)
        TIME_MD = 14       // "mon2": DD MM
    };

    CLTime(tstring text, TimeType type, int bcd);
    CLTime(bstring data, TimeType type, int bcd);
    CLTime(const CDateTime& t, TimeType type, int bcd);
    /// The current time in the layout; the default is a BCD time stamp of six bytes.
    CLTime(TimeType type = TIME_YMDHMS, int bcd = 1);

    /// Byte length of a layout; 0 for a value outside the fifteen layouts.
    static int GetTimeTypeLen(TimeType type);

    CDateTime GetTime() const { return m_time; }
    void SetTime(const CDateTime& t);

    void SetData(bstring data, int skip) override;
    void SetString(tstring text) override;
    /// "TIMENOW" or "timenow" is the current time; other texts go to SetString.
    void SetDefault(tstring text) override;
    using CBaseDataType::SetEndian;
    /// Re-reads the held bytes under the new order instead of re-encoding the time.
    void SetEndian(int endian) override;
    /// The display text, or "invalid time".
    tstring GetString() const override;
    bstring GetData() const override;
    tstring GetDataStream() const override;

protected:
    void Value2Bstring() override;
    void Bstring2Value() override;

private:
    static int GetFebDays(int year);
    int BstringIsValid() const;
    int ValueIsValid(const CDateTime& t) const;
    int Str2Time(tstring text, CDateTime& out) const;
    bool TypeIsKnown() const;

    static const int m_TimeTypeLen[15];
    static const int m_iDateDays[12];
    static const wchar_t* const m_strWeeks[7];

    int m_bBcd = 1;
    TimeType m_type = TIME_YMDHMS;
    tstring m_strTime;
    CDateTime m_time;
};

/// Terminal address: area code (3 BCD bytes) then terminal number (24-bit binary), 6 bytes.
class CAddrType : public CBaseDataType {
public:
    CAddrType();
    CAddrType(unsigned long areaCode, unsigned long termAddr);
    CAddrType(bstring data);
    CAddrType(tstring text);

    void SetData(bstring data, int skip) override;
    /// Twelve digits or more: six of area code, then the terminal number in decimal.
    void SetString(tstring text) override;
    /// "%06u%06u", or "invalid data".
    tstring GetString() const override;
    bstring GetData() const override;
    tstring GetDataStream() const override;

    void SetAreaCodeAddr(unsigned long areaCode, unsigned long termAddr);
    void SetAreaCode(unsigned long areaCode);
    void SetTermAddr(unsigned long termAddr);
    std::uint32_t GetAreaDWCode() const { return m_dwAreaCode; }
    std::uint32_t GetDWAddr() const { return m_dwTermAddr; }
    /// The first 3 held bytes.
    bstring GetAreaCode() const;
    /// The held bytes from the fourth on.
    bstring GetTermAddr() const;
    tstring GetAreaCodeString() const;
    tstring GetTermAddrString() const;
    /// 0 when invalid; otherwise the twelve-digit text read as an int (saturated).
    int GetAreaAddr() const;

protected:
    void Value2Bstring() override;
    void Bstring2Value() override;

private:
    int TstringIsValid(const tstring& text) const;
    int BstringIsValid() const;

    std::uint32_t m_dwAreaCode = 0;
    std::uint32_t m_dwTermAddr = 0;
};

/// Information point DA: low byte DA1 a mask of eight points, high byte DA2 the group;
/// 0x0000 is point 0 (the terminal), 0xFFFF all points.
class CDA : public CBaseDataType {
public:
    CDA();
    /// raw != 0: `value` is the DA itself; raw == 0: `value` is a point number.
    CDA(unsigned short value, int raw);
    CDA(bstring data);
    CDA(tstring text);

    void SetData(bstring data, int skip) override;
    /// "0", "All", or a comma-separated list of points of one group.
    void SetString(tstring text) override;
    /// "0", "All" or the points joined with ","; no marker.
    tstring GetString() const override;
    bstring GetData() const override;
    tstring GetDataStream() const override;

    unsigned short GetDA() const { return m_wDA; }
    /// The first point number of the text ("All" gives 0).
    unsigned long GetSigleDA() const;

protected:
    void Value2Bstring() override;
    void Bstring2Value() override;

private:
    int BstringIsValid() const;

    unsigned short m_wDA = 0;
};

/// Fixed-length character field padded with a fill byte.
class CLString : public CBaseDataType {
public:
    CLString();
    CLString(int len, unsigned char fill);
    CLString(bstring data, int len, unsigned char fill);
    CLString(tstring text, int len, unsigned char fill);

    void SetData(bstring data, int skip) override;
    void SetString(tstring text) override;
    void SetEmptyFillChar(unsigned char fill);
    tstring GetString() const override;
    bstring GetData() const override;
    tstring GetDataStream() const override;
    /// "Invalid Data" when invalid; raw != 0: the held bytes as characters; otherwise the text.
    tstring GetStringValue(int raw) const;

protected:
    void Value2Bstring() override;
    void Bstring2Value() override;

private:
    int ValueIsValid() const;
    int BstringIsValid() const;

    unsigned char m_cFill = 0x00;
    tstring m_strText;
    int m_iLen = 0;
};

/// IPv4 address, 4 bytes: d, c, b, a for a.b.c.d in byte order 1.
class CIPAddr : public CBaseDataType {
public:
    CIPAddr() = default;
    CIPAddr(bstring data);
    CIPAddr(tstring text);

    /// Skip rule, then every remaining byte is held (exactly 4 decode).
    void SetData(bstring data, int skip) override;
    void SetString(tstring text) override;
    /// The text, even when invalid (no marker).
    tstring GetString() const override;
    bstring GetData() const override;
    tstring GetDataStream() const override;

protected:
    void Value2Bstring() override;
    void Bstring2Value() override;

private:
    int TstringIsValid(const tstring& text) const;
    int BstringIsValid() const;

    tstring m_strText;
};

/// Master station channel, 8 bytes: an IPv4 address with port, or a short character string.
class CStationChannel : public CBaseDataType {
public:
    CStationChannel() = default;
    CStationChannel(bstring data);
    CStationChannel(tstring text);

    /// Skip rule, then every remaining byte is held; decoding uses the first 8.
    void SetData(bstring data, int skip) override;
    void SetString(tstring text) override;
    /// The text, even when invalid (no marker).
    tstring GetString() const override;
    bstring GetData() const override;
    tstring GetDataStream() const override;

protected:
    void Value2Bstring() override;
    void Bstring2Value() override;

private:
    int TstringIsValid(const tstring& text) const;
    int BstringIsValid() const;

    tstring m_strText;
};

/// Raw bytes shown as hex: the bytes are the value. Length 0 accepts any length.
class CCommDataType : public CBaseDataType {
public:
    CCommDataType();
    /// `len` 0x00 bytes (a negative length counts as 0, any length).
    explicit CCommDataType(int len);
    CCommDataType(bstring data, int len = 0);
    CCommDataType(tstring text, int len = 0);

    void SetData(bstring data, int skip) override;
    /// Hex bytes separated by spaces, read most significant first.
    void SetString(tstring text) override;
    /// "%02X" bytes joined by spaces, or "invalid data".
    tstring GetString() const override;
    bstring GetData() const override;
    tstring GetDataStream() const override;
    using CBaseDataType::SetEndian;
    /// Re-loads the held bytes under the new order: 1 -> 0 reverses them, 0 -> 1 keeps them.
    void SetEndian(int endian) override;

protected:
    void Value2Bstring() override {}
    void Bstring2Value() override {}

private:
    int StringIsValid(const tstring& text) const;
    int BstringIsValid(const bstring& data) const;

    int m_iLen = 0;
};
