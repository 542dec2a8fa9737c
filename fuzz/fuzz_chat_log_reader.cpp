// Arbitrary chat log files read by the log viewer's reader. A record is one line of the file: there
// are never more records than lines, and a record never holds a line break.
#include <QBuffer>
#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ui/chat/ChatLogForm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    QByteArray l_bytes(reinterpret_cast<const char*>(ip_data), static_cast<int>(i_size));
    QBuffer l_file(&l_bytes);
    if (!l_file.open(QIODevice::ReadOnly))
        return 0;
    const QStringList l_records = ChatLogForm::ReadRecords(l_file);
    const int l_lines = l_bytes.count('\n') + (l_bytes.endsWith('\n') || l_bytes.isEmpty() ? 0 : 1);
    if (l_records.size() > l_lines)
        std::abort();
    for (const QString& l_record : l_records) {
        if (l_record.contains(QLatin1Char('\n')) || l_record.size() > ChatLogForm::kMaxRecordBytes + 1)
            std::abort();
    }
    return 0;
}
