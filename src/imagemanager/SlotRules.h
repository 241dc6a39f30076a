#pragma once

class CurrentNumber;
class Disk;
class ImageManager;

// Chooses the slot that the next image written into the image slots goes to, and checks
// that it may take one; false after saying why not. Without the Image Manager
// (catalogue null) it is the slot that -i selected: never a guess, and never the slot
// of the catalogue's data. With it, it is the slot after the catalogue's last entry
// unless -p or -i gave a number, no slot beyond that one, and not an image the
// catalogue does not list.
bool ChooseSlotForImage(Disk& disk, const ImageManager* catalogue, CurrentNumber& current);

// Whether the file-system texts (--format, --add and the others) may write into the slot:
// never into the slot of the catalogue's data, the last slot, when it holds the Image
// Manager data or the Image Manager is in use (catalogue not null), whose store at the end
// of the run writes it. False after saying why not.
bool SlotTakesVolumeWrites(Disk& disk, unsigned slot, const ImageManager* catalogue);
