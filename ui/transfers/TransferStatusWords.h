#pragma once

// The status words the transfer queue gives its entries, as the Transfers tab reads them.
namespace TransferStatusWord {

constexpr char kQueued[] = "queued";
constexpr char kDownloading[] = "downloading";
constexpr char kUploading[] = "uploading";
constexpr char kConnecting[] = "connecting";
constexpr char kRequesting[] = "requesting";
constexpr char kComplete[] = "complete";
constexpr char kAborted[] = "aborted";
constexpr char kDenied[] = "denied";
constexpr char kLocalError[] = "local error";

}
