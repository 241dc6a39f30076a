/*
 * Produces the bytes for the boot sectors of an Atari disk: a small 6502 program followed by its
 * message, and the header that tells the OS how to load it. The program holds the absolute address
 * of its message, so NotBootableCode must be given the address where its first byte will lie in
 * memory.
 */
#include "filesystem/BootCode.h"

#include "common/LittleEndian.h"

std::vector<unsigned char> NotBootableCode(unsigned address) {
    static const char message[] = "THIS IS A DATA DISK, NOT A BOOT DISK";
    // sizeof counts the closing NUL, whose place the end-of-line byte takes: 36 characters and 1
    // make 37.
    const unsigned length = unsigned(sizeof message); // the text and its end of line
    const unsigned char kPutRecord = 0x09;
    const unsigned char kEndOfLine = 0x9B;
    const unsigned kCio = 0xE456;
    const unsigned kIocb0Command = 0x0342; // IOCB 0 is the screen editor's
    const unsigned kIocb0Buffer = 0x0344;
    const unsigned kIocb0Length = 0x0348;
    const unsigned char kLdxImmediate = 0xA2;
    const unsigned char kLdaImmediate = 0xA9;
    const unsigned char kStaAbsolute = 0x8D;
    const unsigned char kJsr = 0x20;
    const unsigned char kSec = 0x38;
    const unsigned char kRts = 0x60;
    const unsigned kStores = 5;
    // LDX takes 2 bytes, each store 5, JSR 3, and SEC with RTS 2: 2 + 25 + 3 + 2 = 32.
    const unsigned kCodeLength = 2 + kStores * 5 + 3 + 2;
    static_assert(kCodeLength == kNotBootableCodeBytes, "the length the header gives");
    const unsigned text = address + kCodeLength;
    std::vector<unsigned char> code = {kLdxImmediate, 0}; // CIO takes the IOCB number times 16 in X
    const auto store = [&code](unsigned value, unsigned at) {
        // Appends LDA #value and STA at, the address low byte first: store(0x26, 0x0344) adds A9
        // 26 8D 44 03. Only the low byte of value is kept, so a 16-bit value takes two calls.
        code.insert(code.end(),
                    {kLdaImmediate, static_cast<unsigned char>(value), kStaAbsolute,
                     static_cast<unsigned char>(at), static_cast<unsigned char>(at >> 8)});
    };
    store(kPutRecord, kIocb0Command);
    store(text & 0xFF, kIocb0Buffer);
    store(text >> 8, kIocb0Buffer + 1);
    store(length, kIocb0Length);
    store(0, kIocb0Length + 1);
    code.insert(code.end(), {kJsr, static_cast<unsigned char>(kCio),
                             static_cast<unsigned char>(kCio >> 8), kSec, kRts});
    code.insert(code.end(), message, message + sizeof message - 1);
    code.push_back(kEndOfLine);
    return code;
}

namespace {

enum BootHeaderLayout { eBootFlag = 0, eBootSectors = 1, eBootLoad = 2, eBootInit = 4 };

} // namespace

// The sector count is stored in one byte, so it must not exceed 255. The addresses go in low byte
// first.
void PutBootHeader(unsigned char* sector, unsigned char flag, unsigned sectors, unsigned load,
                   unsigned init) {
    sector[eBootFlag] = flag;
    sector[eBootSectors] = static_cast<unsigned char>(sectors);
    PutLE16(sector + eBootLoad, load);
    PutLE16(sector + eBootInit, init);
}
