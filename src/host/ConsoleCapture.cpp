/*
 * Sends standard output to a temporary file between Start and Stop, flushing at each switch so
 * that buffered text lands on the right side.
 */
#include "host/ConsoleCapture.h"

#include <cstdio>

ConsoleCapture::~ConsoleCapture() {
    Stop();
}

bool ConsoleCapture::Start(std::string& reason) {
    if (fStarted) {
        return true;
    }
    std::fflush(stdout);
    if (!Open(reason)) {
        return false;
    }
    fStarted = true;
    fTaken = 0;
    return true;
}

std::string ConsoleCapture::Take() {
    if (!fStarted) {
        return std::string();
    }
    std::fflush(stdout);
    std::string text = ReadFrom(fTaken);
    // Advances by the bytes actually read, where the next call resumes.
    fTaken += text.size();
    return text;
}

void ConsoleCapture::Stop() {
    if (!fStarted) {
        return;
    }
    std::fflush(stdout);
    Close();
    fStarted = false;
}
