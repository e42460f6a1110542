// Folder helpers: UNC folder trees, listings, removal of empty folders, paths of a retired
// file server. Paths are Windows paths of the installation's hosts or of this machine.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/core/Value.h"

namespace zyn {

// Maps between mapped drives and their UNC paths, from the connections (at most 64) with a
// drive letter that exist when it is made.
class UNCPathResolver {
 public:
  UNCPathResolver();
  // The remote name of the first connection that begins the path (any case) replaced by its
  // drive; other paths unchanged.
  std::string share2drive(const std::string& path) const;
  // A leading mapped drive replaced by its remote name; other paths unchanged.
  std::string drive2share(const std::string& path) const;

 private:
  std::vector<std::pair<std::string, std::string>> drives_;  // (local name, remote name)
};
std::string ResolvePath2Drive(const std::string& path);
std::string ResolveDrive2Path(const std::string& path);

// (remote name, local name) of every network connection.
std::vector<std::pair<std::string, std::string>> getOpenShares();
// Ends the connection with this local or remote name (WindowsError 2250 when none).
void closeShare(const std::string& name, int force = 0);
// Connects remoteName, to localName when given, with user ("domain\user"; a bare name is an
// account of the remote host; empty: the caller's identity) and password. With
// reconnectOtherUser every connection to the same server is closed first (and the spelling
// of one with the same remote name is kept). temporary: not remembered for the next log-on
// (connections are per process here, so every connection is temporary).
void openShare(const std::string& localName, const std::string& remoteName, const std::string& user,
               const std::string& password, bool reconnectOtherUser = false, bool temporary = true);

// Creates a folder with its missing parents. For "\\server\share\a\b" the levels from the
// share's first folder on are created one by one (the share itself never). An existing
// leaf is an error (WindowsError 183), so callers test first.
void UNCmakedirs(const std::string& path);

// Names (or full paths when absolute) of the sub-folders or files of a folder, by name.
std::vector<std::string> getSubDirs(const std::string& folder, bool absolute = false);
std::vector<std::string> getFiles(const std::string& folder, bool absolute = false);
// Paths of all files below a folder (links are not followed).
std::vector<std::string> walkFiles(const std::string& folder);

// Listing of the files below several roots: relative path (lower-cased unless
// caseSensitive) -> record {"Key", "Root", "Path", "FName", "FSize", "ModTime",
// "CreationTime", "Ext"}; the first root holding a relative path wins. filePattern is a
// shell pattern of file names, fileExpr an extended regular expression matched from the start of
// the name (a bad one is a ValueError). With useCache the listing is kept in "dir<Clean(roots joined by _)>.cache" (a
// preferences dump) in cacheRoot (empty: the working folder) and read back from there;
// clearCache drops it first. A status failure is printed and skipped with
// ignoreExceptions, else it ends the listing. Roots whose last part is a single character
// ("C:\x\.") are refused (ValueError).
struct DirListOptions {
  bool useCache = true, clearCache = false, caseSensitive = true;
  std::string cacheRoot;
  bool ignoreExceptions = false;
  std::string filePattern, fileExpr;
};
Dict DirFilesMulti(const std::vector<std::string>& roots, const DirListOptions& options = {});
Dict DirFiles(const std::string& root, const DirListOptions& options = {});

// Every backslash and colon replaced by "_".
std::string Clean(std::string text);
// A listing record's "Root" joined with its "Path".
std::string JoinFullPath(const Dict& record);

// Removes every empty folder below folder (and folder itself) whose name is not in
// skipDirs; true when folder itself was removed.
bool RemoveEmptyDirs(const std::string& folder, const std::vector<std::string>& skipDirs = {});

// Prefix of the retired file server, and the rows (old prefix, new prefix) that replace it;
// site configuration, empty by default.
void SetRetiredShareConfig(std::string serverPrefix, std::vector<std::pair<std::string, std::string>> rows);
// A path on the retired server rewritten by the first matching row; unchanged otherwise
// (with a notice when no row matches).
std::string CheckRetiredShare(const std::string& path);

}  // namespace zyn
