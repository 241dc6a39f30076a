#pragma once

class SectorNamer;
class RawDisk;
struct UndoContents;

// Reads and checks the undo file at path; false after a message.
bool ReadUndoFile(const char* path, UndoContents& contents);

// Writes the sectors that the run of an undo file wrote back to what they held before
// it, after checking that the file was made for a device of this size and that each
// sector still holds what the run left there. Sectors changed since are listed (named
// through names when it is given) and nothing is written, unless force is set. In a run
// that was cut off, the sector of its last write is written back whatever it holds. The
// empty file of a run that wrote nothing has nothing to write back, on any device.
// Returns false after a message.
bool RestoreFromUndoFile(RawDisk& device, const UndoContents& contents, const char* fileName,
                         bool force, SectorNamer* names);
