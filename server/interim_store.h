// Stand-ins for the storage core's data-directory services that the server
// needs before they are offered by tav::db: the private data directory, the
// owner-only file, the backup stamp and start-up initialisation. Called by the
// instance lock, the backup download and the server start-up; each is
// replaced by its tav::db counterpart once that lands, with the same meaning.
#pragma once
#include <filesystem>

#include "store/db.h"

namespace tav::server::interim {

// Makes sure `dir` exists as a directory (parents created, mode 0700) and sets
// 0700 on it. A drive root or the user's home directory is refused with
// ValueError "请为 ZELKOR_DATA 指定专用数据目录"; operating-system failures
// raise std::system_error.
void private_directory(const std::filesystem::path& dir);

// Creates `file` empty when missing and makes it owner-only (0600); a
// symbolic link is refused with ValueError "数据目录中的文件不能为符号链接".
void private_file(const std::filesystem::path& file);

// Writes the single backup_manifest row (creation time, package version)
// into the database behind `c`, in one transaction on that connection.
void stamp_backup(db::Conn& c);

// Prepares the data directory and the database file on the current ROOT.
void initialize();

}  // namespace tav::server::interim
