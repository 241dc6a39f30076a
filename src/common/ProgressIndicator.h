#pragma once

#include "common/RefCounted.h"

enum ProgressState { eProgressIdle = 0, eProgressStarted = 1, eProgressRunning = 2 };

// Turns a running count into display steps and decides when a redraw is due.
class BaseProgressIndicator : public RefCounted {
public:
    BaseProgressIndicator(unsigned total, unsigned steps);

    virtual void Update(unsigned value) = 0;
    virtual void Finish() = 0;

protected:
    void SetValue(unsigned value);
    bool NeedsRedraw() const;
    bool HasPreviousOutput() const { return fState == eProgressRunning; }
    void Reset() { fState = eProgressIdle; }
    unsigned GetCurrentStep() const { return fCurrentStep; }

private:
    unsigned fTotal;
    unsigned fSteps;
    ProgressState fState;
    unsigned fLastStep;
    unsigned fCurrentStep;
};

// "%3d%%" on the current line, overwritten in place with backspaces.
class SimpleProgressIndicator : public BaseProgressIndicator {
public:
    explicit SimpleProgressIndicator(unsigned total);
    SimpleProgressIndicator(unsigned total, unsigned stepPercent);

    void Update(unsigned value) override;
    void Finish() override;
    // Prints nothing from now on (a quiet run); the count goes on.
    void Hide() { fShown = false; }

private:
    unsigned fStepPercent;
    bool fShown = true;
};
