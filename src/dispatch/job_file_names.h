// The job files: the run's hand-over to the packer, in its temporary folder. The names of the
// files, their sections and their keys, as the job writes them and the packer reads them.
#pragma once

// The packer job: what to pack, and how to send it.
inline constexpr char kPackerJobName[] = "JOBTAR.INI";
inline constexpr char kPackerJobSection[] = "Tar";
inline constexpr char kArchiveKey[] = "Archive";    // the archive to make
inline constexpr char kFileListKey[] = "FileList";  // the list of the files to pack
inline constexpr char kChainKey[] = "Chain";
inline constexpr char kSendKey[] = "Send";  // kSendByHttp, or empty: pack only
inline constexpr char kSendByHttp[] = "HTTP";

// The upload job: where to send the archive, with which form fields and files.
inline constexpr char kUploadJobName[] = "JOBHTTP.INI";
inline constexpr char kUploadSection[] = "URL";
inline constexpr char kSiteKey[] = "Site";
inline constexpr char kPortKey[] = "Port";
inline constexpr char kPageKey[] = "Page";
inline constexpr char kMethodKey[] = "Method";
inline constexpr char kShowKey[] = "Show";
inline constexpr char kFormFieldsSection[] = "Vars";  // each value NAME=VALUE
inline constexpr char kFormFilesSection[] = "Files";  // each key a part's name, its value a file
