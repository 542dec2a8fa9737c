#include "store/ExtendedAsciiTranslator.h"

#include "store/graph/Data.h"
#include "store/graph/PathNode.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"

#include <QByteArray>
#include <QTextCodec>

ExtendedAsciiTranslator* extendedAsciiTranslator = nullptr;

ExtendedAsciiTranslator::ExtendedAsciiTranslator(Data* ip_store)
    : mp_store(ip_store ? ip_store : &d)
{
    extendedAsciiTranslator = this;
    if (!HasSettingTypes())
        return;
    // The setting gets a new value when the user chooses one and when the data file's load
    // connects the stored one.
    PathNode* lp_root = new PathNode(mp_store->GetType(Settings::KeyType)->GetItem(SettingKey::ExtendedAsciiCodepage));
    new PathNode(lp_root, Settings::ValueType, ConnectedExclusiveTrigger);
    mp_store->AddPathEventHandler(
        lp_root, new EventHandler<ExtendedAsciiTranslator, ItemPtr>(this, &ExtendedAsciiTranslator::OnCodePageChanges));
}

ExtendedAsciiTranslator::~ExtendedAsciiTranslator()
{
    if (extendedAsciiTranslator == this)
        extendedAsciiTranslator = nullptr;
}

QString ExtendedAsciiTranslator::Translate(const std::string& i_bytes) const
{
    const char* const l_bytes = i_bytes.c_str();
    if (!mp_codec)
        return QString::fromLatin1(l_bytes);
    return mp_codec->toUnicode(l_bytes);
}

void ExtendedAsciiTranslator::SetCodePage(const std::string& i_name)
{
    if (HasSettingTypes()) {
        // A setting holds one value: connecting the new one replaces the earlier.
        mp_store->GetType(Settings::KeyType)->NewItem(SettingKey::ExtendedAsciiCodepage) +=
            mp_store->GetType(Settings::ValueType)->NewItem(i_name);
    }
    // Also when the store already held this value (no connection is told then), and when there is
    // no setting to store it in.
    ApplyCodePage(i_name);
}

void ExtendedAsciiTranslator::OnCodePageChanges(ItemPtr i_setting)
{
    ApplyCodePage(i_setting[Settings::ValueType].AsStdString());
}

QString ExtendedAsciiTranslator::CodePageName() const
{
    return mp_codec ? QString::fromLatin1(mp_codec->name()) : QString();
}

void ExtendedAsciiTranslator::ApplyCodePage(const std::string& i_name)
{
    if (i_name.empty()) {
        mp_codec = nullptr;
        return;
    }
    // A name Qt does not know gives null, which is the same as none.
    mp_codec = QTextCodec::codecForName(QByteArray(i_name.c_str()));
}

bool ExtendedAsciiTranslator::HasSettingTypes() const
{
    Type* const lp_settingType = mp_store->HasType(Settings::KeyType);
    Type* const lp_valueType = mp_store->HasType(Settings::ValueType);
    return lp_settingType && lp_valueType && !lp_settingType->IsNull() && !lp_valueType->IsNull() &&
           lp_settingType->IsRelated(lp_valueType);
}
