/*
 * Keeps the configuration as connected items in the store reached through d. Reads go from the key
 * item to its value item and convert that; writes all end in Write, which connects the key to the
 * item of the new text. The types have to be declared before any key is used.
 */
#include "store/Settings.h"

#include "store/graph/Data.h"
#include "store/save/DataSaver.h"
#include "store/graph/SchemaDeclaration.h"

namespace Settings {

namespace {

const TypeDeclaration kTypes[] = {
    {KeyType, PrimacyRoot, false, true},
    {RunOnlyKeyType, PrimacyRoot, false, true},
    {ValueType, PrimacyLeaf, false, true},
};

// Many keys may share one value item, but a key has one value at most, which is why += in Write
// replaces the old value instead of adding a second.
const RelationDeclaration kRelations[] = {
    {KeyType, ValueType, Many, One},
    {RunOnlyKeyType, ValueType, Many, One},
};

const char* KeyTypeName(Scope i_scope)
{
    return i_scope == Scope::Saved ? KeyType : RunOnlyKeyType;
}

}

void DeclareTypes(Data& io_store)
{
    ::DeclareTypes(io_store, kTypes);
    ::DeclareRelations(io_store, kRelations);
}

ItemPtr KeyItem(const std::string& i_key, Scope i_scope)
{
    return d[KeyTypeName(i_scope)]->GetItem(Value(i_key));
}

ItemPtr ValueItem(const std::string& i_key, Scope i_scope)
{
    return KeyItem(i_key, i_scope)[ValueType];
}

QString Read(const std::string& i_key, Scope i_scope)
{
    return ValueItem(i_key, i_scope).AsString();
}

std::string ReadBytes(const std::string& i_key, Scope i_scope)
{
    return ValueItem(i_key, i_scope).AsStdString();
}

qint64 ReadInt64(const std::string& i_key, Scope i_scope)
{
    return ValueItem(i_key, i_scope).AsInt64();
}

int ReadInt(const std::string& i_key, Scope i_scope)
{
    return ValueItem(i_key, i_scope).AsInt();
}

bool IsYes(const std::string& i_key, Scope i_scope)
{
    return ReadBytes(i_key, i_scope) == "yes";
}

bool HasValue(const std::string& i_key, Scope i_scope)
{
    return ValueItem(i_key, i_scope).IsNotNull();
}

bool KeyExists(const std::string& i_key, Scope i_scope)
{
    // HasItem, because GetItem would create the very key that is asked about.
    return d[KeyTypeName(i_scope)]->HasItem(Value(i_key)).IsNotNull();
}

void Write(const std::string& i_key, const Value& i_value, Scope i_scope)
{
    KeyItem(i_key, i_scope) += d[ValueType]->GetItem(i_value);
}

void WriteYesNo(const std::string& i_key, bool i_on, Scope i_scope)
{
    Write(i_key, Value(i_on ? "yes" : "no"), i_scope);
}

void WriteDefault(const std::string& i_key, const Value& i_value, Scope i_scope)
{
    // The question itself creates a missing key item. A cleared key counts as having no value, so
    // it gets the default again.
    if (HasValue(i_key, i_scope))
        return;
    Write(i_key, i_value, i_scope);
}

void Clear(const std::string& i_key, Scope i_scope)
{
    // The key item stays, so KeyExists still holds afterwards while HasValue does not.
    KeyItem(i_key, i_scope).Disconnect(ValueType);
}

}

void Settings::DeclareSavedTypes(Data& io_store, DataSaver& io_saver)
{
    DeclareTypes(io_store);
    io_saver.AddSavedType(KeyType);
    io_saver.AddSavedByConnectionType(ValueType, KeyType);
}
