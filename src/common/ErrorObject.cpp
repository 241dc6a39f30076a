/*
 * Keeps each message in a heap buffer of its own, so the text outlives the caller's string and
 * copied objects do not share a buffer. Constructors null the pointer before calling a setter,
 * because the setters delete whatever buffer it holds.
 */
#include "common/ErrorObject.h"

#include <cstring>

namespace {

// A null part counts as empty. "error opening " with "a.img" takes 14 + 5 characters and a NUL, 20
// bytes; the caller owns the array and frees it with delete[].
char* CopyText(const char* first, const char* second) {
    const size_t firstLength = first ? std::strlen(first) : 0;
    const size_t secondLength = second ? std::strlen(second) : 0;
    char* text = new char[firstLength + secondLength + 1];
    if (firstLength) {
        std::memcpy(text, first, firstLength);
    }
    if (secondLength) {
        std::memcpy(text + firstLength, second, secondLength);
    }
    text[firstLength + secondLength] = 0;
    return text;
}

} // namespace

ErrorObject::ErrorObject() : fMessage(nullptr) {}

ErrorObject::ErrorObject(const char* message) : fMessage(nullptr) {
    SetErrorMessage(message);
}

ErrorObject::ErrorObject(const ErrorObject& other) : fMessage(nullptr) {
    SetErrorMessage(other.fMessage);
}

ErrorObject& ErrorObject::operator=(const ErrorObject& other) {
    if (this != &other) {
        SetErrorMessage(other.fMessage);
    }
    return *this;
}

ErrorObject::~ErrorObject() {
    delete[] fMessage;
}

const char* ErrorObject::GetErrorMessage() const {
    return fMessage ? fMessage : "unknown error";
}

void ErrorObject::SetErrorMessage(const char* message) {
    delete[] fMessage;
    fMessage = message ? CopyText(message, nullptr) : nullptr;
}

void ErrorObject::SetErrorMessage(const char* first, const char* second) {
    delete[] fMessage;
    fMessage = (first || second) ? CopyText(first, second) : nullptr;
}

FileOpenError::FileOpenError(const char* name) {
    SetErrorMessage("error opening ", name);
}
