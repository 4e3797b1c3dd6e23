#pragma once

#include <QString>

// The folders a scan job writes into: creating the output folder and clearing files away.
namespace OutputFolders
{
// True when the folder exists or was created level by level from "/" (a relative text names
// a folder below the root).
bool CreateMultiDir(const QString &path);
// Deletes the files and links directly in folder; sub-folders stay.
void RemoveFiles(const QString &folder);
// Deletes every file below folder (sub-folders included, links to folders not followed); the
// folders themselves stay. Nothing for an empty text.
void ClearDirectory(const QString &folder);
// Deletes the scan outputs directly in folder: files (or links to files) whose lower-case
// suffix is jpg, png, pnm, tiff or pdf; hidden files and sub-folders are left alone.
void RemoveScanOutputs(const QString &folder);
// Deletes what an interrupted job of korvexd left directly in folder: unfinished pages
// ("<name><digits>.<suffix>.part" files) and the private folders documents are made in
// (".korvex-" and six letters or digits, with the files in them). Links are never followed.
// Returns how many were removed.
int RemoveLeftovers(const QString &folder);
} // namespace OutputFolders
