#pragma once

#include "common/ChangeRecord.h"
#include "filesystem/AtariSectors.h"
#include "filesystem/FileListing.h"

#include <string>
#include <vector>

class Disk;

// Lists the file system on the sectors under a title line naming where they come from.
// A disk without a file system is not an error. False when a sector cannot be read.
// With a directory (its names from the root down, matched as the DOS matches them), only
// the files below it, their paths from there.
bool ListFiles(AtariSectors& sectors, const std::string& title,
               const std::vector<std::string>& directory = {});
// The same as data: the listing's lines are not printed (messages of failures are).
bool DescribeFiles(AtariSectors& sectors, const std::string& title, FileListing& listing,
                   const std::vector<std::string>& directory = {});

// Extracts every file into the host directory (created when missing), subdirectories
// as directories. Never writes outside it and never replaces a host file; each file is
// written under a temporary name and renamed when complete. A file that cannot be read
// whole is reported and not created; the others are extracted and the result is false.
// In a dry run (dryRunFiles not null) nothing is created: each file is read as for the
// extraction and its host path added to dryRunFiles.
// With a volume directory only the files below it; with text, $9B becomes LF. Each file
// is added to changes when they are given.
bool ExtractFiles(AtariSectors& sectors, const std::string& title, const char* directory,
                  std::vector<std::string>* dryRunFiles,
                  const std::vector<std::string>& volumeDirectory = {}, bool text = false,
                  ChangeLog* changes = nullptr);

// The same for a partition or an image slot of the disk, and for an ATR file (with a
// listing or changes given, as data and with its changes recorded).
bool ListDiskFiles(Disk& disk, bool partition, unsigned number);
bool ExtractDiskFiles(Disk& disk, bool partition, unsigned number, const char* directory,
                      std::vector<std::string>* dryRunFiles);
bool ListImageFileFiles(const char* path, FileListing* listing = nullptr);
bool ExtractImageFileFiles(const char* path, const char* directory, ChangeLog* changes = nullptr);
