#pragma once
// Turns a catalogue item's type name ("bcd", "time6", "taddr", ...) with its size, decimals,
// default text and byte order into one value codec, owns it, and forwards the usual conversions.

#include "platform/Bytes.h"

class CBaseDataType;
class DataSetItem;

class CDataTypeFactory {
public:
    CDataTypeFactory() = default;
    explicit CDataTypeFactory(const DataSetItem& item);
    ~CDataTypeFactory();

    // A codec has exactly one owner, so a factory is not copied.
    CDataTypeFactory(const CDataTypeFactory&) = delete;
    CDataTypeFactory& operator=(const CDataTypeFactory&) = delete;

    /// The code (0 to 30) of the type name, compared exactly; -1 for an empty or unknown name.
    static int ParseTypeName(const tstring& name);

    /// Builds the item's codec and keeps it (replacing and deleting any codec held before);
    /// null, keeping what it had, for an unknown type name.
    CBaseDataType* CreateDataType(const DataSetItem& item);

    /// The codec, still owned by the factory; null without one.
    CBaseDataType* GetDataType() const { return m_pDataType; }

    /// The codec's validity; 0 without a codec.
    int IsValid() const;
    void SetString(const tstring& text);
    /// Display text; empty without a codec.
    tstring GetString() const;
    /// Hex rendering of the byte form; empty without a codec.
    tstring GetDataStream() const;
    void SetData(const bstring& data, int skip);
    bstring GetData() const;

private:
    CBaseDataType* m_pDataType = nullptr;
};
