#pragma once

#include "store/save/DataSaver.h"
#include "store/Settings.h"
#include "store/Store.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

// Saves a data file holding only the given settings, as the client's own store code writes it.
// Header-only: the test support library does not link the store.
inline void SaveSettingsDataFile(const QString& i_path, const QList<QPair<const char*, QString>>& i_settings)
{
    Data l_store;
    DataSaver l_saver(&l_store);
    Settings::DeclareSavedTypes(l_store, l_saver);
    for (const auto& l_setting : i_settings)
        l_store[Settings::KeyType]->GetItem(Value(l_setting.first)) +=
            l_store[Settings::ValueType]->GetItem(Value(l_setting.second));
    l_saver.Save(i_path);
}

// The bytes of such a data file.
inline QByteArray DataFileWithSettings(const QList<QPair<const char*, QString>>& i_settings)
{
    QTemporaryDir l_folder;
    const QString l_path = l_folder.filePath("data");
    SaveSettingsDataFile(l_path, i_settings);
    QFile l_file(l_path);
    l_file.open(QIODevice::ReadOnly);
    return l_file.readAll();
}

}
