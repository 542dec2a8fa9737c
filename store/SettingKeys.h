/*
 * Holds the texts under which settings are looked up, as constants without any logic. They fit the
 * i_key parameter of the functions in Settings, which take a std::string and find the key item by
 * its text. The text is therefore the identity: with a changed spelling the lookup goes to another
 * item and a value saved under the old one is no longer found, while the C++ name can change
 * freely.
 */
#pragma once

// Every configuration key the client reads or writes, named once.
// Saved settings live in the store type "global"; run-only ones in "vglobal".
namespace SettingKey {

// These are arrays, so == between two of them compares addresses, and each source file has its own
// copies. Compare them as std::string when the text matters.
constexpr char Username[] = "username";
constexpr char Password[] = "password";
constexpr char ListeningPort[] = "listening_port";
constexpr char ObfuscatedListeningPort[] = "obfuscated_listening_port";
constexpr char NewListeningPort[] = "new_listening_port";
// For a key used as a switch, IsYes takes only the exact text "yes" as on, and WriteYesNo writes
// the matching "yes" or "no".
constexpr char UseUpnp[] = "use_upnp";
constexpr char AvailabilityStatus[] = "availability_status";
constexpr char ShowAwayStatusInApplicationIcon[] = "show_away_status_in_application_icon";
constexpr char MinimizeToTray[] = "minimize_to_tray";
constexpr char ExpandNewShares[] = "expand_new_shares";
constexpr char ChatTimestamps[] = "chat_timestamps";
constexpr char FirstOpenTab[] = "first_open_tab";
constexpr char ColorWindowBackground[] = "color_window_background";
constexpr char ColorWindowText[] = "color_window_text";
constexpr char ColorInputBackground[] = "color_input_background";
constexpr char ColorInputText[] = "color_input_text";
constexpr char ColorButtonBackground[] = "color_button_background";
constexpr char ColorButtonText[] = "color_button_text";
constexpr char ColorTransferQueued[] = "color_transfer_queued";
constexpr char ColorTransferComplete[] = "color_transfer_complete";
constexpr char ColorTransferInProgress[] = "color_transfer_in_progress";
constexpr char ColorTransferFailed[] = "color_transfer_failed";
constexpr char ColorTransferOther[] = "color_transfer_other";
constexpr char ColorChatUsername[] = "color_chat_username";
constexpr char ColorChatTimestamp[] = "color_chat_timestamp";
constexpr char ColorChatStatus[] = "color_chat_status";
// A different key from color_input_text above: a value written to one is not seen through the
// other.
constexpr char ColorInputForeground[] = "color_input_foreground";
constexpr char LogRoomChat[] = "log_room_chat";
constexpr char LogPrivateChat[] = "log_private_chat";
constexpr char ShowDiagnostics[] = "show_diagnostics";
constexpr char UserLevelLogging[] = "user_level_logging";
constexpr char ExtendedAsciiCodepage[] = "extended_ascii_codepage";
constexpr char DataVersion[] = "data_version";
constexpr char UseOldStyleSearchResults[] = "use_old_style_search_results";
constexpr char DontCreateSubfoldersForSingleDownloads[] = "dont_create_subfolders_for_single_downloads";
constexpr char DownloadFolder[] = "download_folder";
constexpr char CheckForEmptyShares[] = "check_for_empty_shares";
constexpr char EmptyShareMessage[] = "empty_share_message";
constexpr char AcceptUserlistUploads[] = "accept_userlist_uploads";
constexpr char MaxQueuedUploadsPerUser[] = "max_queued_uploads_per_user";
constexpr char UploadSlots[] = "upload_slots";
constexpr char UploadSpeedLimit[] = "upload_speed_limit";
constexpr char UploadSpeedLimitEnabled[] = "upload_speed_limit_enabled";
// A number that can outgrow an int has to be read with ReadInt64, not ReadInt.
constexpr char TransferOrderCounter[] = "transfer_order_counter";
constexpr char TransferReqCounter[] = "transfer_req_counter";
constexpr char ClearCompleteDownloads[] = "clear_complete_downloads";
constexpr char ClearCompleteAbortedUploads[] = "clear_complete_aborted_uploads";
constexpr char UserPictureFile[] = "user_picture_file";
constexpr char UserDescription[] = "user_description";
constexpr char OpenGroupsOnUserAdd[] = "open_groups_on_user_add";
constexpr char ShowEventButtons[] = "show_event_buttons";
constexpr char AcceptRoomList[] = "accept_room_list";
constexpr char IsSupporter[] = "is_supporter";
constexpr char PrivilegesTimeLeft[] = "privileges_time_left";
constexpr char AcceptPrivateRoomAdd[] = "accept_private_room_add";
constexpr char EnablePrivateRoomAdd[] = "enable_private_room_add";
constexpr char UploadSpeed[] = "upload_speed";
constexpr char SharedFolderCounter[] = "shared_folder_counter";
constexpr char DefaultSearchFilter[] = "default_search_filter";
constexpr char SkipVersion[] = "skip_version";
// The download folders written in, and the partial files removed downloads left: a line each.
constexpr char UsedDownloadFolders[] = "used_download_folders";
// Write replaces the whole value, so adding a line means reading the list, extending it and
// writing all of it back.
constexpr char KeptPartialFiles[] = "kept_partial_files";

// Run-only settings: start empty at every run, never saved.
constexpr char FinishUploadsAndQuit[] = "finish_uploads_and_quit";
// The constant does not carry its scope. Scope::RunOnly has to be passed along with the run-only
// keys, since the functions default to Scope::Saved and would then create or read a "global" item
// of the same text.
constexpr char LastUploadStateChange[] = "last_upload_state_change";
constexpr char WishListWait[] = "wish_list_wait";
constexpr char WishListSearchIndex[] = "wish_list_search_index";

}
