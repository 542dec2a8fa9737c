/*
 * Builds messages and files by joining small byte strings. The integer builders fix width and byte
 * order, String, Texts and Numbers put a count in front, and Frame and the reply builders are sums
 * of these. FirstText goes the other way and reads one string back.
 */
#include "tests/support/ServerBytes.h"

#include <QtEndian>

namespace ServerBytes {

QByteArray Int32(qint32 i_value)
{
    return UInt32(static_cast<quint32>(i_value));
}

QByteArray UInt32(quint32 i_value)
{
    char l_bytes[4];
    qToLittleEndian<quint32>(i_value, l_bytes);
    return QByteArray(l_bytes, 4);
}

QByteArray Int64(qint64 i_value)
{
    char l_bytes[8];
    qToLittleEndian<qint64>(i_value, l_bytes);
    return QByteArray(l_bytes, 8);
}

QByteArray Byte(quint8 i_value)
{
    return QByteArray(1, static_cast<char>(i_value));
}

QByteArray String(const QByteArray& i_utf8)
{
    // The prefix counts UTF-8 bytes, not characters: "é" becomes 02 00 00 00 c3 a9.
    return UInt32(static_cast<quint32>(i_utf8.size())) + i_utf8;
}

QByteArray String(const QString& i_text)
{
    return String(i_text.toUtf8());
}

QByteArray String(const char* i_text)
{
    return String(QByteArray(i_text));
}

QByteArray Texts(const QList<QByteArray>& i_texts)
{
    QByteArray l_bytes = UInt32(static_cast<quint32>(i_texts.size()));
    for (const QByteArray& l_text : i_texts)
        l_bytes += String(l_text);
    return l_bytes;
}

QByteArray Numbers(const QList<qint32>& i_numbers)
{
    QByteArray l_bytes = UInt32(static_cast<quint32>(i_numbers.size()));
    for (qint32 l_number : i_numbers)
        l_bytes += Int32(l_number);
    return l_bytes;
}

QByteArray Stats(quint32 i_speed, quint32 i_files)
{
    // The speed goes first and the file count fourth, 20 bytes in all.
    return UInt32(i_speed) + UInt32(0) + UInt32(0) + UInt32(i_files) + UInt32(0);
}

QByteArray Frame(quint32 i_code, const QByteArray& i_payload)
{
    // The length counts the code's four bytes but not its own four: a one-byte payload gives
    // length 5 in a frame of 9 bytes.
    return FrameWithLength(4 + i_payload.size(), i_code, i_payload);
}

QByteArray FrameWithLength(qint32 i_length, quint32 i_code, const QByteArray& i_payload)
{
    return Int32(i_length) + UInt32(i_code) + i_payload;
}

QByteArray LoginAccepted(bool i_supporter)
{
    return Frame(1, Byte(1) + String("Welcome") + UInt32(0x0100007f) + String("") + Byte(i_supporter ? 1 : 0));
}

QByteArray LoginRefused(const QString& i_reason)
{
    return Frame(1, Byte(0) + String(i_reason));
}

QByteArray AddressReply(const QByteArray& i_user, quint32 i_address, qint32 i_port)
{
    return Frame(3, String(i_user) + UInt32(i_address) + Int32(i_port) + Int32(0) + QByteArray(2, '\0'));
}

QByteArray UserListFile(const QList<QByteArray>& i_names)
{
    QByteArray l_file = Int32(i_names.size());
    for (const QByteArray& l_name : i_names)
        l_file += String(l_name);
    return l_file;
}

QString FirstText(const QByteArray& i_payload)
{
    if (i_payload.size() < 4)
        return QString();
    const quint32 l_length = qFromLittleEndian<quint32>(i_payload.constData());
    // The size check above keeps the subtraction from going negative. A 6-byte payload claiming 3
    // bytes of text holds only 2 and gives an empty string; a huge length never reaches the cast
    // to int.
    if (l_length > static_cast<quint32>(i_payload.size() - 4))
        return QString();
    return QString::fromUtf8(i_payload.mid(4, static_cast<int>(l_length)));
}

}
