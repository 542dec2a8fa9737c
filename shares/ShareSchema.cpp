/*
 * Declares the store's schema for shares and tells the saver which parts of it the data file
 * keeps. Constant tables list types and relations, and Declare feeds them to the store group by
 * group, types before the relations that name them. Some relations reach types that these tables
 * do not declare, such as user, file_size and bitrate, so those have to be in the store first.
 * Saving is set up as a chain from shared_folder down to the attributes of a file, while listing
 * and search token types are not given to the saver here.
 */
#include "shares/ShareSchema.h"

#include "store/save/DataSaver.h"
#include "store/graph/SchemaDeclaration.h"
#include "store/Store.h"

namespace {

// Every share type creates a missing item when looked up by value.
constexpr TypeDeclaration kShareTypes[] = {
    {"shared_folder", PrimacyRoot, false},         {"shared_file", PrimacyPassing, true},
    {"shared_file_name", PrimacyPassing, false},   {"shared_file_lowercase_name", PrimacyLeaf, false},
    {"shared_file_folder", PrimacyPassing, false}, {"shared_file_folder_lowercase_name", PrimacyLeaf, false},
    {"shared_file_size", PrimacyLeaf, false},      {"shared_public", PrimacyLeaf, true},
    {"shared_userlist", PrimacyLeaf, true},        {"is_scanned", PrimacyLeaf, true},
    {"shared_folder_id", PrimacyLeaf, false},
};

constexpr TypeDeclaration kListingTypes[] = {
    {"user_share", PrimacyRoot, true},
    {"user_share_folder", PrimacyPassing, true},
    {"user_share_folder_parent", PrimacyPassing, true},
    {"user_share_folder_child", PrimacyPassing, true},
    {"user_share_folder_name", PrimacyLeaf, false},
    {"user_share_file", PrimacyPassing, true},
    {"user_share_file_name", PrimacyLeaf, false},
};

// Many to Many lets one shared_file_folder lie under two shared_folder items, whereas a
// shared_file has a single shared_file_folder.
constexpr RelationDeclaration kShareRelations[] = {
    {"shared_file_folder", "shared_folder", Many, Many},
    {"shared_file", "shared_file_folder", Many, One},
    {"shared_file_folder", "shared_file_folder_lowercase_name", Many, One},
    {"shared_file", "shared_file_name", Many, One},
    {"shared_file_name", "shared_file_lowercase_name", Many, One},
    {"shared_file", "shared_file_size", Many, One},
    {"shared_folder", "shared_public", Many, One},
    {"shared_folder", "shared_userlist", Many, One},
    {"shared_file_folder", "is_scanned", Many, One},
    {"shared_folder", "user_list_group", Many, Many},
    {"shared_folder", "shared_folder_id", One, One},
};

// The folder tree is built from link items: folder A has a user_share_folder_child, which is
// paired One to One with the user_share_folder_parent of folder B, so A reaches B through two
// links.
constexpr RelationDeclaration kListingRelations[] = {
    {"user_share", "user", One, One},
    {"user_share", "user_share_folder", One, Many},
    {"user_share_folder", "user_share_folder_name", Many, One},
    {"user_share_folder", "user_share_file", One, Many},
    {"user_share_folder", "user_share_folder_parent", One, One},
    {"user_share_folder", "user_share_folder_child", One, Many},
    {"user_share_folder_parent", "user_share_folder_child", One, One},
    {"user_share_file", "user_share_file_name", Many, One},
    {"user_share_file", "file_size", Many, One},
};

constexpr TypeDeclaration kSearchTokenTypes[] = {
    {"search_token", PrimacyLeaf, false},
};

constexpr RelationDeclaration kSearchTokenRelations[] = {
    {"search_token", "shared_file", Many, Many},
};

// Users from whom nothing is shared carry the one shared flag.
constexpr TypeDeclaration kUnsharedTypes[] = {
    {"unshared", PrimacyLeaf, true},
};

constexpr RelationDeclaration kUnsharedRelations[] = {
    {"user", "unshared", Many, One},
};

// Of these names only is_scanned is declared by kShareTypes. It applies to files here and to
// folders through kShareRelations.
constexpr const char* kSharedFileAttributes[] = {"mpeg_version", "channel_mode", "audio_frequency",
                                                 "bitrate_mode", "bitrate",      "is_scanned"};
// Leaves out is_scanned, which Declare gives to the saver as a saved type of its own.
constexpr const char* kSavedWithSharedFile[] = {"shared_file_name", "shared_file_size", "mpeg_version", "channel_mode",
                                                "audio_frequency",  "bitrate_mode",     "bitrate"};
constexpr const char* kListingFileAttributes[] = {"bitrate_mode", "bitrate", "length_seconds"};

}

void ShareSchema::Declare(Data& io_store, DataSaver& io_saver)
{
    DeclareTypes(io_store, kShareTypes);
    io_saver.AddSavedType("shared_folder");
    DeclareRelations(io_store, kShareRelations);
    io_saver.AddSavedByConnectionType("shared_public", "shared_folder");
    io_saver.AddSavedByConnectionType("shared_userlist", "shared_folder");
    io_saver.AddSavedByConnectionType("shared_folder_id", "shared_folder");

    DeclareTypes(io_store, kListingTypes);
    DeclareRelations(io_store, kListingRelations);

    // Declared for the schema's sake; the tokens themselves are held by the token index.
    DeclareTypes(io_store, kSearchTokenTypes);
    DeclareRelations(io_store, kSearchTokenRelations);

    // The pointer is used at once, so shared_file must already be declared by the first step
    // above.
    Type* const lp_fileType = io_store["shared_file"];
    for (const char* lp_attribute : kSharedFileAttributes)
        lp_fileType->RelateToType(io_store[lp_attribute], Many, One);
    io_saver.AddSavedType("is_scanned");
    // Each link hangs on a type named before it: shared_folder leads to shared_file_folder, that
    // to shared_file, and that to its name, size and audio attributes.
    io_saver.AddSavedByConnectionType("shared_file_folder", "shared_folder");
    io_saver.AddSavedByConnectionType("shared_file", "shared_file_folder");
    for (const char* lp_type : kSavedWithSharedFile)
        io_saver.AddSavedByConnectionType(lp_type, "shared_file");
    for (const char* lp_attribute : kListingFileAttributes)
        io_store["user_share_file"]->RelateToType(io_store[lp_attribute], Many, One);

    DeclareTypes(io_store, kUnsharedTypes);
    DeclareRelations(io_store, kUnsharedRelations);
    // Saving runs against the relation here: the relation leads from user to unshared, but the
    // flag is the saved type and users are kept through their connection to it.
    io_saver.AddSavedType("unshared");
    io_saver.AddSavedByConnectionType("user", "unshared");
}
