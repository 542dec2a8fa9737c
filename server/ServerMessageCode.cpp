/*
 * Maps a numeric message code to its name by expanding the header's code list into switch cases,
 * and starts each message with its code as 32 bits.
 */
#include "server/ServerMessageCode.h"

QString ServerMessageCodeName(int i_code)
{
    switch (i_code) {
#define QUILLFEN_SERVER_CODE_NAME(name, code)                                                                          \
    case code: return QStringLiteral(#name);
        QUILLFEN_SERVER_MESSAGE_CODES(QUILLFEN_SERVER_CODE_NAME)
#undef QUILLFEN_SERVER_CODE_NAME
    }
    return QString();
}

MemStream NewMessage(ServerMessageCode i_code)
{
    MemStream l_message;
    l_message.Write(static_cast<qint32>(i_code));
    return l_message;
}
