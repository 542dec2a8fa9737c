#pragma once

#include "store/graph/DataHandler.h"

#include <QString>

#include <string>

class Data;
class QTextCodec;
class ItemPtr;

// Decodes byte strings that are not UTF-8 through the code page of the setting
// "extended_ascii_codepage", or as Latin-1 when none is chosen. One instance follows the setting in
// its store and holds the codec in use.
class ExtendedAsciiTranslator final : public DataHandler
{
    Q_DISABLE_COPY(ExtendedAsciiTranslator)

public:
    // Follows the setting in the given store when its settings types ("global" and
    // "global_value") exist and are related; otherwise the code page is only what SetCodePage sets.
    // Sets the global pointer extendedAsciiTranslator; does not read the current setting.
    explicit ExtendedAsciiTranslator(Data* ip_store = nullptr);
    ~ExtendedAsciiTranslator() override;

    // The bytes before the first zero byte, decoded with the codec in use or as Latin-1.
    QString Translate(const std::string& i_bytes) const;

    // Chooses a code page by storing it in the setting (when the settings types exist) and applies
    // it at once. An empty name means none; a name Qt does not know acts as none.
    void SetCodePage(const std::string& i_name);

    // The setting has been connected to a value item: take the codec from that value.
    void OnCodePageChanges(ItemPtr i_setting);

    // The name of the codec in use, empty for none.
    QString CodePageName() const;

private:
    void ApplyCodePage(const std::string& i_name);
    bool HasSettingTypes() const;

    Data* mp_store = nullptr;
    QTextCodec* mp_codec = nullptr;
};

extern ExtendedAsciiTranslator* extendedAsciiTranslator;
