#pragma once

// Builders of XFD images and DCM archives for the tests and the fuzz corpora.

#include "common/Density.h"
#include "support/Bytes.h"

#include <vector>

// The XFD image of MakeAtr(density, sectors): its data without the header; with
// fullBootSectors the DD boot sectors fill 256 bytes each (the rest zero).
Bytes MakeXfd(Density density, unsigned sectors, bool fullBootSectors = false);

// A DCM archive, built record by record. Passes are numbered from 1 and the last one
// gets the last-pass flag, unless the archive is built without its end.
class DcmBuilder {
public:
    // densityBits: 0x00 SD, 0x20 DD, 0x40 ED; archiveType 0xFA or 0xF9.
    explicit DcmBuilder(unsigned char densityBits, unsigned char archiveType = 0xFA);

    // Starts a pass whose first record is for `firstSector`.
    DcmBuilder& Pass(unsigned firstSector);
    // A record of `kind` with the bytes that follow its type byte. The next record is for
    // the following sector, or for `next` when it is given (0 before the end of a pass).
    DcmBuilder& Record(unsigned char kind, const Bytes& data = {});
    DcmBuilder& Record(unsigned char kind, const Bytes& data, unsigned next);
    // Any bytes, where the next type byte would go.
    DcmBuilder& Raw(const Bytes& data);

    // The archive; without `complete` the last pass has no last-pass flag.
    Bytes Build(bool complete = true) const;
    // The start of every pass in Build().
    const std::vector<size_t>& PassStarts() const { return fPassStarts; }

private:
    unsigned char fDensityBits;
    unsigned char fArchiveType;
    Bytes fBytes;
    std::vector<size_t> fPassStarts;
};

// A sector of `size` bytes of one value.
Bytes Filled(unsigned size, unsigned char value);
