// The report files of a command-line run: the text report laid out by a template, the
// tab-separated report, the XML report (plain or zipped). Every writer builds the whole file
// first and then replaces the target in one rename (ReplacingFile), so a failure leaves the
// old file. File names are paths of this machine or Windows paths of the local host.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/core/Logger.h"
#include "support/host/FileUtil.h"
#include "support/diag/valueClasses.h"

namespace zyn::diag {

class HWBoxConfig;

// \\machine\object(instance)\counter; the instance part only when it is not empty.
// What a failure to write path says, with this machine's form of path (a host's file as it
// lies here) given as path.
std::string hostCause(const std::exception& e, const std::string& path);

std::string composeCounter(const Value& machine, const Value& object, const Value& instance, const Value& counter);

// One instruction of a report template: a selector (parts "*" match anything) or a heading.
struct TemplateLine {
  bool heading = false;
  std::string title;                    // heading
  std::string category, object, counter;  // selector
  std::string options;                  // selector options; they change nothing
};
std::vector<TemplateLine> parseTemplate(std::string_view text);

// The text report. A relative template name is taken from the program's resource folder;
// an empty one gives the template-less form. Failures are logged, never raised.
void saveTxt(const std::shared_ptr<Logger>& logger, const HWBoxConfig* hwConfig, const std::string& fileName,
             bool checkonly, const std::string& templateName, const std::vector<DiagRow>& rows);
// The same with the main host given directly (none: only the rows' machines count).
void saveTxtFor(const std::shared_ptr<Logger>& logger, const std::optional<std::string>& mainHost,
                const std::string& fileName, bool checkonly, const std::string& templateName,
                const std::vector<DiagRow>& rows);
// The report text itself; the template text is given.
std::string txtReport(const std::optional<std::string>& mainHost, bool checkonly,
                      const std::vector<TemplateLine>& lines, const std::vector<DiagRow>& rows);
std::string txtReportWithoutTemplate(const std::vector<DiagRow>& rows);

std::string tsvReport(const std::vector<DiagRow>& rows);
void saveTsv(const std::shared_ptr<Logger>& logger, const HWBoxConfig* hwConfig, const std::string& fileName,
             bool checkonly, const std::vector<DiagRow>& rows);

// "&", "<", ">" as entities; then the double quote as an entity (the report), or LF, CR
// and TAB as character references (a spreadsheet cell). The result is always text an XML
// document can hold: other control characters, U+FFFE and U+FFFF are written as "[0xN]"
// (lower-case hex), every byte that is not part of UTF-8 as U+FFFD.
std::string escapeXmlText(std::string_view text, bool cell);

// The XML document of the rows: declaration, TAB indent, the given line end.
std::string xmlReport(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows,
                      std::string_view declaration, std::string_view lineEnd);
// The text of one field in the XML report: date-times as %Y-%m-%dT%H:%M:%S, booleans True/False.
std::string xmlFieldText(const Value& v);
std::string xmlReport(const std::vector<DiagRow>& rows);
void saveXml(const std::shared_ptr<Logger>& logger, const HWBoxConfig* hwConfig, const std::string& fileName,
             bool checkonly, const std::vector<DiagRow>& rows, bool compress);
// The entry name of the zipped report: the XML file's path without drive and leading
// separators, "/" between folders.
std::string zipEntryName(const std::string& xmlPath);

}  // namespace zyn::diag
