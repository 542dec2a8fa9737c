#pragma once

#include "store/graph/ItemPtr.h"
#include "store/graph/Value.h"

#include <QString>

#include <string>

class Data;

// The configuration lives in the store: a key item of "global" (saved) or
// "vglobal" (run-only) connected to at most one "global_value" item holding
// the text. One value item serves every key with the same text.
namespace Settings {

enum class Scope
{
    Saved,
    RunOnly
};

constexpr char KeyType[] = "global";
constexpr char RunOnlyKeyType[] = "vglobal";
constexpr char ValueType[] = "global_value";

// Declares "global", "vglobal" and "global_value" and their relations.
void DeclareTypes(Data& io_store);

// The key item; created, without value, when missing.
ItemPtr KeyItem(const std::string& i_key, Scope i_scope = Scope::Saved);
// The key's value item, or null when the key has no value. Creates the key item.
ItemPtr ValueItem(const std::string& i_key, Scope i_scope = Scope::Saved);

QString Read(const std::string& i_key, Scope i_scope = Scope::Saved);
std::string ReadBytes(const std::string& i_key, Scope i_scope = Scope::Saved);
qint64 ReadInt64(const std::string& i_key, Scope i_scope = Scope::Saved);
int ReadInt(const std::string& i_key, Scope i_scope = Scope::Saved);
bool IsYes(const std::string& i_key, Scope i_scope = Scope::Saved);
bool HasValue(const std::string& i_key, Scope i_scope = Scope::Saved);
// Whether the key item exists at all; never creates it.
bool KeyExists(const std::string& i_key, Scope i_scope = Scope::Saved);

// Connects the key to the value item of the text; the old value is replaced.
void Write(const std::string& i_key, const Value& i_value, Scope i_scope = Scope::Saved);
void WriteYesNo(const std::string& i_key, bool i_on, Scope i_scope = Scope::Saved);
// Writes only when the key has no value yet.
void WriteDefault(const std::string& i_key, const Value& i_value, Scope i_scope = Scope::Saved);
// Leaves the key without a value.
void Clear(const std::string& i_key, Scope i_scope = Scope::Saved);

}

class DataSaver;

namespace Settings {

// DeclareTypes, then has the saver keep every saved key and each value through its key, as the
// program saves its configuration.
void DeclareSavedTypes(Data& io_store, DataSaver& io_saver);

}
