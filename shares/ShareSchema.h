#pragma once

class Data;
class DataSaver;

// The store's types and relations of the user's shares, of the share listings received from other
// users and of the users nothing is shared with, and which of them the data file keeps. Needs the
// configuration types, the server schema (user, user_list_group) and the peer messenger's attribute
// types declared.
class ShareSchema final
{
public:
    ShareSchema() = delete;

    static void Declare(Data& io_store, DataSaver& io_saver);
};
