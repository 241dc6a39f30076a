// The DCM decoder over arbitrary archives: it decodes a whole disk or refuses the
// archive with a message, never reads outside it, and what it gives is a valid disk.

#include "common/ErrorObject.h"
#include "imageformat/DcmImage.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the end is caught.
    std::vector<unsigned char> archive(data, data + size);
    try {
        RCPtr<SectorSource> image = DecodeDcm(archive.data(), archive.size());
        const Density density = image->GetDensity();
        if (!(density == eSD || density == eDD) || image->GetSectors() < 720 ||
            image->GetSectors() > 9999) {
            std::abort();
        }
        unsigned char sector[256];
        for (unsigned i = 1; i <= image->GetSectors(); i++) {
            if (!image->ReadSector(i, sector)) {
                std::abort();
            }
        }
        if (image->ReadSector(0, sector) || image->ReadSector(image->GetSectors() + 1, sector)) {
            std::abort();
        }
    } catch (const ErrorObject& e) {
        if (!e.GetErrorMessage()) {
            std::abort();
        }
    }
    return 0;
}
