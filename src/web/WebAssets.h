#pragma once

// The files of the page (src/web/page/), put into the program by the build.

#include <cstddef>

struct WebAsset {
    const char* fPath; // as requested: "/" for index.html, "/app.js", ...
    const char* fType; // the Content-Type (the text is UTF-8)
    const unsigned char* fData;
    size_t fSize;
};

extern const WebAsset kWebAssets[];
extern const size_t kNumberOfWebAssets;
