#include "ui/transfers/TransferStatusColors.h"

#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "ui/transfers/TransferStatusWords.h"

#include <QBrush>
#include <QColor>
#include <QTreeWidgetItem>

#include <string>
#include <unordered_map>

using namespace TransferStatusWord;

const char* TransferStatusColors::SettingOf(const QString& i_word)
{
    if (i_word == QLatin1String(kComplete))
        return SettingKey::ColorTransferComplete;
    if (i_word == QLatin1String(kDownloading) || i_word == QLatin1String(kUploading) ||
        i_word == QLatin1String(kConnecting))
        return SettingKey::ColorTransferInProgress;
    if (i_word == QLatin1String(kQueued))
        return SettingKey::ColorTransferQueued;
    if (i_word == QLatin1String(kDenied) || i_word == QLatin1String(kAborted) || i_word == QLatin1String(kLocalError))
        return SettingKey::ColorTransferFailed;
    return SettingKey::ColorTransferOther;
}

// Parsing a colour's name costs more than reading the setting, so the brush is kept per setting
// while its text stays the same.
const QBrush& TransferStatusColors::BrushOf(const char* ip_settingKey)
{
    struct Made
    {
        std::string m_text;
        QBrush m_brush;
    };
    static std::unordered_map<const char*, Made> s_made;
    const std::string l_text = Settings::ReadBytes(ip_settingKey);
    Made& l_made = s_made[ip_settingKey];
    if (l_made.m_text != l_text || l_made.m_brush.style() == Qt::NoBrush) {
        QColor l_color;
        l_color.setNamedColor(QString::fromStdString(l_text));
        l_made = Made{l_text, QBrush(l_color)};
    }
    return l_made.m_brush;
}

void TransferStatusColors::Paint(QTreeWidgetItem* ip_row, const QString& i_word)
{
    if (ip_row == nullptr)
        return;
    const QBrush& l_brush = BrushOf(SettingOf(i_word));
    // A row already drawn in that brush is left alone: setting it again compares every column's data.
    if (ip_row->columnCount() > 0 && ip_row->data(0, Qt::ForegroundRole) == QVariant(l_brush))
        return;
    for (int l_column = 0; l_column < ip_row->columnCount(); ++l_column)
        ip_row->setForeground(l_column, l_brush);
}
