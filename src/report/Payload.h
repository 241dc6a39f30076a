#pragma once

#include "common/ChangeRecord.h"
#include "filesystem/FileListing.h"
#include "imagemanager/CatalogueListing.h"
#include "partition/PartitionListing.h"
#include "report/DriveEntry.h"
#include "safetynet/DryRunDisk.h"
#include "transfer/ImageCommands.h"

#include <nlohmann/json.hpp>
#include <vector>

// Members keep the order they are set in, so that a document reads like the text output.
using Json = nlohmann::ordered_json;

// What one result of the report holds beside its texts and messages: its kind (the
// result's "kind", and the member that holds the data) and the data. A new kind of result
// is one more Describe overload here (and in Payload.cpp) and its definition in the
// schema; the command hands its data to RunReport::Add(Describe(...)).
struct Payload {
    const char* fKind;
    Json fData;
};

Payload Describe(const PartitionListing& listing);
Payload Describe(const ImageSlotListing& listing);
Payload Describe(const CatalogueListing& listing);
Payload DescribeCategories(const CatalogueListing& listing);
Payload Describe(const FileListing& listing);
Payload Describe(const std::vector<DriveEntry>& drives);
// What a dry run would have changed, for the document itself.
Payload Describe(const DryRunSummary& summary);
// Changes: a list that grows with every Add.
Payload Describe(const ChangeLog& changes);

// The bytes as pairs of lower-case hex digits.
std::string HexBytes(const std::string& bytes);
