// Names of the scratch the library makes in shared folders, and the sweep
// of what a run that was killed left behind. Every such name carries the
// id of the process that made it, so a later run can tell a dead run's
// scratch from a live one's and never touches another process's files.
#pragma once

#include <string>

namespace formats {

// The mkdtemp template of a scratch folder of this process:
// "<folder>/<stem><pid>.XXXXXX" (stem "mbi.", "pldmmbi.", "orvn_regdump_",
// "orvn_vpd_").
std::string ScratchFolderTemplate(const std::string& folder, const char* stem);

// Removes, through the platform, the scratch folders and upload files the
// library names this way whose process is no longer running: only entries
// owned by this user, never a link nor what it leads to, never a folder
// inside a scratch folder. Folders of live processes, of this process and
// names of any other form stay.
void SweepStaleScratch();

}  // namespace formats
