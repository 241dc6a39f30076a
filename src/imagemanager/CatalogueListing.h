#pragma once

#include "disk/ImageInfo.h"

#include <string>
#include <vector>

// The Image Manager catalogue as -IL and -IC list it.
struct CatalogueCategory {
    unsigned fNumber = 0; // 1 to 20
    std::string fName;    // as listed: four characters, blank-padded
};

struct CatalogueEntry {
    unsigned fPosition = 0; // in table order, from 1
    unsigned fSlot = 0;
    unsigned fCategory = 0;
    std::string fCategoryName;
    unsigned char fDensityCode = 0; // the density bits of the entry's flags
    char fDensityLetter = '?';      // S, E, D or ?
    bool fBasic = false;
    bool fX = false;
    ImageInfo fInfo = {}; // of the entry's slot
};

struct CatalogueListing {
    std::vector<CatalogueCategory> fCategories;
    std::vector<CatalogueEntry> fEntries;
};
