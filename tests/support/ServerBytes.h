#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Byte builders for wire and file bytes in tests: server frames, data files and
// the older client's user list. They are written straight from the layout
// (little-endian integers, strings as a 32-bit byte count and the UTF-8 bytes),
// independently of the client's own stream encoder, so a fault in that encoder
// shows up as a byte mismatch.
namespace ServerBytes {

QByteArray Int32(qint32 i_value);
QByteArray UInt32(quint32 i_value);
QByteArray Int64(qint64 i_value);
QByteArray Byte(quint8 i_value);
QByteArray String(const QByteArray& i_utf8);
QByteArray String(const QString& i_text);
QByteArray String(const char* i_text);

// A count, then each text as a string.
QByteArray Texts(const QList<QByteArray>& i_texts);
// A count, then each number as a 32-bit integer.
QByteArray Numbers(const QList<qint32>& i_numbers);
// A user's five statistics numbers with only the speed and the file count set.
QByteArray Stats(quint32 i_speed, quint32 i_files);

// A whole frame: length (4 + payload size), code, payload.
QByteArray Frame(quint32 i_code, const QByteArray& i_payload = QByteArray());
// A frame whose length field says whatever the test wants.
QByteArray FrameWithLength(qint32 i_length, quint32 i_code, const QByteArray& i_payload = QByteArray());

// Login replies (code 1).
QByteArray LoginAccepted(bool i_supporter = false);
QByteArray LoginRefused(const QString& i_reason);
// The answer to an address request (code 3): where the user is, no obfuscated port.
// The first text field of a payload; empty when it is cut short.
QString FirstText(const QByteArray& i_payload);
QByteArray AddressReply(const QByteArray& i_user, quint32 i_address, qint32 i_port);

// The older client's user list file: a count, then each name as a length and its bytes.
QByteArray UserListFile(const QList<QByteArray>& i_names);

}
