#include "common/ProgressIndicator.h"

#include <cassert>
#include <cstdint>
#include <cstdio>

BaseProgressIndicator::BaseProgressIndicator(unsigned total, unsigned steps)
    : fTotal(total), fSteps(steps), fState(eProgressIdle), fLastStep(0), fCurrentStep(0) {}

void BaseProgressIndicator::SetValue(unsigned value) {
    fLastStep = fCurrentStep;
    if (fState == eProgressIdle) {
        fState = eProgressStarted;
    } else if (fState == eProgressStarted) {
        fState = eProgressRunning;
    }
    if (fTotal == 0) {
        // Nothing to count: show the start, and everything done once anything was done.
        fCurrentStep = value == 0 ? 0 : fSteps;
        return;
    }
    // Rounded to the nearest step, halves upward; in 64 bits, so that totals above
    // 2^32 / fSteps (large LBA partitions) do not wrap.
    fCurrentStep = unsigned((uint64_t(value) * fSteps + fTotal / 2) / fTotal);
}

bool BaseProgressIndicator::NeedsRedraw() const {
    switch (fState) {
    case eProgressIdle:
        return false;
    case eProgressStarted:
        return true;
    case eProgressRunning:
        return fLastStep != fCurrentStep;
    }
    assert(false);
    return false;
}

SimpleProgressIndicator::SimpleProgressIndicator(unsigned total)
    : BaseProgressIndicator(total, 100), fStepPercent(1) {}

SimpleProgressIndicator::SimpleProgressIndicator(unsigned total, unsigned stepPercent)
    : BaseProgressIndicator(total, 100 / stepPercent), fStepPercent(stepPercent) {}

void SimpleProgressIndicator::Update(unsigned value) {
    SetValue(value);
    if (!fShown || !NeedsRedraw()) {
        return;
    }
    if (HasPreviousOutput()) {
        std::printf("\b\b\b\b");
    }
    std::printf("%3d%%", static_cast<int>(GetCurrentStep() * fStepPercent));
    std::fflush(stdout);
}

void SimpleProgressIndicator::Finish() {
    Reset();
}
