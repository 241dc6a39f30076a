#pragma once

#include "common/Density.h"
#include "common/RCPtr.h"
#include "device/RawDisk.h"
#include "filesystem/VolumeWriter.h"
#include "imageformat/AtrUtils.h"
#include "safetynet/SectorNamer.h"

#include <cstdint>
#include <string>
#include <vector>

// The Atari sectors of an ATR or XFD file opened as the device: read and written through
// the device (a RawDiskFile under the safety layers), whose 512-byte sectors are the
// file's bytes. An Atari sector that lies across two of them is written as two. It names
// those 512-byte sectors by the Atari sectors they hold, for the safety layers' reports.
class ImageVolume : public WritableSectors, public SectorNamer {
public:
    // Whether the file at path is opened as an Atari disk image: an ATR file by its
    // header, whatever its name, or an XFD file by its name (.xfd, any case).
    static bool IsImageFile(const char* path);
    // Whether the file at path is a DCM archive by its name (.dcm, any case), which is
    // only read.
    static bool IsDcmFile(const char* path);

    // Reads the header (an ATR file) or takes the geometry from the size (XFD) of the file
    // of fileSize bytes on device; false with the reason.
    bool Open(const RCPtr<RawDisk>& device, uint64_t fileSize, std::string& reason);

    unsigned SectorSize() const override { return fSectorSize; }
    unsigned SectorCount() const override { return fSectorCount; }
    bool ReadSector(unsigned sector, unsigned char* buf) override;
    bool WriteSector(unsigned sector, const unsigned char* buf) override;
    bool SettleWrites() override;
    ~ImageVolume() override;
    // Forgets the pieces read ahead, so that the next reads come from the device (after
    // -V: from the medium).
    void ForgetReadAhead() { fAheadCount = 0; }

    Density GetDensity() const { return fDensity; }

    // The device's sectors first to last by what they hold: "the ATR header and Atari
    // sectors 1-4", "Atari sectors 357-360", "Atari sector 5", "past the last Atari sector".
    bool CanNameSectors() const override { return fSectorCount != 0; }
    unsigned NameSectors(unsigned first, unsigned last, std::string& text) override;

private:
    // Where the sector lies in the file.
    uint64_t Offset(unsigned sector) const;
    // The Atari sector that holds the byte at offset of the file, at or after the data's
    // start; 0 past the last sector.
    unsigned SectorAt(uint64_t offset) const;
    // Reads the one or two 512-byte pieces of the file that hold the sector into fPieces:
    // the first piece, their number, where the sector starts in them and its length.
    bool ReadPieces(unsigned sector, unsigned& first, unsigned& pieces, unsigned& at,
                    unsigned& length);
    // One piece that is not held: from the pieces read ahead, or from the device.
    bool ReadPiece(unsigned index, unsigned char* piece);

    RCPtr<RawDisk> fDevice;
    uint64_t fDataStart = 0;
    Density fDensity = eInvalidDensity;
    SectorLayout fLayout = eStandardSectors;
    unsigned fSectorSize = 0;
    unsigned fSectorCount = 0;
    // Writes the held run of pieces, if any: in one device call, or piece by piece where
    // the device declines the run.
    bool WriteHeld();

    enum { eMaxHeldPieces = 2048 };
    unsigned char fPieces[2 * RawDisk::eSectorSize];
    // The pieces written by a run of sectors that follow each other wait in memory, up to
    // 1 MiB, and go to the device together: so each piece is written once, in one call.
    // A write elsewhere, a full run and SettleWrites write them first, in the order of the
    // writes.
    unsigned fHeldFirst = 0;
    unsigned fHeldCount = 0;
    std::vector<unsigned char> fHeld; // grows with the run, up to eMaxHeldPieces

    // Pieces read ahead: a read of the piece right after the last ones read reads a run
    // of pieces in one device call, twice as long as the run before, up to 256 KiB, so a
    // file read or written from start to end is read in runs (from the medium under -V,
    // as the device reads). Any other read takes one piece. What the volume writes
    // replaces its pieces here; they are forgotten when the writes are settled.
    enum { eMaxAheadPieces = 512 };
    unsigned fWholePieces = 0; // the pieces inside the file; a short last one is not read ahead
    unsigned fAheadFirst = 0;
    unsigned fAheadCount = 0;
    std::vector<unsigned char> fAhead;
};
