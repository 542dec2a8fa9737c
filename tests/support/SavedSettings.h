#pragma once

#include "store/save/DataLoadFailure.h"
#include "store/save/DataSaver.h"
#include "store/Settings.h"
#include "store/Store.h"

#include <QFileInfo>
#include <QString>

// The settings of a data file the client wrote, read with the store's own reader.
// Header-only: the test support library does not link the store.
class SavedSettings final
{
public:
    explicit SavedSettings(const QString& i_path)
    {
        Settings::DeclareTypes(m_store);
        DataSaver l_reader(&m_store);
        try {
            l_reader.Load(i_path);
            m_loaded = QFileInfo::exists(i_path);
        } catch (const DataLoadFailure&) {
        }
    }

    bool IsLoaded() const { return m_loaded; }
    bool HasValue(const char* i_key) const
    {
        return m_store[Settings::KeyType]->HasItem(Value(i_key))[Settings::ValueType].IsNotNull();
    }
    QString Read(const char* i_key) const
    {
        return m_store[Settings::KeyType]->HasItem(Value(i_key))[Settings::ValueType].AsString();
    }

private:
    Data m_store;
    bool m_loaded = false;
};
