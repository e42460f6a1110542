// The 7-Zip command-line program: compression and extraction, self-extracting archives and
// their volumes, and the technical listing. The program runs from an argument vector,
// never through a shell; passwords reach it on its standard input, never on its command
// line; file and folder names stand after "--", so that none is taken for a switch. Paths are Windows paths of the installation's hosts or paths of this machine.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/Confined.h"
#include "support/core/Value.h"

namespace zyn {

// Self-extracting modules of 7-Zip: window and console.
inline constexpr const char* sfxWin = "7z.sfx";
inline constexpr const char* sfxCon = "7zCon.sfx";

// Exit code (negative: ended by that signal) and the merged output and error text.
using Z7Result = std::pair<int, std::string>;

// The program: "Path" of HKLM\SOFTWARE\7-Zip (in the view isx64Reg reports) joined with
// "7z.exe". Without that entry, the "7z" the local host finds itself (platform::Host::
// findProgram: on the native host, a package's program on PATH); when it finds none, the
// registry's WindowsError.
std::string getBinary();

// Runs executable (empty: getBinary()) with the arguments in workingFolder (empty: the
// current one); input is written to its standard input, which is then closed. Output and
// errors come back as one text, bytes that are not UTF-8 dropped. A program that cannot
// be started is an OSError; everything else is told by the exit code.
Z7Result run7z(const std::vector<std::string>& arguments, const std::string& workingFolder = {},
               const std::string& executable = {}, const std::string& input = {});

// "a -mx<level> -bd [-p] [-sfx<module>] [-v<size>] -- target source". A non-zero exit code is
// an OSError with the output.
Z7Result Compress(const std::string& source, const std::string& target, int compression = 5,
                  const std::string& password = {}, bool sfx = false, const std::string& workingFolder = {},
                  const std::string& sfxModule = sfxCon, const std::string& volumeSize = {});
// "x -bd -o<folder> -y -- archive"; OSError on a non-zero exit code.
Z7Result Extract(const std::string& archive, const std::string& targetFolder, const std::string& password = {});
Z7Result CreateSFXFromDVDDir(const std::string& workingFolder, const std::string& source, const std::string& target,
                             bool console = true, int compression = 9, const std::string& volumeSize = {});

// Unpacks a self-extracting 7-Zip archive into targetDir as data: the archive itself is
// never run; made with volumes ("<name>.001" ... beside it), the volumes are read. The
// caller reads a non-zero exit code as failure and logs the output.
Z7Result ExtractSFX(const std::string& sfxFileName, const std::string& targetDir);
// The same for the archive sfxName in folder, unpacked into target: the program reads and
// writes through the held descriptors. What it wrote is the caller's to check.
Z7Result ExtractSFX(const platform::Root& folder, const std::string& sfxName, const platform::Root& target);
// The same for an archive held open (one without volumes): the program reads that very
// file, whatever bears its name meanwhile.
Z7Result ExtractSFX(const platform::UniqueFd& archive, const platform::Root& target);

// The volumes of a self-extracting archive are the files of its folder named
// <base>.7z.<n> or <base>...exe, with <base> its name without extension. These give the
// parts after <base> (".exe", ".7z.001", ...), sorted.
std::vector<std::string> FindSFXVolumeExtensions(const std::string& sfxFileName);
// Renames every volume of oldName to the base of newName; both in one folder (ValueError
// otherwise, or when there is no volume).
void RenameSFXOutput(const std::string& oldName, const std::string& newName);
void RemoveSFXOutput(const std::string& sfxFileName);
// Stores every volume under its file name in a new ZIP archive, then deletes the volumes.
void PackSFXVolumes(const std::string& sfxFileName, const std::string& zipFileName);

// {"ArchiveInfo": record, "Files": [record, ...]} from "l -slt -- archive"; OSError on a non-zero exit.
Dict ListArchive(const std::string& archive, const std::string& password = {});
// The same from the listing text. The program's banner before the first "--" or
// "----------" is skipped; an unknown key or an unexpected line is a ValueError.
Dict ParseArchiveListing(const std::string& text);
// The sum of "Size" over the files.
std::int64_t GetUnpackedSize(const std::string& archive, const std::string& password = {});

}  // namespace zyn
