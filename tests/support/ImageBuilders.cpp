/*
 * Makes XFD images by reworking MakeAtr output and DCM archives by appending to a byte string. A
 * DcmBuilder is used in order: Pass writes a header, Record and Raw add to that pass, and Build
 * returns a finished copy.
 */
#include "support/ImageBuilders.h"

#include "support/DiskBuilders.h"

Bytes MakeXfd(Density density, unsigned sectors, bool fullBootSectors) {
    const Bytes atr = MakeAtr(density, sectors);
    // Drops the 16-byte ATR header.
    Bytes xfd(atr.begin() + 16, atr.end());
    if (fullBootSectors) {
        Bytes full;
        for (unsigned i = 0; i < 3; i++) {
            // Takes the first 384 bytes as three sectors of 128, so the image must have at least
            // that many.
            full.insert(full.end(), xfd.begin() + i * 128, xfd.begin() + (i + 1) * 128);
            full.insert(full.end(), 128, 0);
        }
        full.insert(full.end(), xfd.begin() + 384, xfd.end());
        xfd = full;
    }
    return xfd;
}

DcmBuilder::DcmBuilder(unsigned char densityBits, unsigned char archiveType)
    : fDensityBits(densityBits), fArchiveType(archiveType) {}

DcmBuilder& DcmBuilder::Pass(unsigned firstSector) {
    if (!fPassStarts.empty()) {
        // Closes the previous pass; the last one is closed in Build.
        fBytes.push_back(0x45);
    }
    fPassStarts.push_back(fBytes.size());
    // Only five bits hold the number, so pass 32 is written as 0.
    const unsigned number = fPassStarts.size() & 0x1F;
    fBytes.push_back(fArchiveType);
    fBytes.push_back(static_cast<unsigned char>(fDensityBits | number));
    fBytes.push_back(static_cast<unsigned char>(firstSector));
    fBytes.push_back(static_cast<unsigned char>(firstSector >> 8));
    return *this;
}

DcmBuilder& DcmBuilder::Record(unsigned char kind, const Bytes& data) {
    // Bit 7 stands in for the sector number, which the other overload appends instead.
    fBytes.push_back(static_cast<unsigned char>(kind | 0x80));
    fBytes.insert(fBytes.end(), data.begin(), data.end());
    return *this;
}

DcmBuilder& DcmBuilder::Record(unsigned char kind, const Bytes& data, unsigned next) {
    fBytes.push_back(kind);
    fBytes.insert(fBytes.end(), data.begin(), data.end());
    fBytes.push_back(static_cast<unsigned char>(next));
    fBytes.push_back(static_cast<unsigned char>(next >> 8));
    return *this;
}

DcmBuilder& DcmBuilder::Raw(const Bytes& data) {
    fBytes.insert(fBytes.end(), data.begin(), data.end());
    return *this;
}

Bytes DcmBuilder::Build(bool complete) const {
    Bytes out = fBytes;
    if (!fPassStarts.empty()) {
        out.push_back(0x45);
        if (complete) {
            // Sets the flag in the second header byte of the last pass, in the copy only, so the
            // builder can be extended and built again.
            out[fPassStarts.back() + 1] |= 0x80;
        }
    }
    return out;
}

Bytes Filled(unsigned size, unsigned char value) {
    return Bytes(size, value);
}
