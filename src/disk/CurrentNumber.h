#pragma once

// The partition or image slot that the next command of a run works on. Before -p, -i or
// the first image write with the Image Manager gives it a value it stands at 1: backups
// then start with slot 1, and writes into a slot refuse to guess.
class CurrentNumber {
public:
    unsigned Get() const { return fNumber; }
    // Whether -p, -i or the Image Manager gave the number.
    bool HasValue() const { return fHasValue; }
    // The slot was named with -i; the files after the first one go to slots the program
    // chose.
    bool IsSlotNamed() const { return fSlotNamed; }

    // -p (slotNamed false) or -i (true).
    void Select(unsigned number, bool slotNamed) {
        fNumber = number;
        fHasValue = true;
        fSlotNamed = slotNamed;
    }
    // The slot after the catalogue's last entry, which an image write with the Image
    // Manager takes when no number was given.
    void TakeSlotAfterCatalogue(unsigned slot) { Select(slot, false); }
    // After a file was written or backed up: the next one goes to the next number, which
    // the program chose.
    void Advance() {
        fNumber++;
        fSlotNamed = false;
    }

private:
    unsigned fNumber = 1;
    bool fHasValue = false;
    bool fSlotNamed = false;
};
